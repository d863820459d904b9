// A library of many notes (3 facets each) switches sync on over the embedded SQLite container,
// through the whole chain (engine, zip file system, CloudKit file system), as a user does: the
// backup made before joining, the join that sends the library as a baseline, and the first
// merge. Beside the peak of memory it takes, the size of the library's store on disk, measured
// in the same run. Prints:
//
//   join: N ms (processor N ms)   switching sync on, from the call to its completion
//   join-peak: N MB               the process's resident memory at its highest during the join,
//                                 above what it held when the join began
//   store-size: N MB              the library's synced store on disk before the join
//   join-peak-over-store-size: R  join-peak / store-size (aim: at most 3)
//
//   bench_join [number of notes]

#include "bench/Arguments.h"
#include "bench/BenchLibrary.h"
#include "bench/ProcessFigures.h"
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

#include <cstdio>
#include <malloc.h>
#include <memory>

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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int noteCount = bench::noteCountArgument(argc, argv, kDefaultNotes);
    if (noteCount == 0)
        return 1;

    QTemporaryDir folder;
    ns::UserDefaults::setStandardFileLocation(folder.filePath("defaults.ini"));
    const ck::Configuration configuration { ck::Configuration::Kind::Sqlite, folder.filePath("container.sqlite") };
    const QString caches = folder.filePath("caches");
    QDir().mkpath(caches);
    RZLibrary::setCloudFileSystemFactory([configuration, caches] {
        return QLNCloudKitFileSystem::makeWithPrivateDatabase(
            QStringLiteral("org.tavlora.bench.join"), 2, QLNCloudKitFileSystem::Environment { configuration, caches });
    });
    const QString root = folder.filePath("Library.tavloralib");
    RZBackupManager backups(folder.filePath("Backups"));
    {
        const std::unique_ptr<RZLibrary> making = bench::loadedLibrary(root);
        if (!making || !bench::makeNotes(*making, noteCount))
            return fail("making the notes"), 1;
    }

    // Opened afresh, as after a restart: the join starts from what a user's library holds.
    const std::unique_ptr<RZLibrary> library = bench::loadedLibrary(root);
    if (!library)
        return fail("opening the library"), 1;
    library->setBackupManager(&backups);
    const qint64 storeSize = storeBytes(library->syncedDataFile());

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
        return fail("switching sync on", result), 1;

    const double storeMegabytes = double(storeSize) / (1024.0 * 1024.0);
    std::printf("join: %.0f ms (processor %.0f ms; %d notes, %d facets each)\n", joinMs, joinCpu, noteCount,
        bench::kFacetsPerNote);
    std::printf("join-peak: %ld MB (above %ld MB at its start)\n", peak - atStart, atStart);
    std::printf("store-size: %.1f MB\n", storeMegabytes);
    std::printf("join-peak-over-store-size: %.2f (aim: at most 3)\n", double(peak - atStart) / storeMegabytes);
    std::fflush(stdout);
    RZLibrary::setCloudFileSystemFactory({});
    ns::UserDefaults::setStandardFileLocation(QString());
    return 0;
}
