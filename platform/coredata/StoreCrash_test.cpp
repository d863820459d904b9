#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/TestModelSupport.h"
#include "platform/foundation/TestProcesses.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/sqlite/TestWriteKiller.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <sqlite3.h>
#include <unistd.h>

using namespace ns;

namespace
{

const char kStoreVariable[] = "TAVLORA_CRASH_TEST_STORE";
constexpr int kSavedNotes = 25;
constexpr int kNotesInTheKilledSave = 20000;

qint64 noteCount(ManagedObjectContext *context)
{
    return context->countForFetchRequest(FetchRequest("Note"), nullptr);
}

// A child announces a moment by a line of its own on standard output.
void announce(const char *line)
{
    std::cout << line << std::endl;
}

// Reads the child's output until it announces `line`; false when it ends (or takes far too
// long) first. Everything read is kept in `output` for the failure message.
bool waitForAnnouncement(QProcess &child, const QByteArray &line, QByteArray *output)
{
    for (;;) {
        while (child.canReadLine()) {
            const QByteArray read = child.readLine();
            output->append(read);
            if (read.trimmed() == line)
                return true;
        }
        if (!child.waitForReadyRead(testprocesses::kChildWaitMilliseconds))
            return false;
    }
}

} // namespace

// Runs only in the child process the test below starts: a large save that announces when
// it is half-way (inside its transaction) and then waits to be killed.
TEST(StoreCrash, ChildWriter)
{
    const QString path = qEnvironmentVariable(kStoreVariable);
    if (path.isEmpty())
        GTEST_SKIP() << "started by StoreCrash.KilledSaveLeavesThePreviousSave";
    TestStack stack = TestStack::open(path);
    ASSERT_TRUE(stack.store);
    stack.context->setUndoManager(nullptr);
    stack.store->setCommitHook([](const StoreTransactionChanges &, sql::Database &, Error *) -> bool {
        announce("writing");
        testprocesses::waitToBeKilled();
    });
    for (int i = 0; i < kNotesInTheKilledSave; ++i) {
        ManagedObject *note = stack.context->insertNewObjectForEntityForName("Note");
        note->setValue(QStringLiteral("doomed %1").arg(i), "uniqueId");
        ManagedObject *facet = stack.context->insertNewObjectForEntityForName("Facet");
        note->addObject(facet, "facets");
    }
    stack.context->save(nullptr);
}

TEST(StoreCrash, KilledSaveLeavesThePreviousSave)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("crash.sqlite");
    {
        TestStack stack = TestStack::open(path);
        for (int i = 0; i < kSavedNotes; ++i)
            stack.context->insertNewObjectForEntityForName("Note")->setValue(
                QStringLiteral("kept %1").arg(i), "uniqueId");
        ASSERT_TRUE(stack.context->save(nullptr));
    }

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kStoreVariable, path);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), { "--gtest_filter=StoreCrash.ChildWriter" });
    ASSERT_TRUE(child.waitForStarted());
    QByteArray output;
    const bool writing = waitForAnnouncement(child, "writing", &output);
    child.kill();
    child.waitForFinished();
    ASSERT_TRUE(writing) << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    Error error;
    TestStack reopened = TestStack::open(path, loadTestModel(), &error);
    ASSERT_TRUE(reopened.store) << error.debugDescription().toStdString();
    EXPECT_EQ(noteCount(reopened.context.get()), kSavedNotes);
    EXPECT_EQ(reopened.context->countForFetchRequest(FetchRequest("Facet"), nullptr), 0);
    ManagedObject *note = reopened.context->insertNewObjectForEntityForName("Note");
    note->setValue("after the crash", "uniqueId");
    ASSERT_TRUE(reopened.context->save(&error)) << error.debugDescription().toStdString();
    EXPECT_EQ(noteCount(reopened.context.get()), kSavedNotes + 1);
}

namespace
{

const char kPairVariable[] = "TAVLORA_CRASH_TEST_PAIR";
const char kKillVariable[] = "TAVLORA_CRASH_TEST_KILL";
constexpr int kNotesPerStoreAndSave = 40;
// Far more than a child gets through before it is killed.
constexpr int kMostSavesOfAChild = 5000;
// Writes (pages, log frames, syncs) of both stores over a few saves of a child.
constexpr int kWritesOfAFewSaves = 120;

// Where a child kills itself in the save it is told to: while the first store's statements
// run, between the two commits, or after both committed but before it says so. "parent"
// leaves the moment to the parent.
enum class KillPoint { AtAWrite, Statements, BetweenCommits, BeforeAcknowledging };

const char *const kKillPointNames[] = { "write", "statements", "between", "acknowledging" };

// Two stores, each saved into by every save: it adds notes with the save's number in
// `serial`, deletes the first note the save before added, and sets `count` of the store's
// marker note to the save's number.
struct StorePair {
    std::shared_ptr<PersistentStoreCoordinator> coordinator;
    PersistentStore *first = nullptr;
    PersistentStore *second = nullptr;
    std::unique_ptr<ManagedObjectContext> context;

