#pragma once

#include "model/RZManagedObjectContext.h"
#include "model/RZWorkLedger.h"
#include "platform/coredata/ObjectModel.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/coredata/PersistentStoreCoordinator.h"
#include "platform/coredata/UndoSuppression.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/sync/QLNPersistentStoreTollivane.h"
#include "store/RZBackupManager.h"
#include "store/RZLibraryDelegate.h"
#include "store/RZLibrarySyncEngine.h"
#include "store/RZStorePlacement.h"
#include "store/RZSyncControl.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QMetaType>
#include <QString>
#include <QUrl>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// Posted by the library, with the library as the object, on the main thread.
//
// Whoever holds objects of the main context lets go of them when it hears the first: they go
// as soon as it has been heard. The library is not loaded from before it posts it until it
// posts the second, loaded; whoever holds the library's objects takes them anew then, and
// takes none while it is not loaded.
inline const QString RZLibraryWillResetNotification = QStringLiteral("RZLibraryWillResetNotification");
inline const QString RZLibraryDidFinishLoadingNotification = QStringLiteral("RZLibraryDidFinishLoadingNotification");
inline const QString RZLibraryWillPrepareForTerminationNotification
    = QStringLiteral("RZLibraryWillPrepareForTerminationNotification");
// Before and after anything is merged into the main context: another context's save
// (did-merge carries RZLibrarySavingContextKey) or the sync engine's changes (will-merge
// carries RZLibraryNumberOfObjectsKey, did-merge RZLibraryEntitiesKey).
inline const QString RZLibraryWillMergeChangesNotification = QStringLiteral("RZLibraryWillMergeChangesNotification");
inline const QString RZLibraryDidMergeChangesNotification = QStringLiteral("RZLibraryDidMergeChangesNotification");
inline const QString RZLibraryWillMergeSyncChangesNotification
    = QStringLiteral("RZLibraryWillMergeSyncChangesNotification");
inline const QString RZLibraryDidMergeSyncChangesNotification
    = QStringLiteral("RZLibraryDidMergeSyncChangesNotification");

// Posted (object: the library, on the main thread) when cloudStorageIsAvailable() or
// cloudIsReachable() may have changed, and when usingCloudStorage() changed.
inline const QString RZLibraryCloudStorageAvailabilityDidChangeNotification
    = QStringLiteral("RZLibraryCloudStorageAvailabilityDidChangeNotification");
inline const QString RZLibraryUsingCloudStorageDidChangeNotification
    = QStringLiteral("RZLibraryUsingCloudStorageDidChangeNotification");

// Inserted plus updated plus deleted objects of a merged sync save (qulonglong).
inline const QString RZLibraryNumberOfObjectsKey = QStringLiteral("numberOfObjects");
// The ns::ManagedObjectContext * whose save was merged.
inline const QString RZLibrarySavingContextKey = QStringLiteral("savingContext");
// The names of the entities a merged sync save touched (QStringList, sorted). Names rather
// than entity descriptions: the engine's stack has a model of its own, and a name means the
// same in both.
inline const QString RZLibraryEntitiesKey = QStringLiteral("entities");

// In the user info of an error that refuses to open the library because a store's data is
// missing or damaged: the path of the newest backup's folder (QString), which can be restored
// in place of the library's stores. Absent when there is no backup.
inline const QString RZLibraryNewestBackupPathErrorKey = QStringLiteral("RZLibraryNewestBackupPath");

Q_DECLARE_METATYPE(ns::ManagedObjectContext *)

// The one object that owns a library: the package on disk, the object model, the coordinator
// with the synced, local and in-memory stores, the main context every screen works in and
// the note editor's context.
//
// Lives on the main thread. Saving and merging enter the main context through its
// performBlockAndWait, so they may be called from any thread.
class QLNZipCloudFileSystem;

