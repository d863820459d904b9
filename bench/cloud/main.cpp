// Two libraries syncing through the whole chain (engine, zip file system, CloudKit file system,
// record database): machine A makes notes (3 facets each) and sends them; machine B merges
// them. Once over the embedded SQLite container, once over a PostgreSQL server when one is
// given. Each figure stands beside a floor measured in the same run. Prints:
//
//   sqlite-merge: N ms      B's save-and-sync over the container (floor: raw SQLite inserting
//                           the rows B received)
//   postgres-merge: N ms    the same over the server (floor: raw libpq inserting those rows)
//   records-per-s: N        file records uploaded through the CloudKit file system, per
//                           backend (floor: raw inserts of as many rows of the same size)
//   notify-latency: N ms    from a save on A committing to B's subscription firing, over the
//                           server (floor: a raw libpq NOTIFY reaching a LISTEN)
//
//   bench_cloud [number of notes] [--postgres URL]   (else TAVLORA_TEST_POSTGRES_URL)

#include "bench/BenchLibrary.h"
#include "bench/SyncNotes.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "store/QLNCloudKitFileSystem.h"
#include "store/QLNCloudKitFileSystemFields.h"
#include "store/RZBackupManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <libpq-fe.h>
#include <memory>
#include <sys/select.h>

namespace
{

// Doubles as the floor for a small run: the merge check scales with the count given, so any
// positive number works.
constexpr int kDefaultNotes = 10000;
// uploadRate and uploadRows both read this count and the size below, so a change here moves the
// measured figure and its floor together.
constexpr int kUploadRecords = 600;
constexpr int kUploadBytes = 512;
constexpr int kNotifyRounds = 20;
// Switching sync on brings a second sync this much later; the figures are taken after it.
constexpr double kSecondSyncWait = RZSyncControl::kSecondSyncDelay + 1.0;

// Often stands left of a comma, as in "return fail(...), -1": the report is made first, then the
// value after the comma is what the caller gets.
bool fail(const char *what, const ns::Error &error = {})
{
    return bench::syncFailed(what, error);
}

// Divides nanoseconds as a double to keep fractions of a millisecond: 1,500,000 ns gives 1.5.
double milliseconds(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e6;
}

// Takes its own copy, so sorting leaves the caller's list in order. An even count answers the
// upper of the two middle values: of 20 rounds, index 10, the eleventh smallest. An empty list
// gives 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// One backend for a run: its configuration and a container of its own, so that runs against
// one server never meet.
struct Backend {
    const char *name;
    ck::Configuration configuration;
    // The identifier is drawn when a Backend is first built, and copies keep it. Everything opened
    // through one Backend therefore meets in the same container, which is how B finds what A sent.
    QString container = QStringLiteral("org.tavlora.bench.%1").arg(QUuid::createUuid().toString(QUuid::Id128));

    // Every call opens the same container anew. The cache folder is what tells two clients apart,
    // so callers pass a different one for each.
    std::shared_ptr<QLNCloudKitFileSystem> fileSystem(const QString &cacheFolder) const
    {
        QDir().mkpath(cacheFolder);
        return QLNCloudKitFileSystem::makeWithPrivateDatabase(
            container, 2, QLNCloudKitFileSystem::Environment { configuration, cacheFolder });
    }
};

// Turns a completion-style call into a blocking one. The optional tells "not answered yet" from
// "answered without an error", since an empty error is also a valid answer.
ns::Error awaitError(const std::function<void(QLNCloudFileSystem::Completion)> &start)
{
    std::optional<ns::Error> result;
    start([&result](const ns::Error &error) { result = error; });
    ns::waitUntil([&result] { return result.has_value(); }, bench::kPatience);
    return *result;
}

struct Machine {
    // Declared before the library because members are initialised in this order, and the library
    // is loaded from this path.
    QString root;
    // Members are destroyed in reverse order, so the library, which is handed a plain pointer to
    // this manager, goes first.
    std::unique_ptr<RZBackupManager> backups;
    std::unique_ptr<RZLibrary> library;

