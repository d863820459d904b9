/*
 * Opens the record database for the file system and brings it to a usable state. A factory builds
 * the object, makes its container and database, and starts a set-up queue that confirms the
 * account, makes the zone and then the root directory record. connect() runs the same set-up again
 * later. Operations added with a set-up queue wait for it, while those that are steps of the
 * set-up are added without one. m_setupMutex guards the container, the database and the current
 * queue, which are handed out as shared pointers.
 */
#include "store/QLNCloudKitFileSystem.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/sync/QLNErrors.h"
#include "platform/sync/QLNLogging.h"
#include "store/QLNCloudKitFileSystemFields.h"

namespace
{

// A set-up task queue as something a record operation waits for.
class TaskQueueDependency final : public ck::Dependency
{
public:
    explicit TaskQueueDependency(std::shared_ptr<QLNAsynchronousTaskQueue> queue)
        : m_queue(std::move(queue))
    {
    }
    void whenFinished(std::function<void()> block) override { m_queue->notifyWhenFinished(std::move(block)); }

private:
    // Shared, so the queue stays alive for as long as an operation's dependency refers to it.
    std::shared_ptr<QLNAsynchronousTaskQueue> m_queue;
};

// Adapts a function that reports just an error to the queue's task form, whose callback takes a
// second argument; that one is false for all set-up steps.
QLNAsynchronousTaskQueue::Task step(std::function<void(QLNCloudFileSystem::Completion)> run)
{
    return [run = std::move(run)](QLNAsynchronousTaskQueue::TaskCallback done) {
        run([done](const ns::Error &error) { done(error, false); });
    };
}

} // namespace

std::shared_ptr<QLNCloudKitFileSystem> QLNCloudKitFileSystem::makeWithPrivateDatabase(
    const QString &ubiquityContainerIdentifier, quint64 schemaVersion, Environment environment)
{
    // Schemas 1 and 2 have zones of their own; another version, say 3, lands in the default zone.
    // The zone ID is set in each case, so createZoneIfNecessary looks the zone up even then.
    const QString zoneName = schemaVersion == 1 ? kSchema1RecordZoneName
        : schemaVersion == 2                    ? kSchema2RecordZoneName
                                                : ck::RecordZoneDefaultName;
    std::shared_ptr<QLNCloudKitFileSystem> fileSystem(
        new QLNCloudKitFileSystem(ubiquityContainerIdentifier, QStringLiteral("/"), ck::DatabaseScope::Private,
            ck::RecordZoneID(zoneName, ck::CurrentUserDefaultName), schemaVersion, std::move(environment)));
    // The order counts: setupCloud gives up without a database, and prepareCache has to come
    // before the account step that decides whether the cache may be used. None of this can move
    // into the constructor, as shared_from_this needs the shared_ptr to exist already.
    fileSystem->setupDatabase();
    fileSystem->prepareCache();
    fileSystem->setupCloudAtInitialization();
    return fileSystem;
}

std::shared_ptr<QLNCloudKitFileSystem> QLNCloudKitFileSystem::makeWithRootDirectory(
    const QString &ubiquityContainerIdentifier, const QString &rootDirectory, bool usePublicDatabase,
    quint64 schemaVersion, Environment environment)
{
    // No zone ID is given, so the zone step completes at once, and prepareCache is not called.
    // With the public scope setupDatabase leaves the database null, and the set-up ends with
    // noConnectionError.
    std::shared_ptr<QLNCloudKitFileSystem> fileSystem(new QLNCloudKitFileSystem(ubiquityContainerIdentifier,
        rootDirectory.isEmpty() ? QStringLiteral("/") : rootDirectory,
        usePublicDatabase ? ck::DatabaseScope::Public : ck::DatabaseScope::Private, std::nullopt, schemaVersion,
        std::move(environment)));
    fileSystem->setupDatabase();
    fileSystem->setupCloudAtInitialization();
    return fileSystem;
}

