/*
 * Checks the entity and relationship migrations between two small models that share entity names
 * but differ in attributes and in the ordering of a to-many. The fixture holds one stack for each
 * model and helpers that insert older objects and find their copies. A typical test inserts and
 * saves older objects, runs the migrations on the two contexts, and compares the copies it reaches
 * through the maps. Tests that look up a certain copy note the source ID after the save and before
 * the first migration, which resets the older context.
 */
#include "exchange/RZEntityVersionMigration.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/TestModelSupport.h"
#include "platform/foundation/TestWarnings.h"

#include <gtest/gtest.h>

namespace
{

// The older model keeps an order index and an attribute the newer one dropped; its parts
// are an unordered to-many, which the newer model orders.
const QByteArray kOlderModel = R"({ "name": "Older", "entities": [
    { "name": "Item", "attributes": [
        { "name": "uniqueId", "type": "string" }, { "name": "title", "type": "string" },
        { "name": "orderIndex", "type": "int32", "default": 0 }, { "name": "legacy", "type": "string" } ],
      "relationships": [
        { "name": "parts", "destination": "Part", "inverse": "owner", "toMany": true },
        { "name": "favourite", "destination": "Part" } ] },
    { "name": "Part", "attributes": [
        { "name": "uniqueId", "type": "string" }, { "name": "label", "type": "string" },
        { "name": "orderIndex", "type": "int32", "default": 0 } ],
      "relationships": [ { "name": "owner", "destination": "Item", "inverse": "parts" } ] } ] })";

// orderIndex and legacy are gone and orderPriority is new. A part has no order index any more, so
// the order of an item's parts has to come from the source side or from another attribute.
const QByteArray kNewerModel = R"({ "name": "Newer", "entities": [
    { "name": "Item", "attributes": [
        { "name": "uniqueId", "type": "string" }, { "name": "title", "type": "string" },
        { "name": "orderPriority", "type": "float", "default": 0 } ],
      "relationships": [
        { "name": "parts", "destination": "Part", "inverse": "owner", "toMany": true, "ordered": true },
        { "name": "favourite", "destination": "Part" } ] },
    { "name": "Part", "attributes": [
        { "name": "uniqueId", "type": "string" }, { "name": "label", "type": "string" } ],
      "relationships": [ { "name": "owner", "destination": "Item", "inverse": "parts" } ] } ] })";

// EXPECT and not ASSERT, which returns without a value and so cannot stand in a function that
// returns one. A model that fails to load is reported and returned as null.
std::shared_ptr<const ns::ObjectModel> model(const QByteArray &json)
{
    ns::Error error;
    auto loaded = ns::ObjectModel::modelFromJson(json, &error);
    EXPECT_TRUE(loaded) << error.debugDescription().toStdString();
    return loaded;
}

// GoogleTest builds a new fixture object for each test, and with it both stacks are opened anew.
class EntityVersionMigrationTest : public ::testing::Test
{
protected:
    ns::ManagedObject *insert(ns::ManagedObjectContext *context, const QString &entity, const QVariantMap &values)
    {
        ns::ManagedObject *object = context->insertNewObjectForEntityForName(entity);
        for (auto value = values.cbegin(); value != values.cend(); ++value)
            object->setValue(value.value(), value.key());
        return object;
    }

    // A unique ID of "a" gives the title "title a". The legacy value is there to show that an
    // attribute the newer model lacks is not copied.
    ns::ManagedObject *olderItem(const QString &uniqueId, int orderIndex = 0)
    {
        return insert(older.context.get(), "Item",
            { { "uniqueId", uniqueId }, { "title", "title " + uniqueId }, { "orderIndex", orderIndex },
                { "legacy", "old" } });
    }

    ns::ManagedObject *olderPart(ns::ManagedObject *owner, const QString &label, int orderIndex)
    {
        ns::ManagedObject *part = insert(older.context.get(), "Part",
            { { "uniqueId", "part " + label }, { "label", label }, { "orderIndex", orderIndex } });
        // A null owner leaves the part without an item. Set on the item's side; the part's owner
        // follows as the inverse.
        if (owner)
            owner->addObject(part, "parts");
        return part;
    }

