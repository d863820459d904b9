#include "platform/sync/QLNPersistentStoreTollivane.h"

#include "platform/coredata/CoreDataErrors.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/sync/QLNChangeSet.h"
#include "platform/sync/QLNErrors.h"
#include "platform/sync/QLNHeldStep.h"
#include "platform/sync/QLNTestSupport.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// The change sets of `machine` are listed but cannot be had, as when they are still on their way.
void hideChangeSetsOf(QLNMemoryCloud &cloud, const TestMachine &machine)
{
    const QString folder = "/MainStore/changes/" + machine.machineName();
    cloud.setFaultInjector([folder](const QString &operation, const QString &path) {
        return QLNMemoryCloud::Fault { operation == "download" && path.startsWith(folder)
                ? QLNCloudFileSystem::noSuchItemError(path)
                : ns::Error(),
            false };
    });
}

struct TwoMachines {
    QTemporaryDir dir;
    std::shared_ptr<QLNMemoryCloud> cloud = std::make_shared<QLNMemoryCloud>();
    TestMachine a { dir.filePath("a"), cloud };
    TestMachine b { dir.filePath("b"), cloud };

    // Both leeched; A's objects made before it leeched.
    void leechBoth()
    {
        ASSERT_FALSE(a.leech());
        ASSERT_FALSE(b.leech());
        const ns::Error error = a.merge();
        ASSERT_FALSE(error) << error.debugDescription().toStdString();
    }
    void mergeAll()
    {
        for (int round = 0; round < 2; ++round) {
            for (TestMachine *machine : { &a, &b }) {
                const ns::Error error = machine->merge();
                ASSERT_FALSE(error) << error.debugDescription().toStdString();
            }
        }
    }
};

struct ThreeMachines : TwoMachines {
    TestMachine c { dir.filePath("c"), cloud };

    void leechAll()
    {
        leechBoth();
        ASSERT_FALSE(c.leech());
    }
    // Leeched, with bulk notes that make the stores large enough for a merge of a few changes
    // to look up the records it needs instead of reading them all.
    void leechAllWithBulk()
    {
        leechAll();
        for (int i = 0; i < 20; ++i)
            a.insertNote(QStringLiteral("bulk%1").arg(i), "bulk", { "front", "back", "extra" });
        ASSERT_TRUE(a.save());
        for (TestMachine *machine : { &a, &b, &c })
            ASSERT_FALSE(machine->merge());
    }
};

} // namespace

TEST(QLNPersistentStoreTollivane, LeechedMachinesExchangeObjectsRelationshipsAndOrder)
{
    TwoMachines machines;
    TestMachine &a = machines.a;
    TestMachine &b = machines.b;
    ns::ManagedObject *stack = a.context()->insertNewObjectForEntityForName("Stack");
    stack->setValue("s1", "uniqueId");
    ns::ManagedObject *note = a.insertNote("n1", "before leech", { "front", "back", "extra" });
    note->setValue(QVariant::fromValue<ns::KeyValueCoding *>(stack), "stack");
    note->addObject(a.tag("latin"), "tags");
    ASSERT_TRUE(a.save());
    machines.leechBoth();
    ASSERT_FALSE(b.merge());
    EXPECT_EQ(b.snapshot().toStdString(), a.snapshot().toStdString());
    EXPECT_TRUE(b.snapshot().contains("facets=[front/,back/,extra/]")) << b.snapshot().toStdString();

    // Made while leeched: captured at the save and sent with the next merge.
    ns::ManagedObject *second = b.insertNote("n2", "from b", { "one" });
    second->addObject(b.tag("latin"), "tags");
    second->addObject(b.tag("greek"), "tags");
    ASSERT_TRUE(b.save());
    ns::ManagedObject *reordered = a.note("n1");
    QList<ns::ManagedObject *> facets = reordered->objectsForKey("facets");
    std::reverse(facets.begin(), facets.end());
    reordered->setObjectsForKey(facets, "facets");
    ASSERT_TRUE(a.save());
    machines.mergeAll();
    EXPECT_EQ(a.snapshot().toStdString(), b.snapshot().toStdString());
    EXPECT_TRUE(b.snapshot().contains("facets=[extra/,back/,front/]")) << b.snapshot().toStdString();
    EXPECT_TRUE(a.snapshot().contains("note n2 title=from b")) << a.snapshot().toStdString();
    // One tag per label on each machine, however many machines made it.
    EXPECT_EQ(a.all("Tag").size(), 2);
    EXPECT_GE(b.delegate().mergeSaves, 1);
}

TEST(QLNPersistentStoreTollivane, ConflictsAreDecidedPerPropertyAndDeletionsByStamp)
{
    TwoMachines machines;
    TestMachine &a = machines.a;
    TestMachine &b = machines.b;
    a.insertNote("n1", "title", { "f" });
    a.insertNote("gone", "doomed");
    ASSERT_TRUE(a.save());
    machines.leechBoth();
    machines.mergeAll();

    // Different properties of one note on two machines: both edits survive.
    a.note("n1")->setValue("title from a", "title");
    ASSERT_TRUE(a.save());
    b.note("n1")->setValue(7, "count");
    ASSERT_TRUE(b.save());
    // The same property: the later stamp wins. B merged A's title first, so its own edit is
    // later in every machine's eyes.
    machines.mergeAll();
    b.note("n1")->setValue("title from b", "title");
    ASSERT_TRUE(b.save());
    // A deletion against an older edit of the same object wins.
    a.note("gone")->setValue("edited", "title");
    ASSERT_TRUE(a.save());
    ASSERT_FALSE(a.merge());
    b.context()->deleteObject(b.note("gone"));
    ASSERT_TRUE(b.save());
    machines.mergeAll();

    EXPECT_EQ(a.snapshot().toStdString(), b.snapshot().toStdString());
    EXPECT_TRUE(a.snapshot().contains("note n1 title=title from b count=7")) << a.snapshot().toStdString();
    EXPECT_FALSE(a.note("gone"));

    // A newer insert of the same identifier brings the object back.
    b.insertNote("gone", "back again");
    ASSERT_TRUE(b.save());
    machines.mergeAll();
    ASSERT_TRUE(a.note("gone"));
    EXPECT_EQ(a.note("gone")->valueForKey("title"), "back again");
    EXPECT_EQ(a.snapshot().toStdString(), b.snapshot().toStdString());
}