    static StorePair open(const QString &folder, Error *error)
    {
        StorePair pair;
        pair.coordinator = std::make_shared<PersistentStoreCoordinator>(loadTestModel());
        pair.first = pair.coordinator->addPersistentStoreWithType(
            SQLiteStoreType, QUrl::fromLocalFile(folder + "/first.sqlite"), error);
        pair.second = pair.first ? pair.coordinator->addPersistentStoreWithType(
                          SQLiteStoreType, QUrl::fromLocalFile(folder + "/second.sqlite"), error)
                                 : nullptr;
        pair.context = std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::MainQueue);
        pair.context->setPersistentStoreCoordinator(pair.coordinator);
        pair.context->setUndoManager(nullptr);
        return pair;
    }

    bool isOpen() const { return first && second; }

    QList<PersistentStore *> stores() const { return { first, second }; }

    ManagedObject *note(const QString &uniqueId)
    {
        FetchRequest request("Note");
        request.setPredicate(Predicate::predicateWithFormat("uniqueId == %@", { uniqueId }));
        return context->executeFetchRequest(request, nullptr).value(0);
    }

    // Save number `save`, made in the context (not saved).
    void change(int save)
    {
        for (PersistentStore *store : stores()) {
            const QString prefix = store == first ? "a" : "b";
            ManagedObject *marker = note(prefix + "-marker");
            if (!marker) {
                marker = context->insertNewObjectForEntityForName("Note");
                marker->setValue(prefix + "-marker", "uniqueId");
                context->assignObject(marker, store);
            }
            marker->setValue(qint64(save), "count");
            if (ManagedObject *previous = note(QStringLiteral("%1-%2-0").arg(prefix).arg(save - 1)))
                context->deleteObject(previous);
            for (int i = 0; i < kNotesPerStoreAndSave; ++i) {
                ManagedObject *added = context->insertNewObjectForEntityForName("Note");
                added->setValue(QStringLiteral("%1-%2-%3").arg(prefix).arg(save).arg(i), "uniqueId");
                added->setValue(qint64(save), "serial");
                context->assignObject(added, store);
            }
        }
    }
};

qint64 singleValue(PersistentStore *store, const QString &sqlText)
{
    sql::Statement statement = store->database().prepare(sqlText, nullptr);
    return statement && statement.step(nullptr) == sql::StepResult::Row ? statement.columnInt64(0) : -1;
}

// The number of the last complete line, or `otherwise`.
int lastAcknowledged(const QString &path, int otherwise)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return otherwise;
    int last = otherwise;
    for (const QByteArray &line : file.readAll().split('\n')) {
        bool ok = false;
        const int save = line.toInt(&ok);
        if (ok)
            last = save;
    }
    return last;
}

struct KillFigures {
    int trials = 0;
    int corrupt = 0;
    int halfSaved = 0;
    int duplicated = 0;
    int lost = 0;
};

} // namespace

// Runs only in the child processes the test below starts: saves over both stores until it
// is killed, appending the number of each save that returned to the acknowledgement file.
TEST(StoreCrash, PairWriter)
{
    const QString folder = qEnvironmentVariable(kPairVariable);
    if (folder.isEmpty())
        GTEST_SKIP() << "started by StoreCrash.KilledSavesOverTwoStoresAreAllOrNothing";
    const QStringList kill = qEnvironmentVariable(kKillVariable).split(':');
    ASSERT_EQ(kill.size(), 2);
    const auto point = KillPoint(
        std::find(std::begin(kKillPointNames), std::end(kKillPointNames), kill[0]) - std::begin(kKillPointNames));
    const int killAt = kill[1].toInt();
    if (point == KillPoint::AtAWrite)
        testwritekiller::install();
    Error error;
    StorePair pair = StorePair::open(folder, &error);
    ASSERT_TRUE(pair.isOpen()) << error.debugDescription().toStdString();
    ManagedObject *marker = pair.note("a-marker");
    int save = marker ? int(marker->valueForKey("count").toLongLong()) : 0;
    const int firstSave = save + 1;
    auto killHere = [&](KillPoint here) {
        if (point == here && save == killAt)
            ::kill(::getpid(), SIGKILL);
    };
    pair.first->setCommitHook([&](const StoreTransactionChanges &, sql::Database &, Error *) {
        killHere(KillPoint::Statements);
        return true;
    });
    // The second store commits last, after the first one did.
    std::function<void()> betweenCommits = [&] { killHere(KillPoint::BetweenCommits); };
    sqlite3_commit_hook(
        pair.second->database().nativeHandle(),
        [](void *here) {
            (*static_cast<std::function<void()> *>(here))();
            return 0;
        },
        &betweenCommits);

    QFile acknowledgements(folder + "/acknowledged");
    ASSERT_TRUE(acknowledgements.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered));
    // At a write of the files, wherever it falls among the saves: inside a statement, a
    // commit, a checkpoint or a sync.
    if (point == KillPoint::AtAWrite)
        testwritekiller::killAtWrite(killAt);
    for (save = firstSave; save < firstSave + kMostSavesOfAChild; ++save) {
        pair.change(save);
        ASSERT_TRUE(pair.context->save(&error)) << error.debugDescription().toStdString();
        killHere(KillPoint::BeforeAcknowledging);
        acknowledgements.write(QByteArray::number(save) + '\n');
    }
}