class RZLibrary : public RZBackupManagerLibrary, private RZSyncControlHost, private QLNPersistentStoreTollivaneDelegate
{
public:
    static inline const QString kLocalStoreFileName = QStringLiteral("Data.sqlite");
    static inline const QString kSyncedStoreFileName = QStringLiteral("SyncedData.sqlite");
    static inline const QString kMediaDataDirectoryName = QStringLiteral("MediaData");
    // A file in the package, there from the moment the library opens its stores until it has
    // closed them again. Found at the next opening, it tells of a shutdown that was not
    // clean, and the stores are checked page by page before they are accepted. It is empty,
    // or holds kOpenMarkerMakingStores while the library makes its stores for the first time:
    // a store file left empty then held nothing and is made anew, where otherwise an empty
    // store file is refused as data that was lost.
    static inline const QString kOpenMarkerFileName = QStringLiteral("LibraryIsOpen");
    static inline const QByteArray kOpenMarkerMakingStores = QByteArrayLiteral("making stores\n");
    // 0: the only cloud service there is.
    static constexpr uint kCloudServiceCloudKit = 0;
    // The media move saves after this many media files.
    static constexpr quint64 kMediaMoveBatchSize = 20;
    // The engine's name for the library's data in the cloud, and its folder there for the
    // files of the media folder.
    static inline const QString kTollivaneIdentifier = QStringLiteral("MainStore");
    static inline const QString kCloudMediaDirectoryName = QStringLiteral("MediaFiles");

    // Makes the cloud file system a library syncs through (the engine reaches it through a
    // zip file system); null when there is none, and sync stays off. Set once per process,
    // before libraries are made: the cloud is configured outside the application's screens.
    using CloudFileSystemFactory = std::function<std::shared_ptr<QLNCloudFileSystem>()>;
    static void setCloudFileSystemFactory(CloudFileSystemFactory factory);

    // A library over the package at `rootPath`, prepared on disk but not loaded; null, with
    // the error, when the package cannot be prepared.
    static std::unique_ptr<RZLibrary> create(const QString &rootPath, uint cloudService, ns::Error *error = nullptr);
    ~RZLibrary() override;
    RZLibrary(const RZLibrary &) = delete;
    RZLibrary &operator=(const RZLibrary &) = delete;

    QString rootPath() const override { return m_rootPath; }
    uint cloudService() const { return m_cloudService; }
    void setCloudService(uint cloudService) { m_cloudService = cloudService; }
    QString localDataFile() const;
    QString syncedDataFile() const;
    QString mediaDataDirectoryPath() const;
    QString openMarkerFile() const;
    // The folder inside the package where a lone store file was moved when the library was
    // made; empty when there was none.
    const QString &setAsideStoreFolder() const { return m_setAsideStoreFolder; }

    const std::shared_ptr<const ns::ObjectModel> &managedObjectModel() const { return m_model; }
    const std::shared_ptr<ns::PersistentStoreCoordinator> &persistentStoreCoordinator() const override
    {
        return m_coordinator;
    }
    // Owned by the coordinator; null before loading and after reset().
    ns::PersistentStore *syncedStore() const { return m_syncedStore; }
    ns::PersistentStore *localStore() const { return m_localStore; }
    ns::PersistentStore *inMemoryStore() const { return m_inMemoryStore; }
    // Null until the first load has added the stores.
    RZManagedObjectContext *managedObjectContext() const { return m_context.get(); }
    RZManagedObjectContext *postMergeReparationContext() const { return m_context.get(); }
    // Null before the first beginEditingContext().
    RZManagedObjectContext *editingManagedObjectContext() const { return m_editingContext.get(); }
    bool isLoaded() const { return m_isLoaded; }

    // Not owned; the delegate clears itself before it goes away.
    RZLibraryDelegate *delegate() const { return m_delegate; }
    void setDelegate(RZLibraryDelegate *delegate) { m_delegate = delegate; }