// A facet added to a note that another machine deletes meanwhile goes with the note on every
// machine: on one that has it when the deletion comes, and on one that has the deletion
// first, alone or in the same merge. None keeps it without its note.
TEST(QLNPersistentStoreTollivane, AMemberAddedToAnOwnerDeletedElsewhereGoesWithItEverywhere)
{
    ThreeMachines machines;
    TestMachine &a = machines.a;
    TestMachine &b = machines.b;
    TestMachine &c = machines.c;
    a.insertNote("n1", "shared", { "front" });
    a.insertNote("n2", "kept", { "front" });
    ASSERT_TRUE(a.save());
    machines.leechAll();
    ASSERT_FALSE(b.merge());
    ASSERT_FALSE(c.merge());

    ns::ManagedObject *facet = a.context()->insertNewObjectForEntityForName("Facet");
    facet->setValue("added", "text");
    a.note("n1")->addObject(facet, "facets");
    ASSERT_TRUE(a.save());
    b.context()->deleteObject(b.note("n1"));
    ASSERT_TRUE(b.save());
    // B has the deletion before the facet; C gets both at once; A has the facet first.
    ASSERT_FALSE(b.merge());
    ASSERT_FALSE(c.merge());
    ASSERT_FALSE(a.merge());
    for (int round = 0; round < 2; ++round) {
        for (TestMachine *machine : { &a, &b, &c })
            ASSERT_FALSE(machine->merge());
    }

    for (TestMachine *machine : { &a, &b, &c }) {
        EXPECT_EQ(machine->all("Facet").size(), 1) << machine->snapshot().toStdString();
        EXPECT_FALSE(machine->note("n1"));
    }
    EXPECT_EQ(a.snapshot().toStdString(), b.snapshot().toStdString());
    EXPECT_EQ(a.snapshot().toStdString(), c.snapshot().toStdString());
}

// A machine that merges many change sets at once makes each object once, from the last of
// its lives, and its stamps still decide the edits that come after.
TEST(QLNPersistentStoreTollivane, OneMergeOfManyLivesOfAnObjectDecidesLaterEditsAsSeparateMergesWould)
{
    ThreeMachines machines;
    TestMachine &a = machines.a;
    TestMachine &b = machines.b;
    TestMachine &c = machines.c;
    machines.leechAll();

    a.insertNote("n", "first life", { "f1" });
    ASSERT_TRUE(a.save());
    a.context()->deleteObject(a.note("n"));
    ASSERT_TRUE(a.save());
    a.insertNote("n", "second life", { "f2" });
    ASSERT_TRUE(a.save());
    a.note("n")->setValue(5, "count");
    ASSERT_TRUE(a.save());
    ASSERT_FALSE(a.merge());
    // One tag made on two machines: two inserts of one identifier, the later one newer.
    c.insertNote("m", "from c")->addObject(c.tag("greek"), "tags");
    ASSERT_TRUE(c.save());
    ASSERT_FALSE(c.merge());
    a.note("n")->addObject(a.tag("greek"), "tags");
    ASSERT_TRUE(a.save());
    ASSERT_FALSE(a.merge());

    ASSERT_FALSE(b.merge());
    EXPECT_TRUE(b.snapshot().contains("note n title=second life count=5 trash=false stack=- facets=[f2/] tags=[greek]"))
        << b.snapshot().toStdString();

    // Edits after it, on every side, against the stamps the merge left.
    a.note("n")->setValue("title from a", "title");
    ASSERT_TRUE(a.save());
    b.note("n")->setValue(9, "count");
    ASSERT_TRUE(b.save());
    c.note("m")->setValue("edited on c", "title");
    ASSERT_TRUE(c.save());
    for (int round = 0; round < 2; ++round) {
        ASSERT_FALSE(a.merge());
        ASSERT_FALSE(b.merge());
        ASSERT_FALSE(c.merge());
    }
    EXPECT_TRUE(a.snapshot().contains("note n title=title from a count=9")) << a.snapshot().toStdString();
    EXPECT_EQ(b.snapshot().toStdString(), a.snapshot().toStdString());
    EXPECT_EQ(c.snapshot().toStdString(), a.snapshot().toStdString());
}

