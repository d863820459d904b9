#include "store/RZLibrary.h"

#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "platform/cloud/CKTestSupport.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/sync/QLNErrors.h"
#include "store/QLNCloudKitFileSystemFields.h"
#include "store/RZSyncMachinesTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>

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

// Where a library's sync stops for the test: the first upload, download or new folder of the
// cloud that `holds` picks waits, not yet passed on, until the test lets it go.
struct Gate {
    std::mutex mutex;
    std::function<bool(const QString &operation, const QString &path)> holds;
    std::function<void()> held;

    bool reached()
    {
        const std::lock_guard lock(mutex);
        return bool(held);
    }
    void release()
    {
        std::function<void()> passed;
        {
            const std::lock_guard lock(mutex);
            passed = std::exchange(held, {});
        }
        passed();
    }
};

// The file system a library gets, passing everything on to the one it stands in front of, but
// for what its gate holds.
class GatedFileSystem final : public QLNCloudFileSystem
{
public:
    GatedFileSystem(std::shared_ptr<QLNCloudFileSystem> inner, std::shared_ptr<Gate> gate)
        : m_inner(std::move(inner))
        , m_gate(std::move(gate))
    {
    }

    void fetchUserIdentity(IdentityCompletion completion) override { m_inner->fetchUserIdentity(completion); }
    void connect(Completion completion) override { m_inner->connect(completion); }
    bool isConnected() const override { return m_inner->isConnected(); }
    void fileExistsAtPath(const QString &path, ExistenceCompletion completion) override
    {
        m_inner->fileExistsAtPath(path, completion);
    }
    void createDirectoryAtPath(const QString &path, Completion completion) override
    {
        pass(QStringLiteral("createDirectory"), path,
            [inner = m_inner, path, completion] { inner->createDirectoryAtPath(path, completion); });
    }
    void contentsOfDirectoryAtPath(const QString &path, ListingCompletion completion) override
    {
        m_inner->contentsOfDirectoryAtPath(path, completion);
    }
    void removeItemAtPath(const QString &path, Completion completion) override
    {
        m_inner->removeItemAtPath(path, completion);
    }
    void uploadLocalFile(const QString &localPath, const QString &path, Completion completion) override
    {
        pass(QStringLiteral("upload"), path,
            [inner = m_inner, localPath, path, completion] { inner->uploadLocalFile(localPath, path, completion); });
    }
    void downloadFromPath(const QString &path, const QString &localPath, Completion completion) override
    {
        pass(QStringLiteral("download"), path,
            [inner = m_inner, path, localPath, completion] { inner->downloadFromPath(path, localPath, completion); });
    }
    bool respondsTo(Optional operation) const override { return m_inner->respondsTo(operation); }
    void directoryExistsAtPath(const QString &path, DirectoryExistenceCompletion completion) override
    {
        m_inner->directoryExistsAtPath(path, completion);
    }
    void uploadLocalFiles(const QStringList &localPaths, const QStringList &paths, Completion completion) override
    {
        m_inner->uploadLocalFiles(localPaths, paths, completion);
    }
    void downloadFromPaths(const QStringList &paths, const QStringList &localPaths, Completion completion) override
    {
        m_inner->downloadFromPaths(paths, localPaths, completion);
    }
    void removeItemsAtPaths(const QStringList &paths, Completion completion) override
    {
        m_inner->removeItemsAtPaths(paths, completion);
    }
    void performInitialPreparation(Completion completion) override { m_inner->performInitialPreparation(completion); }
    void primeForActivity(Completion completion) override { m_inner->primeForActivity(completion); }
    void repairTollivaneDirectory(const QString &path, Completion completion) override
    {
        m_inner->repairTollivaneDirectory(path, completion);
    }
    void fetchCloudTime(TimeCompletion completion) override { m_inner->fetchCloudTime(completion); }
    quint64 fileUploadMaximumBatchSize() const override { return m_inner->fileUploadMaximumBatchSize(); }
    quint64 fileDownloadMaximumBatchSize() const override { return m_inner->fileDownloadMaximumBatchSize(); }

private:
    void pass(const QString &operation, const QString &path, std::function<void()> call)
    {
        {
            const std::lock_guard lock(m_gate->mutex);
            if (m_gate->holds && m_gate->holds(operation, path)) {
                m_gate->holds = nullptr;
                m_gate->held = std::move(call);
                return;
            }
        }
        call();
    }

