/*
 * Tests making a template from a note, overwriting it, and laying it onto a whole case in batches.
 * Roles serve as markers: a facet's role shows which layout a note has received, and its text
 * shows whether content was left alone. The batch test runs on a stepped clock and counts the
 * marked notes at each save.
 */
#include "editor/EditorTestSupport.h"
#include "editor/RZTemplateMaking.h"
#include "model/RZTemplateBatchApplication.h"
#include "platform/coredata/UndoManager.h"
#include "platform/foundation/TimerSource.h"

namespace
{

TEST(RZTemplateMaking, ANewTemplateTakesTheNotesLayoutAndComesLast)
{
    EditingFixture f;
    EXPECT_EQ(RZTemplateMaking::templateTitle(" \n "), "Untitled Template");
    EXPECT_EQ(RZTemplateMaking::templateTitle("\t Mine \n"), "Mine");

    RZNote *note = f.find("a0");
    note->noteFacets().first()->setRole(QStringLiteral("Word"));
    // Gives the source a second facet with text, beside the first one whose role is checked later.
    note->addNoteFacet()->setAllTextWithPlainText(QStringLiteral("meaning"));
    RZNoteTemplate *made = RZTemplateMaking::insertTemplateFromNote(note, QStringLiteral("Mine"));
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->userCreated());
    EXPECT_EQ(RZNoteTemplate::allNoteTemplatesInManagedObjectContext(f.context()).last(), made);
    EXPECT_EQ(RZNoteTemplate::fetchUserCreatedTemplatesInManagedObjectContext(f.context()).last(), made);

    // Laid onto another note it gives the layout and no content.
    RZNote *other = f.find("b0");
    made->applyToNote(other);
    EXPECT_EQ(f.roles(other).first(), "Word");
    // The other note keeps its own text; only the role came from the template.
    EXPECT_EQ(f.text(other), "b0");
    EXPECT_FALSE(made->propertyList().toMap().value("noteFacets").toList().first().toMap().contains("plainString"));

    // Overwritten from a note, it keeps its title and place.
    const float order = made->orderPriority();
    // A different note with a different role, so that the old and the new layout can be told
    // apart.
    f.find("a1")->noteFacets().first()->setRole(QStringLiteral("Other"));
    RZTemplateMaking::modifyTemplateWithNote(made, f.find("a1"));
    EXPECT_EQ(made->title(), "Mine");
    EXPECT_EQ(made->orderPriority(), order);
    made->applyToNote(other);
    EXPECT_EQ(f.roles(other).first(), "Other");
}

TEST(RZTemplateMaking, ACaseIsTemplatedInBatchesSavingEveryFiftyNotesAndUndoneAsOne)
{
    EditingFixture f;
    f.notes(f.c, "n", 120);
    ASSERT_TRUE(f.save());
    RZNote *source = f.c->orderedNotes().at(7);
    source->noteFacets().first()->setRole(QStringLiteral("Source"));
    RZNoteTemplate *made = RZTemplateMaking::insertTemplateFromNote(source, QStringLiteral("Batch"));
    // Changed after the template was made: the template keeps "Source", and this note would show
    // it if the batch wrote to it.
    source->noteFacets().first()->setRole(QStringLiteral("Kept"));
    ASSERT_TRUE(f.save());
    // Drops the setup from the undo stack, so that the single undo below can only concern the
    // batch.
    f.context()->undoManager()->removeAllActions();

    ns::SteppedTimerSource clock;
    const ns::CurrentTimerSource current(clock);
    RZTemplateBatchApplication application(f.context(), made, f.c->orderedNotes(), source);
    QList<int> roledAtSave;
    application.setSave([&] {
        // Each comparison adds 1 or 0. The source counts as 0 with its role "Kept", so after
        // position 50 there are 51 notes less the source at position 7, which makes 50.
        int roled = 0;
        for (RZNote *note : f.c->orderedNotes())
            roled += f.roles(note).first() == "Source";
        roledAtSave.append(roled);
    });
    bool finished = false;
    application.start([&] { finished = true; });
    // start() only queues the work; it runs once the clock is advanced, even by 0.
    EXPECT_FALSE(finished);
    clock.advance(0);
    ASSERT_TRUE(finished);
    // After the notes at positions 0, 50 and 100; the one it was made from is left as it is.
    EXPECT_EQ(roledAtSave, (QList<int> { 1, 50, 100 }));
    EXPECT_EQ(f.roles(source).first(), "Kept");

    // One undo must take back the changes of all batches, although saves came in between.
    f.context()->undoManager()->undo();
    int roled = 0;
    for (RZNote *note : f.c->orderedNotes())
        roled += f.roles(note).first() == "Source";
    EXPECT_EQ(roled, 0);
}

} // namespace