    void saveOlder()
    {
        ns::Error error;
        // ASSERT needs a function that returns nothing, and it leaves only this helper: the
        // calling test goes on after a failed save.
        ASSERT_TRUE(older.context->save(&error)) << error.debugDescription().toStdString();
    }

    // Source objects are gone once a migration reset their context: tests keep their IDs.
    ns::ManagedObject *destinationOf(const RZEntityVersionMigration &migration, const ns::ManagedObjectID &sourceID)
    {
        const ns::ManagedObjectID id = migration.destinationIDBySourceID().value(sourceID);
        ns::Error error;
        return id.isNull() ? nullptr : newer.context->existingObjectWithID(id, &error);
    }

    QStringList titlesOf(const QList<ns::ManagedObject *> &objects, const QString &key)
    {
        QStringList titles;
        for (ns::ManagedObject *object : objects)
            titles.append(object->valueForKey(key).toString());
        return titles;
    }

    QList<ns::ManagedObject *> newerObjects(const QString &entity)
    {
        ns::FetchRequest request(entity);
        request.setSortDescriptors({ ns::SortDescriptor("uniqueId", true) });
        ns::Error error;
        return newer.context->executeFetchRequest(request, &error);
    }

    TestStack older = TestStack::open(QString(), model(kOlderModel));
    TestStack newer = TestStack::open(QString(), model(kNewerModel));
};

TEST_F(EntityVersionMigrationTest, AnEntityWithoutObjectsMigratesWithEmptyMaps)
{
    RZEntityVersionMigration migration("Item", older.context.get(), newer.context.get());
    EXPECT_TRUE(migration.migrate());
    EXPECT_TRUE(migration.destinationIDBySourceID().isEmpty());
    EXPECT_TRUE(migration.sourceIDByDestinationID().isEmpty());
    // An empty list of IDs runs no chunk, so nothing is inserted.
    EXPECT_FALSE(newer.context->hasChanges());
}

TEST_F(EntityVersionMigrationTest, CopiesTheCommonAttributesInOneChunkWithoutSaving)
{
    ns::ManagedObject *firstItem = olderItem("a", 2);
    ns::ManagedObject *secondItem = olderItem("b", 5);
    saveOlder();
    // Taken after the save, when the IDs are permanent, and before the migration resets the
    // context that the item pointers belong to.
    const ns::ManagedObjectID first = firstItem->objectID();
    const ns::ManagedObjectID second = secondItem->objectID();

    RZEntityVersionMigration migration("Item", older.context.get(), newer.context.get());
    QStringList seen;
    migration.setPrepareAttributesBlock([&](ns::ManagedObject *source, QVariantMap &values) {
        seen.append(source->valueForKey("uniqueId").toString());
        // Only the common attributes are handed in; others are read from the source object.
        EXPECT_FALSE(values.contains("orderIndex"));
        EXPECT_FALSE(values.contains("legacy"));
        // An index of 2 gives 3.5 and 5 gives 6.5, both exact in a float, so the checks below can
        // compare for equality.
        values.insert("orderPriority", source->valueForKey("orderIndex").toInt() + 1.5);
    });
    ASSERT_TRUE(migration.migrate());

    EXPECT_EQ(migration.commonAttributeKeys(), (QStringList { "uniqueId", "title" }));
    EXPECT_EQ(seen, (QStringList { "a", "b" }));
    // One chunk: the destination keeps everything unsaved and registered.
    EXPECT_TRUE(newer.context->hasChanges());
    ns::ManagedObject *copy = destinationOf(migration, first);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->valueForKey("title"), QVariant("title a"));
    EXPECT_EQ(copy->valueForKey("orderPriority").toDouble(), 3.5);
    // Permanent although nothing was saved: the migration obtains the ID before it fills the maps.
    EXPECT_FALSE(copy->objectID().isTemporaryID());
    EXPECT_EQ(migration.sourceIDByDestinationID().value(copy->objectID()), first);
    EXPECT_EQ(destinationOf(migration, second)->valueForKey("orderPriority").toDouble(), 6.5);
}

