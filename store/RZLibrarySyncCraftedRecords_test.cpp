#include "store/RZLibrary.h"

#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "platform/cloud/CKTestSupport.h"
#include "platform/foundation/TimerSource.h"
#include "platform/sqlite/Database.h"
#include "platform/sync/QLNChangeSet.h"
#include "store/QLNZipCloudFileSystem.h"
#include "store/RZSyncLog.h"
#include "store/RZSyncMachinesTestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <limits>

// Records in the cloud that no honest machine wrote, as a damaged disk, a faulty program or a
// user with the account's password can leave them: each is set aside, and the honest machines
// go on merging and converge, a new one among them.

namespace
{

// The syncs the libraries schedule for themselves (the one that follows switching on) wait for
// timers the test never steps: on a slow machine one would otherwise run while the crafter
// writes, or beside another machine's sync, and fail where the test's own syncs pass.
struct CraftedRecords : TwoMachines {
    ns::SteppedTimerSource timers;
    const ns::CurrentTimerSource currentTimers { timers };
};

// Writes files and records into the cloud behind the machines' backs, through a CloudKit file
// system of its own: zipped as the machines' files are, or raw.
class Crafter
{
public:
    explicit Crafter(std::shared_ptr<QLNCloudKitFileSystem> cloudKit)
        : m_cloudKit(std::move(cloudKit))
        , m_zip(std::make_shared<QLNZipCloudFileSystem>(m_cloudKit))
    {
    }

    void makeFolder(const QString &path)
    {
        // A folder that is there already fails to be made again; either way it is there.
        await([&](auto done) { m_cloudKit->createDirectoryAtPath(path, done); });
    }
    // `path` and its folder, as a machine's file, zipped.
    void put(const QString &path, const QByteArray &bytes) { EXPECT_FALSE(upload(*m_zip, path, bytes)); }
    // As it is, not zipped, under the name a zipped file has.
    void putRaw(const QString &path, const QByteArray &bytes)
    {
        EXPECT_FALSE(upload(*m_cloudKit, QLNZipCloudFileSystem::zippedPath(path), bytes));
    }
    // A file whose record then loses its data, or has its fields of the wrong types.
    void putDamaged(const QString &path, bool wrongTypes)
    {
        put(path, QLNChangeSet { QStringLiteral("nobody"), 1, 1, {} }.encoded());
        const ck::RecordID recordID = m_cloudKit->recordIDForPath(QLNZipCloudFileSystem::zippedPath(path));
        const cktest::Fetched fetched = cktest::fetch(*m_cloudKit->database(), { recordID });
        ASSERT_TRUE(fetched.records.contains(recordID)) << fetched.error.debugDescription().toStdString();
        ck::Record record = fetched.records.value(recordID);
        record.removeObjectForKey(QStringLiteral("data"));
        if (wrongTypes) {
            record.setString(QStringLiteral("data"), QStringLiteral("not an asset"));
            record.setString(QStringLiteral("fileSize"), QStringLiteral("large"));
            record.setDouble(QStringLiteral("isDirectory"), 0.5);
        }
        const cktest::Modified saved
            = cktest::modify(*m_cloudKit->database(), { record }, {}, ck::RecordSavePolicy::AllKeys);
        EXPECT_FALSE(saved.error) << saved.error.debugDescription().toStdString();
    }

private:
    ns::Error await(const std::function<void(QLNCloudFileSystem::Completion)> &operation)
    {
        std::optional<ns::Error> result;
        operation([&result](const ns::Error &error) { result = error; });
        EXPECT_TRUE(ns::waitUntil([&result] { return result.has_value(); }));
        return result.value_or(ns::Error());
    }
    ns::Error upload(QLNCloudFileSystem &fileSystem, const QString &path, const QByteArray &bytes)
    {
        const QString local = m_folder.filePath(QStringLiteral("upload-%1").arg(++m_uploads));
        writeFile(local, bytes);
        return await([&](auto done) { fileSystem.uploadLocalFile(local, path, done); });
    }

