#include "platform/foundation/TestProcesses.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/sqlite/TestWriteKiller.h"
#include "store/RZLibrary.h"
#include "store/RZLibraryTestSupport.h"

#include <QDateTime>
#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

// A restore killed at any moment leaves a package that the next launch opens as one whole
// library: the one before the restore, or the restored one once every file of it was in place.

namespace
{

const char kRestoreDocumentsVariable[] = "TAVLORA_RESTORE_CRASH_DOCUMENTS";
const char kPauseVariable[] = "TAVLORA_RESTORE_CRASH_PAUSE_AT";
const char kKillAtWriteVariable[] = "TAVLORA_RESTORE_CRASH_KILL_AT_WRITE";
const QString kRestoredPackageName = QStringLiteral("Library.tavloralib");
// Written by the child: when it reached its pause, and when it ended the restore (with the
// number of writes the restore made).
const QString kPausedMarker = QStringLiteral("paused");
const QString kRestoredMarker = QStringLiteral("restored");
// Written by the child when every file of the restore is in place and the library begins to
// open them.
const QString kReloadingMarker = QStringLiteral("reloading");
constexpr int kKillsAtWrites = 20;

struct Labels {
    QStringList synced;
    QStringList local;
    bool operator==(const Labels &other) const = default;
};

const Labels kBeforeRestore { { QStringLiteral("before, synced") }, { QStringLiteral("before, local") } };
const Labels kBackedUp { { QStringLiteral("backed up, synced") }, { QStringLiteral("backed up, local") } };

void touch(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
}

// Counts the steps of a restore in the child and stops it at the one asked for.
class Steps
{
public:
    Steps(QString documents, int pauseAt)
        : m_documents(std::move(documents))
        , m_pauseAt(pauseAt)
    {
    }

    void reach()
    {
        if (++m_step != m_pauseAt)
            return;
        touch(QDir(m_documents).filePath(kPausedMarker));
        testprocesses::waitToBeKilled();
    }

private:
    QString m_documents;
    int m_pauseAt;
    int m_step = 0;
};

// Each rename of the restore is a step.
class SteppingBackupManager : public RZBackupManager
{
public:
    SteppingBackupManager(const QString &directory, Steps &steps)
        : RZBackupManager(directory)
        , m_steps(steps)
    {
    }

protected:
    bool moveItem(const QString &sourcePath, const QString &destinationPath, ns::Error *error) override
    {
        m_steps.reach();
        return RZBackupManager::moveItem(sourcePath, destinationPath, error);
    }

private:
    Steps &m_steps;
};

// The library, with a step before and after it loads the restored files.
class SteppingLibrary : public RZBackupManagerLibrary
{
public:
    SteppingLibrary(RZLibrary &library, Steps &steps, QString documents)
        : m_library(library)
        , m_steps(steps)
        , m_documents(std::move(documents))
    {
    }

    QString rootPath() const override { return m_library.rootPath(); }
    const std::shared_ptr<ns::PersistentStoreCoordinator> &persistentStoreCoordinator() const override
    {
        return m_library.persistentStoreCoordinator();
    }
    bool canOpenStoresInDirectory(const QString &directory, ns::Error *error) override
    {
        return m_library.canOpenStoresInDirectory(directory, error);
    }
    bool closeForRestore(ns::Error *error) override { return m_library.closeForRestore(error); }
    bool reloadAfterRestore(ns::Error *error) override
    {
        touch(QDir(m_documents).filePath(kReloadingMarker));
        m_steps.reach();
        const bool reloaded = m_library.reloadAfterRestore(error);
        m_steps.reach();
        return reloaded;
    }

private:
    RZLibrary &m_library;
    Steps &m_steps;
    QString m_documents;
};

void copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(entry.filePath()));
        if (entry.isDir())
            ASSERT_TRUE(QDir().mkpath(target));
        else
            ASSERT_TRUE(QDir().mkpath(QFileInfo(target).path()) && QFile::copy(entry.filePath(), target));
    }
}

QStringList labelsIn(RZLibrary &library, ns::PersistentStore *store)
{
    QStringList labels;
    for (ns::ManagedObject *tag :
        rz::fetchObjectsForEntityWithName(*library.managedObjectContext(), QStringLiteral("RZTag"), store))
        labels.append(tag->valueForKey(QStringLiteral("label")).toString());
    labels.sort();
    return labels;
}