TEST(QLNPersistentStoreTollivane, ChangesWaitForTheChangeSetsBeforeThemAndForTheObjectsTheyChange)
{
    ThreeMachines machines;
    TestMachine &a = machines.a;
    TestMachine &b = machines.b;
    TestMachine &c = machines.c;
    machines.leechAll();

    // A's second change set goes missing on the way; its third arrives. The others wait at
    // the gap and say that the cloud data is incomplete.
    a.insertNote("n1", "first", { "f" });
    ASSERT_TRUE(a.save());
    auto losing = std::make_shared<std::atomic<bool>>(true);
    machines.cloud->setFaultInjector([losing](const QString &operation, const QString &path) {
        return QLNMemoryCloud::Fault { {}, *losing && operation == "upload" && path.endsWith("/000000000002") };
    });
    ASSERT_FALSE(a.merge());
    a.note("n1")->setValue("second", "title");
    ASSERT_TRUE(a.save());
    ASSERT_FALSE(a.merge());
    EXPECT_EQ(b.merge().code(), QLNErrorCodeCloudDataIncomplete);
    EXPECT_FALSE(b.note("n1"));
    // Said once: a merge asked for again at once (as the library does after this error) does
    // not meet it again and again while the change set stays away.
    EXPECT_FALSE(b.merge());
    EXPECT_FALSE(b.note("n1"));

    // Sent again, the lost change set fills the gap.
    *losing = false;
    ASSERT_FALSE(a.merge());
    ASSERT_FALSE(b.merge());
    ASSERT_TRUE(b.note("n1"));
    EXPECT_EQ(b.note("n1")->valueForKey("title"), "second");

    // C gets B's edit of the note before A's insert of it: the edit waits for the note,
    // and the older insert does not undo it.
    b.note("n1")->setValue("third", "title");
    ASSERT_TRUE(b.save());
    ASSERT_FALSE(b.merge());
    hideChangeSetsOf(*machines.cloud, a);
    EXPECT_EQ(c.merge().code(), QLNErrorCodeCloudDataIncomplete);
    EXPECT_FALSE(c.note("n1"));
    machines.cloud->setFaultInjector({});
    ASSERT_FALSE(c.merge());
    ASSERT_TRUE(c.note("n1"));
    EXPECT_EQ(c.note("n1")->valueForKey("title"), "third");
    ASSERT_FALSE(a.merge());
    EXPECT_EQ(c.snapshot().toStdString(), a.snapshot().toStdString());
}

TEST(QLNPersistentStoreTollivane, AReferenceSetHereWhileItsOldTargetWasAwaitedStaysAsSet)
{
    ThreeMachines machines;
    TestMachine &a = machines.a;
    TestMachine &b = machines.b;
    TestMachine &c = machines.c;
    machines.leechAll();
    ns::ManagedObject *awaited = c.context()->insertNewObjectForEntityForName("Stack");
    awaited->setValue("s1", "uniqueId");
    ASSERT_TRUE(c.save());
    ASSERT_FALSE(c.merge());
    ASSERT_FALSE(a.merge());
    ns::ManagedObject *note = a.insertNote("n1", "one");
    note->setValue(QVariant::fromValue<ns::KeyValueCoding *>(
                       a.context()->executeFetchRequest(ns::FetchRequest("Stack"), nullptr).value(0)),
        "stack");
    ASSERT_TRUE(a.save());
    ASSERT_FALSE(a.merge());

    // B gets the note before the stack it is in, and puts it in a stack of its own.
    hideChangeSetsOf(*machines.cloud, c);
    EXPECT_EQ(b.merge().code(), QLNErrorCodeCloudDataIncomplete);
    ASSERT_TRUE(b.note("n1"));
    ns::ManagedObject *own = b.context()->insertNewObjectForEntityForName("Stack");
    own->setValue("s2", "uniqueId");
    b.note("n1")->setValue(QVariant::fromValue<ns::KeyValueCoding *>(own), "stack");
    ASSERT_TRUE(b.save());

    machines.cloud->setFaultInjector({});
    for (int round = 0; round < 2; ++round) {
        for (TestMachine *machine : { &b, &a, &c })
            ASSERT_FALSE(machine->merge());
    }
    EXPECT_TRUE(b.snapshot().contains("stack=s2")) << b.snapshot().toStdString();
    EXPECT_EQ(a.snapshot().toStdString(), b.snapshot().toStdString());
    EXPECT_EQ(c.snapshot().toStdString(), b.snapshot().toStdString());
}

TEST(QLNPersistentStoreTollivane, AFewChangesMergedIntoAMuchLargerStoreFindTheirObjectsAndWaitingReferences)
{
    ThreeMachines machines;
    TestMachine &a = machines.a;
    TestMachine &b = machines.b;
    TestMachine &c = machines.c;
    ASSERT_NO_FATAL_FAILURE(machines.leechAllWithBulk());
    ns::ManagedObject *awaited = c.context()->insertNewObjectForEntityForName("Stack");
    awaited->setValue("s1", "uniqueId");
    ASSERT_TRUE(c.save());
    ASSERT_FALSE(c.merge());
    ASSERT_FALSE(a.merge());

    // An edit and a new order of objects B has recorded, and a note in a stack B has not
    // seen yet: its reference waits and is filled in when the stack comes.
    a.note("bulk3")->setValue("edited", "title");
    QList<ns::ManagedObject *> facets = a.note("bulk5")->objectsForKey("facets");
    std::reverse(facets.begin(), facets.end());
    a.note("bulk5")->setObjectsForKey(facets, "facets");
    ns::ManagedObject *note = a.insertNote("n1", "in s1");
    note->setValue(QVariant::fromValue<ns::KeyValueCoding *>(a.all("Stack").value(0)), "stack");
    ASSERT_TRUE(a.save());
    ASSERT_FALSE(a.merge());
    hideChangeSetsOf(*machines.cloud, c);
    EXPECT_EQ(b.merge().code(), QLNErrorCodeCloudDataIncomplete);
    EXPECT_EQ(b.note("bulk3")->valueForKey("title"), "edited");
    EXPECT_TRUE(b.snapshot().contains("facets=[extra/,back/,front/]")) << b.snapshot().toStdString();
    ASSERT_TRUE(b.note("n1"));
    EXPECT_FALSE(b.note("n1")->objectForKey("stack"));

    machines.cloud->setFaultInjector({});
    ASSERT_FALSE(b.merge());
    ns::ManagedObject *stack = b.note("n1")->objectForKey("stack");
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->valueForKey("uniqueId"), "s1");
    EXPECT_EQ(b.snapshot().toStdString(), a.snapshot().toStdString());
}