    std::shared_ptr<QLNCloudKitFileSystem> m_cloudKit;
    std::shared_ptr<QLNZipCloudFileSystem> m_zip;
    QTemporaryDir m_folder;
    int m_uploads = 0;
};

// The machine name and the number of the last change set the library's store records.
std::pair<QString, qint64> engineState(Machine &machine)
{
    sql::Database database;
    EXPECT_TRUE(database.open(machine.library->syncedDataFile(), sql::OpenMode::ReadOnly, nullptr));
    auto state = [&database](const char *key) {
        sql::Statement statement
            = database.prepare(QStringLiteral("SELECT value FROM qln_state WHERE key = '%1'").arg(key), nullptr);
        return statement.step(nullptr) == sql::StepResult::Row ? statement.columnText(0) : QString();
    };
    return { state("machine"), state("sequence").toLongLong() };
}

QByteArray changeSetOf(const QString &machine, qint64 sequence, qint64 time, const QList<QLNObjectChange> &changes)
{
    return QLNChangeSet { machine, sequence, time, changes }.encoded();
}

// The sync log on while it lives, and off again (which deletes it) after.
struct SyncLogging {
    SyncLogging()
    {
        RZInstallSyncLog();
        RZSetSyncLogging(true);
    }
    ~SyncLogging() { RZSetSyncLogging(false); }
    SyncLogging(const SyncLogging &) = delete;
    SyncLogging &operator=(const SyncLogging &) = delete;

