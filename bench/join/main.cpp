// A library of many notes (3 facets each) switches sync on through the whole chain (engine, zip
// file system, CloudKit file system), as a user does: the backup made before joining, the join
// that sends the library as a baseline, and the first merge. Once over the embedded SQLite
// container, once over a PostgreSQL server when one is given. Beside each figure, a floor
// measured in the same run. Prints, for the container (and with "postgres-" before each name,
// for the server):
//
//   join: N ms (processor N ms)   switching sync on, from the call to its completion
//   store-write: N ms             the floor: raw SQLite writing every row of the library's
//                                 store, in its schema with its indexes, into a fresh file in one
//                                 transaction
//   join-seconds-over-store-write: R   join / store-write (aim: at most 3)
//   join-peak: N MB               the process's resident memory at its highest during the join,
//                                 above what it held when the join began
//   store-size: N MB              the library's synced store on disk before the join
//   join-peak-over-store-size: R  join-peak / store-size (aim: at most 3)
//
//   bench_join [number of notes] [--postgres URL]   (else TAVLORA_TEST_POSTGRES_URL)

#include "bench/Arguments.h"
#include "bench/BenchLibrary.h"
#include "bench/ProcessFigures.h"
#include "bench/StoredRows.h"
#include "bench/SyncNotes.h"

#include "platform/cloud/CKConfiguration.h"
#include "platform/foundation/UserDefaults.h"
#include "store/QLNCloudKitFileSystem.h"
#include "store/RZBackupManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>
#include <malloc.h>
#include <memory>
#include <vector>

namespace
{

constexpr int kDefaultNotes = 20000;

bool fail(const char *what, const ns::Error &error = {})
{
    return bench::syncFailed(what, error);
}

// The bytes of a SQLite file with its log beside it.
qint64 storeBytes(const QString &path)
{
    return QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size();
}

// Seconds raw SQLite takes to write every row of the library's own tables (not the sync
// engine's) into a fresh file of the same schema; -1 when the store cannot be read.
double storeWriteSeconds(const QString &storePath, const QString &floorPath)
{
    std::optional<bench::StoredRowMarks> marks = bench::storedRowMarks(storePath, "qln\\_%");
    if (!marks)
        return -1;
    for (qint64 &mark : *marks)
        mark = 0;
    QMap<QByteArray, qint64> rows;
    return bench::storedRowsInsertSeconds(storePath, *marks, floorPath, &rows);
}

// Makes a library of `noteCount` notes in `folder`, switches sync on over `configuration` and
// prints the figures, each name after `prefix`.
bool run(const char *prefix, const ck::Configuration &configuration, const QString &folderPath, int noteCount)
{
    const QDir folder(folderPath);
    const QString caches = folder.filePath("caches");
    QDir().mkpath(caches);
    const QString container
        = QStringLiteral("org.tavlora.bench.join.%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    RZLibrary::setCloudFileSystemFactory([configuration, caches, container] {
        return QLNCloudKitFileSystem::makeWithPrivateDatabase(
            container, 2, QLNCloudKitFileSystem::Environment { configuration, caches });
    });
    const QString root = folder.filePath("Library.tavloralib");
    RZBackupManager backups(folder.filePath("Backups"));
    {
        const std::unique_ptr<RZLibrary> making = bench::loadedLibrary(root);
        if (!making || !bench::makeNotes(*making, noteCount))
            return fail("making the notes");
    }

    // Opened afresh, as after a restart: the join starts from what a user's library holds.
    const std::unique_ptr<RZLibrary> library = bench::loadedLibrary(root);
    if (!library)
        return fail("opening the library");
    library->setBackupManager(&backups);
    const qint64 storeSize = storeBytes(library->syncedDataFile());
    const double floorSeconds = storeWriteSeconds(library->syncedDataFile(), folder.filePath("floor.sqlite"));
    if (floorSeconds <= 0)
        return fail("writing the store's rows afresh");

    // Memory freed by earlier work goes back to the system, so that it cannot hide a peak.
    ::malloc_trim(0);
    bench::resetPeakResidentMemory();
    const long atStart = bench::residentMegabytes();
    QElapsedTimer timer;
    timer.start();
    const double processorStart = bench::processorMilliseconds();
    bool done = false;
    ns::Error result;
    library->setUsingCloudStorage(true, [&](const ns::Error &error) {
        result = error;
        done = true;
    });
    ns::waitUntil([&] { return done; }, bench::kPatience);
    const double joinMs = timer.nsecsElapsed() / 1e6;
    const double joinCpu = bench::processorMilliseconds() - processorStart;
    const long peak = bench::peakResidentMegabytes();
    if (!done || result || !library->usingCloudStorage())
        return fail("switching sync on", result);

    const double storeMegabytes = double(storeSize) / (1024.0 * 1024.0);
    std::printf("%sjoin: %.0f ms (processor %.0f ms; %d notes, %d facets each)\n", prefix, joinMs, joinCpu, noteCount,
        bench::kFacetsPerNote);
    std::printf("%sstore-write: %.0f ms\n", prefix, floorSeconds * 1000.0);
    std::printf("%sjoin-seconds-over-store-write: %.2f (aim: at most 3)\n", prefix, joinMs / 1000.0 / floorSeconds);
    std::printf("%sjoin-peak: %ld MB (above %ld MB at its start)\n", prefix, peak - atStart, atStart);
    std::printf("%sstore-size: %.1f MB\n", prefix, storeMegabytes);
    std::printf(
        "%sjoin-peak-over-store-size: %.2f (aim: at most 3)\n", prefix, double(peak - atStart) / storeMegabytes);
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QString postgresUrl = qEnvironmentVariable("TAVLORA_TEST_POSTGRES_URL");
    std::vector<char *> counted { argv[0] };
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--postgres") == 0 && i + 1 < argc)
            postgresUrl = QString::fromLocal8Bit(argv[++i]);
        else
            counted.push_back(argv[i]);
    }
    const int noteCount = bench::noteCountArgument(int(counted.size()), counted.data(), kDefaultNotes);
    if (noteCount == 0)
        return 1;

    QTemporaryDir folder;
    ns::UserDefaults::setStandardFileLocation(folder.filePath("defaults.ini"));
    const QString sqliteFolder = folder.filePath("sqlite");
    QDir().mkpath(sqliteFolder);
    bool ran = run("", ck::Configuration { ck::Configuration::Kind::Sqlite, folder.filePath("container.sqlite") },
        sqliteFolder, noteCount);
    if (postgresUrl.isEmpty()) {
        std::printf("postgres-join: skipped (no --postgres URL and no TAVLORA_TEST_POSTGRES_URL)\n");
    } else {
        const QString postgresFolder = folder.filePath("postgres");
        QDir().mkpath(postgresFolder);
        ran = run("postgres-", ck::Configuration { ck::Configuration::Kind::Postgres, postgresUrl }, postgresFolder,
                  noteCount)
            && ran;
    }
    RZLibrary::setCloudFileSystemFactory({});
    ns::UserDefaults::setStandardFileLocation(QString());
    return ran ? 0 : 1;
}