    Machine(const QString &folder, const QString &name)
        : root(QDir(folder).filePath(name))
        , backups(std::make_unique<RZBackupManager>(QDir(folder).filePath(name + QStringLiteral(" Backups"))))
        , library(bench::loadedLibrary(root))
    {
        // A library that failed to load stays null here; mergeThroughChain checks both machines
        // before using them.
        if (library)
            library->setBackupManager(backups.get());
    }

    // Answers true on success and reports a failure under the given label, so steps can be chained
    // with && and stop at the first that fails.
    bool run(const char *what, const std::function<void(RZLibrarySyncEngine::Completion)> &operation)
    {
        const ns::Error error = awaitError(operation);
        return !error || fail(what, error);
    }
};

// A plain libpq session for the floors.
class PgSession
{
public:
    // PQconnectdb waits for the outcome and hands back a connection object even when connecting
    // fails. Callers ask isOpen before use, and the destructor finishes the object either way.
    explicit PgSession(const QString &url)
        : m_connection(PQconnectdb(url.toUtf8().constData()))
    {
    }
    ~PgSession() { PQfinish(m_connection); }
    // The session owns its connection; a copy would finish the same one twice.
    PgSession(const PgSession &) = delete;
    PgSession &operator=(const PgSession &) = delete;

    bool isOpen() const { return PQstatus(m_connection) == CONNECTION_OK; }
    PGconn *connection() const { return m_connection; }

    bool exec(const QString &sql)
    {
        // The status is read before PQclear frees the result, and the message is taken from the
        // connection, which outlives it. Both statuses count as success, as a statement may or may
        // not return rows.
        PGresult *result = PQexec(m_connection, sql.toUtf8().constData());
        const ExecStatusType status = PQresultStatus(result);
        PQclear(result);
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK
            || fail(qPrintable(sql),
                ns::Error::withDescription(
                    QStringLiteral("libpq"), status, QString::fromUtf8(PQerrorMessage(m_connection))));
    }

