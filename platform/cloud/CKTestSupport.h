/*
 * Lets a test drive the asynchronous record database as though it were synchronous. A wrapper
 * starts an operation or a container or database call, gathers what the blocks report into a
 * struct or promise, and blocks the calling thread until the end. The waits run no event loop, so
 * nothing that needs the calling thread's loop can complete them. Record wrappers go through
 * runOperation, which gives up after a minute; the zone, user and time wrappers wait without
 * limit. The fixture has the container, database and zone ready before a test body starts.
 */
#pragma once

// Helpers for the record database's tests: a container per test on either backend, and
// blocking wrappers that run one operation and hand back what its blocks reported.

#include "platform/cloud/CKDatabase.h"
#include "platform/foundation/WaitUntil.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <mutex>

namespace cktest
{

// The record type the tests store.
inline const QString kNode = QStringLiteral("Node");

enum class BackendKind { Sqlite, Postgres };

// Name generator for instantiating a suite. GoogleTest takes only ASCII letters, digits and
// underscores here, and the names within a suite must differ; a further BackendKind would need a
// branch of its own, as whatever is not Sqlite is called Postgres.
inline std::string backendName(const testing::TestParamInfo<BackendKind> &info)
{
    return info.param == BackendKind::Sqlite ? "Sqlite" : "Postgres";
}

// The server the test script starts; tests that need it skip only when it is not there.
inline QString testPostgresUrl()
{
    // Null when the variable is not set. SetUp tests it with isEmpty, so a variable set to nothing
    // skips the Postgres tests too.
    return qEnvironmentVariable("TAVLORA_TEST_POSTGRES_URL");
}

inline QString uniqueName(const QString &prefix)
{
    // Id128 gives 32 hex digits without braces or dashes. The first 12 come before the version
    // digit, so all 48 bits are random, which is ample to keep test runs apart.
    return prefix + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

// Adds the operation and waits until its final completion has run.
inline void runOperation(ck::Database &database, const std::shared_ptr<ck::Operation> &operation)
{
    // Shared with the block, so a completion that comes after the wait has given up still finds
    // the promise alive.
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> future = finished->get_future();
    // Set before the operation is added, so that a quick one cannot finish before the wait is in
    // place.
    operation->whenFinished([finished] { finished->set_value(); });
    database.addOperation(operation);
    // A fatal assertion returns from this function alone, which must be void for it; the calling
    // wrapper goes on, with the test already marked as failed.
    ASSERT_EQ(future.wait_for(std::chrono::minutes(1)), std::future_status::ready) << "The operation never finished";
}

// The per-record reports are kept as a list in the order they came, so a test can see a record
// reported twice or not at all; the other fields come from the final completion block.
struct Modified {
    QList<ck::Record> saved;
    QList<ck::RecordID> deleted;
    QList<std::pair<ck::Record, ns::Error>> perRecord;
    ns::Error error;
};

inline Modified modify(ck::Database &database, const QList<ck::Record> &save, const QList<ck::RecordID> &remove = {},
    ck::RecordSavePolicy policy = ck::RecordSavePolicy::IfServerRecordUnchanged)
{
    Modified result;
    auto operation = ck::ModifyRecordsOperation::make(save, remove);
    operation->savePolicy = policy;
    // The blocks write into this frame by reference, which is why the wrapper may not return
    // before the operation has finished.
    operation->perRecordCompletionBlock = [&](const ck::Record &record, const ns::Error &error) {
        result.perRecord.append({ record, error });
    };
    operation->modifyRecordsCompletionBlock
        = [&](const QList<ck::Record> &saved, const QList<ck::RecordID> &deleted, const ns::Error &error) {
              result.saved = saved;
              result.deleted = deleted;
              result.error = error;
          };
    runOperation(database, operation);
    return result;
}

// The hash holds one entry per record ID, while the list keeps each per-record report, repeated
// IDs included.
struct Fetched {
    QHash<ck::RecordID, ck::Record> records;
    QList<std::pair<ck::RecordID, ns::Error>> perRecord;
    ns::Error error;
};

inline Fetched fetch(ck::Database &database, const QList<ck::RecordID> &recordIDs,
    const std::optional<QStringList> &desiredKeys = std::nullopt)
{
    Fetched result;
    auto operation = ck::FetchRecordsOperation::make(recordIDs);
    operation->desiredKeys = desiredKeys;
    // The record handed over here is dropped; tests read records from the final block's hash.
    operation->perRecordCompletionBlock
        = [&](const std::optional<ck::Record> &, const ck::RecordID &recordID, const ns::Error &error) {
              result.perRecord.append({ recordID, error });
          };
    operation->fetchRecordsCompletionBlock
        = [&](const QHash<ck::RecordID, ck::Record> &records, const ns::Error &error) {
              result.records = records;
              result.error = error;
          };
    runOperation(database, operation);
    return result;
}

// The zone's own completion and the operation's final one report separately, so a test can tell an
// error of the zone from one of the whole operation.
struct ChangePage {
    QList<ck::Record> changed;
    QList<ck::RecordID> deleted;
    ck::ServerChangeToken token;
    bool moreComing = false;
    ns::Error zoneError;
    ns::Error error;
};

// Runs one operation and does not follow moreComing: a test that wants the rest calls again with
// the page's token.
inline ChangePage fetchChanges(ck::Database &database, const ck::RecordZoneID &zoneID,
    const ck::ServerChangeToken &token, int limit = 0, const std::optional<QStringList> &desiredKeys = std::nullopt)
{
    ChangePage page;
    auto operation = ck::FetchRecordZoneChangesOperation::make(zoneID, token);
    operation->resultsLimit = limit;
    operation->desiredKeys = desiredKeys;
    operation->recordChangedBlock = [&](const ck::Record &record) { page.changed.append(record); };
    operation->recordWithIDWasDeletedBlock
        = [&](const ck::RecordID &recordID, const QString &) { page.deleted.append(recordID); };
    operation->recordZoneFetchCompletionBlock
        = [&](const ck::RecordZoneID &, const ck::ServerChangeToken &newToken, bool more, const ns::Error &error) {
              page.token = newToken;
              page.moreComing = more;
              page.zoneError = error;
          };
    operation->fetchRecordZoneChangesCompletionBlock = [&](const ns::Error &error) { page.error = error; };
    runOperation(database, operation);
    return page;
}

struct QueryResult {
    QList<ck::Record> records;
    // Counts the operations run, a failed one included.
    int pages = 0;
    ns::Error error;
};

// Follows cursors to the end, as a caller paging through a listing does.
inline QueryResult queryAll(
    ck::Database &database, const ck::Query &query, const ck::RecordZoneID &zoneID, int limit = 0)
{
    QueryResult result;
    ck::QueryCursor cursor;
    do {
        // A null cursor means the first round, which starts from the query. Each round makes a new
        // operation, so zone and limit are set again each time.
        auto operation = cursor.isNull() ? ck::QueryOperation::make(query) : ck::QueryOperation::make(cursor);
        operation->zoneID = zoneID;
        operation->resultsLimit = limit;
        operation->recordFetchedBlock = [&](const ck::Record &record) { result.records.append(record); };
        operation->queryCompletionBlock = [&](const ck::QueryCursor &next, const ns::Error &error) {
            // If two rounds hand back a cursor and the third a null one, the loop ends with pages
            // at 3. An error ends it too, keeping the records fetched so far, and the cap of 1000
            // stops a cursor that never runs out.
            cursor = next;
            result.error = error;
        };
        runOperation(database, operation);
        ++result.pages;
    } while (!cursor.isNull() && !result.error && result.pages < 1000);
    return result;
}

inline ns::Error saveZone(ck::Database &database, const ck::RecordZoneID &zoneID)
{
    std::promise<ns::Error> done;
    database.saveRecordZone(ck::RecordZone(zoneID),
        [&](const std::optional<ck::RecordZone> &, const ns::Error &error) { done.set_value(error); });
    // The promise lives on this stack frame, so the wait must outlast the block; the block may run
    // only once, as a second set_value throws.
    return done.get_future().get();
}

inline ns::Error deleteZone(ck::Database &database, const ck::RecordZoneID &zoneID)
{
    std::promise<ns::Error> done;
    database.deleteRecordZone(zoneID, [&](const ck::RecordZoneID &, const ns::Error &error) { done.set_value(error); });
    return done.get_future().get();
}

inline ns::Error fetchZone(ck::Database &database, const ck::RecordZoneID &zoneID)
{
    std::promise<ns::Error> done;
    database.fetchRecordZone(zoneID, [&](const std::optional<ck::RecordZone> &zone, const ns::Error &error) {
        // A zone must come exactly when there is no error. EXPECT rather than ASSERT lets the
        // block go on to set the promise, without which the wait would never end.
        EXPECT_EQ(zone.has_value(), error.isNull());
        done.set_value(error);
    });
    return done.get_future().get();
}

inline std::pair<ck::RecordID, ns::Error> fetchUserRecordID(ck::Container &container)
{
    std::promise<std::pair<ck::RecordID, ns::Error>> done;
    container.fetchUserRecordID([&](const ck::RecordID &recordID, const ns::Error &error) {
        done.set_value({ recordID, error });
    });
    return done.get_future().get();
}

inline std::pair<QDateTime, ns::Error> fetchServerTime(ck::Database &database)
{
    std::promise<std::pair<QDateTime, ns::Error>> done;
    database.fetchServerTime([&](const QDateTime &serverTime, const ns::Error &error) {
        done.set_value({ serverTime, error });
    });
    return done.get_future().get();
}

// Gives success the number 0, so a test can compare any outcome with one EXPECT_EQ.
inline qint64 codeOf(const ns::Error &error)
{
    return error.isNull() ? 0 : error.code();
}

// A container of its own for each test, on the backend of the test's parameter; a second
// container on the same identifier stands for another process or machine of the same user.
class BackendTest : public testing::TestWithParam<BackendKind>
{
protected:
    void SetUp() override
    {
        ck::registerArchivableClasses();
        if (GetParam() == BackendKind::Postgres) {
            // Skipping returns from SetUp and keeps the test body from running, so no test sees
            // the null container.
            if (testPostgresUrl().isEmpty())
                GTEST_SKIP() << "TAVLORA_TEST_POSTGRES_URL is not set (./test.sh sets it)";
            configuration = ck::Configuration { ck::Configuration::Kind::Postgres, testPostgresUrl() };
        } else {
            ASSERT_TRUE(folder.isValid());
            configuration = ck::Configuration { ck::Configuration::Kind::Sqlite,
                folder.filePath(QStringLiteral("container.sqlite")) };
        }
        // Postgres tests share one server, so the unique identifier tells their containers apart;
        // SQLite tests also have a file each.
        identifier = uniqueName(QStringLiteral("test.container."));
        container = ck::Container::make(identifier, configuration);
        database = container->privateCloudDatabase();
        ASSERT_FALSE(saveZone(*database, zone));
    }

    std::shared_ptr<ck::Container> anotherConnection() const { return ck::Container::make(identifier, configuration); }

    ck::RecordID recordID(const QString &name) const { return ck::RecordID(name, zone); }

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        // The folder exists on both backends, so tests can make files on either. The file is
        // closed, and so flushed, by the time the caller has the path.
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        // The marker keeps a file that cannot be opened distinct from an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

    // Declared first and so destroyed last: the folder is removed after the fixture has let go of
    // its database and container.
    QTemporaryDir folder;
    ck::Configuration configuration;
    QString identifier;
    std::shared_ptr<ck::Container> container;
    std::shared_ptr<ck::Database> database;
    const ck::RecordZoneID zone { QStringLiteral("test.zone") };
};

} // namespace cktest
