/*
 * Tests the tag lookup against a library stack with two stores: one tag per label and store, exact
 * label matching, unused tags, sorted labels and creation dates. Lookups are made before and after
 * saving, since the same object has to come back in both states.
 */
#include "model/RZModelTestSupport.h"
#include "model/RZNote.h"
#include "model/RZTag.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/foundation/Clock.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace
{

TEST(RZTag, OneTagPerLabelAndStore)
{
    RZTestLibraryStack stack;
    ns::ManagedObjectContext *context = stack.context.get();
    RZTag *biology = RZTag::tagWithLabel("Biology", context, stack.secondStore);
    ASSERT_TRUE(biology);
    EXPECT_EQ(biology->label(), "Biology");
    EXPECT_EQ(biology->uniqueId(), "Biology");
    EXPECT_FALSE(biology->objectID().isTemporaryID());
    EXPECT_EQ(context->persistentStoreOfObject(biology), stack.secondStore);

    // Nothing has been saved yet, so the lookup has to see pending inserts as well as stored rows.
    EXPECT_EQ(RZTag::tagWithLabel("Biology", context, stack.secondStore), biology);
    RZTag *firstStoreBiology = RZTag::tagWithLabel("Biology", context, stack.firstStore);
    ASSERT_TRUE(firstStoreBiology);
    EXPECT_NE(firstStoreBiology, biology);
    // Two objects, one id: the id comes from the label, and the store tells the tags apart.
    EXPECT_EQ(firstStoreBiology->uniqueId(), biology->uniqueId());
    EXPECT_EQ(context->persistentStoreOfObject(firstStoreBiology), stack.firstStore);

    ns::Error error;
    ASSERT_TRUE(context->save(&error)) << error.debugDescription().toStdString();
    // The same pointers are expected after the save, so saving must neither replace the objects
    // nor mix up their stores.
    EXPECT_EQ(RZTag::tagWithLabel("Biology", context, stack.firstStore), firstStoreBiology);
    EXPECT_EQ(RZTag::tagWithLabel("Biology", context, stack.secondStore), biology);
}

TEST(RZTag, MakesTheTagInBothStoresOnce)
{
    RZTestLibraryStack stack;
    ns::ManagedObjectContext *context = stack.context.get();
    // Made in one store beforehand, so the first call below has to add the missing tag and leave
    // this one alone.
    RZTag *existing = RZTag::tagWithLabel("Chemistry", context, stack.secondStore);
    RZTag::makeTagsWithLabel("Chemistry", context, stack.firstStore, stack.secondStore);
    RZTag::makeTagsWithLabel("Chemistry", context, stack.firstStore, stack.secondStore);

    EXPECT_EQ(RZTag::tagWithLabel("Chemistry", context, stack.secondStore), existing);
    RZTag *local = RZTag::tagWithLabel("Chemistry", context, stack.firstStore);
    ASSERT_TRUE(local);
    EXPECT_EQ(context->persistentStoreOfObject(local), stack.firstStore);
    ns::Error error;
    ASSERT_TRUE(context->save(&error)) << error.debugDescription().toStdString();
    // Counted directly, because tagWithLabel() would create a missing tag and so hide its absence.
    for (ns::PersistentStore *store : { stack.firstStore, stack.secondStore }) {
        ns::FetchRequest request = ns::FetchRequest::fetchRequestWithEntityName("RZTag");
        request.setAffectedStores({ store });
        EXPECT_EQ(context->countForFetchRequest(request, &error), 1);
    }
}

TEST(RZTag, LabelsMatchExactly)
{
    RZTestLibraryStack stack;
    ns::ManagedObjectContext *context = stack.context.get();
    RZTag *biology = RZTag::tagWithLabel("Biology", context, stack.firstStore);
    ns::Error error;
    ASSERT_TRUE(context->save(&error)) << error.debugDescription().toStdString();
    // The wildcards would find "Biology" in a pattern match, and the other two differ from it in
    // case or by a trailing space. Each must lead to a new tag.
    for (const char *label : { "Bio*", "Biolog?", "biology", "Biology ", "*" }) {
        SCOPED_TRACE(label);
        RZTag *tag = RZTag::tagWithLabel(label, context, stack.firstStore);
        ASSERT_TRUE(tag);
        EXPECT_NE(tag, biology);
        EXPECT_EQ(tag->label(), label);
    }
    EXPECT_FALSE(RZTag::tagWithLabel(QString(), context, stack.firstStore));
    EXPECT_FALSE(RZTag::tagWithLabel("Biology", nullptr, stack.firstStore));
}

TEST(RZTag, UnusedTagsLabelsAndDates)
{
    const QDateTime now(QDate(2026, 4, 1), QTime(12, 0), QTimeZone::utc());
    // Set before the stack and its objects exist, because a tag reads the clock at the moment it
    // is inserted.
    ns::ScopedClock clock(now);
    RZTestLibraryStack stack;
    ns::ManagedObjectContext *context = stack.context.get();
    auto *note = stack.insert<RZNote>("RZNote");
    RZTag *used = RZTag::tagWithLabel("verbs", context, stack.firstStore);
    RZTag *unused = RZTag::tagWithLabel("nouns", context, stack.firstStore);
    // Gives one label to two stores for the list below. No note carries this tag, so it is unused
    // too, which is why the unused tags are checked by membership and not by count.
    RZTag::tagWithLabel("verbs", context, stack.secondStore);
    note->addTag(used);
    note->addTag(RZTag::tagWithLabel("adjectives", context, stack.firstStore));
    EXPECT_EQ(used->creationDate(), now);
    EXPECT_EQ(note->orderedTags().size(), 2);
    // This tag was added second and comes first, so the order is not that of adding.
    EXPECT_EQ(note->orderedTags().at(0)->label(), "adjectives");

    ns::Error error;
    ASSERT_TRUE(context->save(&error)) << error.debugDescription().toStdString();
    const QList<RZTag *> unusedTags = RZTag::unusedTagsInManagedObjectContext(context);
    EXPECT_TRUE(unusedTags.contains(unused));
    EXPECT_FALSE(unusedTags.contains(used));
    // Four tags exist, but "verbs" is the label of two of them, which leaves three labels.
    EXPECT_EQ(RZTag::allTagLabelsInManagedObjectContext(context), QStringList({ "adjectives", "nouns", "verbs" }));
    EXPECT_TRUE(RZTag::allTagLabelsInManagedObjectContext(nullptr).isEmpty());
    EXPECT_TRUE(RZTag::unusedTagsInManagedObjectContext(nullptr).isEmpty());

    note->removeTag(used);
    EXPECT_EQ(note->orderedTags().size(), 1);
}

} // namespace