    // Inserts the rows with one prepared statement in one transaction, every value sent as
    // text (bytes hex-encoded); answers the seconds taken.
    double insert(const QString &table, const std::vector<std::vector<QVariant>> &rows, int columns)
    {
        // Two columns give "INSERT INTO t VALUES ($1,$2)"; libpq numbers parameters from 1.
        QStringList placeholders;
        for (int c = 1; c <= columns; ++c)
            placeholders.append(QStringLiteral("$%1").arg(c));
        const QByteArray statement
            = QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(table, placeholders.join(QLatin1Char(','))).toUtf8();
        // The time runs from BEGIN through COMMIT, so the cost of making the rows durable is part
        // of it, while building the statement text is not.
        QElapsedTimer timer;
        timer.start();
        exec(QStringLiteral("BEGIN"));
        // With no parameter types given, the server infers each from its target column, which is
        // why values may go as text once pgType has shaped the table.
        PQclear(PQprepare(m_connection, "floor", statement.constData(), columns, nullptr));
        // The pointers refer into these byte arrays, so the arrays must stay alive and unchanged
        // until the row has been executed.
        std::vector<QByteArray> values(static_cast<size_t>(columns));
        std::vector<const char *> pointers(static_cast<size_t>(columns));
        for (const std::vector<QVariant> &row : rows) {
            for (int c = 0; c < columns; ++c) {
                const QVariant &value = row.at(size_t(c));
                // PostgreSQL reads bytea text as \x followed by hex digits: the two bytes "AB" go
                // out as \x4142. An empty byte array becomes a bare \x, which is empty but not
                // null.
                values[size_t(c)] = value.typeId() == QMetaType::QByteArray
                    ? QByteArray("\\x") + value.toByteArray().toHex()
                    : value.toString().toUtf8();
                // libpq sends a null pointer as SQL NULL. The pointer is taken after the
                // assignment above, because assigning a new value may move the bytes.
                pointers[size_t(c)] = value.isNull() ? nullptr : values[size_t(c)].constData();
            }
            PGresult *result = PQexecPrepared(m_connection, "floor", columns, pointers.data(), nullptr, nullptr, 0);
            if (PQresultStatus(result) != PGRES_COMMAND_OK)
                fail("a raw libpq insert",
                    ns::Error::withDescription(
                        QStringLiteral("libpq"), 0, QString::fromUtf8(PQresultErrorMessage(result))));
            PQclear(result);
        }
        exec(QStringLiteral("COMMIT"));
        const double seconds = timer.nsecsElapsed() / 1e9;
        // Statement names last as long as the session, and pgRawInsert calls this once per table
        // on one session, so the name must be freed for the next prepare. It comes after the time
        // is taken.
        exec(QStringLiteral("DEALLOCATE floor"));
        return seconds;
    }

private:
    PGconn *m_connection;
};

// The PostgreSQL type of a column, from its first non-null value.
QString pgType(const bench::TableRows &table, int column)
{
    // A null or a type not listed says nothing, so the search moves on to the next row. A column
    // without a telling value ends as text, which can hold its nulls.
    for (const std::vector<QVariant> &row : table.rows) {
        switch (row.at(size_t(column)).typeId()) {
        case QMetaType::LongLong:
            return QStringLiteral("bigint");
        case QMetaType::Double:
            return QStringLiteral("double precision");
        case QMetaType::QByteArray:
            return QStringLiteral("bytea");
        case QMetaType::QString:
            return QStringLiteral("text");
        default:
            break;
        }
    }
    return QStringLiteral("text");
}

// Seconds raw libpq takes to insert the rows into temporary tables of the same shape.
double pgRawInsert(const QString &url, const std::vector<bench::TableRows> &tables)
{
    PgSession session(url);
    if (!session.isOpen())
        return fail("connecting for the raw libpq insert"), 0;
    // Sums just what insert reports, leaving connecting and creating tables out of the floor.
    double seconds = 0;
    for (const bench::TableRows &table : tables) {
        QStringList columns;
        for (int c = 0; c < table.columns; ++c)
            columns.append(QStringLiteral("c%1 %2").arg(c).arg(pgType(table, c)));
        const QString name = QStringLiteral("floor_%1").arg(table.name.toLower());
        // Temporary tables belong to this session and vanish with it, so the same names can be
        // used again in a later call. The upload rows give "CREATE TEMP TABLE floor_uploads (c0
        // text, c1 bytea)".
        session.exec(QStringLiteral("CREATE TEMP TABLE %1 (%2)").arg(name, columns.join(QLatin1Char(','))));
        seconds += session.insert(name, table.rows, table.columns);
    }
    return seconds;
}

// A's notes sent, B's merge timed; answers B's merge in milliseconds and B's rows, or -1.
double mergeThroughChain(
    const Backend &backend, const QString &folder, int noteCount, std::vector<bench::TableRows> *rows)
{
    // Must be set before sync is switched on. The counter sits behind a shared pointer so that
    // copies of the factory go on with one count, and each file system gets its own folder:
    // caches-1, caches-2 and so on. The backend is held by reference, so the factory is removed
    // before this function returns.
    RZLibrary::setCloudFileSystemFactory([&backend, folder, made = std::make_shared<int>(0)] {
        return backend.fileSystem(QDir(folder).filePath(QStringLiteral("caches-%1").arg(++*made)));
    });
    double mergeMs = -1;
    {
        // The inner block destroys both libraries before the factory is cleared below.
        Machine a(folder, QStringLiteral("A.tavloralib"));
        Machine b(folder, QStringLiteral("B.tavloralib"));
        if (!a.library || !b.library) {
            RZLibrary::setCloudFileSystemFactory({});
            return fail("loading the libraries"), -1;
        }
        // B joins after A has finished, and not at all if A failed.
        bool ready = a.run("switching sync on at A", [&](auto done) { a.library->setUsingCloudStorage(true, done); })
            && b.run("switching sync on at B", [&](auto done) { b.library->setUsingCloudStorage(true, done); });
        bool waited = false;
        // Counted from after both switches, so A's second sync, whose delay began earlier, is
        // covered too.
        ns::afterDelay(kSecondSyncWait, [&waited] { waited = true; });
        ns::waitUntil([&waited] { return waited; }, bench::kPatience);
        ready = ready && bench::makeNotes(*a.library, noteCount)
            && a.run("sending", [&](auto done) { a.library->saveAndSyncWithCompletionBlock(done); });
        // Started after A has made and sent its notes, so their cost stays out of B's figure.
        QElapsedTimer merge;
        merge.start();
        if (ready && b.run("merging", [&](auto done) { b.library->saveAndSyncWithCompletionBlock(done); })) {
            // Stopped before the rows are read back, which is the floor's business. If an earlier
            // step failed, the value stays at -1.
            mergeMs = milliseconds(merge);
            *rows = bench::receivedRows(b.library->syncedDataFile());
            size_t rowCount = 0;
            for (const bench::TableRows &table : *rows)
                rowCount += table.rows.size();
            // A sync can end without an error and still bring too little, which would look like a
            // very fast merge. Each note needs its own row and one per facet: with 3 facets, 10000
            // notes need at least 40000 rows.
            if (rowCount < size_t(noteCount) * (1 + bench::kFacetsPerNote)) {
                fail("finding the merged notes at B");
                mergeMs = -1;
            }
        }
    }
    RZLibrary::setCloudFileSystemFactory({});
    return mergeMs;
}

// File records uploaded per second through the CloudKit file system, in its batches.
double uploadRate(const Backend &backend, const QString &folder)
{
    // Connecting, making the folder and writing the local file come before the timer starts. A
    // failure answers 0, which main takes as the end of the run.
    const std::shared_ptr<QLNCloudKitFileSystem> fileSystem
        = backend.fileSystem(QDir(folder).filePath(QStringLiteral("upload-caches")));
    if (ns::Error error = awaitError([&](auto done) { fileSystem->connect(done); }))
        return fail("connecting for the uploads", error), 0;
    if (ns::Error error = awaitError([&](auto done) { fileSystem->createDirectoryAtPath(QStringLiteral("/u"), done); }))
        return fail("making the upload folder", error), 0;
    const QString local = QDir(folder).filePath(QStringLiteral("upload.bin"));
    QFile file(local);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(kUploadBytes, 'x')) != kUploadBytes)
        return fail("writing the file to upload"), 0;
    // Closing flushes the buffered bytes to disk, where the upload will look for them by path.
    file.close();
    const int batch = int(fileSystem->fileUploadMaximumBatchSize());
    QElapsedTimer timer;
    timer.start();
    // The batch size is the loop's step, so it must be positive, and std::min cuts the last batch
    // short. With a batch of 250, the 600 records go as 250, 250 and 100.
    for (int first = 0; first < kUploadRecords; first += batch) {
        QStringList locals;
        QStringList paths;
        for (int i = first; i < std::min(first + batch, kUploadRecords); ++i) {
            // One local file serves every record; just the remote paths differ.
            locals.append(local);
            paths.append(QStringLiteral("/u/%1").arg(i));
        }
        // A batch is waited for before the next begins, so the rate is that of batches in
        // sequence.
        if (ns::Error error = awaitError([&](auto done) { fileSystem->uploadLocalFiles(locals, paths, done); }))
            return fail("uploading", error), 0;
    }
    return kUploadRecords / (timer.nsecsElapsed() / 1e9);
}