    static QString text()
    {
        QFile log(RZSyncLogFilePath());
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }
};

TEST_P(CraftedRecords, EveryKindOfBadRecordIsSetAsideAndTheHonestMachinesConverge)
{
    Machine a;
    Machine b;
    Machine c;
    // After the machines, which each set the defaults up anew.
    const SyncLogging logging;
    a.addNote(QStringLiteral("n1"), { QStringLiteral("from A") });
    ASSERT_FALSE(a.switchSync(true));
    b.addNote(QStringLiteral("n2"), { QStringLiteral("from B") });
    ASSERT_FALSE(b.switchSync(true));
    ASSERT_FALSE(a.sync());

    Crafter crafter(makeCloudKit(QStringLiteral("caches-crafter")));
    const QString changes = QStringLiteral("/MainStore/changes/");
    auto folder = [&](const QString &machine) {
        crafter.makeFolder(changes + machine);
        return changes + machine + QStringLiteral("/000000000001");
    };
    const QLNObjectChange flagging { QLNObjectChange::Kind::Update, QStringLiteral("n1"), QStringLiteral("RZNote"),
        { { QStringLiteral("isFlagged"), true } } };
    // Bytes that are no change set; a change set whose count of changes is larger than it.
    crafter.put(folder(QStringLiteral("unreadable")), QByteArray("not a change set at all"));
    QByteArray overcounted = changeSetOf(QStringLiteral("overcounted"), 1, 1, {});
    overcounted.replace(overcounted.size() - 4, 4, QByteArray("\x7f\xff\xff\xff", 4));
    crafter.put(folder(QStringLiteral("overcounted")), overcounted);
    // An archive that cannot be unpacked.
    crafter.putRaw(
        folder(QStringLiteral("damaged")), QByteArray("PK\x03\x04") + QByteArray(" and then nothing of a zip"));
    // A change set filed under another machine than its own.
    crafter.put(folder(QStringLiteral("filed")), changeSetOf(QStringLiteral("someone-else"), 1, 2, { flagging }));
    // Records without data, and with fields of the wrong types.
    crafter.putDamaged(folder(QStringLiteral("empty")), false);
    crafter.putDamaged(folder(QStringLiteral("mistyped")), true);
    // A stamp at the end of the clock, which would have every later stamp overflow.
    crafter.put(folder(QStringLiteral("late")),
        changeSetOf(QStringLiteral("late"), 1, std::numeric_limits<qint64>::max(), { flagging }));
    // A media file that cannot be unpacked.
    crafter.makeFolder(QStringLiteral("/MainStore/MediaFiles"));
    crafter.putRaw(QStringLiteral("/MainStore/MediaFiles/picture.png"), QByteArray("not an archive"));
    // A baseline that cannot be read.
    crafter.makeFolder(QStringLiteral("/MainStore/baselines"));
    crafter.put(QStringLiteral("/MainStore/baselines/000000000009-forged"), QByteArray("no baseline"));
    // A file where A's next change set goes, before A sends it.
    const auto [machineOfA, sequenceOfA] = engineState(a);
    ASSERT_FALSE(machineOfA.isEmpty());
    const QString taken
        = changes + machineOfA + QLatin1Char('/') + QStringLiteral("%1").arg(sequenceOfA + 1, 12, 10, QLatin1Char('0'));
    crafter.put(taken, QByteArray("taken first"));

    a.note(QStringLiteral("n1"))->noteFacets().at(0)->setPlainString(QStringLiteral("edited by A"));
    a.library->saveAndWait();
    b.note(QStringLiteral("n2"))->noteFacets().at(0)->setPlainString(QStringLiteral("edited by B"));
    b.library->saveAndWait();
    for (int round = 0; round < 2; ++round) {
        for (Machine *machine : { &a, &b }) {
            const ns::Error error = machine->sync();
            EXPECT_FALSE(error) << error.debugDescription().toStdString();
        }
    }
    const ns::Error joined = c.switchSync(true);
    EXPECT_FALSE(joined) << joined.debugDescription().toStdString();
    for (Machine *machine : { &a, &b, &c }) {
        const ns::Error error = machine->sync();
        EXPECT_FALSE(error) << error.debugDescription().toStdString();
    }

    const QStringList expected { QStringLiteral("n1: edited by A []"), QStringLiteral("n2: edited by B []") };
    for (Machine *machine : { &a, &b, &c }) {
        EXPECT_FALSE(QDir(machine->library->mediaDataDirectoryPath()).exists(QStringLiteral("picture.png")));
        EXPECT_EQ(machine->notes(), expected);
        const RZNote *note = machine->note(QStringLiteral("n1"));
        EXPECT_TRUE(note && !note->isFlagged()) << "the flag of the stamp at the end of the clock is set aside";
        EXPECT_TRUE(machine->forced.forcedOff.isEmpty());
    }
    EXPECT_EQ(a.storeContents(), b.storeContents());
    EXPECT_EQ(a.storeContents(), c.storeContents());

    // Each is in the sync log, set aside once by each machine that met it, not tried again
    // at every merge.
    const QString log = SyncLogging::text();
    for (const char *machine : { "unreadable", "overcounted", "damaged", "filed", "empty", "mistyped", "late" }) {
        const qsizetype times = log.count(QStringLiteral("Set aside %1").arg(changes + machine));
        EXPECT_TRUE(times >= 1 && times <= 3) << machine << " " << times;
    }
    for (const QString &path : { taken, QStringLiteral("/MainStore/baselines/000000000009-forged"),
             QStringLiteral("/MainStore/MediaFiles/picture.png") }) {
        const qsizetype times = log.count(QStringLiteral("Set aside %1").arg(path));
        EXPECT_TRUE(times >= 1 && times <= 3) << path.toStdString() << " " << times;
    }
}

// Inserts of notes that no honest machine wrote: one without the dates every note has, one
// under another identifier with the unique id of a note there is, one under that note's own.
// Each machine merges them at another time of day; all end alike, with one note of that id.
TEST_P(CraftedRecords, InsertedNotesEndAlikeEverywhereAndNeverASecondOfANote)
{
    Machine a;
    Machine b;
    Machine c;
    const SyncLogging logging;
    a.addNote(QStringLiteral("n1"), { QStringLiteral("from A") });
    for (Machine *machine : { &a, &b, &c })
        ASSERT_FALSE(machine->switchSync(true));

    Crafter crafter(makeCloudKit(QStringLiteral("caches-crafter")));
    crafter.makeFolder(QStringLiteral("/MainStore/changes/crafted"));
    using Kind = QLNObjectChange::Kind;
    const QString note = QStringLiteral("RZNote");
    crafter.put(QStringLiteral("/MainStore/changes/crafted/000000000001"),
        changeSetOf(QStringLiteral("crafted"), 1, 1,
            { { Kind::Insert, QStringLiteral("undated"), note, { { QStringLiteral("uniqueId"), "undated" } } },
                { Kind::Insert, QStringLiteral("second-n1"), note,
                    { { QStringLiteral("isFlagged"), true }, { QStringLiteral("uniqueId"), "n1" } } },
                { Kind::Insert, QStringLiteral("n1"), note,
                    { { QStringLiteral("uniqueId"), "n1" }, { QStringLiteral("wasInLastImport"), true } } } }));
    for (int round = 0; round < 2; ++round) {
        for (Machine *machine : { &a, &b, &c }) {
            a.clock.advance(3600);
            const ns::Error error = machine->sync();
            EXPECT_FALSE(error) << error.debugDescription().toStdString();
        }
    }

    const QString contents = a.storeContents();
    for (Machine *machine : { &b, &c })
        EXPECT_EQ(machine->storeContents().toStdString(), contents.toStdString());
    for (Machine *machine : { &a, &b, &c }) {
        EXPECT_EQ(machine->openContents().toStdString(), machine->storeContents().toStdString());
        EXPECT_EQ(machine->count(QStringLiteral("RZNote")), 2);
        const RZNote *undated = machine->note(QStringLiteral("undated"));
        ASSERT_TRUE(undated);
        EXPECT_FALSE(undated->creationDate().isValid());
        const RZNote *n1 = machine->note(QStringLiteral("n1"));
        ASSERT_TRUE(n1);
        EXPECT_FALSE(n1->isFlagged());
    }
    EXPECT_TRUE(SyncLogging::text().contains(QLatin1String("Set aside RZNote second-n1")));
}

INSTANTIATE_TEST_SUITE_P(
    Clouds, CraftedRecords, ::testing::Values(CloudKind::CloudKitSqlite, CloudKind::CloudKitPostgres), cloudName);

} // namespace