    std::shared_ptr<QLNCloudFileSystem> m_inner;
    std::shared_ptr<Gate> m_gate;
};

// Machines over the record database, the second of which reaches it through a gate.
struct GatedMachines : TwoMachines {
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();

    // Libraries made from now on sync through a container none made before, the second of them
    // through the gate.
    void useFreshGatedContainer()
    {
        useFreshContainer();
        RZLibrary::setCloudFileSystemFactory(
            [this, made = std::make_shared<int>(0)]() -> std::shared_ptr<QLNCloudFileSystem> {
                const int number = ++*made;
                std::shared_ptr<QLNCloudKitFileSystem> fileSystem
                    = makeCloudKit(QStringLiteral("caches-%1").arg(number));
                if (number == 2)
                    return std::make_shared<GatedFileSystem>(std::move(fileSystem), gate);
                return fileSystem;
            });
    }
    void SetUp() override
    {
        TwoMachines::SetUp();
        if (!IsSkipped())
            useFreshGatedContainer();
    }

    // Starts a sync of the gated machine that stops at the first operation `holds` picks, runs
    // `meanwhile` there and lets the sync go on; the sync's error once it ended.
    ns::Error syncStoppedOnTheWay(Machine &machine,
        std::function<bool(const QString &operation, const QString &path)> holds,
        const std::function<void()> &meanwhile)
    {
        EXPECT_TRUE(ns::waitUntil([&machine] { return !machine.isSyncing(); }));
        {
            const std::lock_guard lock(gate->mutex);
            gate->holds = std::move(holds);
        }
        bool done = false;
        ns::Error result;
        machine.library->saveAndSyncWithCompletionBlock([&](const ns::Error &error) {
            result = error;
            done = true;
        });
        EXPECT_TRUE(ns::waitUntil([this, &done] { return gate->reached() || done; }));
        EXPECT_FALSE(done) << "the sync ended without meeting the gate";
        if (!done) {
            meanwhile();
            gate->release();
        }
        EXPECT_TRUE(ns::waitUntil([&done] { return done; }));
        return result;
    }

    // The change sets the cloud holds of every machine.
    qsizetype changeSetsInTheCloud() const { return cloudFilePaths().filter(QStringLiteral("/changes/")).size(); }
    // The paths of every record the cloud holds of the engine's files, read from the record
    // database itself: also those of files written into folders that were gone, which no
    // listing shows.
    QStringList recordPathsInTheCloud() const
    {
        const std::shared_ptr<ck::Container> container = ck::Container::make(cloudContainer, cloudConfiguration);
        const ck::RecordZoneID zone(QLNCloudKitFileSystem::kSchema2RecordZoneName);
        QStringList paths;
        ck::ServerChangeToken token;
        for (bool more = true; more;) {
            const cktest::ChangePage page = cktest::fetchChanges(*container->privateCloudDatabase(), zone, token);
            EXPECT_FALSE(page.error) << page.error.debugDescription().toStdString();
            for (const ck::Record &record : page.changed)
                paths.append(record.stringForKey(qlnck::kPathKey));
            token = page.token;
            more = page.moreComing && !page.error;
        }
        return paths.filter(QLatin1Char('/') + RZLibrary::kTollivaneIdentifier);
    }
};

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