    // The backup manager the media move asks for a backup; the shared one unless replaced.
    // Not owned.
    void setBackupManager(RZBackupManager *backupManager) { m_backupManager = backupManager; }

    // Adds the stores on a background queue, then, on the main queue, the default objects
    // (once per library) and the built-in templates and cases (at every load), moves media
    // bytes of older libraries into the store, posts RZLibraryDidFinishLoadingNotification
    // and calls the completion. When the stores cannot be added the delegate is told and
    // loading ends: the completion is not called, isLoaded() stays false and the package's
    // files stay as they were.
    //
    // Stores are refused, each with its own error, rather than opened into trouble later: a
    // store file that is missing or empty while the other is there (FileReadNoSuchFileError;
    // its data is lost, and an empty store in its place would hide that), one this process
    // may not read (FileReadNoPermissionError) or write (FileWriteNoPermissionError), and,
    // after a shutdown that was not clean, one with damaged pages (FileReadCorruptFileError).
    // Where data is missing or damaged, the error's recovery suggestion names the newest
    // backup and its user info holds the backup's path (RZLibraryNewestBackupPathErrorKey).
    void loadWithCompletion(std::function<void()> completion);
    // Posts RZLibraryWillResetNotification, stops merging other contexts' saves, resets the
    // contexts and detaches the stores from the coordinator, so that nothing can read the
    // package any more until the next load; the package is then marked closed.
    void reset();
    // A new main-queue child of the main context whose unsaved values win over the
    // parent's; the previous one is dropped unsaved.
    void beginEditingContext();
    // Swaps the package for the package directory at `url` and loads it. The old package
    // is kept at rootPath + ".old". When the new package cannot be moved in or its stores
    // cannot be added, the old one is put back and reloaded, and the completion gets false.
    // Sync is off afterwards.
    void replaceAllContentWithLibraryAtURL(const QUrl &url, std::function<void(bool swapped)> completion);
    // Removes the file or folder at `path`, which must lie inside the package.
    bool trashItemAtPath(const QString &path);

    // Sync. The completions run on the main queue, after the call has returned; without a
    // cloud file system there is no engine, sync is off and they report no error.
    // The engine and the file systems are made with the library and stay for its life.
    QLNPersistentStoreTollivane *tollivane() const;
    const std::shared_ptr<QLNCloudFileSystem> &cloudFileSystem() const { return m_cloudFileSystem; }
    RZSyncControl *syncControl() const { return m_syncControl.get(); }
    bool usingCloudStorage() const { return m_syncControl && m_syncControl->usingCloudStorage(); }
    // A cloud is configured: sync can be switched on, and always off, whether or not its
    // server answers now.
    bool cloudStorageIsAvailable() const;
    // The configured cloud's record database answers. A server that cannot be reached makes it
    // false until the server answers again; either change is posted as
    // RZLibraryCloudStorageAvailabilityDidChangeNotification.
    bool cloudIsReachable() const;
    void setUsingCloudStorage(bool usingCloudStorage, RZLibrarySyncEngine::Completion completion);
    // saveAndWait(), then one sync.
    void saveAndSyncWithCompletionBlock(RZLibrarySyncEngine::Completion completion);
    // As saveAndSyncWithCompletionBlock(), at most once per minute (see RZSyncControl).
    void saveAndSyncSoonWithCompletionBlock(RZLibrarySyncEngine::Completion completion);
    // Switches sync off and removes the engine's data from the cloud; other machines find it
    // gone at their next merge and switch sync off themselves, keeping their data.
    void resetCloudDataWithCompletion(RZLibrarySyncEngine::Completion completion);
    // Removes media files whose data moved into the store, from the media folder and from
    // the cloud.
    void deleteObsoleteMediaFilesLocallyAndInCloud(RZSyncEngine::Completion completion);
    // Before the process quits: drops duplicate unused tags, saves and syncs, and waits for
    // the engine's pending work, 10 seconds at most; what was not sent stays in the store and
    // goes out at the next launch.
    void prepareForTermination(std::function<void()> completion);

