/*
 * Drives the editing lifecycle against a real library and cases controller, checking both what
 * each operation answers and what the stored notes hold afterwards. The tests mostly open a note
 * by its index in stack a, whose notes read a0 to a4, then edit, save, cancel, step or trash.
 * Comparing object pointers and contexts tells the editing copy from the main context's note.
 * Later tests save through a second context to provoke merges, and a table checks when an edit
 * counts as changed.
 */
#include "editor/EditorTestSupport.h"

#include "model/RZManagedObjectContext.h"
#include "platform/coredata/UndoManager.h"

namespace
{

using Result = RZNoteEditing::Result;

TEST(RZNoteEditing, ANewNoteComesFromTheStackTemplateAndOnlyASaveAddsIt)
{
    EditingFixture f;
    // The two roles expected below come from this template, which shows that the stack's own
    // template is used.
    f.a->setNoteTemplate(f.templateNamed(QStringLiteral("Question and Answer")));
    ASSERT_TRUE(f.save());
    // No editing note: a new note, to be edited at once.
    ASSERT_TRUE(f.editing->appear());
    // appear() only makes the note; edit mode is entered separately, and the note already lives in
    // the editing context.
    ASSERT_EQ(f.editing->setEditing(true), Result::Changed);
    RZNote *made = f.editing->note();
    ASSERT_TRUE(made);
    EXPECT_EQ(f.contextOf(made), f.library->editingManagedObjectContext());
    EXPECT_EQ(f.roles(made), (QStringList { "Question", "Answer" }));
    // The new note exists in the editing context alone, so the stack still counts its five.
    EXPECT_EQ(f.a->countOfNotes(), 5);

    // Cancel without an editing note to go back to closes, and adds nothing.
    EXPECT_EQ(f.editing->cancel(), Result::Closed);
    EXPECT_EQ(f.stackTexts(f.a).size(), 5);

    // Made again and saved, the note joins the stack, and the editor shows the main context's.
    ASSERT_TRUE(f.editing->appear());
    // The second round starts from the same state as the first, but leaves edit mode by saving.
    f.editing->setEditing(true);
    f.editing->note()->noteFacets().first()->setAllTextWithPlainText(QStringLiteral("new"));
    ASSERT_EQ(f.editing->setEditing(false), Result::Changed);
    EXPECT_FALSE(f.editing->isAddingNewNote());
    EXPECT_EQ(f.contextOf(f.editing->note()), f.context());
    // The same pointer on both sides shows that the controller took the very object the editor now
    // shows.
    EXPECT_EQ(f.editing->note(), f.controller->editingNote());
    EXPECT_EQ(f.stackTexts(f.a).last(), "new");
    // Leaving saves what joining the stack changed.
    f.editing->finish();
    EXPECT_FALSE(f.context()->hasChanges());
}

TEST(RZNoteEditing, CancelLeavesTheStoredNoteAndSaveStoresTheEdit)
{
    EditingFixture f;
    // Index 2 is the third of five notes, hence "Note 3/5" below.
    f.open(2);
    RZNote *stored = f.editing->note();
    EXPECT_EQ(f.contextOf(stored), f.context());
    EXPECT_EQ(f.editing->positionTitle(), "Note 3/5");

    // Each entry into edit mode works on a copy in a fresh editing context.
    ASSERT_EQ(f.editing->setEditing(true), Result::Changed);
    RZNote *copy = f.editing->note();
    // Each context has its own object for the same stored note, so the pointers differ while the
    // identity is the same.
    EXPECT_NE(copy, stored);
    EXPECT_EQ(f.contextOf(copy), f.library->editingManagedObjectContext());
    copy->noteFacets().first()->setAllTextWithPlainText(QStringLiteral("changed"));
    EXPECT_EQ(f.editing->cancel(), Result::Changed);
    EXPECT_FALSE(f.editing->isEditing());
    // Back to the same object as before, with its text untouched because only the copy was
    // changed.
    EXPECT_EQ(f.editing->note(), stored);
    EXPECT_EQ(f.text(stored), "a2");

    f.editing->setEditing(true);
    f.editing->note()->noteFacets().first()->setAllTextWithPlainText(QStringLiteral("changed"));
    f.editing->setFlagged(true);
    // The flag is set on the copy as well and reaches the stored note only with the save.
    EXPECT_FALSE(stored->isFlagged());
    ASSERT_EQ(f.editing->setEditing(false), Result::Changed);
    // The lookup by uniqueId in the main context finds the object that was shown before the edit.
    EXPECT_EQ(f.editing->note(), stored);
    EXPECT_EQ(f.text(stored), "changed");
    EXPECT_TRUE(stored->isFlagged());
    EXPECT_FALSE(f.context()->hasChanges());
    // Already reading, so there is nothing to leave and no second save.
    EXPECT_EQ(f.editing->setEditing(false), Result::Unchanged);
}

TEST(RZNoteEditing, AFailedSaveKeepsEditingWithTheEditsAndLosesNothing)
{
    EditingFixture f;
    f.open(0);
    f.editing->setEditing(true);
    // This facet belongs to the editing copy. A failed save does not move the note, so the pointer
    // can still be used to restore the identifier below.
    RZNoteFacet *facet = f.editing->note()->noteFacets().first();
    facet->setAllTextWithPlainText(QStringLiteral("kept"));
    // A facet without its identifier cannot be stored.
    const QString uniqueId = facet->uniqueId();
    facet->setValue(QVariant(), QStringLiteral("uniqueId"));

    ns::Error error;
    // Declared before the first failing save and alive to the end of the test, so it also covers
    // the second failure in saveAndAddNote().
    testwarnings::ExpectedWarnings saveFailures(QStringLiteral("Error saving editing context"));
    EXPECT_EQ(f.editing->setEditing(false, &error), Result::SaveFailed);
    EXPECT_TRUE(error);
    EXPECT_TRUE(f.editing->isEditing());
    EXPECT_EQ(f.text(f.editing->note()), "kept");
    // The edit reads "kept" in the copy while the stored note still has its old text.
    EXPECT_EQ(f.text(f.find("a0")), "a0");

    // Mended, the same edits save.
    facet->setValue(uniqueId, QStringLiteral("uniqueId"));
    EXPECT_EQ(f.editing->setEditing(false), Result::Changed);
    EXPECT_EQ(f.stackTexts(f.a).first(), "kept");

    // A new note that cannot be stored stays the new note being edited.
    ASSERT_TRUE(f.editing->addNote());
    f.editing->setEditing(true);
    f.editing->note()->noteFacets().first()->setValue(QVariant(), QStringLiteral("uniqueId"));
    // No error argument is passed here; the failure is told by the answer alone.
    EXPECT_EQ(f.editing->saveAndAddNote(), RZNoteEditing::SaveAndAdd::SaveFailed);
    EXPECT_TRUE(f.editing->isAddingNewNote());
    // Still five: the note joins the stack only after a successful save.
    EXPECT_EQ(f.stackTexts(f.a).size(), 5);
}

TEST(RZNoteEditing, AddAndSaveAndAddPutNotesAfterTheEditingNote)
{
    EditingFixture f;
    // Reading a1 decides the place of the first new note, directly after it.
    f.open(1);
    ASSERT_TRUE(f.editing->addNote());
    f.editing->setEditing(true);
    f.editing->note()->noteFacets().first()->setAllTextWithPlainText(QStringLiteral("first"));
    // The saved note becomes the controller's editing note, so the next one goes after "first" and
    // not after a1.
    EXPECT_EQ(f.editing->saveAndAddNote(), RZNoteEditing::SaveAndAdd::Added);
    EXPECT_TRUE(f.editing->isAddingNewNote());
    EXPECT_TRUE(f.editing->isEditing());
    f.editing->note()->noteFacets().first()->setAllTextWithPlainText(QStringLiteral("second"));
    EXPECT_EQ(f.editing->setEditing(false), Result::Changed);
    EXPECT_EQ(f.stackTexts(f.a), (QStringList { "a0", "a1", "first", "second", "a2", "a3", "a4" }));
    // "second" is at index 3 of seven notes, which gives 4/7.
    EXPECT_EQ(f.editing->positionTitle(), "Note 4/7");

    // Under a search no note can be added: neither a new one nor a save that would add one.
    f.controller->setNoteFilterString(QStringLiteral("a"));
    f.controller->editNoteAtIndexPath(path(0, 0));
    // Reads the note the controller was just pointed at, a0, instead of making a new one.
    f.editing->appear();
    EXPECT_FALSE(f.editing->addNote());
    f.editing->setEditing(true);
    f.editing->note()->noteFacets().first()->setAllTextWithPlainText(QStringLiteral("unsaved"));
    // Refused before anything is saved, which is why the stack still starts with a0 and the edit
    // stays open.
    EXPECT_EQ(f.editing->saveAndAddNote(), RZNoteEditing::SaveAndAdd::NotAllowed);
    EXPECT_TRUE(f.editing->isEditing());
    EXPECT_EQ(f.stackTexts(f.a).first(), "a0");
}

TEST(RZNoteEditing, SteppingReadsEachNoteOfTheBox)
{
    EditingFixture f;
    // Five notes and 94 more make 99, the larger total for which this test expects the title with
    // the word "Note".
    f.notes(f.a, "x", 94);
    ASSERT_TRUE(f.save());
    f.open(0);
    // The first note has none before it, so stepping back changes nothing.
    EXPECT_FALSE(f.editing->canShowPreviousNote());
    EXPECT_EQ(f.editing->showPreviousNote(), Result::Unchanged);
    EXPECT_EQ(f.editing->showNextNote(), Result::Changed);
    EXPECT_EQ(f.text(f.editing->note()), "a1");
    EXPECT_EQ(f.editing->positionTitle(), "Note 2/99");
    // Not while editing.
    f.editing->setEditing(true);
    EXPECT_FALSE(f.editing->canShowNextNote());
    // Leaves edit mode again so that stepping is allowed below.
    f.editing->setEditing(false);

    // One more note makes 100, and it comes last, at index 99.
    f.notes(f.a, "y", 1);
    // Makes the controller read its notes afresh, so that the added one is counted.
    f.controller->clearCachedNotes();
    f.controller->editNoteAtIndexPath(path(0, 98));
    f.editing->appear();
    // Index 98 is the 99th note. With 100 notes the title has no "Note" in front, unlike "Note
    // 2/99" above.
    EXPECT_EQ(f.editing->positionTitle(), "99/100");
    EXPECT_EQ(f.editing->showNextNote(), Result::Changed);
    // The step went from index 98 to 99, the end of the box.
    EXPECT_FALSE(f.editing->canShowNextNote());
    EXPECT_EQ(f.text(f.editing->note()), "y0");
}

TEST(RZNoteEditing, TrashTakesTheNoteAndShowsTheOneNowAtItsPlace)
{
    EditingFixture f;
    // Index 3 is a3. Once it is trashed, a4 moves up to index 3 and is shown.
    f.open(3);
    f.editing->setEditing(true);
    f.editing->note()->noteFacets().first()->setAllTextWithPlainText(QStringLiteral("dropped"));
    ASSERT_TRUE(f.editing->canTrash());
    EXPECT_EQ(f.editing->trash(), Result::Changed);
    EXPECT_FALSE(f.editing->isEditing());
    EXPECT_EQ(f.text(f.editing->note()), "a4");
    EXPECT_EQ(f.stackTexts(f.a), (QStringList { "a0", "a1", "a2", "a4" }));
    // The edits of a trashed note are dropped with it, and never saved into it.
    EXPECT_TRUE(f.find("a3") && f.find("a3")->isTrash());
    EXPECT_FALSE(f.find("dropped"));
    // A later library save must not bring the abandoned edit into the trashed note either.
    f.library->saveAndWait();
    EXPECT_FALSE(f.find("dropped"));

    // The last note of a box leaves nothing to show.
    f.note(f.c, { "only" });
    ASSERT_TRUE(f.save());
    // Makes c the first box, so that open(0) finds its single note.
    f.controller->setRootCases({ f.c });
    f.open(0);
    f.editing->setEditing(true);
    EXPECT_EQ(f.editing->trash(), Result::Closed);
    EXPECT_TRUE(f.find("only")->isTrash());
}

TEST(RZNoteEditing, ALooseNoteGoesToTheTrash)
{
    EditingFixture f;
    // A null case makes a note that belongs to no stack; it is opened through looseNotes.
    f.note(nullptr, { "loose" });
    ASSERT_TRUE(f.save());
    f.controller->setRootCases({ f.looseNotes });
    f.open(0);
    ASSERT_EQ(f.text(f.editing->note()), "loose");
    ASSERT_TRUE(f.editing->canTrash());
    // It was the only note of its box, so the editor has nothing left to show.
    EXPECT_EQ(f.editing->trash(), Result::Closed);
    ASSERT_TRUE(f.find("loose"));
    EXPECT_TRUE(f.find("loose")->isTrash());
}

TEST(RZNoteEditing, TrashingANewNoteDiscardsItAndTrashesNothingElse)
{
    EditingFixture f;
    f.open(1);
    ASSERT_TRUE(f.editing->addNote());
    f.editing->setEditing(true);
    // Changed rather than Closed, because the controller's editing note was a1 all along and is
    // read again.
    EXPECT_EQ(f.editing->trash(), Result::Changed);
    EXPECT_EQ(f.text(f.editing->note()), "a1");
    EXPECT_FALSE(f.editing->isAddingNewNote());
    EXPECT_EQ(f.stackTexts(f.a), (QStringList { "a0", "a1", "a2", "a3", "a4" }));
    EXPECT_FALSE(f.find("a1")->isTrash());

    // Opened for a new note, there is nothing to go back to.
    f.controller->setEditingNoteIndexPath(std::nullopt);
    ASSERT_TRUE(f.editing->appear());
    f.editing->setEditing(true);
    EXPECT_EQ(f.editing->trash(), Result::Closed);
    // The discarded note never reached the library, so it is not in the trash.
    EXPECT_EQ(f.trash->countOfNotes(), 0);
}

TEST(RZNoteEditing, FacetsMoveByTheIndexRuleAndTheLastOneStays)
{
    EditingFixture f;
    RZNote *note = f.note(f.c, { "x", "y", "z" });
    ASSERT_TRUE(f.save());
    f.controller->setRootCases({ f.c });
    f.open(0);
    f.editing->setEditing(true);
    // Reads the facets through the editor each time, so it shows the order in the editing copy.
    const auto texts = [&] {
        QStringList texts;
        for (qsizetype i = 0; i < f.editing->numberOfFacets(); ++i)
            texts.append(f.editing->facetAt(i)->plainString());
        return texts;
    };
    // With three facets, index 0 cannot go up and index 2 cannot go down.
    EXPECT_FALSE(f.editing->moveFacet(0, true));
    EXPECT_FALSE(f.editing->moveFacet(2, false));
    EXPECT_TRUE(f.editing->moveFacet(0, false));
    EXPECT_EQ(texts(), (QStringList { "y", "x", "z" }));
    // Moves x, now last, from index 2 to index 1 and back behind nothing else: "y, x, z" with its
    // last facet moved up gives "y, z, x".
    EXPECT_TRUE(f.editing->moveFacet(2, true));
    EXPECT_EQ(texts(), (QStringList { "y", "z", "x" }));

    // Three facets were there, so the new one gets index 3.
    EXPECT_EQ(f.editing->addFacet(), 3);
    EXPECT_TRUE(f.editing->removeFacet(0));
    EXPECT_TRUE(f.editing->removeFacet(0));
    EXPECT_TRUE(f.editing->removeFacet(0));
    // Four facets less three removals leave one, and that one is refused.
    EXPECT_FALSE(f.editing->removeFacet(0));
    EXPECT_EQ(f.editing->numberOfFacets(), 1);

    const bool prompt = f.editing->facetAt(0)->canBePrompt();
    EXPECT_EQ(f.editing->toggleCanBePrompt(0), !prompt);
    // None of it reached the stored note.
    EXPECT_EQ(f.text(note), "x");
    // The pointer is the main context's note, which keeps its three facets because the edit was
    // never saved.
    EXPECT_EQ(note->numberOfFacets(), 3);
}

TEST(RZNoteEditing, ATemplateAppliedWhileReadingWaitsForTheNextSave)
{
    EditingFixture f;
    f.open(0);
    // While reading, the note is the main context's own object, so the template changes it
    // directly.
    EXPECT_EQ(f.editing->applyTemplate(f.templateNamed(QStringLiteral("Question and Answer"))), Result::Changed);
    EXPECT_EQ(f.roles(f.editing->note()).first(), "Question");
    // The first facet takes the template's role and keeps its text.
    EXPECT_EQ(f.text(f.editing->note()), "a0");
    EXPECT_TRUE(f.context()->hasChanges());
    // Undo while reading takes back the main context's change.
    ASSERT_TRUE(f.editing->undoManager());
    EXPECT_EQ(f.editing->undoManager(), f.context()->undoManager());
}

// A context of the library's own coordinator, as the due-status update uses: its saves are
// merged into the main context.
struct OtherContext {
    RZManagedObjectContext context { ns::ManagedObjectContext::ConcurrencyType::MainQueue };
    explicit OtherContext(RZLibrary *library)
    {
        context.setPersistentStoreCoordinator(library->persistentStoreCoordinator());
    }
    // Finds this context's object for a note of another context by uniqueId, since objects are not
    // shared between contexts.
    RZNote *note(const RZNote *like)
    {
        return dynamic_cast<RZNote *>(
            RZManagedObject::objectWithUniqueId(QStringLiteral("RZNote"), like->uniqueId(), &context));
    }
};

TEST(RZNoteEditing, MergesReloadTheNoteAndCloseOnlyWhenItWasDeleted)
{
    EditingFixture f;
    f.open(1);
    // Kept before edit mode replaces it, so this is the main context's object, into which the
    // merges go.
    RZNote *shown = f.editing->note();
    f.editing->setEditing(true);
    f.editing->note()->noteFacets().first()->setAllTextWithPlainText(QStringLiteral("mine"));
    QList<RZNoteEditing::MergeResponse> responses;
    // Both observers write into one list, as a screen would hear both notifications.
    const ns::NotificationObservation merges
        = ns::NotificationCenter::defaultCenter().addObserver(RZLibraryDidMergeChangesNotification, nullptr,
            [&](const ns::Notification &n) { responses.append(f.editing->libraryDidMergeChanges(n)); });
    const ns::NotificationObservation editingNotes = ns::NotificationCenter::defaultCenter().addObserver(
        RZCasesControllerDidChangeEditingNoteNotification, nullptr,
        [&](const ns::Notification &n) { responses.append(f.editing->editingNoteDidChange(n.objectAs<RZNote>())); });

    // Another note changed: the editor reads its own note again, edits intact.
    OtherContext other(f.library.get());
    other.note(f.find("a3"))->noteFacets().first()->setAllTextWithPlainText(QStringLiteral("elsewhere"));
    ASSERT_TRUE(other.context.save(nullptr));
    // Exactly one answer: the merge asks for a reload, and the other notification adds nothing.
    EXPECT_EQ(responses, QList { RZNoteEditing::MergeResponse::Reload });
    EXPECT_EQ(f.text(f.editing->note()), "mine");

    // Its own note got a facet: shown again.
    responses.clear();
    other.note(shown)->addNoteFacet()->setAllTextWithPlainText(QStringLiteral("added"));
    ASSERT_TRUE(other.context.save(nullptr));
    // value(0) answers Ignore for an empty list, so a missing notification fails the check instead
    // of reading out of range.
    EXPECT_EQ(responses.value(0), RZNoteEditing::MergeResponse::Reload);
    // The facet was merged into the main context's note while the editor was still working on its
    // copy.
    EXPECT_EQ(shown->numberOfFacets(), 2);

    // A merge that touched no notes is no news, whatever it did.
    ns::Notification cases { RZLibraryDidMergeChangesNotification, f.library.get(),
        { { RZLibraryEntitiesKey, QStringList { "RZManualCase" } } } };
    EXPECT_EQ(f.editing->libraryDidMergeChanges(cases), RZNoteEditing::MergeResponse::Ignore);

    // Its own note deleted: the editor closes, told once by each notification.
    responses.clear();
    other.context.deleteObject(other.note(shown));
    ASSERT_TRUE(other.context.save(nullptr));
    // Checked by content, not by order or number, since both notifications can answer.
    EXPECT_TRUE(responses.contains(RZNoteEditing::MergeResponse::Close));
    EXPECT_FALSE(responses.contains(RZNoteEditing::MergeResponse::Reload));
    EXPECT_TRUE(f.editing->noteIsGone());
}

TEST(RZNoteEditing, ItsOwnChangesOfTheEditingNoteAreNoNews)
{
    EditingFixture f;
    // Opens a4, the last note, so there is a note before it to step to.
    f.open(4);
    int closes = 0;
    const ns::NotificationObservation editingNotes = ns::NotificationCenter::defaultCenter().addObserver(
        RZCasesControllerDidChangeEditingNoteNotification, nullptr, [&](const ns::Notification &n) {
            closes += f.editing->editingNoteDidChange(n.objectAs<RZNote>()) == RZNoteEditing::MergeResponse::Close;
        });
    // Stepping and trashing change the editing note inside the guard, where the null or new note
    // is ignored.
    f.editing->showPreviousNote();
    f.editing->setEditing(true);
    f.editing->trash();
    // Clears the editing note outside the guard. The note shown still exists, so this does not
    // count as a close either.
    f.editing->finish();
    EXPECT_EQ(closes, 0);
    EXPECT_FALSE(f.controller->editingNoteIndexPath());
}

} // namespace