TEST(StoreCrash, KilledSavesOverTwoStoresAreAllOrNothing)
{
    const testwarnings::ExpectedWarnings expected(
        QStringLiteral("ns::SaveJournal: a save over several stores did not finish"));
    QTemporaryDir dir;
    constexpr int kTrials = 40;
    QRandomGenerator random(11);
    KillFigures figures;
    int saved = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        const auto point = KillPoint(trial % 4);
        const QString acknowledgements = dir.filePath("acknowledged");
        QFile::remove(acknowledgements);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kPairVariable, dir.path());
        // A save, or for a kill at a write, one of the writes of the next few saves.
        const int killAt
            = point == KillPoint::AtAWrite ? 1 + random.bounded(kWritesOfAFewSaves) : saved + 1 + random.bounded(3);
        environment.insert(kKillVariable, QStringLiteral("%1:%2").arg(kKillPointNames[int(point)]).arg(killAt));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), { "--gtest_filter=StoreCrash.PairWriter" });
        ASSERT_TRUE(child.waitForStarted());
        ASSERT_TRUE(child.waitForFinished(testprocesses::kChildWaitMilliseconds));
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << kKillPointNames[int(point)] << "\n"
                                                           << child.readAllStandardOutput().toStdString();
        const int acknowledged = lastAcknowledged(acknowledgements, saved);
        ++figures.trials;

        Error error;
        StorePair pair = StorePair::open(dir.path(), &error);
        if (!pair.isOpen()) {
            ADD_FAILURE() << "trial " << trial << ": " << error.debugDescription().toStdString();
            ++figures.corrupt;
            continue;
        }
        bool intact = true;
        QList<qint64> markers;
        for (PersistentStore *store : pair.stores()) {
            sql::Statement check = store->database().prepare("PRAGMA integrity_check", nullptr);
            intact = intact && check.step(nullptr) == sql::StepResult::Row && check.columnText(0) == "ok";
            markers.append(
                singleValue(store, "SELECT coalesce(max(c_count), 0) FROM t_Note WHERE c_uniqueId LIKE '%-marker'"));
        }
        if (!intact)
            ++figures.corrupt;
        if (markers[0] != markers[1]) {
            ++figures.halfSaved;
            ADD_FAILURE() << "trial " << trial << " (" << kKillPointNames[int(point)] << "): saves " << markers[0]
                          << " and " << markers[1];
        }
        saved = int(markers[0]);
        if (saved != acknowledged && saved != acknowledged + 1) {
            ++figures.lost;
            ADD_FAILURE() << "trial " << trial << ": save " << saved << " after save " << acknowledged
                          << " was acknowledged";
        }
        // Every save keeps its notes but the one the next save deleted, once.
        bool duplicated = false;
        for (PersistentStore *store : pair.stores()) {
            sql::Statement notes = store->database().prepare(
                "SELECT c_serial, count(*) FROM t_Note WHERE c_serial IS NOT NULL GROUP BY c_serial", nullptr);
            int serials = 0;
            while (notes.step(nullptr) == sql::StepResult::Row) {
                ++serials;
                const qint64 expected = kNotesPerStoreAndSave - (notes.columnInt64(0) < saved ? 1 : 0);
                duplicated = duplicated || notes.columnInt64(1) > expected;
                EXPECT_EQ(notes.columnInt64(1), expected) << "save " << notes.columnInt64(0);
            }
            EXPECT_EQ(serials, saved);
        }
        if (duplicated)
            ++figures.duplicated;
    }
    std::cout << "Killed during saves over two stores: " << figures.trials << " trials, " << figures.corrupt
              << " corrupt, " << figures.halfSaved << " half-saved, " << figures.duplicated << " duplicated, "
              << figures.lost << " lost, " << saved << " saves in the end\n";
    EXPECT_EQ(figures.corrupt + figures.halfSaved + figures.duplicated + figures.lost, 0);
}