TEST(QLNPersistentStoreTollivane, AMemberJoiningLateInALargeStoreTakesItsPlaceInTheOrderStoredBefore)
{
    // B learns a newer order before the member it names; when the member comes, in a merge
    // that looks records up, the stored order places it.
    ThreeMachines machines;
    TestMachine &a = machines.a;
    TestMachine &b = machines.b;
    TestMachine &c = machines.c;
    ASSERT_NO_FATAL_FAILURE(machines.leechAllWithBulk());
    a.insertNote("n", "ordered", { "f1", "f2", "f3" });
    ASSERT_TRUE(a.save());
    for (TestMachine *machine : { &a, &b, &c })
        ASSERT_FALSE(machine->merge());

    ns::ManagedObject *joining = c.context()->insertNewObjectForEntityForName("Facet");
    joining->setValue("g", "text");
    c.note("n")->addObject(joining, "facets");
    ASSERT_TRUE(c.save());
    ASSERT_FALSE(c.merge());
    ASSERT_FALSE(a.merge());
    QList<ns::ManagedObject *> facets = a.note("n")->objectsForKey("facets");
    std::reverse(facets.begin(), facets.end());
    a.note("n")->setObjectsForKey(facets, "facets");
    ASSERT_TRUE(a.save());
    ASSERT_FALSE(a.merge());

    hideChangeSetsOf(*machines.cloud, c);
    EXPECT_EQ(b.merge().code(), QLNErrorCodeCloudDataIncomplete);
    EXPECT_TRUE(b.snapshot().contains("facets=[f3/,f2/,f1/]")) << b.snapshot().toStdString();
    machines.cloud->setFaultInjector({});
    ASSERT_FALSE(b.merge());
    EXPECT_TRUE(b.snapshot().contains("facets=[g/,f3/,f2/,f1/]")) << b.snapshot().toStdString();
    EXPECT_EQ(b.snapshot().toStdString(), a.snapshot().toStdString());
}

TEST(QLNPersistentStoreTollivane, AMergeOfMoreChangeSetsThanFilesCanBeOpenAtOnceSucceeds)
{
    TwoMachines machines;
    ASSERT_NO_FATAL_FAILURE(machines.leechBoth());
    // A machine back after a long time away: one change set per save.
    constexpr int kChangeSets = 120;
    for (int i = 0; i < kChangeSets; ++i) {
        machines.a.insertNote(QStringLiteral("n%1").arg(i), "away");
        ASSERT_TRUE(machines.a.save());
    }
    ASSERT_FALSE(machines.a.merge());

    // Room for a few more files than are open now, far fewer than the change sets B reads in
    // this one merge. The limit caps the numbers of files, so every free number below the
    // highest one taken is taken first.
    int highest = 0;
    for (const QString &entry : QDir("/proc/self/fd").entryList(QDir::Files | QDir::System))
        highest = std::max(highest, entry.toInt());
    struct Fillers {
        std::vector<int> files;
        ~Fillers()
        {
            for (int file : files)
                ::close(file);
        }
    } fillers;
    for (int file = ::open("/dev/null", O_RDONLY); file >= 0; file = ::open("/dev/null", O_RDONLY)) {
        fillers.files.push_back(file);
        if (file >= highest)
            break;
    }
    rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit lowered = before;
    lowered.rlim_cur = rlim_t(std::max(highest, fillers.files.empty() ? 0 : fillers.files.back()) + 48);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const ns::Error error = machines.b.merge();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    ASSERT_FALSE(error) << error.debugDescription().toStdString();
    EXPECT_EQ(machines.b.all("Note").size(), kChangeSets);
    EXPECT_EQ(machines.b.snapshot().toStdString(), machines.a.snapshot().toStdString());
}

TEST(QLNPersistentStoreTollivane, ApplyingAChangeSetTwiceOrRepeatingACutMergeChangesNothing)
{
    TwoMachines machines;
    TestMachine &a = machines.a;
    TestMachine &b = machines.b;
    a.insertNote("n1", "one", { "f1", "f2" })->addObject(a.tag("t"), "tags");
    ASSERT_TRUE(a.save());
    machines.leechBoth();
    machines.mergeAll();
    a.insertNote("n2", "two", { "x" });
    a.note("n1")->setValue("changed", "title");
    ASSERT_TRUE(a.save());
    ASSERT_FALSE(a.merge());

    // A reference run, then a run cut at each cloud operation in turn and repeated.
    // Every merge may leave a status of its machine; change sets are what must not come again.
    const QStringList before = machines.cloud->filePaths().filter("/changes/");
    ASSERT_FALSE(b.merge());
    const QString reference = b.snapshot();
    ASSERT_EQ(reference.toStdString(), a.snapshot().toStdString());

    // Forgetting that A's change sets were integrated makes B apply them again: no change.
    {
        sql::Database database;
        ASSERT_TRUE(database.open(b.storePath(), sql::OpenMode::ReadWrite, nullptr));
        ASSERT_TRUE(database.exec("UPDATE qln_applied SET sequence = 0", nullptr));
    }
    const int savesBefore = b.delegate().mergeSaves;
    ASSERT_FALSE(b.merge());
    EXPECT_EQ(b.snapshot().toStdString(), reference.toStdString());
    EXPECT_EQ(machines.cloud->filePaths().filter("/changes/"), before)
        << "a second application sent changes of its own";
    Q_UNUSED(savesBefore);

    for (int cut = 1; cut < 12; ++cut) {
        QTemporaryDir dir;
        auto cloud = std::make_shared<QLNMemoryCloud>();
        TestMachine c(dir.filePath("c"), cloud);
        TestMachine d(dir.filePath("d"), cloud);
        c.insertNote("n1", "one", { "f1", "f2" })->addObject(c.tag("t"), "tags");
        ASSERT_TRUE(c.save());
        ASSERT_FALSE(c.leech());
        ASSERT_FALSE(d.leech());
        auto count = std::make_shared<std::atomic<int>>(0);
        cloud->setFaultInjector([count, cut](const QString &, const QString &) {
            return QLNMemoryCloud::Fault { ++*count == cut ? ns::Error(QStringLiteral("TestNetwork"), 1) : ns::Error(),
                false };
        });
        d.merge();
        cloud->setFaultInjector({});
        ASSERT_FALSE(d.merge()) << "cut " << cut;
        ASSERT_FALSE(c.merge());
        ASSERT_FALSE(d.merge());
        EXPECT_EQ(d.snapshot().toStdString(), c.snapshot().toStdString()) << "cut " << cut;
    }
}

