/*
 * Exercises the generic path of RZPropertyListForm and the cache of reused objects on a small
 * model of its own, so no note class is involved. The tests build a FormStack, an in-memory store
 * with one main-queue context, fill it through insert() and item(), then write, read or apply a
 * list and compare the resulting objects and counts. The shelf's relationships stand for three
 * cases: an ordered to-many, a to-one, and a to-one whose target is found again by a unique
 * attribute. The cache is reached through static calls rather than through a stack, so a stack
 * empties it at both ends of its life.
 */
#include "model/RZExistingObjectCache.h"
#include "model/RZManagedObject.h"
#include "model/RZPropertyListForm.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/ObjectModel.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/coredata/PersistentStoreCoordinator.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <memory>

namespace
{

// Shelves with ordered items, a cover and a label that is reused by its code.
const char *const kModel = R"({
  "name": "PropertyListTestModel",
  "entities": [
    {"name": "PLShelf", "className": "RZPropertyListTestObject",
     "attributes": [{"name": "uniqueId", "type": "string"},
                    {"name": "name", "type": "string", "userInfo": {"includeInCopy": true}},
                    {"name": "secret", "type": "string"}],
     "relationships": [
       {"name": "items", "destination": "PLItem", "inverse": "shelf", "toMany": true, "userInfo": {"includeInCopy": true}},
       {"name": "cover", "destination": "PLItem", "inverse": "coveredShelf", "userInfo": {"includeInCopy": true}},
       {"name": "label", "destination": "PLLabel", "inverse": "shelves",
        "userInfo": {"includeInCopy": true, "uniqueAttributeForCopy": "code"}}]},
    {"name": "PLItem", "className": "RZPropertyListTestObject",
     "attributes": [{"name": "uniqueId", "type": "string"},
                    {"name": "orderPriority", "type": "float", "default": 0},
                    {"name": "title", "type": "string", "userInfo": {"includeInCopy": true}}],
     "relationships": [{"name": "shelf", "destination": "PLShelf", "inverse": "items"},
                       {"name": "coveredShelf", "destination": "PLShelf", "inverse": "cover"}]},
    {"name": "PLLabel", "className": "RZPropertyListTestObject",
     "attributes": [{"name": "uniqueId", "type": "string"},
                    {"name": "code", "type": "string", "userInfo": {"includeInCopy": true}}],
     "relationships": [{"name": "shelves", "destination": "PLShelf", "inverse": "label", "toMany": true}]}
  ]
})";

// Members are destroyed in reverse order, so the context goes before the coordinator it works on;
// keep the two declared in this order.
struct FormStack {
    std::shared_ptr<ns::PersistentStoreCoordinator> coordinator;
    std::unique_ptr<ns::ManagedObjectContext> context;

    FormStack()
    {
        // The entities of kModel name this class, so their objects are made as RZManagedObject,
        // which the dynamic_cast in insert() relies on.
        ns::ManagedObject::registerClass<RZManagedObject>("RZPropertyListTestObject");
        // Parsed once and shared by the stacks; coordinator and store are made anew per stack, so
        // no objects pass from one test to the next.
        static const std::shared_ptr<const ns::ObjectModel> model = ns::ObjectModel::modelFromJson(kModel, nullptr);
        coordinator = std::make_shared<ns::PersistentStoreCoordinator>(model);
        coordinator->addPersistentStoreWithType(ns::InMemoryStoreType, QUrl(), nullptr);
        context = newContext();
        // Entries left behind by earlier code in the same process would otherwise answer lookups
        // here.
        RZExistingObjectCache::clearExistingObjectsByUniqueAttributeCache();
    }
    // The body runs before the members are destroyed, so the cache is emptied while the context
    // still exists.
    ~FormStack() { RZExistingObjectCache::clearExistingObjectsByUniqueAttributeCache(); }

    // A further context over the same store: it can fetch what was saved, but has its own objects
    // for it.
    std::unique_ptr<ns::ManagedObjectContext> newContext() const
    {
        auto made = std::make_unique<ns::ManagedObjectContext>(ns::ManagedObjectContext::ConcurrencyType::MainQueue);
        made->setPersistentStoreCoordinator(coordinator);
        return made;
    }

    // The entity has to be one of kModel's and the key one of its string attributes. The context
    // keeps the object; nothing is saved yet.
    RZManagedObject *insert(const QString &entity, const QString &key, const QString &value)
    {
        auto *object = dynamic_cast<RZManagedObject *>(context->insertNewObjectForEntityForName(entity));
        object->setValue(value, key);
        return object;
    }