// Opens the library of `documents` as a launch does; none when it cannot be made or loaded.
std::optional<Labels> openLibrary(const QString &documents)
{
    RZBackupManager backups(QDir(documents).filePath(RZBackupManager::kBackupDirectoryName));
    RecordingLibraryDelegate delegate;
    ns::Error error;
    std::unique_ptr<RZLibrary> library
        = RZLibrary::create(QDir(documents).filePath(kRestoredPackageName), RZLibrary::kCloudServiceCloudKit, &error);
    if (!library) {
        std::cout << "not made: " << error.debugDescription().toStdString() << std::endl;
        return std::nullopt;
    }
    library->setBackupManager(&backups);
    library->setDelegate(&delegate);
    bool loaded = false;
    library->loadWithCompletion([&] { loaded = true; });
    ns::waitUntil([&] { return loaded || !delegate.criticalErrors.isEmpty(); });
    if (!loaded) {
        std::cout << "not loaded" << std::endl;
        return std::nullopt;
    }
    return Labels { labelsIn(*library, library->syncedStore()), labelsIn(*library, library->localStore()) };
}

void insertTags(RZLibrary &library, const Labels &labels)
{
    RZManagedObjectContext *context = library.managedObjectContext();
    for (const auto &[store, names] :
        { std::pair { library.syncedStore(), labels.synced }, std::pair { library.localStore(), labels.local } }) {
        for (const QString &name : names) {
            ns::ManagedObject *tag = context->insertNewObjectForEntityForName(QStringLiteral("RZTag"));
            context->assignObject(tag, store);
            tag->setValue(name, QStringLiteral("label"));
            tag->setValue(name, QStringLiteral("uniqueId"));
        }
    }
    library.saveAndWait();
}

// A library holding kBeforeRestore and one backup of it holding kBackedUp.
void makeTemplate(const QString &documents)
{
    ns::UserDefaults::setStandardFileLocation(QDir(documents).filePath(QStringLiteral("defaults.ini")));
    RZBackupManager backups(QDir(documents).filePath(RZBackupManager::kBackupDirectoryName));
    std::unique_ptr<RZLibrary> library = RZLibrary::create(QDir(documents).filePath(kRestoredPackageName), 0);
    ASSERT_TRUE(library);
    library->setBackupManager(&backups);
    bool loaded = false;
    library->loadWithCompletion([&] { loaded = true; });
    ASSERT_TRUE(ns::waitUntil([&] { return loaded; }));

    insertTags(*library, kBackedUp);
    bool backedUp = false;
    backups.makeLibraryBackupIfNeeded(library.get(), true, [&] { backedUp = true; });
    ASSERT_TRUE(ns::waitUntil([&] { return backedUp; }));
    ASSERT_EQ(backups.sortedBackups().size(), 1);

    for (ns::ManagedObject *tag :
        rz::fetchObjectsForEntityWithName(*library->managedObjectContext(), QStringLiteral("RZTag")))
        library->managedObjectContext()->deleteObject(tag);
    insertTags(*library, kBeforeRestore);
    ASSERT_EQ(labelsIn(*library, library->syncedStore()), kBeforeRestore.synced);
    ASSERT_EQ(labelsIn(*library, library->localStore()), kBeforeRestore.local);
}

// False when the child ends first, or takes far too long.
bool waitForFile(const QString &path, QProcess &child)
{
    QDeadlineTimer deadline(testprocesses::kChildWaitMilliseconds);
    while (!QFileInfo::exists(path) && !deadline.hasExpired()) {
        // Waiting for the child to finish is what brings its state up to date.
        if (child.state() == QProcess::NotRunning || child.waitForFinished(2))
            break;
    }
    return QFileInfo::exists(path);
}

struct RestoreFigures {
    int trials = 0;
    int before = 0;
    int restored = 0;
    // Of the trials that ended once the library began to open the restored files.
    int whileReloading = 0;
    int empty = 0;
    int mixed = 0;
    int failedToOpen = 0;
};

} // namespace

// Runs only in the child processes the test below starts: loads the library of the given
// documents folder and restores its backup, stopping at the given step to be killed, or
// killing itself at the given write of the restore.
TEST(RZRestoreCrash, ChildRestorer)
{
    const QString documents = qEnvironmentVariable(kRestoreDocumentsVariable);
    if (documents.isEmpty())
        GTEST_SKIP() << "started by RZRestoreCrash.KilledRestoreLeavesOneWholeLibrary";
    ns::UserDefaults::setStandardFileLocation(QDir(documents).filePath(QStringLiteral("defaults.ini")));
    testwritekiller::install();
    Steps steps(documents, qEnvironmentVariableIntValue(kPauseVariable));
    SteppingBackupManager backups(QDir(documents).filePath(RZBackupManager::kBackupDirectoryName), steps);
    std::unique_ptr<RZLibrary> library = RZLibrary::create(QDir(documents).filePath(kRestoredPackageName), 0);
    ASSERT_TRUE(library);
    library->setBackupManager(&backups);
    bool loaded = false;
    library->loadWithCompletion([&] { loaded = true; });
    ASSERT_TRUE(ns::waitUntil([&] { return loaded; }));
    ASSERT_EQ(backups.sortedBackups().size(), 1);

    SteppingLibrary stepping(*library, steps, documents);
    const qint64 writesBefore = testwritekiller::writes();
    testwritekiller::killAtWrite(qEnvironmentVariableIntValue(kKillAtWriteVariable));
    ns::Error restoreError { QStringLiteral("not called"), 1 };
    backups.restoreBackup(
        backups.sortedBackups().first(), &stepping, [&](const ns::Error &error) { restoreError = error; });
    ASSERT_FALSE(restoreError) << restoreError.debugDescription().toStdString();
    steps.reach();
    QFile restored(QDir(documents).filePath(kRestoredMarker));
    ASSERT_TRUE(restored.open(QIODevice::WriteOnly));
    restored.write(QByteArray::number(testwritekiller::writes() - writesBefore));
}

