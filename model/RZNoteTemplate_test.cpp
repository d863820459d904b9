/*
 * Exercises the life of a note template: loading the bundled ones into a library, picking the
 * default, storing property lists, folding duplicates and laying out notes. The tests talk to a
 * context through RZPropertyListTestStack, in memory or on a file that a second stack reopens to
 * see what was really written. Loading can be run repeatedly on one library, and much of the
 * checking concerns what a repeat leaves alone. The bundle path and the user defaults location are
 * process-wide, so scoped helpers change them and put them back before the next test runs.
 */
#include "model/RZNoteTemplate.h"

#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZPropertyListForm.h"
#include "model/RZPropertyListTestSupport.h"
#include "platform/coredata/UndoManager.h"
#include "platform/coredata/ValueTransformer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/sqlite/Database.h"

#include <gtest/gtest.h>

#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>

namespace
{

// Built-in templates carry their bundled title as unique id, so this must match a title in
// DefaultNoteTemplates.plist.
const QString kQuestionAndAnswer = QStringLiteral("Question and Answer");

// User defaults in a file of the test's own; the standard ones come back afterwards.
struct ScopedUserDefaults {
    // The destructor body runs before this member is destroyed, so the defaults location is reset
    // while the folder still exists.
    QTemporaryDir folder;
    ScopedUserDefaults() { ns::UserDefaults::setStandardFileLocation(folder.filePath("defaults.ini")); }
    ~ScopedUserDefaults() { ns::UserDefaults::setStandardFileLocation({}); }
};

// A resources folder whose built-in template list the test writes.
struct ScopedTemplateBundle {
    QTemporaryDir folder;
    // Uses EXPECT rather than ASSERT because gtest's fatal assertions cannot be used in a
    // constructor. The file name must be the one that bundledEntries() looks up.
    explicit ScopedTemplateBundle(const QVariantList &entries)
    {
        EXPECT_TRUE(ns::PropertyList::writeFile(
            folder.filePath("DefaultNoteTemplates.plist"), entries, ns::PropertyList::Format::Xml));
        ns::Bundle::setMainResourcesPath(folder.path());
    }
    ~ScopedTemplateBundle() { ns::Bundle::setMainResourcesPath({}); }
};

// Reads the list from the main bundle, so the tests follow its contents instead of repeating them.
// If the file holds something other than a list, toList() gives an empty one and the size check in
// the first test stops there.
QVariantList bundledEntries()
{
    const QVariant entries
        = ns::PropertyList::readFile(ns::Bundle::main().pathForResource("DefaultNoteTemplates", "plist"));
    EXPECT_EQ(entries.metaType().id(), QMetaType::QVariantList);
    return entries.toList();
}

QStringList uniqueIdsOf(const QList<RZNoteTemplate *> &templates)
{
    QStringList uniqueIds;
    for (const RZNoteTemplate *noteTemplate : templates)
        uniqueIds.append(noteTemplate->uniqueId());
    return uniqueIds;
}

// Inserts an unsaved user template with the smallest list used here: a version and no facets. The
// priority is a float, so it can fall before or between the built-in places 1, 2, 3. No unique id
// is set; tests read back the one it has or overwrite it.
RZNoteTemplate *userTemplate(RZPropertyListTestStack &stack, const QString &title, float orderPriority)
{
    auto *made = stack.insert<RZNoteTemplate>("RZNoteTemplate");
    made->setTitle(title);
    made->setUserCreated(true);
    made->setOrderPriority(orderPriority);
    made->setPropertyList(QVariantMap { { "propertyListVersion", 1 }, { "noteFacets", QVariantList() } });
    return made;
}

// ASSERT_TRUE returns from this helper only, so a failed save is reported but the calling test
// carries on.
void save(RZPropertyListTestStack &stack)
{
    ns::Error error;
    ASSERT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();
}

TEST(RZNoteTemplate, BuiltInTemplatesComeFromTheBundleOnceAndAreNotRewritten)
{
    const QVariantList entries = bundledEntries();
    // Without this floor an empty bundle list would let the loop below pass without checking
    // anything.
    ASSERT_GE(entries.size(), 3);
    QTemporaryDir folder;
    const QString path = folder.filePath("Library.sqlite");
    {
        // The inner block ends this stack before the same file is opened again, so the second half
        // reads what was saved and shares no objects with the first.
        RZPropertyListTestStack stack(path);
        RZNoteTemplate::makeDefaultTemplatesInManagedObjectContext(stack.context.get());
        const QList<RZNoteTemplate *> builtIn
            = RZNoteTemplate::fetchBuiltInTemplatesInManagedObjectContext(stack.context.get());
        ASSERT_EQ(builtIn.size(), entries.size());
        for (qsizetype index = 0; index < entries.size(); ++index) {
            const QVariantMap entry = entries[index].toMap();
            const RZNoteTemplate *noteTemplate = builtIn[index];
            EXPECT_EQ(noteTemplate->uniqueId(), entry.value("title").toString());
            EXPECT_EQ(noteTemplate->title(), entry.value("title").toString());
            EXPECT_EQ(noteTemplate->localizedTitle(), entry.value("title").toString());
            EXPECT_FALSE(noteTemplate->userCreated());
            // Places count from 1: the entry at index 0 gets priority 1.0, the one at index 1 gets
            // 2.0.
            EXPECT_EQ(noteTemplate->orderPriority(), float(index + 1));
            EXPECT_EQ(noteTemplate->propertyList(), entry.value("propertyList"));
        }
        // Checked before the user template is inserted, so anything to undo could only come from
        // the load.
        EXPECT_FALSE(stack.context->undoManager()->canUndo()) << "loading templates is not the user's to undo";
        // 0.5 sorts ahead of the first built-in template at 1, which the last check of this test
        // relies on.
        userTemplate(stack, "Mine", 0.5f);
        save(stack);
    }
    // The next load of the same library finds everything in place and changes nothing.
    RZPropertyListTestStack stack(path);
    RZNoteTemplate::makeDefaultTemplatesInManagedObjectContext(stack.context.get());
    EXPECT_FALSE(stack.context->hasChanges());
    // The bundled entries plus "Mine"; a second set of built-in templates would show up here.
    EXPECT_EQ(RZNoteTemplate::countOfNoteTemplatesInManagedObjectContext(stack.context.get()), entries.size() + 1);
    EXPECT_EQ(uniqueIdsOf(RZNoteTemplate::allNoteTemplatesInManagedObjectContext(stack.context.get())).size(),
        entries.size() + 1);
    const QList<RZNoteTemplate *> mine
        = RZNoteTemplate::fetchUserCreatedTemplatesInManagedObjectContext(stack.context.get());
    ASSERT_EQ(mine.size(), 1);
    EXPECT_EQ(mine.first()->localizedTitle(), "Mine");
    EXPECT_EQ(RZNoteTemplate::allNoteTemplatesInManagedObjectContext(stack.context.get()).first(), mine.first());
}

TEST(RZNoteTemplate, ReloadRefreshesOnlyChangedListsAndMisplacedPriorities)
{
    const QVariantList entries = bundledEntries();
    RZPropertyListTestStack stack;
    RZNoteTemplate::makeDefaultTemplatesInManagedObjectContext(stack.context.get());
    RZNoteTemplate *mine = userTemplate(stack, "Mine", 10);
    save(stack);
    QList<RZNoteTemplate *> builtIn = RZNoteTemplate::fetchBuiltInTemplatesInManagedObjectContext(stack.context.get());
    RZNoteTemplate *second = builtIn[1];
    RZNoteTemplate *third = builtIn[2];
    // Both values are measured against the places in the rearranged bundle below, not against the
    // old places 2 and 3. Saving them first leaves updatedObjects() with nothing but the work of
    // the reload.
    second->setOrderPriority(2.0005f);
    third->setOrderPriority(2.5f);
    save(stack);

    // The bundle's second template changes its list; its third is no longer listed.
    QVariantList changed = entries;
    QVariantMap secondEntry = changed[1].toMap();
    QVariantMap changedList = secondEntry.value("propertyList").toMap();
    // Flipping the flag makes the list differ whatever the bundle holds; a missing key reads as
    // false and becomes true. The maps are copies, so each changed level has to be put back into
    // the one above it.
    changedList.insert("appearsInSlideshows", !changedList.value("appearsInSlideshows").toBool());
    secondEntry.insert("propertyList", changedList);
    changed[1] = secondEntry;
    QVariantMap movedThird = changed[2].toMap();
    // The third entry moves ahead of the second, so the order becomes first, third, second. The
    // second template now belongs at 3, and its 2.0005 is 0.9995 away; the third belongs at 2, and
    // its 2.5 is 0.5 away. Both are therefore rewritten.
    changed.removeAt(2);
    changed.insert(1, movedThird);
    {
        // The substitute bundle lasts just for this one load.
        ScopedTemplateBundle bundle(changed);
        RZNoteTemplate::makeDefaultTemplatesInManagedObjectContext(stack.context.get());
    }
    EXPECT_EQ(second->propertyList(), changedList);
    EXPECT_FLOAT_EQ(second->orderPriority(), 3.0f);
    EXPECT_FLOAT_EQ(third->orderPriority(), 2.0f) << "2.5 is more than a thousandth away from its place";
    QStringList updated;
    for (ns::ManagedObject *object : stack.context->updatedObjects())
        updated.append(static_cast<RZNoteTemplate *>(object)->uniqueId());
    // Both id lists are sorted because the comparison is about which templates changed, not the
    // order in which the context reports them.
    updated.sort();
    QStringList expected { second->uniqueId(), third->uniqueId() };
    expected.sort();
    EXPECT_EQ(updated, expected);
    // The load leaves the user's own template alone.
    EXPECT_FALSE(mine->isUpdated());
    save(stack);

    // A priority within a thousandth of its place stays as it is.
    ns::Bundle::setMainResourcesPath({});
    // With the original bundle back, the third template belongs at 3 again. Its 3.0005 is only
    // 0.0005 off, so it must not be rewritten; EXPECT_FLOAT_EQ allows 4 units in the last place,
    // about 0.000001 here, so a reset to 3.0 would be noticed.
    third->setOrderPriority(3.0005f);
    second->setOrderPriority(2.0f);
    RZNoteTemplate::makeDefaultTemplatesInManagedObjectContext(stack.context.get());
    EXPECT_FLOAT_EQ(third->orderPriority(), 3.0005f);
    EXPECT_EQ(RZNoteTemplate::countOfNoteTemplatesInManagedObjectContext(stack.context.get()), entries.size() + 1);
}

TEST(RZNoteTemplate, DefaultTemplateFollowsTheUserDefaultWithoutFallback)
{
    ScopedUserDefaults defaults;
    RZPropertyListTestStack stack;
    // Nothing has been loaded yet, so the lookup finds no template and does not create one.
    EXPECT_EQ(RZNoteTemplate::defaultNoteTemplateInManagedObjectContext(stack.context.get()), nullptr);
    RZNoteTemplate::makeDefaultTemplatesInManagedObjectContext(stack.context.get());
    RZNoteTemplate *mine = userTemplate(stack, "Mine", 10);

    const RZNoteTemplate *standard = RZNoteTemplate::defaultNoteTemplateInManagedObjectContext(stack.context.get());
    ASSERT_TRUE(standard);
    EXPECT_EQ(standard->uniqueId(), kQuestionAndAnswer);

    // The default is chosen by unique id, so a user template can take the place of the built-in
    // one.
    ns::UserDefaults::standardUserDefaults().setObject(
        RZNoteTemplate::kDefaultNoteTemplateUniqueIdentifierKey, mine->uniqueId());
    EXPECT_EQ(RZNoteTemplate::defaultNoteTemplateInManagedObjectContext(stack.context.get()), mine);

    // A stack naming the deleted template falls back to the default, which is now missing too.
    auto *stackCase = stack.insert<RZManualCase>("RZManualCase");
    stackCase->setNoteTemplate(mine);
    // The user default still holds the deleted template's id. The lookup answers null for it and
    // does not turn to Question and Answer, although that template is still in the library.
    stack.context->deleteObject(mine);
    save(stack);
    EXPECT_EQ(stackCase->noteTemplate(), nullptr);
    EXPECT_EQ(RZNoteTemplate::defaultNoteTemplateInManagedObjectContext(stack.context.get()), nullptr);
    EXPECT_EQ(stackCase->noteTemplateOrDefault(), nullptr);

    // Only an absent key selects the built-in default. The case names no template of its own any
    // more, so it follows this change at once.
    ns::UserDefaults::standardUserDefaults().removeObjectForKey(
        RZNoteTemplate::kDefaultNoteTemplateUniqueIdentifierKey);
    EXPECT_EQ(stackCase->noteTemplateOrDefault(), standard);

    // A null context is accepted and gives null, zero or an empty list.
    EXPECT_EQ(RZNoteTemplate::defaultNoteTemplateInManagedObjectContext(nullptr), nullptr);
    EXPECT_EQ(RZNoteTemplate::countOfNoteTemplatesInManagedObjectContext(nullptr), 0);
    EXPECT_TRUE(RZNoteTemplate::allNoteTemplatesInManagedObjectContext(nullptr).isEmpty());
}

TEST(RZNoteTemplate, PropertyListsAreStoredAsPropertyListsAndOlderFormsStillRead)
{
    ASSERT_TRUE(RZTavloraModel());
    EXPECT_TRUE(ns::ValueTransformer::valueTransformerForName("RZPropertyListValueTransformer"))
        << "the transformer the model names";
    // Mixes a 64-bit integer, a double, a boolean and raw bytes, nested in a list and a map, so a
    // form that loses a type is noticed. The length 3 is needed because the bytes begin with a
    // zero, where a plain C string would end.
    const QVariantMap propertyList { { "propertyListVersion", qint64(1) },
        { "noteFacets",
            QVariantList { QVariantMap { { "role", "Question" }, { "fontSize", 17.5 }, { "bold", true } } } },
        { "data", QByteArray("\x00\x01\x02", 3) } };
    QTemporaryDir folder;
    const QString path = folder.filePath("Library.sqlite");
    {
        RZPropertyListTestStack stack(path);
        userTemplate(stack, "Mine", 1)->setPropertyList(propertyList);
        userTemplate(stack, "Older", 2);
        save(stack);
        // Reads the column with SQL, since propertyList() would show the decoded map and hide the
        // stored form.
        sql::Statement stored = stack.store->database().prepare(
            "SELECT c_propertyList FROM t_RZNoteTemplate WHERE c_title = 'Mine'", nullptr);
        ASSERT_EQ(stored.step(nullptr), sql::StepResult::Row);
        // Binary property lists begin with the marker "bplist00".
        EXPECT_TRUE(stored.columnBlob(0).contains("bplist00")) << stored.columnBlob(0).toHex().toStdString();

        // What the library stored while no transformer had the name: the map in Qt's own
        // stream form.
        QByteArray older;
        {
            QDataStream stream(&older, QIODevice::WriteOnly);
            stream << QVariant(propertyList);
        }
        // Written behind the context's back and after the save, so no later save of this stack
        // overwrites the old form. SQLite numbers its parameters from 1.
        sql::Statement replace = stack.store->database().prepare(
            "UPDATE t_RZNoteTemplate SET c_propertyList = ? WHERE c_title = 'Older'", nullptr);
        ASSERT_TRUE(replace.bindBlob(1, older) && replace.step(nullptr) == sql::StepResult::Done);
    }
    RZPropertyListTestStack stack(path);
    for (RZNoteTemplate *noteTemplate :
        RZNoteTemplate::fetchUserCreatedTemplatesInManagedObjectContext(stack.context.get())) {
        SCOPED_TRACE(noteTemplate->title().toStdString());
        EXPECT_EQ(noteTemplate->propertyList(), propertyList);
    }
    // Guards the loop above, which would pass without checking anything if the fetch came back
    // empty.
    EXPECT_EQ(RZNoteTemplate::fetchUserCreatedTemplatesInManagedObjectContext(stack.context.get()).size(), 2);
}

TEST(RZNoteTemplate, DuplicatesFoldIntoTheOlderTemplate)
{
    RZPropertyListTestStack stack;
    const QDateTime day(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    // The newer one is inserted first and has the lower priority, so neither insertion order nor
    // priority can explain why the older one survives.
    RZNoteTemplate *newer = userTemplate(stack, "Newer", 1);
    RZNoteTemplate *older = userTemplate(stack, "Older", 2);
    // Sharing a unique id is what makes the two duplicates.
    for (RZNoteTemplate *duplicate : { newer, older })
        duplicate->setUniqueId("SAME");
    newer->setCreationDate(day.addDays(1));
    older->setCreationDate(day);
    save(stack);

    RZNoteTemplate::performPostMergeUpdateInManagedObjectContext(stack.context.get());
    EXPECT_TRUE(newer->isDeleted());
    EXPECT_FALSE(older->isDeleted());
    // "Undated" is given no creation date by the test, and the dated template is the one kept and
    // returned.
    EXPECT_EQ(RZNoteTemplate::mergeObject(older, userTemplate(stack, "Undated", 3)), older);
}

TEST(RZNoteTemplate, NewNotesAndAppliedTemplatesTakeTheLayout)
{
    RZPropertyListTestStack stack;
    RZNoteTemplate::makeDefaultTemplatesInManagedObjectContext(stack.context.get());
    const RZNoteTemplate *questionAndAnswer
        = RZNoteTemplate::defaultNoteTemplateInManagedObjectContext(stack.context.get());
    ASSERT_TRUE(questionAndAnswer);

    // The template's list serves directly as the description of a new note. The prompts must be in
    // place on return, as nothing here derives them.
    RZNote *fresh = RZPropertyListForm().noteFromPropertyList(
        questionAndAnswer->propertyList().toMap(), stack.context.get(), stack.store);
    ASSERT_TRUE(fresh);
    ASSERT_EQ(fresh->noteFacets().size(), 2);
    EXPECT_EQ(fresh->noteFacets()[0]->role(), "Question");
    EXPECT_EQ(fresh->noteFacets()[1]->role(), "Answer");
    EXPECT_FALSE(fresh->facetPermutations().isEmpty());

    auto *note = stack.insert<RZNote>("RZNote");
    // None of the three facets is factual or can be a prompt, so the note starts without prompts.
    // The check before applyToNote() makes sure that prompts found afterwards come from applying
    // the template.
    for (int index = 0; index < 3; ++index) {
        auto *facet = stack.insert<RZNoteFacet>("RZNoteFacet");
        facet->setRole("Side");
        facet->setPlainString("text");
        facet->setCanBePrompt(false);
        facet->setIsFactual(false);
        note->addNoteFacetsObject(facet);
    }
    note->updateFacetPermutations();
    ASSERT_TRUE(note->facetPermutations().isEmpty());
    questionAndAnswer->applyToNote(note);
    const QList<RZNoteFacet *> facets = note->noteFacets();
    // Roles are given by position: the template's two facets reach the first two of the note, and
    // the third keeps "Side". The text of a facet stays as it was.
    EXPECT_EQ(facets[0]->role(), "Question");
    EXPECT_EQ(facets[1]->role(), "Answer");
    EXPECT_EQ(facets[2]->role(), "Side");
    EXPECT_EQ(facets[0]->plainString(), "text");
    EXPECT_FALSE(note->facetPermutations().isEmpty()) << "the prompts follow the new flags";
}

} // namespace