    // The identifier is set by hand so that items with equal orderPriority sort predictably and
    // can be fetched by a known name.
    RZManagedObject *item(const QString &title, double orderPriority, const QString &uniqueId)
    {
        RZManagedObject *made = insert("PLItem", "title", title);
        made->setValue(orderPriority, "orderPriority");
        made->setUniqueId(uniqueId);
        return made;
    }

    // Unsaved objects count as well: the reuse test expects 2 labels when only one of them has
    // been saved.
    qsizetype count(const QString &entity) const
    {
        return context->countForFetchRequest(ns::FetchRequest(entity), nullptr);
    }

    // ASSERT_TRUE leaves only this function, which is why it returns void; the calling test is
    // marked as failed but runs on.
    void save() const
    {
        ns::Error error;
        ASSERT_TRUE(context->save(&error)) << error.debugDescription().toStdString();
    }
};

// Keeps the order of the lists. An entry without a title adds an empty string, so the number of
// titles still matches the number of entries.
QStringList titlesOf(const QVariant &lists)
{
    QStringList titles;
    for (const QVariant &list : lists.toList())
        titles.append(list.toMap().value("title").toString());
    return titles;
}

// Names a label by its code alone, which is the attribute the model gives as
// uniqueAttributeForCopy.
QVariantMap shelfList(const QString &labelCode)
{
    return { { "propertyListVersion", 1 }, { "name", "shelf" },
        { "label", QVariantMap { { "propertyListVersion", 1 }, { "code", labelCode } } } };
}

TEST(RZPropertyListFormGeneric, WritesIncludedPropertiesWithToManyByOrderPriorityThenIdentifier)
{
    FormStack stack;
    RZManagedObject *shelf = stack.insert("PLShelf", "name", "kitchen");
    shelf->setValue("not copied", "secret");
    // Handed over in the wrong order on purpose. Sorted by priority and then identifier they are
    // (1, B), (1, C), (2, A), so first, second, third; by identifier alone "third" would lead.
    shelf->setObjectsForKey(
        { stack.item("third", 2, "A"), stack.item("second", 1, "C"), stack.item("first", 1, "B") }, "items");
    shelf->setValue(ns::variantFromObject(stack.insert("PLLabel", "code", "K1")), "label");

    const QVariantMap list = RZPropertyListForm().propertyList(*shelf, true);
    // QVariantMap returns its keys sorted, so this compares the whole set: "secret" and "uniqueId"
    // lack the includeInCopy flag, and "cover" is flagged but has no value.
    EXPECT_EQ(list.keys(), (QStringList { "items", "label", "name", "propertyListVersion" }));
    EXPECT_EQ(titlesOf(list.value("items")), (QStringList { "first", "second", "third" }));
    EXPECT_EQ(list.value("label").toMap().value("code"), "K1");
    EXPECT_EQ(list.value("propertyListVersion").toLongLong(), 1);
}

TEST(RZPropertyListFormGeneric, ReusesTheObjectWithTheSameUniqueAttribute)
{
    FormStack stack;
    RZManagedObject *saved = stack.insert("PLLabel", "code", "saved");
    // Saved before the second label is made, so one label is in the store and the other only in
    // the context; both have to be found.
    stack.save();
    RZManagedObject *unsaved = stack.insert("PLLabel", "code", "unsaved");
    const RZPropertyListForm form;

    const struct {
        const char *code;
        RZManagedObject *expected;
    } cases[] = { { "saved", saved }, { "unsaved", unsaved } };
    for (const auto &testCase : cases) {
        // Read twice because the label may come from a fetch the first time and from the cache the
        // second; both ways must give the same object.
        for (int reading = 0; reading < 2; ++reading) {
            RZManagedObject *shelf
                = form.managedObjectFromPropertyList("PLShelf", shelfList(testCase.code), stack.context.get());
            ASSERT_TRUE(shelf);
            EXPECT_EQ(shelf->objectForKey("label"), testCase.expected) << testCase.code << reading;
        }
    }
    // Four shelves were read by now, and still there are only the two labels made above.
    EXPECT_EQ(stack.count("PLLabel"), 2);

    // An unknown code makes one new label, which the next reading finds.
    RZManagedObject *first = form.managedObjectFromPropertyList("PLShelf", shelfList("new"), stack.context.get());
    RZManagedObject *second = form.managedObjectFromPropertyList("PLShelf", shelfList("new"), stack.context.get());
    EXPECT_EQ(first->objectForKey("label"), second->objectForKey("label"));
    EXPECT_EQ(stack.count("PLLabel"), 3);
}