    // The ledger of the work that reaches the library's stores or files from another thread
    // (see RZWorkLedger). It is open while the library is loaded: a load, a replacement and a
    // restore close it, stop the work, and open it once the library has loaded again.
    const std::shared_ptr<RZWorkLedger> &workLedger() const { return m_workLedger; }
    // Before the library goes: closes the ledger for good, which stops the work under way
    // and lets none begin, and calls `idle` on the main queue once none holds the library.
    // Stores still being added as the library loads are closed again when they come.
    void stopBackgroundWork(std::function<void()> idle);
    bool hasBackgroundWork() const { return !m_workLedger->isIdle(); }
    // How long a restore waits for the work under way to stop before it says that the library
    // is busy.
    static constexpr double kRestoreWaitSeconds = 10;
    void setRestoreWaitSeconds(double seconds) { m_restoreWaitSeconds = seconds; }
    // The refusal of a restore while work did not stop in time.
    static ns::Error busyError();

    // Saving. Saves the main context when it has changes; a failed save is repaired, with
    // undo switched off and the undo history dropped, and tried once more; a second failure
    // is logged and shown, and the changes stay in the context for the next save.
    // `wait` has no effect: the save always waits.
    void saveAndWait(bool wait = true);
    // The same save, for a caller that tells the user itself: answers the failure (no error
    // when it saved or had nothing to save) and leaves the delegate untold.
    ns::Error saveAndWaitReturningError();
    void performAllRepairsInManagedObjectContext(ns::ManagedObjectContext *context);
    // With an empty entity name, folds duplicate singletons; with a name, does nothing.
    void performRepairsInManagedObjectContext(ns::ManagedObjectContext *context, const QString &mergingEntityName);

    // Undo switches of the main context, for callers whose disable and enable cannot share
    // a scope: each disable opens an ns::UndoSuppression on the main context and each enable
    // closes the newest, so they nest with every other scope on it. The remove-all variant
    // empties the undo history when registration comes back on. Code whose switching fits
    // in one block uses a scope of its own instead. Main thread only.
    void disableUndo();
    void enableUndo();
    void enableUndoAndRemoveAll();
    qint64 undoDisableCount() const { return qint64(m_undoSuppressions.size()); }

    // Merging saves of other contexts of this coordinator into the main context, and saving
    // the main context after each undo or redo of its changes, as the changes themselves are
    // saved: what an undo brings back (a note out of the trash, into its own store) is in
    // the stores at once.
    void addManagedObjectContextObservers();
    void removeManagedObjectContextObservers();
    void managedObjectContextDidSave(const ns::Notification &notification);

    // Sent by the sync engine, from any thread, after it saved merged changes into the
    // synced store from its own context: merges them into the main context and the editing
    // context, clears due flags the new progress no longer supports, and places cases.
    void persistentStoreTollivaneDidSaveMergeChanges(
        QLNPersistentStoreTollivane *engine, const ns::Notification &notification);
    // Sent by the sync engine when it could not save merged changes: repairs the invalid
    // objects in `reparationContext` and deletes those that cannot be repaired, so that the
    // merge can be saved and sync goes on. Always true: save with the fixes.
    bool persistentStoreTollivaneDidFailToSaveMergedChanges(QLNPersistentStoreTollivane *engine,
        ns::ManagedObjectContext *failingContext, const ns::Error &error,
        ns::ManagedObjectContext *reparationContext) override;

