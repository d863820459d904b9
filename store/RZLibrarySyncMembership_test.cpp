#include "store/RZLibrary.h"

#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/sync/QLNErrors.h"
#include "store/RZSyncMachinesTestSupport.h"

#include <gtest/gtest.h>

// Leaving the cloud and joining it again, also after its data was reset: a machine brings what
// it changed meanwhile, the others keep what they had synced, and one reset leaves one cloud
// that every machine joins.

namespace
{

using RejoiningMachines = TwoMachines;

void setText(Machine &machine, const QString &note, const QString &text)
{
    machine.note(note)->noteFacets().at(0)->setPlainString(text);
    machine.library->saveAndWait();
}

QString textOf(Machine &machine, const QString &note)
{
    RZNote *found = machine.note(note);
    return found ? found->noteFacets().at(0)->plainString() : QStringLiteral("<gone>");
}

// Switching on backs the library up first, under a name of the minute.
ns::Error switchOnAgain(Machine &machine)
{
    machine.clock.advance(60);
    return machine.switchSync(true);
}

ns::Error resetCloud(Machine &machine)
{
    return machine.run([&machine](auto done) { machine.library->resetCloudDataWithCompletion(done); });
}

TEST_P(RejoiningMachines, WhatChangedWhileSyncWasOffWinsAndWhatWasDeletedStaysDeleted)
{
    Machine a;
    for (const char *note : { "n1", "n2", "n3" })
        a.addNote(QString::fromLatin1(note), { QStringLiteral("as made") });
    ASSERT_FALSE(a.switchSync(true));
    Machine b;
    ASSERT_FALSE(b.switchSync(true));
    // A's edit of n3 is older than anything B does from here on.
    setText(a, QStringLiteral("n3"), QStringLiteral("edited by A"));
    ASSERT_FALSE(a.sync());
    ASSERT_FALSE(b.sync());

    ASSERT_FALSE(b.switchSync(false));
    setText(b, QStringLiteral("n1"), QStringLiteral("edited while off"));
    b.context()->deleteObject(b.note(QStringLiteral("n2")));
    b.library->saveAndWait();
    ASSERT_FALSE(switchOnAgain(b));
    for (Machine *machine : { &a, &b, &a })
        ASSERT_FALSE(machine->sync());

    for (Machine *machine : { &a, &b }) {
        EXPECT_EQ(textOf(*machine, QStringLiteral("n1")), QStringLiteral("edited while off"));
        EXPECT_FALSE(machine->note(QStringLiteral("n2")));
        EXPECT_EQ(textOf(*machine, QStringLiteral("n3")), QStringLiteral("edited by A"));
    }
    EXPECT_EQ(a.storeContents(), b.storeContents());
}

// B synced an edit that A never merged before A reset the cloud, and A edited another note
// while it was off; both edits outlive the reset, whichever machine joins the new cloud first.
TEST_P(RejoiningMachines, AfterAResetEveryMachinesNewestKnowledgeWins)
{
    Machine a;
    for (const char *note : { "n1", "n2" })
        a.addNote(QString::fromLatin1(note), { QStringLiteral("as made") });
    ASSERT_FALSE(a.switchSync(true));
    Machine b;
    ASSERT_FALSE(b.switchSync(true));
    setText(b, QStringLiteral("n1"), QStringLiteral("synced by B"));
    ASSERT_FALSE(b.sync());

    ASSERT_FALSE(resetCloud(a));
    setText(a, QStringLiteral("n2"), QStringLiteral("edited by A after the reset"));
    {
        const testwarnings::ExpectedWarnings expected(QStringLiteral("forced to deleech|Error merging"));
        EXPECT_EQ(b.sync().code(), QLNErrorCodeCloudDataReset);
    }
    ASSERT_FALSE(switchOnAgain(a));
    ASSERT_FALSE(switchOnAgain(b));
    for (Machine *machine : { &a, &b, &a })
        ASSERT_FALSE(machine->sync());

    for (Machine *machine : { &a, &b }) {
        EXPECT_EQ(textOf(*machine, QStringLiteral("n1")), QStringLiteral("synced by B"));
        EXPECT_EQ(textOf(*machine, QStringLiteral("n2")), QStringLiteral("edited by A after the reset"));
    }
    EXPECT_EQ(a.storeContents(), b.storeContents());
}

// After a reset the machines switch on one after the other; none of them finds the cloud reset
// once more and switches off, and they share one epoch.
TEST_P(RejoiningMachines, MachinesThatSwitchOnAfterAResetJoinOneCloudTogether)
{
    Machine a;
    a.addNote(QStringLiteral("n1"), { QStringLiteral("as made") });
    ASSERT_FALSE(a.switchSync(true));
    Machine b;
    ASSERT_FALSE(b.switchSync(true));
    Machine c;
    ASSERT_FALSE(c.switchSync(true));

    ASSERT_FALSE(resetCloud(a));
    {
        const testwarnings::ExpectedWarnings expected(QStringLiteral("forced to deleech|Error merging"));
        for (Machine *machine : { &b, &c })
            EXPECT_EQ(machine->sync().code(), QLNErrorCodeCloudDataReset);
    }
    for (Machine *machine : { &a, &b, &c })
        ASSERT_FALSE(switchOnAgain(*machine));
    c.addNote(QStringLiteral("n2"), { QStringLiteral("from C") });
    for (int round = 0; round < 2; ++round) {
        for (Machine *machine : { &a, &b, &c })
            EXPECT_FALSE(machine->sync());
    }
    for (Machine *machine : { &a, &b, &c }) {
        EXPECT_TRUE(machine->library->usingCloudStorage());
        EXPECT_EQ(machine->forced.forcedOff.size(), machine == &a ? 0 : 1);
        EXPECT_EQ(machine->notes(), QStringList({ QStringLiteral("n1: as made []"), QStringLiteral("n2: from C []") }));
    }
    EXPECT_EQ(cloudFilePaths().filter(QStringLiteral("/epochs/")).size(), 1)
        << cloudFilePaths().join(' ').toStdString();
    EXPECT_EQ(a.storeContents(), b.storeContents());
    EXPECT_EQ(a.storeContents(), c.storeContents());
}

INSTANTIATE_TEST_SUITE_P(
    Clouds, RejoiningMachines, ::testing::Values(CloudKind::CloudKitSqlite, CloudKind::CloudKitPostgres), cloudName);

} // namespace