TEST(RZPropertyListFormGeneric, CacheAnswersOnlyLiveObjectsOfTheAskingContext)
{
    FormStack stack;
    RZManagedObject *kept = stack.insert("PLLabel", "code", "kept");
    RZManagedObject *gone = stack.insert("PLLabel", "code", "gone");
    stack.save();
    RZExistingObjectCache::setExistingObject(kept, "code");
    RZExistingObjectCache::setExistingObject(gone, "code");
    ns::ManagedObjectContext *context = stack.context.get();
    EXPECT_EQ(RZExistingObjectCache::existingObjectForUniqueAttribute("PLLabel", "code", "kept", context), kept);

    // The label is saved, so this context could fetch it, but the cached object belongs to the
    // first context and must not be handed to another.
    const auto other = stack.newContext();
    EXPECT_EQ(RZExistingObjectCache::existingObjectForUniqueAttribute("PLLabel", "code", "kept", other.get()), nullptr);

    // A cached object that no longer exists empties the whole cache.
    context->deleteObject(gone);
    stack.save();
    // The order of these two questions matters: meeting the dead entry for "gone" empties the
    // cache, and only then is "kept" missing too, although that object still exists.
    EXPECT_EQ(RZExistingObjectCache::existingObjectForUniqueAttribute("PLLabel", "code", "gone", context), nullptr);
    EXPECT_EQ(RZExistingObjectCache::existingObjectForUniqueAttribute("PLLabel", "code", "kept", context), nullptr);

    // Filled again first, as the cache is empty here and clearing it would otherwise show nothing.
    RZExistingObjectCache::setExistingObject(kept, "code");
    RZExistingObjectCache::clearExistingObjectsByUniqueAttributeCache();
    EXPECT_EQ(RZExistingObjectCache::existingObjectForUniqueAttribute("PLLabel", "code", "kept", context), nullptr);
}

TEST(RZPropertyListFormGeneric, ApplyingAListChangesExistingObjectsByPositionAndInsertsNothing)
{
    FormStack stack;
    RZManagedObject *shelf = stack.insert("PLShelf", "name", "old");
    // By orderPriority the positions are a, b, c, whatever the order they are given in here.
    shelf->setObjectsForKey({ stack.item("b", 2, "B"), stack.item("a", 1, "A"), stack.item("c", 3, "C") }, "items");
    RZManagedObject *cover = stack.item("cover", 0, "Z");
    shelf->setValue(ns::variantFromObject(cover), "cover");
    RZManagedObject *label = stack.insert("PLLabel", "code", "existing");
    // Three items and the cover, counted before the list is applied.
    const qsizetype itemCount = stack.count("PLItem");

    // Two entries for three items: the first goes to a, the second to b, and c keeps its title.
    // The label entry repeats the present code, so neither a change nor a second label is
    // expected.
    const QVariantMap list { { "propertyListVersion", 1 }, { "name", "new" },
        { "items", QVariantList { QVariantMap { { "title", "A2" } }, QVariantMap { { "title", "B2" } } } },
        { "cover", QVariantMap { { "title", "cover2" } } }, { "label", QVariantMap { { "code", "existing" } } } };
    RZPropertyListForm().recursivelySetAttributesWithPropertyList(*shelf, list);

    EXPECT_EQ(shelf->valueForKey("name"), "new");
    QStringList titles;
    for (const char *uniqueId : { "A", "B", "C" }) {
        // Fetched by identifier rather than through the shelf, so that new objects put in place of
        // the old ones would not pass for them.
        const auto found = stack.context->executeFetchRequest(
            [&] {
                ns::FetchRequest request("PLItem");
                request.setPredicate(ns::Predicate::predicateWithFormat("uniqueId == %@", { QString(uniqueId) }));
                return request;
            }(),
            nullptr);
        titles.append(found.value(0)->valueForKey("title").toString());
    }
    EXPECT_EQ(titles, (QStringList { "A2", "B2", "c" }));
    EXPECT_EQ(cover->valueForKey("title"), "cover2");
    EXPECT_EQ(shelf->objectForKey("label"), label);
    EXPECT_EQ(stack.count("PLItem"), itemCount);
    EXPECT_EQ(stack.count("PLLabel"), 1);
}

} // namespace