    // Imports that save in batches. Each new case such an import places at the root (or every
    // case it makes, when its groups keep identifiers they had elsewhere) carries
    // kStagedImportCollectionIdentifier as its collection until the import's last save gives
    // it its place: no case tree shows it meanwhile, and the mark, saved with the case, tells
    // what is left of a run that failed or was cut short. The import's context carries
    // kStagedImportContextName, and its saves are merged into the main context only when the
    // import hands them over with mergeStagedImportChanges().
    static inline const QString kStagedImportCollectionIdentifier = QStringLiteral("RZStagedImport");
    static inline const QString kStagedImportContextName = QStringLiteral("RZStagedImport");
    // Removes the objects `others` of a run that hang on none of its cases (new tags and
    // templates, notes of no stack), the staged cases `roots` (every staged case when both
    // are empty), the cases below them (none below a group whose identifier another group has
    // too), their stacks' notes and what goes with those, from any thread. All of it goes as
    // sets of rows, in one transaction per store (see ns::ManagedObjectContext's batch
    // deletion): a store whose part fails keeps it whole, its roots still staged for the next
    // removal. Loading removes whatever staged cases a run left behind; at other times the
    // main context then drops what of it had been read.
    bool removeStagedImportCases(
        const QList<ns::ManagedObjectID> &roots, const QList<ns::ManagedObjectID> &others, ns::Error *error);
    // Merges a staged import's changes (a did-save notification's ID lists) into the main
    // context, as the save of another context would be.
    void mergeStagedImportChanges(ns::ManagedObjectContext *savingContext, const ns::Notification &notification);

    // Store placement of cases and notes (see RZStorePlacement). Between loads there are no
    // stores: the store query answers null and the operations do nothing.
    bool assignNewUserCreatedObjectsToSyncStore() const;
    ns::PersistentStore *persistentStoreForNewUserContent() const;
    void assignCasesToAppropriateStores();
    void assignCasesMeetingPredicate(
        const ns::Predicate &predicate, ns::PersistentStore *fromStore, ns::PersistentStore *toStore);
    void mergeDuplicateCases();
    QList<RZNote *> assignNotes(const QList<RZNote *> &notes, ns::PersistentStore *store);

    // The backup manager's backups and restore.
    std::shared_ptr<void> beginBackupWork(std::function<void()> cancel) override;
    bool canOpenStoresInDirectory(const QString &directory, ns::Error *error) override;
    bool closeForRestore(ns::Error *error) override;
    bool reloadAfterRestore(ns::Error *error) override;

private:
    enum class SaveFailure { TellDelegate, Return };
    ns::Error saveMainContext(SaveFailure failure);
    // Saves, syncs and waits for the engine, `syncs` times over.
    void sendPendingChangesForTermination(int syncs, std::function<void()> completion);
    using LoadFailure = std::function<void(const ns::Error &error)>;
    // The stores one load added: all three, or none with the error.
    struct AddedStores {
        ns::PersistentStore *synced = nullptr;
        ns::PersistentStore *local = nullptr;
        ns::PersistentStore *inMemory = nullptr;
        ns::Error error;
    };
    // How the stores of one load are opened, settled before they are added.
    struct StoreOpening {
        ns::StoreOptions options;
        // The open marker was there already: the last session did not end cleanly.
        bool markerWasThere = false;
        // The stores are being made: none was there, or their making was cut short.
        bool makesStores = false;
    };

    RZLibrary(const QString &rootPath, uint cloudService);

