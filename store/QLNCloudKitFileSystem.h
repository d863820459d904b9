#pragma once

#include "platform/cloud/CKDatabase.h"
#include "platform/sync/QLNAsynchronousTaskQueue.h"
#include "platform/sync/QLNCloudFileSystem.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class QLNCloudKitFileSystem;

// Hooks into the record database's transfers; nothing is required.
class QLNCloudKitFileSystemDelegate
{
public:
    virtual ~QLNCloudKitFileSystemDelegate() = default;
    virtual void cloudKitFileSystemCustomizeConfigurationForUploadOfFilesAtPaths(
        QLNCloudKitFileSystem *fileSystem, ck::OperationConfiguration &configuration, const QStringList &localPaths)
    {
        Q_UNUSED(fileSystem);
        Q_UNUSED(configuration);
        Q_UNUSED(localPaths);
    }
    virtual void cloudKitFileSystemCustomizeConfigurationForDownloadOfFilesAtPaths(
        QLNCloudKitFileSystem *fileSystem, ck::OperationConfiguration &configuration, const QStringList &paths)
    {
        Q_UNUSED(fileSystem);
        Q_UNUSED(configuration);
        Q_UNUSED(paths);
    }
};

// The engine's cloud tree as records of the record database: every directory and file is one
// node record named after its full path, a file's bytes travel as an asset, and a file or
// directory record refers to its parent directory's record.
//
// A change cache, a picture of the whole zone kept current by priming from the zone's change
// feed and stored between launches, answers existence checks, record lookups and listings
// without asking the server. It belongs to one user and one zone: a cache of another account,
// or of a zone that had to be made again, is dropped. All cache access holds one lock.
//
// Completions of the file operations run on the main thread unless a function says otherwise.
class QLNCloudKitFileSystem : public QLNCloudFileSystem, public std::enable_shared_from_this<QLNCloudKitFileSystem>
{
public:
    // Where the file system finds its backend and keeps its cache file.
    struct Environment {
        // The record database's configuration; the current one when empty.
        std::optional<ck::Configuration> configuration;
        // The folder of the cache file; the user's caches folder when empty. It is not made.
        QString cacheDirectory;
    };

    static inline const QString kSchema1RecordZoneName = QStringLiteral("org.tavlora.cloudkit.zone.schema1");
    static inline const QString kSchema2RecordZoneName = QStringLiteral("org.tavlora.cloudkit.zone.schema2");
    static constexpr quint64 kFileTransferMaximumBatchSize = 30;
    static constexpr qsizetype kRecordBatchSize = 200;
    // How long a record must have been found without its data before repair deletes it.
    static constexpr double kRepairDelaySeconds = 600.0;

    // The private database with the schema's own zone and the cache file: what the library
    // uses. Runs the set-up at once.
    static std::shared_ptr<QLNCloudKitFileSystem> makeWithPrivateDatabase(
        const QString &ubiquityContainerIdentifier, quint64 schemaVersion, Environment environment = {});
    // The database's default zone under `rootDirectory`, without a cache file; every question
    // goes to the server. The public database is not offered by the record database, so
    // asking for it leaves the file system without one.
    static std::shared_ptr<QLNCloudKitFileSystem> makeWithRootDirectory(const QString &ubiquityContainerIdentifier,
        const QString &rootDirectory, bool usePublicDatabase, quint64 schemaVersion, Environment environment = {});

    ~QLNCloudKitFileSystem() override;
    QLNCloudKitFileSystem(const QLNCloudKitFileSystem &) = delete;
    QLNCloudKitFileSystem &operator=(const QLNCloudKitFileSystem &) = delete;

    std::shared_ptr<ck::Container> container() const;
    std::shared_ptr<ck::Database> database() const;
    ck::DatabaseScope databaseScope() const { return m_databaseScope; }
    const QString &ubiquityContainerIdentifier() const { return m_ubiquityContainerIdentifier; }
    const QString &rootDirectory() const { return m_rootDirectory; }
    // Empty: the database's default zone.
    const std::optional<ck::RecordZoneID> &recordZoneID() const { return m_recordZoneID; }
    quint64 schemaVersion() const { return m_schemaVersion; }
    QString recordZoneName() const;
    QString fileSystemNodeRecordType() const;
    QString recordIDPrefix() const;
    QLNCloudKitFileSystemDelegate *delegate() const { return m_delegate; }
    // Not owned; set it before the first transfer.
    void setDelegate(QLNCloudKitFileSystemDelegate *delegate) { m_delegate = delegate; }

