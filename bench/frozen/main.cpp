// A library's sync with a PostgreSQL server that stops answering (its process stopped, its
// system still taking the bytes and the connections), through a proxy that freezes it, with the
// program's own limits. Each figure stands beside the same sync with the server answering,
// measured in the same run. Prints:
//
//   frozen-open: N s          a sync of a note that starts while the server is frozen, on the
//                             connection the last sync left open, until it fails
//   frozen-unconnected: N s   the next, which starts with no connection, until it fails (both
//                             beside the sync that sends the note once the server answers)
//   frozen-under-way: N s     a sync of many notes that is sending when the server freezes,
//                             from the freeze until it fails (beside the sync that sends them
//                             once the server answers again)
//
//   bench_frozen [--postgres URL]   (else TAVLORA_TEST_POSTGRES_URL)

#include "bench/BenchLibrary.h"
#include "bench/SyncNotes.h"

#include "platform/cloud/CKTestServerProxy.h"
#include "platform/foundation/DispatchQueue.h"
#include "store/QLNCloudKitFileSystem.h"
#include "store/RZBackupManager.h"
#include "store/RZSyncControl.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>
#include <memory>
#include <optional>

namespace
{

// Enough notes that sending them takes a while on any machine.
constexpr int kUnderWayNotes = 4000;
// Bytes sent in the sync before the server freezes: well past its first requests.
constexpr qint64 kUnderWayBytes = 256 * 1024;

struct Machine {
    std::unique_ptr<RZBackupManager> backups;
    std::unique_ptr<RZLibrary> library;

    explicit Machine(const QString &folder)
        : backups(std::make_unique<RZBackupManager>(QDir(folder).filePath(QStringLiteral("A Backups"))))
        , library(bench::loadedLibrary(QDir(folder).filePath(QStringLiteral("A"))))
    {
        if (library)
            library->setBackupManager(backups.get());
    }

    // Starts a sync; `error` gets its outcome.
    void startSync(std::optional<ns::Error> *error)
    {
        library->saveAndSyncWithCompletionBlock([error](const ns::Error &outcome) { *error = outcome; });
    }
    // A sync's outcome and the seconds it took; `during` runs while it waits.
    ns::Error sync(double *seconds, const std::function<void()> &during = {})
    {
        std::optional<ns::Error> error;
        QElapsedTimer timer;
        timer.start();
        startSync(&error);
        ns::waitUntil(
            [&] {
                if (during)
                    during();
                return error.has_value();
            },
            bench::kPatience);
        *seconds = timer.nsecsElapsed() / 1e9;
        return error.value_or(ns::Error());
    }
};

bool report(const char *name, const ns::Error &error, double seconds, double floor)
{
    if (!error)
        return bench::syncFailed(name,
            ns::Error::withDescription(
                QStringLiteral("bench"), 1, QStringLiteral("the sync did not fail with the server frozen")));
    std::printf("%s: %.1f s (%s; the same sync answered: %.2f s)\n", name, seconds,
        qPrintable(error.localizedDescription()), floor);
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QString postgresUrl = qEnvironmentVariable("TAVLORA_TEST_POSTGRES_URL");
    const QStringList arguments = application.arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (arguments.at(i) == QLatin1String("--postgres") && i + 1 < arguments.size())
            postgresUrl = arguments.at(++i);
    if (postgresUrl.isEmpty()) {
        std::printf("frozen: skipped (no --postgres URL and no TAVLORA_TEST_POSTGRES_URL)\n");
        return 0;
    }

    cktest::ServerProxy proxy { QUrl(postgresUrl) };
    if (!proxy.start())
        return bench::syncFailed("starting the proxy") ? 0 : 1;
    const ck::Configuration configuration { ck::Configuration::Kind::Postgres, proxy.url().toString() };
    const QString container = QStringLiteral("org.tavlora.bench.%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    QTemporaryDir folder;
    RZLibrary::setCloudFileSystemFactory([&configuration, &container, &folder] {
        const QString caches = folder.filePath(QStringLiteral("caches"));
        QDir().mkpath(caches);
        return QLNCloudKitFileSystem::makeWithPrivateDatabase(
            container, 2, QLNCloudKitFileSystem::Environment { configuration, caches });
    });
    const struct Uninstall {
        ~Uninstall() { RZLibrary::setCloudFileSystemFactory({}); }
    } uninstall;

    Machine a(folder.path());
    if (!a.library)
        return bench::syncFailed("loading the library") ? 0 : 1;
    std::optional<ns::Error> switched;
    a.library->setUsingCloudStorage(true, [&switched](const ns::Error &error) { switched = error; });
    ns::waitUntil([&switched] { return switched.has_value(); }, bench::kPatience);
    if (*switched)
        return bench::syncFailed("switching sync on", *switched) ? 0 : 1;

    // Switching sync on brings a second sync a few seconds later; the figures are taken after it.
    bool waited = false;
    ns::afterDelay(RZSyncControl::kSecondSyncDelay + 1.0, [&waited] { waited = true; });
    ns::waitUntil([&waited] { return waited; }, bench::kPatience);
    // A note to send: a sync with nothing to send and no push heard may not ask the server.
    bench::makeNotes(*a.library, 1);
    double seconds = 0;
    proxy.setFrozen(true);
    const ns::Error open = a.sync(&seconds);
    const double openSeconds = seconds;
    const ns::Error unconnected = a.sync(&seconds);
    const double unconnectedSeconds = seconds;
    proxy.setFrozen(false);
    double floor = 0;
    if (ns::Error error = a.sync(&floor))
        return bench::syncFailed("syncing the note", error) ? 0 : 1;
    bool reported = report("frozen-open", open, openSeconds, floor);
    reported = report("frozen-unconnected", unconnected, unconnectedSeconds, floor) && reported;

    // Their first is named as the note above, which syncs under a fresh name.
    bench::makeNotes(*a.library, kUnderWayNotes);
    const qint64 sentBefore = proxy.bytesToServer();
    QElapsedTimer sinceFrozen;
    const ns::Error underWay = a.sync(&seconds, [&] {
        if (!sinceFrozen.isValid() && proxy.bytesToServer() - sentBefore > kUnderWayBytes) {
            proxy.setFrozen(true);
            sinceFrozen.start();
        }
    });
    const double frozenFor = sinceFrozen.isValid() ? sinceFrozen.nsecsElapsed() / 1e9 : -1;
    proxy.setFrozen(false);
    // The floor: the same notes sent again, the server answering.
    double underWayFloor = 0;
    if (ns::Error error = a.sync(&underWayFloor))
        return bench::syncFailed("syncing the notes", error) ? 0 : 1;
    reported = report("frozen-under-way", sinceFrozen.isValid() ? underWay : ns::Error(), frozenFor, underWayFloor)
        && reported;
    return reported ? 0 : 1;
}
