/*
 * Exercises the context helpers against a test library with two stores, checking both the objects
 * that come back and how often the context saves. The counting stack swaps the library's context
 * for one that counts its saves and can fail them on demand; it uses the same coordinator, so
 * objects land in the same stores. Tables of cases feed the fetch, folding and batch tests, with a
 * fresh stack per case in the last two. Where saves are counted, the setup is saved first and the
 * counter then reset, so that only the saves of the helper remain.
 */
#include "model/RZContextSavingExtensions.h"

#include "model/RZCollectionCase.h"
#include "model/RZManualCase.h"
#include "model/RZModelTestSupport.h"
#include "model/RZScheduleManager.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ObjectModel.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/TestWarnings.h"

#include <gtest/gtest.h>

#include <QMap>

namespace
{

// Counts its saves; can be told to fail them.
class CountingContext : public RZManagedObjectContext
{
public:
    CountingContext()
        : RZManagedObjectContext(ConcurrencyType::MainQueue)
    {
    }

    bool save(ns::Error *error) override
    {
        // Counts attempts, before the failure branch, so a save told to fail is counted too. That
        // branch does not reach the real save, which leaves the changes pending.
        ++saves;
        if (failSaves) {
            ns::setError(error, ns::Error(RZErrorDomain, RZErrorCodeUnexpectedFailure));
            return false;
        }
        return RZManagedObjectContext::save(error);
    }

    int saves = 0;
    bool failSaves = false;
};

struct CountingStack : RZTestLibraryStack {
    // Borrowed view of the context that the base's context member owns, typed so that tests reach
    // the counter and the failure switch.
    CountingContext *counting = nullptr;

    CountingStack()
    {
        auto replacement = std::make_unique<CountingContext>();
        replacement->setPersistentStoreCoordinator(coordinator);
        // Taken before the move, which leaves replacement empty.
        counting = replacement.get();
        context = std::move(replacement);
    }

    RZScheduleManager *insertManager(const QString &identifier, ns::PersistentStore *store)
    {
        auto *manager = insert<RZScheduleManager>("RZScheduleManager", store);
        manager->setUniqueId(identifier);
        return manager;
    }

    // uniqueId -> number of objects with it, over both stores.
    QMap<QString, int> managersByIdentifier()
    {
        QMap<QString, int> counts;
        for (ns::ManagedObject *object : rz::fetchObjectsForEntityWithName(*context, "RZScheduleManager"))
            ++counts[object->valueForKey("uniqueId").toString()];
        return counts;
    }
};

// Keeps the order of the list, so comparing the result checks the order as well as the titles.
QStringList titles(const QList<ns::ManagedObject *> &objects)
{
    QStringList names;
    for (const ns::ManagedObject *object : objects)
        names.append(object->valueForKey("title").toString());
    return names;
}

// A plain context (the sync engine's, which stores what other machines saved on the dates
// they saved it) stamps no date of its own on a case it saves; a library context stamps the
// date of the save in progress.
TEST(RZContextSavingExtensions, OnlyALibraryContextStampsItsSaveDate)
{
    // Sets the time by hand, so that the advances between saves make their stamps differ.
    ns::ScopedClock clock(QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC));
    RZTestLibraryStack stack;
    auto *stackCase = stack.insert<RZManualCase>(RZManualCase::kEntityName);
    ASSERT_TRUE(stack.context->save(nullptr));
    const QDateTime saved = stackCase->lastModifiedDate();
    EXPECT_FALSE(rz::dateOfCurrentSave(*stack.context).isValid()) << "outside a save";

    // Without this step a stamp made by the plain context would equal the saved date and go
    // unseen.
    clock.advance(60);
    ns::ManagedObjectContext plain(ns::ManagedObjectContext::ConcurrencyType::MainQueue);
    plain.setPersistentStoreCoordinator(stack.coordinator);
    EXPECT_FALSE(rz::dateOfCurrentSave(plain).isValid());
    auto *seen = dynamic_cast<RZManualCase *>(plain.existingObjectWithID(stackCase->objectID(), nullptr));
    ASSERT_TRUE(seen);
    seen->setTitle(QStringLiteral("Renamed elsewhere"));
    ASSERT_TRUE(plain.save(nullptr));
    EXPECT_EQ(seen->lastModifiedDate(), saved);

    clock.advance(60);
    // Takes in the title the plain context stored before this context changes the same case; there
    // are no local changes to merge, hence false.
    stack.context->refreshObject(stackCase, false);
    stackCase->setTitle(QStringLiteral("Renamed here"));
    ASSERT_TRUE(stack.context->save(nullptr));
    EXPECT_EQ(stackCase->lastModifiedDate(), ns::Clock::now());
}