TEST(RZRestoreCrash, KilledRestoreLeavesOneWholeLibrary)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("A restore of .* was interrupted"));
    QTemporaryDir folder;
    const QString templateDocuments = folder.filePath(QStringLiteral("template"));
    makeTemplate(templateDocuments);
    if (HasFatalFailure())
        return;

    RestoreFigures figures;
    // Stops the child at step `pauseAt` of its restore, or, with none, has it kill itself at
    // write `killAtWrite` of the restore; answers whether the child got to its end first.
    auto trial = [&](int pauseAt, qint64 killAtWrite, qint64 *restoreWrites) {
        const QString documents = folder.filePath(QStringLiteral("trial %1").arg(figures.trials + 1));
        copyTree(templateDocuments, documents);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kRestoreDocumentsVariable), documents);
        environment.insert(QString::fromLatin1(kPauseVariable), QString::number(pauseAt));
        environment.insert(QString::fromLatin1(kKillAtWriteVariable), QString::number(killAtWrite));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(
            QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=RZRestoreCrash.ChildRestorer") });
        EXPECT_TRUE(child.waitForStarted());

        bool finished = false;
        if (pauseAt > 0) {
            finished = !waitForFile(QDir(documents).filePath(kPausedMarker), child);
        } else {
            // Inside a step, which the pauses between steps above cannot reach.
            EXPECT_TRUE(child.waitForFinished(testprocesses::kChildWaitMilliseconds));
            EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAll().toStdString();
        }
        if (finished) {
            EXPECT_TRUE(
                child.state() == QProcess::NotRunning || child.waitForFinished(testprocesses::kChildWaitMilliseconds));
            EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
            QFile restored(QDir(documents).filePath(kRestoredMarker));
            EXPECT_TRUE(restored.open(QIODevice::ReadOnly));
            *restoreWrites = restored.readAll().toLongLong();
        } else if (pauseAt > 0) {
            child.kill();
            child.waitForFinished();
        }

        ++figures.trials;
        const bool reloading = QFileInfo::exists(QDir(documents).filePath(kReloadingMarker));
        figures.whileReloading += reloading ? 1 : 0;
        const std::optional<Labels> opened = openLibrary(documents);
        // Every file was in place: the user's choice holds.
        if (reloading)
            EXPECT_TRUE(opened && *opened == kBackedUp) << "trial " << figures.trials;
        if (!opened)
            ++figures.failedToOpen;
        else if (*opened == kBeforeRestore)
            ++figures.before;
        else if (*opened == kBackedUp)
            ++figures.restored;
        else if (opened->synced.isEmpty() && opened->local.isEmpty())
            ++figures.empty;
        else
            ++figures.mixed;
        QDir(documents).removeRecursively();
        return finished;
    };

    // Every step of the restore in turn, until a child gets past the last one; the writes of
    // its restore are the range of the kills at random writes, one in each of as many equal
    // parts of it, so that every run reaches the whole restore.
    qint64 restoreWrites = 0;
    for (int pauseAt = 1; !trial(pauseAt, 0, &restoreWrites) && !HasFailure(); ++pauseAt) { }
    EXPECT_GT(restoreWrites, 0);
    for (int kill = 0; kill < kKillsAtWrites && restoreWrites > 0 && !HasFailure(); ++kill) {
        const qint64 first = restoreWrites * kill / kKillsAtWrites;
        const qint64 end = std::max(first + 1, restoreWrites * (kill + 1) / kKillsAtWrites);
        trial(0, 1 + first + QRandomGenerator::global()->bounded(end - first), nullptr);
    }

    std::cout << "Killed restores: " << figures.trials << " trials, " << figures.before << " opened as before, "
              << figures.restored << " opened restored, " << figures.empty << " empty, " << figures.mixed << " mixed, "
              << figures.failedToOpen << " failed to open; " << figures.whileReloading
              << " ended as the library opened the restored files (the restore made " << restoreWrites << " writes)"
              << std::endl;
    EXPECT_EQ(figures.empty, 0);
    EXPECT_EQ(figures.mixed, 0);
    EXPECT_EQ(figures.failedToOpen, 0);
    EXPECT_GT(figures.before, 0);
    EXPECT_GT(figures.restored, 0);
    EXPECT_GT(figures.whileReloading, 0);
}