TEST_F(EntityVersionMigrationTest, AReuseKeyMapsToAnExistingObjectByItsBoundValue)
{
    // Values that would change the meaning of a query built from text.
    const QStringList keys { "plain", "it's", "x\" OR uniqueId != \"", "%@" };
    // The sources have titles such as "title plain" and the existing objects "kept plain", so a
    // title shows whether an object was reused, copied or changed.
    for (const QString &key : keys)
        olderItem(key);
    olderItem("new");
    saveOlder();
    for (const QString &key : keys)
        insert(newer.context.get(), "Item", { { "uniqueId", key }, { "title", "kept " + key } });
    ns::Error error;
    ASSERT_TRUE(newer.context->save(&error));

    RZEntityVersionMigration migration("Item", older.context.get(), newer.context.get());
    migration.setKeyForReusingExistingObjects("uniqueId");
    // Five objects come in chunks of 2, 2 and 1, so later matches are found after the context was
    // reset.
    migration.setBatchSize(2);
    int prepared = 0;
    migration.setPrepareAttributesBlock([&](ns::ManagedObject *, QVariantMap &values) {
        ++prepared;
        // Reaches only the object made for "new"; for a reused one the values are dropped.
        values.insert("title", "changed");
    });
    int placed = 0;
    migration.setPrepareNewObjectBlock([&](ns::ManagedObject *) { ++placed; });
    ASSERT_TRUE(migration.migrate());

    // Both blocks run for reused objects too: four reused and one new make 5.
    EXPECT_EQ(prepared, 5);
    EXPECT_EQ(placed, 5);
    QStringList expected;
    for (const QString &key : keys)
        expected.append("kept " + key);
    expected.append("changed");
    QStringList titles;
    for (const ns::ManagedObjectID &sourceID : migration.migratedSourceIDs()) {
        ns::ManagedObject *object
            = newer.context->existingObjectWithID(migration.destinationIDBySourceID().value(sourceID), &error);
        ASSERT_TRUE(object);
        titles.append(object->valueForKey("title").toString());
    }
    EXPECT_EQ(titles, expected);
    // Four that were there and one new: a failed match would have made a sixth.
    EXPECT_EQ(newerObjects("Item").size(), 5);
}

TEST_F(EntityVersionMigrationTest, ABatchSizeSavesAndResetsTheDestinationAfterEveryChunk)
{
    for (int i = 0; i < 5; ++i)
        olderItem(QString::number(i));
    saveOlder();
    RZEntityVersionMigration migration("Item", older.context.get(), newer.context.get());
    migration.setBatchSize(2);
    QList<int> registeredAtFinalize;
    migration.setFinalizeObjectBlock(
        [&](ns::ManagedObject *) { registeredAtFinalize.append(int(newer.context->registeredObjects().size())); });
    ASSERT_TRUE(migration.migrate());
    // Each call counts the objects of its own chunk: two calls in each of the first two chunks see
    // 2, the last sees 1. Without the reset the counts would grow to 4 and 5.
    EXPECT_EQ(registeredAtFinalize, (QList<int> { 2, 2, 2, 2, 1 }));
    EXPECT_FALSE(newer.context->hasChanges());
    EXPECT_TRUE(newer.context->registeredObjects().isEmpty());
    EXPECT_EQ(titlesOf(newerObjects("Item"), "uniqueId"), (QStringList { "0", "1", "2", "3", "4" }));
}