    // Set-up, connection and identity.
    void setupDatabase();
    // The completion runs on the thread that finishes the set-up.
    void setupCloud(Completion completion);
    // The error every operation reports without a database.
    static ns::Error noConnectionError();

    // Paths and records.
    QString fullPathForPath(const QString &path) const;
    ck::RecordID recordIDForFullPath(const QString &fullPath) const;
    ck::RecordID recordIDForPath(const QString &path) const;
    QString fullPathFromRecordID(const ck::RecordID &recordID) const;
    QLNCloudItem itemForRecord(const ck::Record &record) const;
    // Whether the error carries per-item errors, all with `code`; an empty list counts, a
    // missing one does not.
    static bool partialErrorOnlyIncludesErrorCode(const ns::Error &error, qint64 code);

    // One record or none per path, in path order. With the cache loaded the completion runs
    // before the call returns, on the calling thread.
    using RecordsCompletion
        = std::function<void(const QList<std::optional<ck::Record>> &records, const ns::Error &error)>;
    void fetchRecordsAtPaths(const QStringList &paths, RecordsCompletion completion);
    // The records of the paths and of everything below them, as the server has them.
    using RecordListCompletion = std::function<void(const QList<ck::Record> &records, const ns::Error &error)>;
    void fetchRecordsDescendedFromPaths(const QStringList &paths, RecordListCompletion completion);
    void removeItemsWithRecordIDs(const QList<ck::RecordID> &recordIDs, Completion completion);

    // Change cache, subscriptions and repair.
    QString cacheFilename() const;
    QString cacheURL() const;
    bool isCacheLoaded() const;
    void clearInMemoryCache();
    void storeCacheToDisk();
    void subscribeForPushNotifications(Completion completion);
    // Looks at a failed download's error and deletes node records found without their data
    // for long enough.
    void performRepairsIfNecessaryForError(const ns::Error &error);

    // The file system contract.
    void fetchUserIdentity(IdentityCompletion completion) override;
    void connect(Completion completion) override;
    bool isConnected() const override;
    void fileExistsAtPath(const QString &path, ExistenceCompletion completion) override;
    void createDirectoryAtPath(const QString &path, Completion completion) override;
    void contentsOfDirectoryAtPath(const QString &path, ListingCompletion completion) override;
    void removeItemAtPath(const QString &path, Completion completion) override;
    void uploadLocalFile(const QString &localPath, const QString &path, Completion completion) override;
    void downloadFromPath(const QString &path, const QString &localPath, Completion completion) override;
    bool respondsTo(Optional operation) const override;
    void uploadLocalFiles(const QStringList &localPaths, const QStringList &paths, Completion completion) override;
    void downloadFromPaths(const QStringList &paths, const QStringList &localPaths, Completion completion) override;
    void removeItemsAtPaths(const QStringList &paths, Completion completion) override;
    void primeForActivity(Completion completion) override;
    void fetchCloudTime(TimeCompletion completion) override;
    quint64 fileUploadMaximumBatchSize() const override { return kFileTransferMaximumBatchSize; }
    quint64 fileDownloadMaximumBatchSize() const override { return kFileTransferMaximumBatchSize; }

private:
    // The change cache: node records by full path, listings by directory full path (child
    // full path to entry), where the change feed ended, and whose account it is.
    struct ChangeCache {
        QHash<QString, ck::Record> recordsByFullPath;
        QHash<QString, QMap<QString, QLNCloudItem>> contentsByDirectoryPath;
        ck::ServerChangeToken serverChangeToken;
        QString userRecordName;
    };
    class CacheCoding;
    class ListingCoding;

    QLNCloudKitFileSystem(const QString &ubiquityContainerIdentifier, const QString &rootDirectory,
        ck::DatabaseScope scope, std::optional<ck::RecordZoneID> zoneID, quint64 schemaVersion,
        Environment environment);

    // Set-up steps. At initialization a failed set-up is only logged.
    void setupCloudAtInitialization();
    void createZoneIfNecessary(Completion completion);
    void confirmAccount(Completion completion);
    void createRootDirectoryIfNecessary(Completion completion);
    ck::Record createRootRecord() const;

