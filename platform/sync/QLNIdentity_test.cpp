#include "platform/sync/QLNPersistentStoreTollivane.h"

#include "platform/foundation/TestWarnings.h"
#include "platform/sync/QLNChangeSet.h"
#include "platform/sync/QLNTestSupport.h"

#include <gtest/gtest.h>

// One object per identity on every machine: an insert that answers the identity of another
// object of its kind is set aside wherever it arrives, and a machine that made such an object
// itself puts it into the other, keeping what referred to it.

namespace
{

struct Machines {
    QTemporaryDir dir;
    std::shared_ptr<QLNMemoryCloud> cloud = std::make_shared<QLNMemoryCloud>();
    TestMachine a { dir.filePath("a"), cloud };
    TestMachine b { dir.filePath("b"), cloud };
    TestMachine c { dir.filePath("c"), cloud };

    void leechAll()
    {
        for (TestMachine *machine : { &a, &b, &c })
            ASSERT_FALSE(machine->leech());
    }
    void mergeAll(int rounds = 2)
    {
        for (int round = 0; round < rounds; ++round) {
            for (TestMachine *machine : { &a, &b, &c }) {
                const ns::Error error = machine->merge();
                ASSERT_FALSE(error) << error.debugDescription().toStdString();
            }
        }
    }
    void expectAlike()
    {
        const QString snapshot = a.snapshot();
        EXPECT_EQ(b.snapshot().toStdString(), snapshot.toStdString());
        EXPECT_EQ(c.snapshot().toStdString(), snapshot.toStdString());
    }
};

} // namespace

// A change set no honest machine wrote inserts notes that answer the identity of note n1, which
// every machine has: under another identifier, earlier or later than n1's own insert, and under
// n1's identifier itself. None makes a second n1 anywhere.
TEST(QLNIdentity, AnInsertAnsweringTheIdentityOfAnObjectHereMakesNoSecondOfItAnywhere)
{
    Machines machines;
    machines.a.insertNote("n1", "honest", { "front" });
    ASSERT_TRUE(machines.a.save());
    machines.leechAll();
    machines.mergeAll();

    using Kind = QLNObjectChange::Kind;
    const QLNChangeSet crafted { "elsewhere", 1, 2'000'000,
        {
            { Kind::Insert, "copy-later", "Note", { { "title", "later copy" }, { "uniqueId", "n1" } } },
            { Kind::Insert, "n1", "Note", { { "title", "insert of n1 itself" }, { "uniqueId", "n1" } } },
        } };
    const QLNChangeSet earlier { "early", 1, 1,
        { { Kind::Insert, "copy-earlier", "Note", { { "title", "earlier copy" }, { "uniqueId", "n1" } } } } };
    machines.cloud->writeFile("/MainStore/changes/elsewhere/000000000001", crafted.encoded());
    machines.cloud->writeFile("/MainStore/changes/early/000000000001", earlier.encoded());
    machines.mergeAll();

    machines.expectAlike();
    const QString snapshot = machines.a.snapshot();
    EXPECT_EQ(snapshot.count("note n1 "), 1) << snapshot.toStdString();
    // The insert under n1's own identifier is newer than n1's and brings its title.
    EXPECT_TRUE(snapshot.contains("note n1 title=insert of n1 itself")) << snapshot.toStdString();
}

// A label B makes a tag of while A's tag of it is on its way: merged first, A's tag is there when
// B saves its own, which then answers the same identity. B's tag goes into A's, the note B
// tagged with it keeps the label, and no machine has two tags of one label.
TEST(QLNIdentity, ATagMadeHereUnderALabelAMergeBroughtGoesIntoTheMergedOneEverywhere)
{
    Machines machines;
    machines.leechAll();
    TestMachine &a = machines.a;
    TestMachine &b = machines.b;
    ns::ManagedObject *fromA = a.insertNote("n1", "from a");
    fromA->addObject(a.tag("latin"), "tags");
    ASSERT_TRUE(a.save());
    ASSERT_FALSE(a.merge());

    ns::ManagedObject *fromB = b.insertNote("n2", "from b");
    ns::ManagedObject *ownTag = b.context()->insertNewObjectForEntityForName("Tag");
    ownTag->setValue("latin", "label");
    fromB->addObject(ownTag, "tags");
    ASSERT_FALSE(b.merge());
    {
        const testwarnings::ExpectedWarnings collision(QStringLiteral("answer the global identifier"));
        ASSERT_TRUE(b.save());
    }
    machines.mergeAll();

    machines.expectAlike();
    const QString snapshot = a.snapshot();
    EXPECT_TRUE(snapshot.contains("tag latin notes=2")) << snapshot.toStdString();
    EXPECT_EQ(snapshot.count("tag latin"), 1) << snapshot.toStdString();
    EXPECT_TRUE(snapshot.contains("note n2 title=from b count=0 trash=false stack=- facets=[] tags=[latin]"))
        << snapshot.toStdString();
}