QLNCloudKitFileSystem::QLNCloudKitFileSystem(const QString &ubiquityContainerIdentifier, const QString &rootDirectory,
    ck::DatabaseScope scope, std::optional<ck::RecordZoneID> zoneID, quint64 schemaVersion, Environment environment)
    : m_ubiquityContainerIdentifier(ubiquityContainerIdentifier)
    , m_rootDirectory(rootDirectory)
    , m_databaseScope(scope)
    , m_recordZoneID(std::move(zoneID))
    , m_schemaVersion(schemaVersion)
    , m_environment(std::move(environment))
{
    ck::registerArchivableClasses();
}

QLNCloudKitFileSystem::~QLNCloudKitFileSystem() = default;

// Returns a copy taken under the lock, so a caller's container stays valid even if setupDatabase
// puts another in its place meanwhile.
std::shared_ptr<ck::Container> QLNCloudKitFileSystem::container() const
{
    const std::lock_guard locker(m_setupMutex);
    return m_container;
}

std::shared_ptr<ck::Database> QLNCloudKitFileSystem::database() const
{
    const std::lock_guard locker(m_setupMutex);
    return m_database;
}

QString QLNCloudKitFileSystem::recordZoneName() const
{
    return m_recordZoneID ? m_recordZoneID->zoneName() : ck::RecordZoneDefaultName;
}

// Everything but schema 1 takes the newer names, here and in recordIDPrefix: schema 3 has
// QLNFileSystemNode records with prefixed IDs, though its zone is the default one.
QString QLNCloudKitFileSystem::fileSystemNodeRecordType() const
{
    return m_schemaVersion == 1 ? QStringLiteral("QLNItem") : QStringLiteral("QLNFileSystemNode");
}

QString QLNCloudKitFileSystem::recordIDPrefix() const
{
    return m_schemaVersion == 1 ? QString() : QStringLiteral("QLNFileSystemNode_");
}

void QLNCloudKitFileSystem::setupDatabase()
{
    // Read anew at each call, so a file system without a configuration of its own follows a change
    // of the current one at the next connect().
    const ck::Configuration configuration = m_environment.configuration.value_or(ck::currentConfiguration());
    {
        // The same backend keeps its container, and with it its connection.
        const std::lock_guard locker(m_setupMutex);
        if (m_container && m_container->configuration() == configuration)
            return;
    }
    // Made outside the lock, so that container() and database() do not wait for it.
    std::shared_ptr<ck::Container> container = ck::Container::make(m_ubiquityContainerIdentifier, configuration);
    const std::lock_guard locker(m_setupMutex);
    m_container = std::move(container);
    // Other scopes get no database, which callers later meet as noConnectionError.
    if (m_databaseScope == ck::DatabaseScope::Private && m_container)
        m_database = m_container->privateCloudDatabase();
}

void QLNCloudKitFileSystem::setupCloudAtInitialization()
{
    // A failure here is logged and not retried; connect() is what runs the set-up again.
    const std::weak_ptr<QLNCloudKitFileSystem> fileSystem = weak_from_this();
    setupCloud([fileSystem](const ns::Error &error) {
        if (const auto self = fileSystem.lock(); self && error)
            self->log(QLNLoggingLevelError, QStringLiteral("init"),
                QStringLiteral("Setting up cloud directories in CloudKit failed: %1").arg(error.debugDescription()));
    });
}

std::shared_ptr<QLNAsynchronousTaskQueue> QLNCloudKitFileSystem::setupOperation() const
{
    const std::lock_guard locker(m_setupMutex);
    return m_setupOperation;
}