TEST(RZContextSavingExtensions, FetchShortcutsFindByEntityAttributeAndStore)
{
    RZTestLibraryStack stack;
    ns::ManagedObjectContext &context = *stack.context;
    auto *group = stack.insert<RZCollectionCase>(RZCollectionCase::kEntityName, stack.firstStore);
    group->setTitle("a");
    group->setOrderPriority(1.0f);
    auto *stackB = stack.insert<RZManualCase>(RZManualCase::kEntityName, stack.secondStore);
    stackB->setTitle("b");
    auto *stackA = stack.insert<RZManualCase>(RZManualCase::kEntityName, stack.secondStore);
    stackA->setTitle("a");
    stackA->setOrderPriority(2.0f);
    ASSERT_TRUE(context.save(nullptr));

    struct ShortcutCase {
        const char *name;
        std::function<QList<ns::ManagedObject *>()> fetch;
        QStringList expected;
    };
    // The fetches are kept as lambdas and run in the loop below, where the name of a failing case
    // is traced. They capture by reference, which holds because context and stack outlive the
    // list.
    const QList<ShortcutCase> shortcuts = {
        { "by attribute, with sub-entities, sorted",
            [&] { return rz::fetchObjectsForEntityWithName(context, "RZCase", "title", "a", "orderPriority", false); },
            { "a", "a" } },
        { "by attribute in a sub-entity",
            [&] { return rz::fetchObjectsForEntityWithName(context, "RZManualCase", "title", "b"); }, { "b" } },
        { "an attribute name cannot add to the query",
            [&] {
                // As a key path this text names no attribute and finds nothing. Pasted into the
                // format it would read as a condition with TRUEPREDICATE in it and match all three
                // cases.
                return rz::fetchObjectsForEntityWithName(
                    context, "RZCase", "title == 'x' OR TRUEPREDICATE OR title", "a");
            },
            {} },
        { "every object of an entity",
            [&] {
                QList<ns::ManagedObject *> found = rz::fetchObjectsForEntityWithName(context, "RZManualCase");
                // A fetch without sort descriptors promises no order, so the result is sorted here
                // before it is compared.
                std::sort(found.begin(), found.end(), [](auto *x, auto *y) {
                    return x->valueForKey("title").toString() < y->valueForKey("title").toString();
                });
                return found;
            },
            { "a", "b" } },
        { "in one store", [&] { return rz::fetchObjectsForEntityWithName(context, "RZCase", stack.firstStore); },
            { "a" } },
        { "entity after entity",
            [&] {
                return rz::fetchObjectsForEntitiesWithNames(
                    context, { "RZCollectionCase", "RZManualCase" }, stack.firstStore);
            },
            { "a" } },
        { "everything in a store, each once", [&] { return rz::fetchAllObjectsFromStore(context, stack.firstStore); },
            { "a" } },
    };
    for (const ShortcutCase &shortcut : shortcuts) {
        SCOPED_TRACE(shortcut.name);
        EXPECT_EQ(titles(shortcut.fetch()), shortcut.expected);
    }
    // Both titles read "a", so the table cannot show which came first. Descending by orderPriority
    // puts stackA with 2.0 before group with 1.0.
    const QList<ns::ManagedObject *> sorted
        = rz::fetchObjectsForEntityWithName(context, "RZCase", "title", "a", "orderPriority", false);
    EXPECT_EQ(sorted, QList<ns::ManagedObject *>({ stackA, group }));
    // A count of 2 shows that the manual cases come once each, though a fetch of RZCase and one of
    // RZManualCase would both find them.
    EXPECT_EQ(rz::fetchAllObjectsFromStore(context, stack.secondStore).size(), 2);

    ns::Error error;
    EXPECT_TRUE(rz::fetchObjectsWithTemplate(context, "NoSuchTemplate", {}, &error).isEmpty());
    EXPECT_TRUE(error);
}

