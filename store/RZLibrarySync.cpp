#include "store/RZLibrary.h"

#include "model/RZTag.h"
#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DispatchQueue.h"
#include "store/QLNZipCloudFileSystem.h"
#include "store/RZSyncLog.h"
#include "store/RZSyncLogging.h"
#include "store/RZTollivaneSyncEngine.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QHash>
#include <QSet>
#include <QThread>

// The library's sync: setting the engine up over the cloud file system, the entries the
// program calls, and the library's answers to sync control and to the engine.

namespace
{

RZLibrary::CloudFileSystemFactory &cloudFileSystemFactory()
{
    static RZLibrary::CloudFileSystemFactory factory;
    return factory;
}

// Without an engine there is nothing to wait for, but callers are promised what the engine
// gives them: a completion that runs later, on the main queue.
void completeOnMainQueue(RZLibrarySyncEngine::Completion completion, const ns::Error &error = {})
{
    if (completion)
        ns::DispatchQueue::main()->async([completion = std::move(completion), error] { completion(error); });
}

} // namespace

void RZLibrary::setCloudFileSystemFactory(CloudFileSystemFactory factory)
{
    cloudFileSystemFactory() = std::move(factory);
}

QLNPersistentStoreTollivane *RZLibrary::tollivane() const
{
    if (!m_syncControl)
        return nullptr;
    return &static_cast<RZTollivaneSyncEngine *>(m_syncControl->engine())->tollivane();
}

void RZLibrary::setupTollivane()
{
    observeCloudIdentity();
    if (m_cloudService != kCloudServiceCloudKit || m_cloudFileSystem || !cloudFileSystemFactory())
        return;
    m_cloudFileSystem = cloudFileSystemFactory()();
    if (!m_cloudFileSystem)
        return;
    m_zipCloudFileSystem = std::make_shared<QLNZipCloudFileSystem>(m_cloudFileSystem);
    const QUrl modelURL = QUrl::fromLocalFile(
        ns::Bundle::main().pathForResource(QStringLiteral("TavloraModel"), QStringLiteral("json")));
    // The library's stores are opened with the object graph's defaults, which need no options.
    auto engine = std::make_unique<QLNPersistentStoreTollivane>(
        kTollivaneIdentifier, QUrl::fromLocalFile(syncedDataFile()), QVariantMap(), modelURL, m_zipCloudFileSystem);
    engine->setCompressModelHashes(true);
    engine->setDelegate(this);
    engine->alwaysMergeFileContentInLocalDirectory(mediaDataDirectoryPath(), kCloudMediaDirectoryName);
    m_syncControl = std::make_unique<RZSyncControl>(static_cast<RZSyncControlHost &>(*this),
        std::make_unique<RZTollivaneSyncEngine>(std::move(engine), m_zipCloudFileSystem));
    // The user's choice outlives the process in the engine's leeched state.
    m_syncControl->setUsingCloudStorageWithoutSync(m_syncControl->isLeeched());
    listenForCloudChanges();
}

void RZLibrary::stopTollivane()
{
    if (!tollivane())
        return;
    // Steps that would come back to the library later find it gone.
    m_alive.reset();
    stopListeningForCloudChanges();
    waitForTollivaneToStop(QDeadlineTimer(qint64(RZSyncControl::kPendingChangesTimeout * 1000)));
}

bool RZLibrary::closeTollivane()
{
    if (!tollivane())
        return true;
    stopListeningForCloudChanges();
    // What of the engine outlives it, the step under way, holds its own connection to the
    // store; only once that is gone may the store's files move. A connection open on a file
    // moved meanwhile goes on writing it, and folds its log into it when it closes.
    const std::weak_ptr<const void> engineInside = tollivane()->lifetime();
    const QDeadlineTimer deadline(qint64(RZSyncControl::kPendingChangesTimeout * 1000));
    waitForTollivaneToStop(deadline);
    m_syncControl.reset();
    m_zipCloudFileSystem.reset();
    m_cloudFileSystem.reset();
    // The next engine's hand-offs are its own; a step of this one still under way keeps the
    // closed ones it took.
    m_handOffs.store(std::make_shared<MainContextHandOffs>());
    while (!engineInside.expired() && !deadline.hasExpired())
        QThread::msleep(1);
    if (!engineInside.expired()) {
        qCWarning(lcStoreSync) << "The sync engine's last step has not ended; its store stays where it is";
        return false;
    }
    return true;
}