void QLNCloudKitFileSystem::setupCloud(Completion completion)
{
    log(QLNLoggingLevelTrace, QStringLiteral("setupCloud"), QStringLiteral("Setting up cloud directories in CloudKit"));
    if (!database()) {
        // No queue is made on this path, so setupOperation() keeps returning the one from before,
        // if there was one.
        m_connected = false;
        dispatchCompletion(std::move(completion), noConnectionError());
        return;
    }
    // The steps and the final callback hold this strong reference, so the file system outlives its
    // running set-up even when its owner lets go.
    const std::shared_ptr<QLNCloudKitFileSystem> self = shared_from_this();
    // The account is confirmed before anything is created for it, and before a cache read
    // from disk may answer for it.
    auto queue = QLNAsynchronousTaskQueue::create(
        {
            step([self](Completion done) { self->confirmAccount(std::move(done)); }),
            step([self](Completion done) { self->createZoneIfNecessary(std::move(done)); }),
            step([self](Completion done) { self->createRootDirectoryIfNecessary(std::move(done)); }),
        },
        [self, completion = std::move(completion)](const ns::Error &error) {
            if (error)
                self->log(QLNLoggingLevelError, QStringLiteral("setupCloud"),
                    QStringLiteral("Failed to create root directory: %1").arg(error.debugDescription()));
            // Set before the completion runs, so that a completion asking isConnected() sees the
            // result of this set-up.
            self->m_connected = !error;
            if (completion)
                completion(error);
        });
    {
        // Published before the queue is added, so an operation requested once the set-up runs
        // finds this queue to wait for and not an older one.
        const std::lock_guard locker(m_setupMutex);
        m_setupOperation = queue;
    }
    m_operationQueue.add(queue);
}

void QLNCloudKitFileSystem::confirmAccount(Completion completion)
{
    const std::shared_ptr<QLNCloudKitFileSystem> self = shared_from_this();
    fetchCurrentUserRecordID([self, completion](const ck::RecordID &recordID, const ns::Error &error) {
        // On an error the cache is left alone: without a confirmed user it may belong to another
        // account.
        if (!error)
            self->useCacheForAccount(recordID.recordName());
        completion(error);
    });
}

// Looks the zone up and saves it only when the server says it is absent or deleted. File systems
// without a zone ID, or outside the private database, have nothing to make and succeed at once.
void QLNCloudKitFileSystem::createZoneIfNecessary(Completion completion)
{
    log(QLNLoggingLevelTrace, QStringLiteral("createZoneIfNecessary"),
        QStringLiteral("Creating record zone if necessary"));
    if (m_databaseScope != ck::DatabaseScope::Private || !m_recordZoneID) {
        completion({});
        return;
    }
    log(QLNLoggingLevelTrace, QStringLiteral("createZoneIfNecessary"), QStringLiteral("Fetching record zone"));
    const std::shared_ptr<QLNCloudKitFileSystem> self = shared_from_this();
    const ck::RecordZoneID zoneID = *m_recordZoneID;
    auto fetch = ck::FetchRecordZonesOperation::make({ zoneID });
    fetch->fetchRecordZonesCompletionBlock
        = [self, zoneID, completion](const QHash<ck::RecordZoneID, ck::RecordZone> &, ns::Error error) {
              // An operation on several items can wrap the error of each in a partial failure. A
              // partial failure holding ZoneNotFound for this zone becomes plain ZoneNotFound
              // here, and so reaches the creation below instead of being reported.
              if (ck::isCloudError(error, ck::PartialFailure))
                  error = ck::itemErrorForZoneID(error, zoneID);
              // Success takes this branch too: an empty error is neither of the two codes, and the
              // completion passes it on.
              if (!ck::isCloudError(error, ck::ZoneNotFound) && !ck::isCloudError(error, ck::UserDeletedZone)) {
                  if (error)
                      self->log(QLNLoggingLevelError, QStringLiteral("createZoneIfNecessary"),
                          QStringLiteral("Error fetching zone: %1").arg(error.debugDescription()));
                  completion(error);
                  return;
              }
              // The zone is new: whatever the cache knew belongs to the zone that is gone.
              self->dropCache();
              self->log(QLNLoggingLevelTrace, QStringLiteral("createZoneIfNecessary"),
                  QStringLiteral("Creating record zone"));
              auto save = ck::ModifyRecordZonesOperation::make({ ck::RecordZone(zoneID) }, {});
              save->modifyRecordZonesCompletionBlock
                  = [completion](const QList<ck::RecordZone> &, const QList<ck::RecordZoneID> &,
                        const ns::Error &saveError) { completion(saveError); };
              self->addOperation(save, nullptr);
          };
    // No set-up is passed because this operation is a step of it: waiting for that queue would be
    // waiting for itself. The same holds for the saves and for the root directory's fetch.
    addOperation(fetch, nullptr);
}