namespace
{

// What leaving would lose: any change of an existing note's edit, and of a new note whatever
// makes it differ from the note its template made, its flag included.
TEST(RZNoteEditing, AnEditHasChangesOnlyOnceSomethingWasChanged)
{
    // newNote picks how the note is opened, and an empty change leaves it as it was, for the two
    // cases that expect no difference.
    const struct {
        const char *label;
        bool newNote;
        std::function<void(RZNoteEditing &)> change;
        bool changed;
    } cases[] = {
        { "a new note as made", true, {}, false },
        { "a new note's text", true,
            [](RZNoteEditing &editing) { editing.facetAt(0)->setAllTextWithPlainText(QStringLiteral("typed")); },
            true },
        { "a new note flagged", true, [](RZNoteEditing &editing) { editing.setFlagged(true); }, true },
        { "a new note's added facet", true, [](RZNoteEditing &editing) { editing.addFacet(); }, true },
        { "a new note's facet made no prompt", true, [](RZNoteEditing &editing) { editing.toggleCanBePrompt(0); },
            true },
        { "a new note's text typed and taken back", true,
            [](RZNoteEditing &editing) {
                // Putting the first text back makes the content equal to the snapshot again, so a
                // new note is unchanged even though its context has changes.
                const QString made = editing.facetAt(0)->plainString();
                editing.facetAt(0)->setAllTextWithPlainText(QStringLiteral("typed"));
                editing.facetAt(0)->setAllTextWithPlainText(made);
            },
            false },
        { "an existing note as it was", false, {}, false },
        { "an existing note's text", false,
            [](RZNoteEditing &editing) { editing.facetAt(0)->setAllTextWithPlainText(QStringLiteral("typed")); },
            true },
        { "an existing note flagged", false, [](RZNoteEditing &editing) { editing.setFlagged(true); }, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // A fixture for each case, so no case sees the edits of another.
        EditingFixture f;
        if (c.newNote) {
            ASSERT_TRUE(f.editing->appear());
        } else {
            f.open(1);
        }
        // Nothing counts as changed before edit mode, not even a new note just made.
        EXPECT_FALSE(f.editing->hasChanges());
        ASSERT_EQ(f.editing->setEditing(true), Result::Changed);
        ASSERT_TRUE(f.editing->isEditing());
        // Calling an empty std::function would throw, so the cases without a change skip it.
        if (c.change)
            c.change(*f.editing);
        EXPECT_EQ(f.editing->hasChanges(), c.changed);
        f.editing->cancel();
        // Cancelling ends edit mode, after which there is nothing left to lose.
        EXPECT_FALSE(f.editing->hasChanges());
    }
}

} // namespace