void RZLibrary::waitForTollivaneToStop(const QDeadlineTimer &deadline)
{
    QLNPersistentStoreTollivane *engine = tollivane();
    const std::shared_ptr<MainContextHandOffs> handOffs = m_handOffs.load();
    // A merge may already be inside the library's answer, waiting for the main thread to
    // merge into the main context. Closing releases that wait without the merge, first: the
    // engine's dismantling waits for an answer under way. The engine's thread then finishes
    // its step, which the library must outlive: a real thread ends, so this waits on the
    // clock, for a bounded time, and runs nothing queued meanwhile.
    {
        const std::lock_guard lock(handOffs->mutex);
        handOffs->closing = true;
    }
    handOffs->changed.notify_all();
    m_syncControl->cancelMerge();
    engine->dismantle();
    while ((engine->isMerging() || engine->isLeeching() || engine->isDeleeching()) && !deadline.hasExpired())
        QThread::msleep(1);
}

// Entries --------------------------------------------------------------------------------

void RZLibrary::setUsingCloudStorage(bool usingCloudStorage, RZLibrarySyncEngine::Completion completion)
{
    if (!m_syncControl) {
        completeOnMainQueue(std::move(completion));
        return;
    }
    m_syncControl->setUsingCloudStorage(usingCloudStorage, std::move(completion));
}

void RZLibrary::saveAndSyncWithCompletionBlock(RZLibrarySyncEngine::Completion completion)
{
    if (!m_syncControl || m_closedForRestore) {
        saveAndWait();
        completeOnMainQueue(std::move(completion));
        return;
    }
    m_syncControl->saveAndSyncWithCompletionBlock(std::move(completion));
}

void RZLibrary::saveAndSyncSoonWithCompletionBlock(RZLibrarySyncEngine::Completion completion)
{
    if (!m_syncControl || m_closedForRestore) {
        saveAndWait();
        completeOnMainQueue(std::move(completion));
        return;
    }
    m_syncControl->saveAndSyncSoonWithCompletionBlock(std::move(completion));
}

void RZLibrary::resetCloudDataWithCompletion(RZLibrarySyncEngine::Completion completion)
{
    const std::weak_ptr<bool> alive = m_alive;
    setUsingCloudStorage(false, [this, alive, completion](const ns::Error &error) {
        if (!alive.lock())
            return;
        if (error || !m_zipCloudFileSystem) {
            if (completion)
                completion(error);
            return;
        }
        // Through the zip file system, which hides whether each file was stored zipped.
        m_zipCloudFileSystem->removeItemAtPath(QLatin1Char('/') + kTollivaneIdentifier,
            [completion](const ns::Error &removeError) { completeOnMainQueue(completion, removeError); });
    });
}

void RZLibrary::deleteObsoleteMediaFilesLocallyAndInCloud(RZSyncEngine::Completion completion)
{
    const QDir mediaDirectory(mediaDataDirectoryPath());
    if (!mediaDirectory.exists() || !mediaDirectory.isReadable()) {
        completeOnMainQueue(std::move(completion),
            ns::Error::withDescription(ns::CocoaErrorDomain, ns::FileReadNoSuchFileError,
                QStringLiteral("The media folder cannot be listed."), {},
                { { ns::FilePathErrorKey, mediaDataDirectoryPath() } }));
        return;
    }
    const QStringList files = mediaDirectory.entryList(QDir::Files | QDir::Hidden);

    QSet<QString> names;
    ns::Error fetchError;
    if (m_context) {
        m_context->performBlockAndWait([&] {
            ns::FetchRequest request(QStringLiteral("RZMediaFile"));
            // Empty bytes stand for media whose file was gone when the bytes moved into the
            // store: a file of theirs that comes later is all there is of them.
            request.setPredicate(ns::Predicate::predicateWithFormat(
                QStringLiteral("data != NIL AND data != %@"), { QVariant(QByteArray("")) }));
            request.setResultType(ns::FetchRequestResultType::Dictionary);
            request.setPropertiesToFetch({ QStringLiteral("uniqueId"), QStringLiteral("type") });
            for (const QVariantMap &media : m_context->executeFetchRequestForDictionaries(request, &fetchError)) {
                const QString uniqueId = media.value(QStringLiteral("uniqueId")).toString();
                const QString type = media.value(QStringLiteral("type")).toString();
                if (uniqueId.isEmpty())
                    continue;
                names.insert(uniqueId);
                if (!type.isEmpty())
                    names.insert(QStringLiteral("%1.%2").arg(uniqueId, type));
            }
        });
    }
    if (fetchError) {
        completeOnMainQueue(std::move(completion), fetchError);
        return;
    }
    QStringList obsolete;
    for (const QString &file : files) {
        if (names.contains(file))
            obsolete.append(file);
    }
    if (names.isEmpty() || !m_isLoaded || !m_syncControl) {
        completeOnMainQueue(std::move(completion));
        return;
    }
    m_syncControl->engine()->deleteFiles(
        obsolete, mediaDataDirectoryPath(), kCloudMediaDirectoryName, [completion](const ns::Error &error) {
            if (error) {
                const QString message
                    = QStringLiteral("Error removing obsolete cloud items %1").arg(error.debugDescription());
                qCWarning(lcStoreSync).noquote() << message;
                RZSyncLog(message);
            }
            if (completion)
                completion(error);
        });
}