TEST(QLNPersistentStoreTollivane, ReferencesToObjectsOfAnotherEntityComeToNothingOnEveryMachine)
{
    TwoMachines machines;
    TestMachine &a = machines.a;
    TestMachine &b = machines.b;
    machines.leechBoth();
    // As a damaged or hostile machine could file it: every reference names an object that
    // exists, but of an entity the relationship does not lead to.
    using Kind = QLNObjectChange::Kind;
    const QLNChangeSet damaged { "elsewhere", 1, 1'000'000,
        {
            { Kind::Insert, "f1", "Facet", { { "text", "facet" } } },
            { Kind::Insert, "s1", "Stack", { { "title", "stack" }, { "uniqueId", "s1" } } },
            { Kind::Insert, "n1", "Note",
                { { "stack", "f1" }, { "tags", QStringList { "s1", "f1" } }, { "title", "n" }, { "uniqueId", "n1" } } },
            { Kind::Insert, "f2", "Facet", { { "note", "s1" }, { "text", "other" } } },
        } };
    machines.cloud->writeFile("/MainStore/changes/elsewhere/000000000001", damaged.encoded());
    {
        testwarnings::ExpectedWarnings scope(QStringLiteral("refers to an object of another entity"));
        ASSERT_FALSE(a.merge());
        ASSERT_FALSE(b.merge());
    }
    EXPECT_TRUE(a.snapshot().contains("note n1 title=n count=0 trash=false stack=- facets=[] tags=[]"))
        << a.snapshot().toStdString();
    EXPECT_EQ(b.snapshot().toStdString(), a.snapshot().toStdString());
}

TEST(QLNPersistentStoreTollivane, WhatARepairSetsAfterAMergeGoesToTheOtherMachines)
{
    TwoMachines machines;
    TestMachine &a = machines.a;
    TestMachine &b = machines.b;
    machines.leechBoth();
    // A note arrives without the identifier every note must have; only B knows a repair.
    const QLNChangeSet damaged { "elsewhere", 1, 1'000'000,
        { { QLNObjectChange::Kind::Insert, "n1", "Note", { { "title", "damaged" } } } } };
    machines.cloud->writeFile("/MainStore/changes/elsewhere/000000000001", damaged.encoded());
    b.delegate().repair = [](const ns::Error &error, ns::ManagedObjectContext *reparation) {
        bool repaired = false;
        reparation->performBlockAndWait([&] {
            const auto id = error.userInfo().value(ns::ValidationObjectErrorKey).value<ns::ManagedObjectID>();
            ns::ManagedObject *note
                = reparation->existingObjectWithID(reparation->persistentStoreCoordinator()->translatedID(id), nullptr);
            if (note) {
                // A repair may also make an object and refer to it.
                ns::ManagedObject *stack = reparation->insertNewObjectForEntityForName("Stack");
                stack->setValue("made by the repair", "uniqueId");
                note->setValue("repaired on b", "uniqueId");
                note->setValue(ns::variantFromObject(stack), "stack");
                repaired = true;
            }
        });
        return repaired;
    };
    ASSERT_FALSE(b.merge());
    EXPECT_TRUE(b.snapshot().contains("note repaired on b title=damaged")) << b.snapshot().toStdString();
    EXPECT_TRUE(b.snapshot().contains("stack=made by the repair")) << b.snapshot().toStdString();
    // A gets the damaged note and B's repair of it in one merge, and needs no repair of its own.
    ASSERT_FALSE(a.merge());
    EXPECT_EQ(a.snapshot().toStdString(), b.snapshot().toStdString());
}

// The program saves on its own stack while a merge runs on the engine's: a merge whose save
// meets such a save of the objects it changed merges again over what that save left, rather
// than failing or asking for repairs of objects nothing is wrong with.
TEST(QLNPersistentStoreTollivane, AMergeWhoseSaveMeetsASaveOfTheSameObjectsHereMergesAgain)
{
    const struct {
        const char *label;
        // What B saves between the merge and the merge's save.
        std::function<void(TestMachine &b)> meanwhile;
        QString expected;
    } cases[] = {
        { "an edit of another property", [](TestMachine &b) { b.note("n1")->setValue(7, "count"); },
            "note n1 title=from a count=7" },
        { "a new facet of the note",
            [](TestMachine &b) {
                ns::ManagedObject *facet = b.context()->insertNewObjectForEntityForName("Facet");
                facet->setValue("added on b", "text");
                b.note("n1")->addObject(facet, "facets");
            },
            "note n1 title=from a count=0 trash=false stack=- facets=[front/,added on b/]" },
        { "a deletion of the note", [](TestMachine &b) { b.context()->deleteObject(b.note("n1")); }, {} },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.label);
        TwoMachines machines;
        TestMachine &a = machines.a;
        TestMachine &b = machines.b;
        a.insertNote("n1", "first", { "front" });
        ASSERT_TRUE(a.save());
        machines.leechBoth();
        machines.mergeAll();
        a.note("n1")->setValue("from a", "title");
        ASSERT_TRUE(a.save());
        ASSERT_FALSE(a.merge());

        int saves = 0;
        b.delegate().beforeMergeSave = [&] {
            if (saves++ == 0)
                ns::DispatchQueue::main()->sync([&] {
                    testCase.meanwhile(b);
                    b.save();
                });
        };
        const ns::Error error = b.merge();
        EXPECT_FALSE(error) << error.debugDescription().toStdString();
        EXPECT_EQ(saves, 2);
        b.delegate().beforeMergeSave = {};
        machines.mergeAll();
        EXPECT_EQ(a.snapshot().toStdString(), b.snapshot().toStdString());
        if (testCase.expected.isEmpty())
            EXPECT_FALSE(b.snapshot().contains("note n1")) << b.snapshot().toStdString();
        else
            EXPECT_TRUE(b.snapshot().contains(testCase.expected)) << b.snapshot().toStdString();
    }
}