// Two tags of one label made in one save answer one identity: the one saved first holds it,
// the other goes into it, and every machine ends with one tag of the label on both notes.
TEST(QLNIdentity, TwoObjectsOfOneSaveAnsweringOneIdentityBecomeOneEverywhere)
{
    Machines machines;
    machines.leechAll();
    TestMachine &a = machines.a;
    for (const QString &uniqueId : { QStringLiteral("n1"), QStringLiteral("n2") }) {
        ns::ManagedObject *tag = a.context()->insertNewObjectForEntityForName("Tag");
        tag->setValue("latin", "label");
        a.insertNote(uniqueId, "tagged " + uniqueId)->addObject(tag, "tags");
    }
    {
        const testwarnings::ExpectedWarnings collision(QStringLiteral("answer the global identifier"));
        ASSERT_TRUE(a.save());
    }
    machines.mergeAll();

    machines.expectAlike();
    const QString snapshot = machines.b.snapshot();
    EXPECT_TRUE(snapshot.contains("tag latin notes=2")) << snapshot.toStdString();
    EXPECT_EQ(snapshot.count("tag latin"), 1) << snapshot.toStdString();
}

// The crafted note answering n9's identity comes before any n9: every machine keeps it until
// A makes n9, when it goes everywhere, on A into n9 and elsewhere as n9 arrives.
TEST(QLNIdentity, AnObjectStandingInForAnIdentityGoesWhenTheObjectOfThatIdentityComes)
{
    Machines machines;
    machines.leechAll();
    using Kind = QLNObjectChange::Kind;
    const QLNChangeSet crafted { "elsewhere", 1, 1,
        { { Kind::Insert, "stand-in", "Note", { { "title", "stand-in" }, { "uniqueId", "n9" } } } } };
    machines.cloud->writeFile("/MainStore/changes/elsewhere/000000000001", crafted.encoded());
    machines.mergeAll(1);
    for (TestMachine *machine : { &machines.a, &machines.b, &machines.c })
        EXPECT_TRUE(machine->snapshot().contains("note n9 title=stand-in")) << machine->snapshot().toStdString();

    machines.a.insertNote("n9", "made on a");
    ASSERT_TRUE(machines.a.save());
    machines.mergeAll(3);

    machines.expectAlike();
    const QString snapshot = machines.a.snapshot();
    EXPECT_EQ(snapshot.count("note n9 "), 1) << snapshot.toStdString();
    EXPECT_TRUE(snapshot.contains("note n9 title=made on a")) << snapshot.toStdString();
}

// A store that holds two tags of one label when it first joins (made before it ever synced)
// records the second as a copy of the first, which it then goes into: one tag of the label
// with both notes, on the machine that joined with them and on those that join after it.
TEST(QLNIdentity, TwoTagsOfOneLabelInAStoreThatJoinsBecomeOneEverywhere)
{
    Machines machines;
    TestMachine &a = machines.a;
    for (const char *uniqueId : { "n1", "n2" }) {
        ns::ManagedObject *tag = a.context()->insertNewObjectForEntityForName("Tag");
        tag->setValue("latin", "label");
        a.insertNote(uniqueId, "from a")->addObject(tag, "tags");
    }
    ASSERT_TRUE(a.save());
    machines.leechAll();
    machines.mergeAll();

    machines.expectAlike();
    const QString snapshot = a.snapshot();
    EXPECT_EQ(snapshot.count("tag latin"), 1) << snapshot.toStdString();
    EXPECT_TRUE(snapshot.contains("tag latin notes=2")) << snapshot.toStdString();
    for (const char *uniqueId : { "n1", "n2" })
        EXPECT_TRUE(snapshot.contains(QStringLiteral("note %1 title=from a count=0 trash=false stack=- facets=[] "
                                                     "tags=[latin]")
                                          .arg(uniqueId)))
            << snapshot.toStdString();
}