void RZLibrary::prepareForTermination(std::function<void()> completion)
{
    ns::NotificationCenter::defaultCenter().post(RZLibraryWillPrepareForTerminationNotification, this);
    if (m_context) {
        m_context->performBlockAndWait([this] {
            // Copies of one label that no note uses are what a merge of two machines' tags
            // leaves behind; every copy goes, since none is needed.
            const QList<RZTag *> unused = RZTag::unusedTagsInManagedObjectContext(m_context.get());
            QHash<QString, int> labelCounts;
            for (const RZTag *tag : unused)
                ++labelCounts[tag->label()];
            const ns::UndoSuppression cleaning(m_context.get());
            for (RZTag *tag : unused) {
                if (labelCounts.value(tag->label()) > 1)
                    m_context->deleteObject(tag);
            }
        });
    }
    // A merge under way when the library is saved for quitting may have read its changes before
    // that save, and the sync asked for now is left to it: once it has ended, one more sync sends
    // what it missed.
    sendPendingChangesForTermination(m_syncControl && m_syncControl->isBusy() ? 2 : 1, std::move(completion));
}

void RZLibrary::sendPendingChangesForTermination(int syncs, std::function<void()> completion)
{
    const std::weak_ptr<bool> alive = m_alive;
    saveAndSyncWithCompletionBlock([this, alive, syncs, completion](const ns::Error &) {
        if (!alive.lock() || !m_syncControl) {
            if (completion)
                completion();
            return;
        }
        m_syncControl->processPendingChanges(RZSyncControl::PendingChangesWait::Quit, [this, alive, syncs, completion] {
            if (syncs > 1 && alive.lock() && m_syncControl)
                sendPendingChangesForTermination(syncs - 1, completion);
            else if (completion)
                completion();
        });
    });
}

// Sync control's host --------------------------------------------------------------------

void RZLibrary::syncControlMakeForcedBackup(std::function<void()> done)
{
    const std::weak_ptr<bool> alive = m_alive;
    backupManager().makeLibraryBackupIfNeeded(this, true, [alive, done] {
        if (alive.lock() && done)
            done();
    });
}

void RZLibrary::syncControlWasForcedToDisableSync(const ns::Error &error)
{
    if (m_delegate)
        m_delegate->libraryWasForcedToDisableSync(this, error);
}

// The engine's delegate ------------------------------------------------------------------

void RZLibrary::persistentStoreTollivaneDidDeleechWithError(QLNPersistentStoreTollivane *engine, const ns::Error &error)
{
    Q_UNUSED(engine);
    if (m_syncControl)
        m_syncControl->engineDidDeleechWithError(error);
}

QStringList RZLibrary::persistentStoreTollivaneGlobalIdentifiersForManagedObjects(
    QLNPersistentStoreTollivane *engine, const QList<const ns::ManagedObject *> &objects)
{
    Q_UNUSED(engine);
    // The objects with one uniqueId on two machines are one object, built-in objects with
    // their fixed identifiers included.
    QStringList identifiers;
    identifiers.reserve(objects.size());
    for (const ns::ManagedObject *object : objects)
        identifiers.append(object->primitiveValueForKey(QStringLiteral("uniqueId")).toString());
    return identifiers;
}