TEST(QLNPersistentStoreTollivane, LeechedStateSurvivesRestartsButNotACopyOfTheStore)
{
    QTemporaryDir dir;
    auto cloud = std::make_shared<QLNMemoryCloud>();
    {
        TestMachine a(dir.filePath("a"), cloud);
        EXPECT_FALSE(a.engine()->isLeeched());
        ASSERT_FALSE(a.leech());
        EXPECT_TRUE(a.engine()->isLeeched());
        a.restart();
        EXPECT_TRUE(a.engine()->isLeeched());
        a.insertNote("n1", "after restart");
        ASSERT_TRUE(a.save());
        ASSERT_FALSE(a.merge());
    }
    // The same file copied elsewhere (a restored backup, an imported library) is not
    // leeched, records nothing, and leeches as a new machine.
    QDir().mkpath(dir.filePath("copy"));
    ASSERT_TRUE(QFile::copy(dir.filePath("a/Synced.sqlite"), dir.filePath("copy/Synced.sqlite")));
    QDir().mkpath(dir.filePath("copy/EngineData"));
    {
        TestMachine copy(dir.filePath("copy"), cloud);
        EXPECT_FALSE(copy.engine()->isLeeched());
        const qsizetype files = cloud->filePaths().size();
        copy.insertNote("n2", "in the copy");
        ASSERT_TRUE(copy.save());
        ASSERT_FALSE(copy.leech());
        EXPECT_TRUE(copy.engine()->isLeeched());
        EXPECT_GT(cloud->filePaths().size(), files);
        ASSERT_FALSE(copy.deleech());
        EXPECT_FALSE(copy.engine()->isLeeched());
        copy.restart();
        EXPECT_FALSE(copy.engine()->isLeeched());
        EXPECT_TRUE(copy.note("n2")) << "deleeching keeps the local data";
    }
    // The restored original itself, replaced by its copy, is no longer leeched either.
    TestMachine restored(dir.filePath("a"), cloud);
    ASSERT_TRUE(QFile::remove(dir.filePath("a/Synced.sqlite")));
    ASSERT_TRUE(QFile::copy(dir.filePath("copy/Synced.sqlite"), dir.filePath("a/Synced.sqlite")));
    restored.restart();
    EXPECT_FALSE(restored.engine()->isLeeched());
}

TEST(QLNPersistentStoreTollivane, AResetOfTheCloudDataOrAChangedAccountForcesADeleech)
{
    struct Case {
        const char *name;
        std::function<void(TwoMachines &)> reset;
        qint64 code;
    };
    const QList<Case> cases {
        { "cloud data removed", [](TwoMachines &m) { m.cloud->removeItem("/MainStore"); }, QLNErrorCodeCloudDataReset },
        { "epoch replaced",
            [](TwoMachines &m) {
                m.cloud->removeItem("/MainStore/epochs");
                m.cloud->writeFile("/MainStore/epochs/0-new", {});
            },
            QLNErrorCodeCloudDataReset },
        { "account changed", [](TwoMachines &m) { m.a.fileSystem()->setIdentityToken("someone else"); },
            QLNErrorCodeAccountChanged },
        // After the merge looked at the cloud: it finds folders gone, and says why.
        { "cloud data removed as the merge lists the change sets",
            [](TwoMachines &m) {
                m.cloud->setFaultInjector([cloud = std::weak_ptr<QLNMemoryCloud>(m.cloud),
                                              removed = std::make_shared<std::atomic<bool>>(false)](
                                              const QString &operation, const QString &path) {
                    if (operation == QLatin1String("list") && path == QLatin1String("/MainStore/changes")
                        && !removed->exchange(true))
                        cloud.lock()->removeItem("/MainStore");
                    return QLNMemoryCloud::Fault {};
                });
            },
            QLNErrorCodeCloudDataReset },
    };
    for (const Case &testCase : cases) {
        TwoMachines machines;
        machines.a.insertNote("n1", "kept");
        ASSERT_TRUE(machines.a.save());
        machines.leechBoth();
        testCase.reset(machines);
        const ns::Error error = machines.a.merge();
        EXPECT_EQ(error.code(), testCase.code) << testCase.name;
        EXPECT_FALSE(machines.a.engine()->isLeeched()) << testCase.name;
        ASSERT_TRUE(ns::waitUntil([&] { return !machines.a.delegate().forcedDeleeches.isEmpty(); })) << testCase.name;
        EXPECT_EQ(machines.a.delegate().forcedDeleeches.first().code(), testCase.code) << testCase.name;
        EXPECT_TRUE(machines.a.delegate().deleechOnMainThread) << testCase.name;
        EXPECT_TRUE(machines.a.note("n1")) << testCase.name;
        machines.a.restart();
        EXPECT_FALSE(machines.a.engine()->isLeeched()) << testCase.name;
    }
}