// The rows the upload floor inserts: a name and the file's bytes each.
bench::TableRows uploadRows()
{
    // The count of 2 must match the values in each row, as the libpq floor indexes rows by it.
    // That floor ignores this CREATE statement and derives its column types from the values.
    bench::TableRows table { QStringLiteral("uploads"), QStringLiteral("CREATE TABLE uploads (name TEXT, data BLOB)"),
        2, {} };
    for (int i = 0; i < kUploadRecords; ++i)
        table.rows.push_back({ QVariant(QStringLiteral("/u/%1").arg(i)), QVariant(QByteArray(kUploadBytes, 'x')) });
    return table;
}

// From a save on A committing to B's subscription firing, as the median of several saves.
double notifyLatency(const Backend &backend, const QString &folder)
{
    // Separate cache folders make these two clients of one container, as two machines would be.
    const std::shared_ptr<QLNCloudKitFileSystem> a = backend.fileSystem(QDir(folder).filePath(QStringLiteral("na")));
    const std::shared_ptr<QLNCloudKitFileSystem> b = backend.fileSystem(QDir(folder).filePath(QStringLiteral("nb")));
    for (const auto &fileSystem : { a, b }) {
        if (ns::Error error = awaitError([&](auto done) { fileSystem->connect(done); }))
            return fail("connecting for the pushes", error), -1;
    }
    // B alone subscribes, and must do so before the first save, whose notification it would
    // otherwise miss.
    if (ns::Error error = awaitError([&](auto done) { b->subscribeForPushNotifications(done); }))
        return fail("subscribing", error), -1;
    // One clock stamps both the commit and the firing, so the two can be subtracted. The stamps
    // are atomic because the callbacks may store them from another thread.
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> fired { -1 };
    b->database()->setNotificationHandler(
        [&clock, &fired](const ck::QueryNotification &) { fired = clock.nsecsElapsed(); }, nullptr);
    std::vector<double> latencies;
    for (int round = 0; round < kNotifyRounds; ++round) {
        // A quiet moment first, so that the listener is waiting rather than busy.
        bool paused = false;
        ns::afterDelay(0.1, [&paused] { paused = true; });
        ns::waitUntil([&paused] { return paused; }, bench::kPatience);
        // Reset after the pause, so that a late firing from the round before is not taken for this
        // one.
        fired = -1;
        const QString path = QStringLiteral("/notify-%1").arg(round);
        // The record is built by hand and saved straight to the database, which keeps the file
        // system's upload work out of the latency. A new path each round makes a new record.
        ck::Record record(a->fileSystemNodeRecordType(), a->recordIDForPath(path));
        record.setBool(qlnck::kIsDirectoryKey, false);
        record.setInt64(qlnck::kFileSizeKey, 1);
        record.setString(qlnck::kPathKey, a->fullPathForPath(path));
        std::atomic<qint64> committed { -1 };
        std::atomic<bool> failed { false };
        a->database()->saveRecord(
            record,
            [&clock, &committed, &failed](const std::optional<ck::Record> &, const ns::Error &error) {
                // Stored before the commit time: once the waiting thread sees that time, it can
                // rely on this flag.
                failed = bool(error);
                committed = clock.nsecsElapsed();
            },
            nullptr);
        ns::waitUntil([&] { return failed || (committed >= 0 && fired >= 0); }, bench::kPatience);
        if (failed)
            return fail("saving a record on A"), -1;
        // The push can overtake the save's own completion. If it fires at 7.0 ms and the
        // completion comes at 7.4 ms, the latency counts as 0 and not as -0.4.
        latencies.push_back(std::max<qint64>(0, fired - committed) / 1e6);
    }
    // The handler refers to the clock and the stamp on this stack, so it is taken off before they
    // go.
    b->database()->setNotificationHandler({}, nullptr);
    return median(latencies);
}