    // Package and stores.
    bool initializeLibraryIfNeeded(ns::Error *error);
    bool setAsideLoneStoreFiles(ns::Error *error);
    static AddedStores addPersistentStores(ns::PersistentStoreCoordinator &coordinator, const QUrl &syncedURL,
        const QUrl &localURL, const ns::StoreOptions &options = {});
    // A load's stores, added on another thread and taken in on the main thread; the adding
    // thread writes `added` before it lets go of its token.
    struct PendingStores {
        StoreOpening opening;
        AddedStores added;
    };
    // Chooses the options from the package and sets the open marker.
    StoreOpening beginOpeningStores();
    // Takes the marker away again when the stores could not be added and it was not there
    // before, so that a refused package is left exactly as it was; empties it once stores
    // that were being made are there.
    void endOpeningStores(const StoreOpening &opening, const ns::Error &error);
    // The store's refusal, with how the user can recover.
    ns::Error openingError(const ns::Error &storeError) const;
    RZBackupManager &backupManager() const;
    void adoptStores(const AddedStores &added);
    void addPersistentStoresWithCompletion(std::function<void(const ns::Error &error)> completion);
    void detachStores();
    // Takes in the stores of a load that the library no longer waits for (it reset or is
    // closing), so that detaching closes them and takes the open marker away.
    void settlePendingStores();
    // Stops the work on the library and keeps the ledger closed until the next load has
    // finished.
    void closeWorkLedgerUntilLoaded();
    // The work the ledger holds, for the log.
    QString workInProgressDescription() const;
    void makeManagedObjectContexts();

    // Loading. `failed` runs instead of the completion when the stores cannot be added or
    // the library's own objects cannot be looked up; the stores are then detached.
    void load(std::function<void()> completion, LoadFailure failed);
    bool finishLoading(std::function<void()> completion, ns::Error *error);
    bool addDefaultObjects(ns::Error *lookupError);
    void migrateFilesToExternalBLOBsWithCompletion(std::function<void()> completion);
    // The replacement itself, once the work on the library has stopped.
    void swapInLibraryAtURL(const QUrl &url, std::function<void(bool swapped)> completion);
    void swapBackAfterFailedReplacement(
        const QString &sourcePath, const QString &oldPath, std::function<void(bool swapped)> completion);

    // Sync.
    void setupTollivane();
    // For the library's end: the engine calls nothing of the library any more, once an
    // answer under way has returned.
    void stopTollivane();
    // Before the package's store files are replaced: the engine's own connection and what it
    // read of the leeched state belong to the files that go. setupTollivane() makes a new one.
    // False when the engine's last step had not ended within 10 seconds: its connection is
    // still open, and the files must stay where they are.
    bool closeTollivane();
    // Takes the engine down and waits, until the deadline at most, for its step under way.
    void waitForTollivaneToStop(const QDeadlineTimer &deadline);
    void syncControlSaveAndWait() override { saveAndWait(); }
    void syncControlMakeForcedBackup(std::function<void()> done) override;
    void syncControlDeleteObsoleteMediaFiles(RZSyncEngine::Completion completion) override
    {
        deleteObsoleteMediaFilesLocallyAndInCloud(std::move(completion));
    }
    void syncControlWasForcedToDisableSync(const ns::Error &error) override;
    void syncControlUsingCloudStorageDidChange() override;
    // The cloud's pushes of other machines' changes, and whether it answers: from the record
    // database under the cloud file system, when there is one.
    void observeCloudIdentity();
    void listenForCloudChanges();
    void stopListeningForCloudChanges();
    void cloudReachabilityDidChange(bool reachable);
    void persistentStoreTollivaneDidSaveMergeChangesWithNotification(
        QLNPersistentStoreTollivane *engine, const ns::Notification &notification) override
    {
        persistentStoreTollivaneDidSaveMergeChanges(engine, notification);
    }
    void persistentStoreTollivaneDidDeleechWithError(
        QLNPersistentStoreTollivane *engine, const ns::Error &error) override;
    QStringList persistentStoreTollivaneGlobalIdentifiersForManagedObjects(
        QLNPersistentStoreTollivane *engine, const QList<const ns::ManagedObject *> &objects) override;