ck::Record QLNCloudKitFileSystem::createRootRecord() const
{
    // The ID comes from "/" by the same call that createRootDirectoryIfNecessary looks the record
    // up with; the two must stay alike, or the root would not be found again. The path field holds
    // m_rootDirectory instead.
    ck::Record root(fileSystemNodeRecordType(), recordIDForPath(QStringLiteral("/")));
    root.setBool(qlnck::kIsDirectoryKey, true);
    root.setString(qlnck::kPathKey, m_rootDirectory);
    return root;
}

void QLNCloudKitFileSystem::createRootDirectoryIfNecessary(Completion completion)
{
    log(QLNLoggingLevelTrace, QStringLiteral("createRootDirectoryIfNecessary"),
        QStringLiteral("Creating root directory if necessary"));
    if (!database()) {
        completion(noConnectionError());
        return;
    }
    const std::shared_ptr<QLNCloudKitFileSystem> self = shared_from_this();
    const ck::RecordID rootID = recordIDForPath(QStringLiteral("/"));
    auto fetch = ck::FetchRecordsOperation::make({ rootID });
    fetch->fetchRecordsCompletionBlock
        = [self, rootID, completion](const QHash<ck::RecordID, ck::Record> &records, const ns::Error &error) {
              // Checked before the error, so a root that was delivered counts as present whatever
              // else is reported.
              if (records.contains(rootID)) {
                  completion({});
                  return;
              }
              // Just one ID is asked for, so a partial failure can only concern the root and leads
              // on to saving it, as does an answer with neither record nor error. Other errors,
              // such as a lost connection, end the step without a write.
              if (error && !ck::isCloudError(error, ck::PartialFailure)) {
                  completion(error);
                  return;
              }
              auto save = ck::ModifyRecordsOperation::make({ self->createRootRecord() }, {});
              save->modifyRecordsCompletionBlock = [completion](const QList<ck::Record> &, const QList<ck::RecordID> &,
                                                       const ns::Error &saveError) { completion(saveError); };
              self->addOperation(save, nullptr);
          };
    addOperation(fetch, nullptr);
}

// Takes up a changed configuration first, then repeats the whole set-up. setupCloud may complete
// on another thread, so the answer is passed to the main queue.
void QLNCloudKitFileSystem::connect(Completion completion)
{
    setupDatabase();
    const std::shared_ptr<QLNCloudKitFileSystem> self = shared_from_this();
    setupCloud([self, completion = std::move(completion)](
                   const ns::Error &error) { self->dispatchCompletion(completion, error); });
}

bool QLNCloudKitFileSystem::isConnected() const
{
    // Tells how the last finished set-up ended: while a new one runs, the earlier answer stands.
    return m_connected && container();
}

void QLNCloudKitFileSystem::fetchCurrentUserRecordID(
    std::function<void(const ck::RecordID &recordID, const ns::Error &error)> completion)
{
    const std::shared_ptr<ck::Container> currentContainer = container();
    // This answer comes on the calling thread before the function returns, unlike the fetched one,
    // so callers must cope with both.
    if (!currentContainer) {
        completion({}, noConnectionError());
        return;
    }
    // The final completion answers only when the per-record block did not, so that the
    // caller hears exactly once even when the operation fails as a whole.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto fetch = ck::FetchRecordsOperation::fetchCurrentUserRecordOperation();
    fetch->perRecordCompletionBlock = [answered, completion](const std::optional<ck::Record> &,
                                          const ck::RecordID &recordID, const ns::Error &error) {
        // exchange returns the old value, so just the first block to arrive sees false. For a
        // signed-in user this one answers with the ID, and the final block then finds true and
        // stays silent.
        if (!answered->exchange(true))
            completion(error ? ck::RecordID() : recordID, error);
    };
    fetch->fetchRecordsCompletionBlock
        = [answered, completion](const QHash<ck::RecordID, ck::Record> &, const ns::Error &error) {
              // Ending with no record and no error is turned into NotAuthenticated, which
              // fetchUserIdentity reports as no account.
              if (!answered->exchange(true))
                  completion({}, error ? error : ck::makeError(ck::NotAuthenticated, QStringLiteral("No account")));
          };
    fetch->setQualityOfService(ck::QualityOfService::UserInitiated);
    // Goes straight to the container's private database, so the user can be asked for even when
    // this file system has no database of its own, and without waiting for the set-up, whose first
    // step this is.
    currentContainer->privateCloudDatabase()->addOperation(fetch);
}