TEST(QLNPersistentStoreTollivane, EachCapturedSavePostsOnePairOfNotificationsWithItsToken)
{
    TwoMachines machines;
    TestMachine &a = machines.a;
    QList<std::pair<QString, QString>> posted;
    const ns::NotificationObservation didSave = ns::NotificationCenter::defaultCenter().addObserver(
        QLNMonitoredManagedObjectContextDidSaveNotification, a.engine(), [&](const ns::Notification &notification) {
            posted.append({ notification.name, notification.userInfo.value(QLNSaveTokenKey).toString() });
        });
    const ns::NotificationObservation stored = ns::NotificationCenter::defaultCenter().addObserver(
        QLNMonitoredManagedObjectContextSaveChangesWereStoredNotification, a.engine(),
        [&](const ns::Notification &notification) {
            posted.append({ notification.name, notification.userInfo.value(QLNSaveTokenKey).toString() });
        });
    a.insertNote("unsynced", "before leech");
    ASSERT_TRUE(a.save());
    EXPECT_TRUE(posted.isEmpty()) << "nothing is captured before the leech";
    machines.leechBoth();
    machines.b.insertNote("from b", "merged");
    ASSERT_TRUE(machines.b.save());
    ASSERT_FALSE(machines.b.merge());
    ASSERT_FALSE(a.merge());
    EXPECT_TRUE(posted.isEmpty()) << "the engine's own merge saves are not monitored";

    for (int i = 0; i < 3; ++i) {
        a.insertNote(QString("n%1").arg(i), "saved");
        ASSERT_TRUE(a.save());
    }
    ASSERT_EQ(posted.size(), 6);
    QSet<QString> tokens;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(posted[2 * i].first, QLNMonitoredManagedObjectContextDidSaveNotification);
        EXPECT_EQ(posted[2 * i + 1].first, QLNMonitoredManagedObjectContextSaveChangesWereStoredNotification);
        EXPECT_EQ(posted[2 * i].second, posted[2 * i + 1].second);
        tokens.insert(posted[2 * i].second);
    }
    EXPECT_EQ(tokens.size(), 3);
}

TEST(QLNPersistentStoreTollivane, ASaveWhoseSyncRecordsCannotBeReadFailsAndGoesOutOnceTheyCan)
{
    TwoMachines machines;
    TestMachine &a = machines.a;
    machines.leechBoth();
    auto alterState = [&a](const char *statement) {
        sql::Database database;
        ASSERT_TRUE(database.open(a.storePath(), sql::OpenMode::ReadWrite, nullptr));
        ASSERT_TRUE(database.exec(statement, nullptr));
    };
    // The engine's state can no longer be read: the save must not commit without its change set.
    alterState("ALTER TABLE qln_state RENAME COLUMN value TO unreadable");
    a.insertNote("n1", "kept");
    ns::Error error;
    EXPECT_FALSE(a.context()->save(&error));
    EXPECT_EQ(error.domain(), QLNErrorDomain) << error.debugDescription().toStdString();
    alterState("ALTER TABLE qln_state RENAME COLUMN unreadable TO value");
    ASSERT_TRUE(a.save()) << "the context kept what it could not save";
    ASSERT_FALSE(a.merge());
    ASSERT_FALSE(machines.b.merge());
    ASSERT_TRUE(machines.b.note("n1"));
    EXPECT_EQ(machines.b.snapshot().toStdString(), a.snapshot().toStdString());
}

TEST(QLNPersistentStoreTollivane, DismantlingWaitsForAnAnswerOfTheDelegateUnderWay)
{
    TwoMachines machines;
    TestMachine &a = machines.a;
    TestMachine &b = machines.b;
    machines.leechBoth();
    a.insertNote("n1", "from a");
    ASSERT_TRUE(a.save());
    ASSERT_FALSE(a.merge());

    // B's delegate is held inside its answer to the merge's save, on the engine's thread.
    QSemaphore entered;
    QSemaphore release;
    std::atomic<bool> answering = false;
    b.delegate().whileAnsweringMergeSave = [&] {
        answering = true;
        entered.release();
        release.acquire();
        answering = false;
    };
    const QLNActivityCount activities;
    b.engine()->mergeWithCompletion({});
    ASSERT_TRUE(ns::waitUntil([&entered] { return entered.tryAcquire(); }));
    // Its owner may go as soon as dismantling returns: it must not return before the answer.
    std::atomic<bool> dismantled = false;
    std::atomic<bool> answeringWhenDismantled = true;
    std::thread dismantling([&] {
        b.engine()->dismantle();
        answeringWhenDismantled = answering.load();
        dismantled = true;
    });
    EXPECT_FALSE(ns::waitUntil([&dismantled] { return dismantled.load(); }, std::chrono::milliseconds(100)));
    release.release();
    dismantling.join();
    EXPECT_FALSE(answeringWhenDismantled);
    EXPECT_TRUE(ns::waitUntil([&b] { return !b.engine()->isMerging(); }));
    // The merge that began is seen to end, though the engine went in the middle of it.
    EXPECT_TRUE(ns::waitUntil([&] { return activities.begun > 0 && activities.ended == activities.begun; }))
        << activities.begun << " begun, " << activities.ended << " ended";
}