TEST_F(EntityVersionMigrationTest, RelationshipsAreRebuiltThroughTheMaps)
{
    ns::ManagedObject *sortedItem = olderItem("sorted");
    // Inserted as 3, 1, 2, so that the order of insertion differs from the expected one.
    olderPart(sortedItem, "third", 3);
    ns::ManagedObject *first = olderPart(sortedItem, "first", 1);
    olderPart(sortedItem, "second", 2);
    sortedItem->setValue(ns::variantFromObject(first), "favourite");
    // Has neither parts nor a favourite, so its lists of related IDs are empty and are still set.
    ns::ManagedObject *emptyItem = olderItem("empty");
    ns::ManagedObject *partlyItem = olderItem("partly");
    olderPart(partlyItem, "copied", 1);
    saveOlder();
    const ns::ManagedObjectID sorted = sortedItem->objectID();
    const ns::ManagedObjectID empty = emptyItem->objectID();
    const ns::ManagedObjectID partly = partlyItem->objectID();

    RZEntityVersionMigration items("Item", older.context.get(), newer.context.get());
    ASSERT_TRUE(items.migrate());
    RZEntityVersionMigration parts("Part", older.context.get(), newer.context.get());
    parts.setBatchSize(2);
    // The four parts take two chunks. Saving them also saves the item copies, which are still
    // unsaved in the same context; the reset then drops the objects but not the IDs in the maps.
    ASSERT_TRUE(parts.migrate());
    // A part that came after the parts were copied has no copy: its item keeps what it has.
    ns::Error error;
    // The migrations reset the older context, so the item is fetched again by its ID before it
    // gets another part.
    ns::ManagedObject *reread = older.context->existingObjectWithID(partly, &error);
    ASSERT_TRUE(reread);
    olderPart(reread, "too late", 2);
    saveOlder();
    ns::ManagedObject *destinationPartly = destinationOf(items, partly);
    ns::ManagedObject *kept = insert(newer.context.get(), "Part", { { "label", "as it was" } });
    // Something to keep: without it an untouched relationship would look the same as a cleared
    // one.
    destinationPartly->setObjectsForKey({ kept }, "parts");

    // The items migration has no batch size, so these two runs neither save nor reset, and
    // destinationPartly stays usable to the end.
    RZEntityVersionRelationshipMigration toMany("parts", &items, &parts);
    toMany.setSourceSortDescriptors({ ns::SortDescriptor("orderIndex", true) });
    ASSERT_TRUE(toMany.migrate());
    RZEntityVersionRelationshipMigration toOne("favourite", &items, &parts);
    ASSERT_TRUE(toOne.migrate());

    ns::ManagedObject *destinationSorted = destinationOf(items, sorted);
    EXPECT_EQ(
        titlesOf(destinationSorted->objectsForKey("parts"), "label"), (QStringList { "first", "second", "third" }));
    ASSERT_TRUE(destinationSorted->objectForKey("favourite"));
    EXPECT_EQ(destinationSorted->objectForKey("favourite")->valueForKey("label"), QVariant("first"));
    // The inverse follows.
    EXPECT_EQ(destinationSorted->objectsForKey("parts").first()->objectForKey("owner"), destinationSorted);
    EXPECT_EQ(destinationOf(items, empty)->objectForKey("favourite"), nullptr);
    EXPECT_TRUE(destinationOf(items, empty)->objectsForKey("parts").isEmpty());
    // Two source parts, one of them with a copy: the incomplete list is not set, not even in part.
    EXPECT_EQ(titlesOf(destinationPartly->objectsForKey("parts"), "label"), (QStringList { "as it was" }));
}

TEST_F(EntityVersionMigrationTest, DestinationSortDescriptorsOrderTheSetObjects)
{
    ns::ManagedObject *olderOwner = olderItem("item");
    olderPart(olderOwner, "b", 1);
    olderPart(olderOwner, "c", 2);
    olderPart(olderOwner, "a", 3);
    saveOlder();
    const ns::ManagedObjectID item = olderOwner->objectID();
    RZEntityVersionMigration items("Item", older.context.get(), newer.context.get());
    RZEntityVersionMigration parts("Part", older.context.get(), newer.context.get());
    ASSERT_TRUE(items.migrate() && parts.migrate());
    RZEntityVersionRelationshipMigration relationship("parts", &items, &parts);
    relationship.setSourceSortDescriptors({ ns::SortDescriptor("orderIndex", true) });
    // The source order b, c, a by orderIndex gives way to label descending, c, b, a, since the
    // destination objects are sorted last.
    relationship.setDestinationSortDescriptors({ ns::SortDescriptor("label", false) });
    ASSERT_TRUE(relationship.migrate());
    EXPECT_EQ(titlesOf(destinationOf(items, item)->objectsForKey("parts"), "label"), (QStringList { "c", "b", "a" }));
}

} // namespace