void QLNCloudKitFileSystem::fetchUserIdentity(IdentityCompletion completion)
{
    log(QLNLoggingLevelTrace, QStringLiteral("fetchUserIdentity"),
        QStringLiteral("Fetching user identity from CloudKit"));
    fetchCurrentUserRecordID([completion](const ck::RecordID &recordID, const ns::Error &error) {
        ns::DispatchQueue::main()->async([completion, recordID, error] {
            // Signed out is no account, not a failure.
            if (ck::isCloudError(error, ck::NotAuthenticated))
                completion(QVariant(), {});
            else
                completion(error ? QVariant() : QVariant(recordID.recordName()), error);
        });
    });
}

void QLNCloudKitFileSystem::fetchCloudTime(TimeCompletion completion)
{
    const std::shared_ptr<ck::Database> currentDatabase = database();
    if (!currentDatabase) {
        // Queued even though the answer is known, so the completion does not run inside the call.
        ns::DispatchQueue::main()->async([completion] { completion({}, noConnectionError()); });
        return;
    }
    auto fetch = ck::FetchServerTimeOperation::make();
    fetch->fetchServerTimeCompletionBlock = [completion](const QDateTime &serverTime, const ns::Error &error) {
        ns::DispatchQueue::main()->async([completion, serverTime, error] { completion(serverTime, error); });
    };
    fetch->setQualityOfService(ck::QualityOfService::UserInitiated);
    // Added without a dependency on the set-up, so the time can be had while the account, zone and
    // root are still being worked on.
    currentDatabase->addOperation(fetch);
}

ns::Error QLNCloudKitFileSystem::noConnectionError()
{
    return ns::Error::withDescription(
        QLNErrorDomain, 1002, RZLocalizedString(QStringLiteral("No Cloud Sync connection")));
}

void QLNCloudKitFileSystem::addOperation(
    const std::shared_ptr<ck::Operation> &operation, const std::shared_ptr<QLNAsynchronousTaskQueue> &setup) const
{
    operation->setQualityOfService(ck::QualityOfService::UserInitiated);
    // The dependency has to be in place before the database gets the operation, which might
    // otherwise start ahead of the set-up.
    if (setup)
        operation->addDependency(std::make_shared<TaskQueueDependency>(setup));
    // Without a database the operation is dropped and none of its blocks run, so a caller that
    // must answer has to check database() first, as setupCloud and createRootDirectoryIfNecessary
    // do.
    if (const std::shared_ptr<ck::Database> currentDatabase = database())
        currentDatabase->addOperation(operation);
}

void QLNCloudKitFileSystem::dispatchCompletion(Completion completion, const ns::Error &error) const
{
    // An empty completion is allowed and ignored.
    if (completion)
        ns::DispatchQueue::main()->async([completion = std::move(completion), error] { completion(error); });
}

void QLNCloudKitFileSystem::log(int level, const QString &operation, const QString &message) const
{
    // The two-argument arg() fills both places in one pass, so a "%1" or "%2" inside the operation
    // or message is kept as it is.
    QLNLog(level, QStringLiteral("QLNCloudKitFileSystem %1: %2").arg(operation, message));
}