// A program that closes its library while a merge runs dismantles the engine in the middle
// of it, and opens the store again with an engine of its own. The merge saves what it merged
// with its records, or nothing: saved unrecorded, the merged objects would come again as new
// ones, and what the save changed beyond the change sets would reach no other machine.
TEST(QLNPersistentStoreTollivane, AMergeUnderWayWhenItsEngineIsDismantledSavesWithItsRecordsOrNotAtAll)
{
    const struct {
        const char *label;
        // Whether the engine goes while the save is under way (held in a repair), rather than
        // before it begins.
        bool duringTheSave;
    } cases[] = {
        { "dismantled before the save", false },
        { "dismantled during the save", true },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.label);
        TwoMachines machines;
        TestMachine &a = machines.a;
        TestMachine &b = machines.b;
        machines.leechBoth();
        // To hold B's save under way, the note comes without the identifier every note must
        // have: the save fails once and asks for a repair, which A makes the same way.
        QLNValues values { { "title", "from elsewhere" } };
        if (!testCase.duringTheSave)
            values.insert("uniqueId", "n1");
        const QLNChangeSet changeSet { "elsewhere", 1, 1'000'000,
            { { QLNObjectChange::Kind::Insert, "n1", "Note", values } } };
        machines.cloud->writeFile("/MainStore/changes/elsewhere/000000000001", changeSet.encoded());
        const TestStack observer = TestStack::open(b.storePath());
        auto hooked = [&observer] { return bool(observer.store->commitHook().run); };
        std::thread dismantling;
        auto dismantle = [&] { dismantling = std::thread([engine = b.engine()] { engine->dismantle(); }); };
        auto repair = [](const ns::Error &error, ns::ManagedObjectContext *reparation) {
            reparation->performBlockAndWait([&] {
                const auto id = error.userInfo().value(ns::ValidationObjectErrorKey).value<ns::ManagedObjectID>();
                if (ns::ManagedObject *note = reparation->existingObjectWithID(
                        reparation->persistentStoreCoordinator()->translatedID(id), nullptr))
                    note->setValue("n1", "uniqueId");
            });
            return true;
        };
        a.delegate().repair = repair;
        b.delegate().repair = repair;
        if (testCase.duringTheSave) {
            b.delegate().repair = [&](const ns::Error &error, ns::ManagedObjectContext *reparation) {
                dismantle();
                EXPECT_FALSE(ns::waitUntil([&] { return !hooked(); }, std::chrono::milliseconds(100)))
                    << "the hook went while a save of merged changes was under way";
                return repair(error, reparation);
            };
        } else {
            b.delegate().beforeMergeSave = [&] {
                dismantle();
                ASSERT_TRUE(ns::waitUntil([&] { return !hooked(); }));
            };
        }
        b.merge();
        dismantling.join();
        EXPECT_EQ(b.snapshot().contains("note n1"), testCase.duringTheSave) << b.snapshot().toStdString();

        // The store opened again with an engine of its own merges what is missing, once.
        b.delegate().repair = repair;
        b.delegate().beforeMergeSave = {};
        b.restart();
        machines.mergeAll();
        EXPECT_EQ(b.all("Note").size(), 1);
        EXPECT_EQ(a.snapshot().toStdString(), b.snapshot().toStdString());
    }
}

// Keeps its answers to listings once told to, as a file system does that answers on a thread
// busy elsewhere: the main thread of a program that is taking the engine down.
class WithheldListings : public QLNMemoryCloudFileSystem
{
public:
    using QLNMemoryCloudFileSystem::QLNMemoryCloudFileSystem;

    std::atomic<bool> withhold = false;

    void contentsOfDirectoryAtPath(const QString &path, ListingCompletion completion) override
    {
        if (!withhold) {
            QLNMemoryCloudFileSystem::contentsOfDirectoryAtPath(path, std::move(completion));
            return;
        }
        const std::lock_guard lock(m_mutex);
        m_kept.append(std::move(completion));
    }
    qsizetype keptCount() const
    {
        const std::lock_guard lock(m_mutex);
        return m_kept.size();
    }
    void answerKept()
    {
        QList<ListingCompletion> kept;
        {
            const std::lock_guard lock(m_mutex);
            kept.swap(m_kept);
        }
        for (const ListingCompletion &completion : kept)
            completion({}, {});
    }

private:
    mutable std::mutex m_mutex;
    QList<ListingCompletion> m_kept;
};

TEST(QLNPersistentStoreTollivane, ADismantledEngineEndsItsStepWithoutTheAnswerItWaitsFor)
{
    QTemporaryDir dir;
    const QString storePath = dir.filePath("Synced.sqlite");
    const TestStack stack = TestStack::open(storePath);
    auto fileSystem = std::make_shared<WithheldListings>(std::make_shared<QLNMemoryCloud>());
    auto engine = std::make_unique<QLNPersistentStoreTollivane>("MainStore", QUrl::fromLocalFile(storePath),
        QVariantMap(), QUrl::fromLocalFile(testModelPath()), fileSystem, QUrl::fromLocalFile(dir.filePath("Data")));
    ASSERT_FALSE(waitFor([&](auto done) { engine->leechPersistentStoreWithCompletion(done); }).error);

    fileSystem->withhold = true;
    engine->mergeWithCompletion({});
    ASSERT_TRUE(ns::waitUntil([&] { return fileSystem->keptCount() > 0; }));
    engine->dismantle();
    EXPECT_TRUE(ns::waitUntil([&] { return !engine->isMerging(); }));
    // The answer that comes after the engine went finds no one waiting for it.
    engine.reset();
    fileSystem->answerKept();
}

TEST(QLNPersistentStoreTollivane, ErrorsComeBackWithTheirUserInfoAndCompletionsOnTheMainThread)
{
    TwoMachines machines;
    machines.leechBoth();
    const ns::Error rateLimited(QStringLiteral("CKErrorDomain"), 7, { { QStringLiteral("CKRetryAfter"), 120.0 } });
    machines.cloud->setFaultInjector([rateLimited](const QString &operation, const QString &) {
        return QLNMemoryCloud::Fault { operation == "list" ? rateLimited : ns::Error(), false };
    });
    const Outcome outcome = waitFor([&](auto done) { machines.a.engine()->mergeWithCompletion(done); });
    EXPECT_TRUE(outcome.onMainThread);
    EXPECT_EQ(outcome.error, rateLimited);
    EXPECT_TRUE(machines.a.engine()->isLeeched());

    // Asked of an engine in the wrong state, the answer still comes later, on the main thread.
    machines.cloud->setFaultInjector({});
    const Outcome twice = waitFor([&](auto done) { machines.a.engine()->leechPersistentStoreWithCompletion(done); });
    EXPECT_TRUE(twice.onMainThread);
    EXPECT_EQ(twice.error.code(), QLNErrorCodeAlreadyLeeched);
}