// A reset that lands while another machine's sync is between its look at the cloud and its
// status leaves that status in the emptied cloud, where it names an epoch that went with the
// reset: once both machines are back on, it holds no change set back, and as many are pruned as
// when the reset met an idle machine.
TEST_P(GatedMachines, AStatusWrittenAsTheCloudWasResetHoldsNoChangeSetBackAfterBothSwitchOnAgain)
{
    // How many change sets are left after the same edits and syncs, for each moment of the reset.
    QList<qsizetype> left;
    for (const bool duringTheSync : { false, true }) {
        SCOPED_TRACE(duringTheSync ? "reset during B's sync" : "reset while B was idle");
        if (duringTheSync)
            useFreshGatedContainer();
        Machine a;
        a.addNote(QStringLiteral("n1"), { QStringLiteral("as made") });
        ASSERT_FALSE(a.switchSync(true));
        Machine b;
        ASSERT_FALSE(b.switchSync(true));
        b.note(QStringLiteral("n1"))->noteFacets().at(0)->setPlainString(QStringLiteral("edited by B"));
        b.library->saveAndWait();
        {
            const testwarnings::ExpectedWarnings expected(
                QStringLiteral("forced to deleech|Error merging"), testwarnings::ExpectedWarnings::Count::Any);
            if (duringTheSync) {
                syncStoppedOnTheWay(
                    b,
                    [](const QString &operation, const QString &path) {
                        return operation == QLatin1String("createDirectory")
                            && path.contains(QLatin1String("/status/"));
                    },
                    [&a] { ASSERT_FALSE(resetCloud(a)); });
                ASSERT_EQ(cloudFilePaths().filter(QStringLiteral("/status/")).size(), 1)
                    << "the status outlived the reset: " << cloudFilePaths().join(' ').toStdString();
            } else {
                ASSERT_FALSE(b.sync());
                ASSERT_FALSE(resetCloud(a));
            }
            EXPECT_EQ(b.sync().code(), QLNErrorCodeCloudDataReset);
        }
        for (Machine *machine : { &a, &b }) {
            ASSERT_FALSE(switchOnAgain(*machine));
            machine->library->tollivane()->setBaselineInterval(4);
        }
        for (int round = 0; round < 6; ++round) {
            a.addNote(QStringLiteral("r%1").arg(round), { QStringLiteral("round") });
            ASSERT_FALSE(a.sync());
            ASSERT_FALSE(b.sync());
        }
        ASSERT_FALSE(a.sync());
        EXPECT_EQ(a.storeContents(), b.storeContents());
        left.append(changeSetsInTheCloud());
    }
    EXPECT_EQ(left.at(1), left.at(0)) << "change sets left in the cloud";
    EXPECT_LT(left.at(0), 6) << "pruning went on";
}

// A reset that lands early in another machine's sync, while it fetches the change sets it listed
// before, makes that sync say that the cloud was reset, as the next one would, and not that
// changes have yet to arrive; and it writes nothing into the emptied cloud, neither its status
// nor what was saved on the machine meanwhile.
TEST_P(GatedMachines, AResetEarlyInASyncIsReportedByThatSyncWhichWritesNothingIntoTheEmptiedCloud)
{
    Machine a;
    a.addNote(QStringLiteral("n1"), { QStringLiteral("as made") });
    ASSERT_FALSE(a.switchSync(true));
    Machine b;
    ASSERT_FALSE(b.switchSync(true));
    // A sync that finds changes missing before any sync of the session succeeded is tried again
    // by itself; here one did.
    ASSERT_FALSE(b.sync());
    a.note(QStringLiteral("n1"))->noteFacets().at(0)->setPlainString(QStringLiteral("edited by A"));
    a.library->saveAndWait();
    ASSERT_FALSE(a.sync());

    const testwarnings::ExpectedWarnings expected(
        QStringLiteral("forced to deleech|Error merging"), testwarnings::ExpectedWarnings::Count::Any);
    const ns::Error error = syncStoppedOnTheWay(
        b,
        [](const QString &operation, const QString &path) {
            return operation == QLatin1String("download") && path.contains(QLatin1String("/changes/"));
        },
        [&a, &b] {
            ASSERT_FALSE(resetCloud(a));
            b.note(QStringLiteral("n1"))->noteFacets().at(0)->setPlainString(QStringLiteral("edited by B"));
            b.library->saveAndWait();
        });
    EXPECT_EQ(error.code(), QLNErrorCodeCloudDataReset) << error.debugDescription().toStdString();
    EXPECT_FALSE(b.library->usingCloudStorage());
    EXPECT_EQ(b.forced.forcedOff.size(), 1);
    EXPECT_EQ(recordPathsInTheCloud(), QStringList());
    EXPECT_EQ(b.note(QStringLiteral("n1"))->noteFacets().at(0)->plainString(), QStringLiteral("edited by B"));
}

INSTANTIATE_TEST_SUITE_P(
    Clouds, GatedMachines, ::testing::Values(CloudKind::CloudKitSqlite, CloudKind::CloudKitPostgres), cloudName);

INSTANTIATE_TEST_SUITE_P(
    Clouds, RejoiningMachines, ::testing::Values(CloudKind::CloudKitSqlite, CloudKind::CloudKitPostgres), cloudName);

} // namespace