TEST(RZContextSavingExtensions, RefreshingKeepsUnsavedChangesOverStoredOnes)
{
    RZTestLibraryStack stack;
    auto *first = stack.insert<RZManualCase>(RZManualCase::kEntityName);
    auto *second = stack.insert<RZManualCase>(RZManualCase::kEntityName);
    ASSERT_TRUE(stack.context->save(nullptr));

    // A second context on the same coordinator has its own objects, so the titles it saves reach
    // the first context's objects only through the refresh.
    RZManagedObjectContext other(ns::ManagedObjectContext::ConcurrencyType::MainQueue);
    other.setPersistentStoreCoordinator(stack.coordinator);
    for (ns::ManagedObject *object : rz::fetchObjectsForEntityWithName(other, "RZManualCase"))
        object->setValue(QStringLiteral("stored elsewhere"), "title");
    ASSERT_TRUE(other.save(nullptr));

    // Left unsaved, and on another attribute than the title: the refresh has to bring in the
    // stored title and still keep this 3.0.
    first->setFacetViewTime(3.0);
    rz::refreshRegisteredObjects(*stack.context);
    EXPECT_EQ(first->title(), "stored elsewhere");
    EXPECT_DOUBLE_EQ(first->facetViewTime(), 3.0);
    EXPECT_EQ(second->title(), "stored elsewhere");
}

TEST(RZContextSavingExtensions, DeduplicationFoldsEqualValuesAcrossStores)
{
    struct DeduplicationCase {
        const char *name;
        QStringList inFirstStore;
        QStringList inSecondStore;
        QMap<QString, int> expected;
        // Saves made by the fold alone, the closing one included, which runs even when nothing was
        // folded.
        int saves;
    };
    // A is counted 2 + 1 over the two stores, B 1 + 1. The 501 objects pass the batch size of 500
    // by one, which gives a save after the 500th and a closing one.
    const QList<DeduplicationCase> cases = {
        { "three of one identifier", { "A", "A" }, { "A" }, { { "A", 1 } }, 1 },
        { "a duplicate only across the stores", { "B", "C" }, { "B" }, { { "B", 1 }, { "C", 1 } }, 1 },
        { "no duplicates", { "D", "E" }, { "F" }, { { "D", 1 }, { "E", 1 }, { "F", 1 } }, 1 },
        { "more than one batch", QStringList(501, "G"), {}, { { "G", 1 } }, 2 },
    };
    for (const DeduplicationCase &deduplication : cases) {
        SCOPED_TRACE(deduplication.name);
        CountingStack stack;
        for (const QString &identifier : deduplication.inFirstStore)
            stack.insertManager(identifier, stack.firstStore);
        for (const QString &identifier : deduplication.inSecondStore)
            stack.insertManager(identifier, stack.secondStore);
        ASSERT_TRUE(stack.context->save(nullptr));
        stack.counting->saves = 0;

        const ns::EntityDescription *entity = stack.coordinator->managedObjectModel().entityNamed("RZScheduleManager");
        ASSERT_TRUE(entity);
        rz::deduplicateEntity(*stack.context, *entity, "uniqueId");
        EXPECT_EQ(stack.counting->saves, deduplication.saves);
        EXPECT_FALSE(stack.context->hasChanges());
        EXPECT_EQ(stack.managersByIdentifier(), deduplication.expected);
    }
}

TEST(RZContextSavingExtensions, TheLastOfEqualObjectsSurvives)
{
    CountingStack stack;
    QList<RZScheduleManager *> managers;
    for (int i = 0; i < 3; ++i)
        managers.append(stack.insertManager("Singleton", stack.firstStore));
    ASSERT_TRUE(stack.context->save(nullptr));

    // The walk meets the objects in the order the duplicate fetch gives them.
    ns::FetchRequest request("RZScheduleManager");
    request.setSortDescriptors({ ns::SortDescriptor("uniqueId", true) });
    const QList<ns::ManagedObject *> met = stack.context->executeFetchRequest(request, nullptr);
    ASSERT_EQ(met.size(), 3);

    const ns::EntityDescription *entity = stack.coordinator->managedObjectModel().entityNamed("RZScheduleManager");
    // With x, y and z met in that order, y is kept over x and then z over y, so one object
    // remains.
    rz::deduplicateEntity(*stack.context, *entity, "uniqueId");
    const QList<ns::ManagedObject *> left = rz::fetchObjectsForEntityWithName(*stack.context, "RZScheduleManager");
    // Compares pointers: the survivor must be the very object met last, not another one with the
    // same identifier.
    EXPECT_EQ(left, QList<ns::ManagedObject *>({ met.last() }));
}