    // What every operation made now waits for.
    std::shared_ptr<QLNAsynchronousTaskQueue> setupOperation() const;
    // Adds the operation to the database, after `setup` when one is given. Operations take
    // the set-up current when their caller asked, never a later one, which may wait behind
    // them on the operation queue.
    void addOperation(
        const std::shared_ptr<ck::Operation> &operation, const std::shared_ptr<QLNAsynchronousTaskQueue> &setup) const;
    void fetchCurrentUserRecordID(std::function<void(const ck::RecordID &recordID, const ns::Error &error)> completion);
    void dispatchCompletion(Completion completion, const ns::Error &error) const;
    void log(int level, const QString &operation, const QString &message) const;

    QString parentFullPath(const QString &fullPath) const;
    ck::Record nodeRecord(const QString &fullPath, bool isDirectory) const;
    // From the server, one record or none per ID, in order; absent records are no error.
    void fetchRecordsByID(const QList<ck::RecordID> &recordIDs, const std::shared_ptr<QLNAsynchronousTaskQueue> &setup,
        RecordsCompletion completion);
    // The records whose `directory` refers to the directory's record, sorted by path.
    void queryChildren(const ck::RecordID &directoryID, const std::shared_ptr<QLNAsynchronousTaskQueue> &setup,
        RecordListCompletion completion);
    void queryRecords(std::shared_ptr<ck::QueryOperation> operation, std::shared_ptr<QList<ck::Record>> records,
        const std::shared_ptr<QLNAsynchronousTaskQueue> &setup, RecordListCompletion completion);
    void collectDescendants(std::shared_ptr<QList<ck::RecordID>> directories, std::shared_ptr<QList<ck::Record>> found,
        const std::shared_ptr<QLNAsynchronousTaskQueue> &setup, RecordListCompletion completion);

    // Cache internals.
    void prepareCache();
    std::optional<ChangeCache> cacheSnapshot() const;
    void useCacheForAccount(const QString &userRecordName);
    void dropCache();
    void continuePriming(std::shared_ptr<ChangeCache> working, bool restarted,
        std::shared_ptr<QLNAsynchronousTaskQueue> setup, Completion completion);
    // A node record into the cache's records and its directory's listing; other records
    // (schema 1's data records) are left out.
    void cacheRecord(ChangeCache &cache, const ck::Record &record) const;
    void uncacheRecordID(ChangeCache &cache, const ck::RecordID &recordID) const;
    // What this file system saved or removed, into the cache, so that it answers for its own
    // writes before the next priming. Without it a file just uploaded is missing from a
    // listing, and the engine, which sends again what it does not find, meets its own record.
    void cacheWrites(const QList<ck::Record> &saved, const QList<ck::RecordID> &removed);
    void writeCacheFile(const ChangeCache &cache) const;

    const QString m_ubiquityContainerIdentifier;
    const QString m_rootDirectory;
    const ck::DatabaseScope m_databaseScope;
    const std::optional<ck::RecordZoneID> m_recordZoneID;
    const quint64 m_schemaVersion;
    const Environment m_environment;
    QLNCloudKitFileSystemDelegate *m_delegate = nullptr;

    mutable std::mutex m_setupMutex;
    std::shared_ptr<ck::Container> m_container;
    std::shared_ptr<ck::Database> m_database;
    std::shared_ptr<QLNAsynchronousTaskQueue> m_setupOperation;
    std::atomic<bool> m_connected { false };
    QLNTaskQueueLine m_operationQueue;
    QLNTaskQueueLine m_primingQueue;

    mutable std::mutex m_cacheMutex;
    std::optional<ChangeCache> m_cache;
    // Read from the file, waiting for the set-up to confirm that it is this account's.
    std::optional<ChangeCache> m_unconfirmedCache;
    // Writes made while a priming runs, replayed onto its result, which may predate them.
    struct CachedWrite {
        QList<ck::Record> saved;
        QList<ck::RecordID> removed;
    };
    int m_primingsRunning = 0;
    QList<CachedWrite> m_writesWhilePriming;
    QString m_userRecordName;

    std::mutex m_repairMutex;
    QHash<ck::RecordID, QDateTime> m_firstRemovalDateByRecordID;
};