    // Merging.
    void mergeSavedChanges(ns::ManagedObjectContext *savingContext, const ns::Notification &notification);
    // `noteIDs`: the notes the merge changed or gave answers, whose figures are worked out again.
    void mergeSyncChanges(const ns::Notification &notification, const QStringList &entityNames,
        const QList<ns::ManagedObjectID> &promptIDs, const QList<ns::ManagedObjectID> &noteIDs, qulonglong count);
    void clearDueFlagsNoLongerSupported(const QList<ns::ManagedObjectID> &promptIDs);
    // The figures each machine stores of a note's answers are its own count of them: two
    // machines that answered at once each count one, so they are counted again once the
    // merge brought every answer here.
    void recountAnswersOfMergedNotes(const QList<ns::ManagedObjectID> &noteIDs);
    // Cases keep lists and counts of their notes; a merge that moved, added or removed notes
    // leaves them behind what the main context now holds.
    void clearListsOfCasesAfterMerge(const QSet<QString> &touchedEntityNames);
    // Runs the block in the main context and waits for it, from the engine's thread; false
    // when the library began to close first, which releases the wait without the block.
    bool performInMainContextUnlessClosing(const std::function<void()> &block);

    QString m_rootPath;
    uint m_cloudService = kCloudServiceCloudKit;
    QString m_setAsideStoreFolder;
    std::shared_ptr<const ns::ObjectModel> m_model;
    std::shared_ptr<ns::PersistentStoreCoordinator> m_coordinator;
    ns::PersistentStore *m_syncedStore = nullptr;
    ns::PersistentStore *m_localStore = nullptr;
    ns::PersistentStore *m_inMemoryStore = nullptr;
    std::unique_ptr<RZManagedObjectContext> m_context;
    std::unique_ptr<RZManagedObjectContext> m_editingContext;
    bool m_isLoaded = false;
    // Made over the stores and the main context of each load; null between loads.
    std::unique_ptr<RZStorePlacement> m_storePlacement;
    RZLibraryDelegate *m_delegate = nullptr;
    RZBackupManager *m_backupManager = nullptr;

    // Null without a cloud file system. Sync control owns the engine.
    std::shared_ptr<QLNCloudFileSystem> m_cloudFileSystem;
    std::shared_ptr<QLNZipCloudFileSystem> m_zipCloudFileSystem;
    std::unique_ptr<RZSyncControl> m_syncControl;
    // A file system without a record database under it answers whenever it is there.
    bool m_cloudReachable = false;
    ns::NotificationObservation m_identityObservation;
    // Between closeForRestore() and reloadAfterRestore() nothing is saved.
    bool m_closedForRestore = false;

    // Opened by disableUndo(), newest last; declared after the main context, so they end first.
    std::vector<std::unique_ptr<ns::UndoSuppression>> m_undoSuppressions;
    ns::NotificationObservation m_didSaveObservation;
    ns::NotificationObservation m_didUndoObservation;
    ns::NotificationObservation m_didRedoObservation;

    // Steps that come back later on the main queue hold this weakly and stop when the
    // library is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // The same hold for steps begun on other threads (the engine's, a save's): the main thread
    // clears m_alive as the library goes, while the engine may still be calling in, and a
    // pointer may not be copied on one thread while another writes it. This one is never
    // written after the library is made.
    const std::weak_ptr<bool> m_aliveForOtherThreads = m_alive;

    const std::shared_ptr<RZWorkLedger> m_workLedger = std::make_shared<RZWorkLedger>();
    // Held from a reset (or the start of a replacement or restore) until the next load has
    // finished; held for good once the library is closing.
    RZWorkLedger::Closure m_closedUntilLoaded;
    RZWorkLedger::Closure m_closedForGood;
    std::shared_ptr<PendingStores> m_pendingStores;
    double m_restoreWaitSeconds = kRestoreWaitSeconds;

    // A closing library releases the engine's thread from a hand-off to the main context, so
    // that it can wait for that thread without serving the main queue meanwhile.
    struct MainContextHandOffs {
        std::mutex mutex;
        std::condition_variable changed;
        bool closing = false;
    };
    // Read on the engine's thread, replaced on the main thread when the engine is made anew.
    std::atomic<std::shared_ptr<MainContextHandOffs>> m_handOffs { std::make_shared<MainContextHandOffs>() };
};