TEST(RZContextSavingExtensions, BatchesAreSavedAndRefreshedAsTheWalkGoes)
{
    struct BatchCase {
        const char *name;
        int objects;
        quint64 batchSize;
        int saves;
    };
    // 45 objects save after 20, after 40 and once for the last 5. At 40 the second batch save
    // leaves nothing pending, so no third follows. Size 0 leaves one save at the end, and an empty
    // result has no changes to save.
    const QList<BatchCase> cases = {
        { "a last, partial batch", 45, 20, 3 },
        { "whole batches only", 40, 20, 2 },
        { "no batches", 5, 0, 1 },
        { "nothing found", 0, 20, 0 },
    };
    for (const BatchCase &batch : cases) {
        SCOPED_TRACE(batch.name);
        CountingStack stack;
        for (int i = 0; i < batch.objects; ++i)
            stack.insertManager(QString::number(i), nullptr);
        ASSERT_TRUE(stack.context->save(nullptr));
        stack.counting->saves = 0;

        const QDateTime stamp = QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
        int processed = 0;
        const bool result = rz::enumerateResultsOfFetchRequest(
            *stack.context, ns::FetchRequest("RZScheduleManager"), batch.batchSize, [&](ns::ManagedObject *object) {
                ++processed;
                object->setValue(stamp, "dateOfLastDueStatusUpdate");
            });
        EXPECT_TRUE(result);
        EXPECT_EQ(processed, batch.objects);
        EXPECT_EQ(stack.counting->saves, batch.saves);
        EXPECT_FALSE(stack.context->hasChanges());

        ns::FetchRequest stamped("RZScheduleManager");
        stamped.setPredicate(ns::Predicate::predicateWithFormat("dateOfLastDueStatusUpdate = %@", { stamp }));
        // Looks past the context to the stores, so only stamps that were really saved are counted.
        stamped.setIncludesPendingChanges(false);
        EXPECT_EQ(stack.context->countForFetchRequest(stamped, nullptr), batch.objects);
    }
}

TEST(RZContextSavingExtensions, BatchProcessingSkipsVanishedObjectsAndStopsOnAFailedSave)
{
    const testwarnings::ExpectedWarnings expected({
        QStringLiteral("Failed to get object with ID"),
        QStringLiteral("Error saving a batch"),
        QStringLiteral("Error saving the last batch"),
        QStringLiteral("Error fetching"),
    });
    {
        SCOPED_TRACE("an object deleted meanwhile");
        CountingStack stack;
        for (int i = 0; i < 10; ++i)
            stack.insertManager(QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')), nullptr);
        ASSERT_TRUE(stack.context->save(nullptr));

        ns::FetchRequest request("RZScheduleManager");
        request.setSortDescriptors({ ns::SortDescriptor("uniqueId", true) });
        QStringList processed;
        const bool result
            = rz::enumerateResultsOfFetchRequest(*stack.context, request, 4, [&](ns::ManagedObject *object) {
                  processed.append(object->valueForKey("uniqueId").toString());
                  // Only the first call deletes. By then all ten IDs are fetched, so the ID of 05
                  // is still in the list when the walk reaches it, and its lookup fails.
                  if (processed.size() > 1)
                      return;
                  ns::ManagedObjectContext &context = *stack.context;
                  for (ns::ManagedObject *gone :
                      rz::fetchObjectsForEntityWithName(context, "RZScheduleManager", "uniqueId", "05"))
                      context.deleteObject(gone);
                  ASSERT_TRUE(context.save(nullptr));
              });
        EXPECT_TRUE(result);
        EXPECT_EQ(processed, QStringList({ "00", "01", "02", "03", "04", "06", "07", "08", "09" }));
    }
    {
        SCOPED_TRACE("a failing save");
        CountingStack stack;
        for (int i = 0; i < 45; ++i)
            stack.insertManager(QString::number(i), nullptr);
        ASSERT_TRUE(stack.context->save(nullptr));
        stack.counting->saves = 0;
        // Set after the setup save, which has to succeed for the walk to find its 45 objects.
        stack.counting->failSaves = true;
        int processed = 0;
        const bool result = rz::enumerateResultsOfFetchRequest(
            *stack.context, ns::FetchRequest("RZScheduleManager"), 20, [&](ns::ManagedObject *object) {
                ++processed;
                object->setValue(QDateTime::currentDateTimeUtc(), "dateOfLastDueStatusUpdate");
            });
        EXPECT_FALSE(result);
        // The first batch save fails after 20 objects and stops the walk, so the other 25 are not
        // processed. The final save tries the same changes again and fails too, which makes two
        // attempts.
        EXPECT_EQ(processed, 20);
        EXPECT_EQ(stack.counting->saves, 2);
    }
    {
        SCOPED_TRACE("a fetch that fails");
        CountingStack stack;
        bool called = false;
        // An entity the model lacks makes the ID fetch fail, and the walk ends before process gets
        // an object.
        EXPECT_FALSE(rz::enumerateResultsOfFetchRequest(
            *stack.context, ns::FetchRequest("NoSuchEntity"), 20, [&](ns::ManagedObject *) { called = true; }));
        EXPECT_FALSE(called);
    }
}

} // namespace