// From a raw NOTIFY returning to a raw LISTEN session seeing it, as the median of several.
double rawNotifyLatency(const QString &url)
{
    // Two sessions, so the notification has to cross the server. LISTEN is issued before the first
    // round because a NOTIFY reaches just the sessions already listening.
    PgSession listener(url);
    PgSession notifier(url);
    if (!listener.isOpen() || !notifier.isOpen() || !listener.exec(QStringLiteral("LISTEN bench_floor")))
        return fail("connecting for the raw notify"), -1;
    std::vector<double> latencies;
    for (int round = 0; round < kNotifyRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        notifier.exec(QStringLiteral("NOTIFY bench_floor"));
        // Outside a transaction NOTIFY commits by itself, so its return marks the commit, the same
        // starting point notifyLatency uses.
        const double sent = timer.nsecsElapsed() / 1e6;
        PGnotify *notification = nullptr;
        // Readable data need not hold a whole notification, so the loop waits again until
        // PQnotifies yields one. The descriptor set and timeout are rebuilt on each pass, since
        // select may overwrite both.
        while (!notification) {
            const int socket = PQsocket(listener.connection());
            fd_set sockets;
            FD_ZERO(&sockets);
            FD_SET(socket, &sockets);
            timeval timeout { 5, 0 };
            if (select(socket + 1, &sockets, nullptr, nullptr, &timeout) <= 0)
                return fail("waiting for the raw notify"), -1;
            PQconsumeInput(listener.connection());
            notification = PQnotifies(listener.connection());
        }
        // libpq allocates the notification and leaves freeing it to the caller.
        PQfreemem(notification);
        latencies.push_back(std::max(0.0, timer.nsecsElapsed() / 1e6 - sent));
    }
    return median(latencies);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    int noteCount = kDefaultNotes;
    QString postgresUrl = qEnvironmentVariable("TAVLORA_TEST_POSTGRES_URL");
    const QStringList arguments = application.arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        // A trailing --postgres without a URL falls to the branch below, where toInt gives 0 and
        // the check after the loop refuses it. Among several numbers the last one counts.
        if (arguments.at(i) == QLatin1String("--postgres") && i + 1 < arguments.size())
            postgresUrl = arguments.at(++i);
        else
            noteCount = arguments.at(i).toInt();
    }
    if (noteCount <= 0)
        return fail("reading the number of notes"), 1;

    QTemporaryDir folder;
    // Keeps the run's settings in the temporary folder, away from the user's own.
    ns::UserDefaults::setStandardFileLocation(folder.filePath(QStringLiteral("defaults.ini")));
    std::vector<Backend> backends { { "sqlite",
        { ck::Configuration::Kind::Sqlite, folder.filePath(QStringLiteral("container.sqlite")) } } };
    if (!postgresUrl.isEmpty()) {
        ns::Error error;
        // Parsed before the first run, so an unreadable URL ends the program before any time is
        // spent measuring.
        const std::optional<ck::Configuration> configuration = ck::Configuration::fromUrl(postgresUrl, &error);
        if (!configuration)
            return fail("reading the PostgreSQL URL", error), 1;
        backends.push_back({ "postgres", *configuration });
    }

    for (const Backend &backend : backends) {
        // Each backend gets its own folder, because the library names A and B are the same in both
        // runs.
        const QString runFolder = folder.filePath(QString::fromLatin1(backend.name));
        QDir().mkpath(runFolder);
        const bool server = backend.configuration.kind == ck::Configuration::Kind::Postgres;
        std::vector<bench::TableRows> rows;
        // Has to come before the floor, which inserts the very rows B received here.
        const double mergeMs = mergeThroughChain(backend, runFolder, noteCount, &rows);
        if (mergeMs < 0)
            return 1;
        size_t rowCount = 0;
        for (const bench::TableRows &table : rows)
            rowCount += table.rows.size();
        const double floorMs = server
            ? pgRawInsert(postgresUrl, rows) * 1000.0
            : bench::rawInsert(QDir(runFolder).filePath(QStringLiteral("raw.sqlite")), rows) * 1000.0;
        std::printf("%s-merge: %.0f ms (%d notes; raw %s insert of the %zu rows: %.0f ms)\n", backend.name, mergeMs,
            noteCount, server ? "libpq" : "SQLite", rowCount, floorMs);

        const double rate = uploadRate(backend, runFolder);
        if (rate <= 0)
            return 1;
        const std::vector<bench::TableRows> uploads { uploadRows() };
        const double floorSeconds = server
            ? pgRawInsert(postgresUrl, uploads)
            : bench::rawInsert(QDir(runFolder).filePath(QStringLiteral("raw-uploads.sqlite")), uploads);
        std::printf("records-per-s: %.0f (%s, %d file records of %d bytes; raw %s insert of the rows: %.0f per s)\n",
            rate, backend.name, kUploadRecords, kUploadBytes, server ? "libpq" : "SQLite",
            kUploadRecords / floorSeconds);

        if (server) {
            // The order matters little to the result, but both are measured before either is
            // checked.
            const double latency = notifyLatency(backend, runFolder);
            const double floor = rawNotifyLatency(postgresUrl);
            if (latency < 0 || floor < 0)
                return 1;
            std::printf("notify-latency: %.1f ms (raw libpq NOTIFY to LISTEN: %.2f ms)\n", latency, floor);
        }
    }
    // Says outright which figures are absent, so a run without a server is not mistaken for a
    // complete one.
    if (postgresUrl.isEmpty())
        std::printf("postgres-merge: skipped (no --postgres URL and no TAVLORA_TEST_POSTGRES_URL)\n"
                    "notify-latency: skipped (needs the PostgreSQL server)\n");
    ns::UserDefaults::setStandardFileLocation(QString());
    return 0;
}
