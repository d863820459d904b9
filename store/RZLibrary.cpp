#include "store/RZLibrary.h"

#include "model/RZContextSavingExtensions.h"
#include "model/RZManualCase.h"
#include "model/RZMediaFile.h"
#include "model/RZNoteTemplate.h"
#include "model/RZScheduleManager.h"
#include "model/RZSlideshow.h"
#include "model/RZSmartCase.h"
#include "model/RZTavloraModel.h"
#include "platform/coredata/CoreDataErrors.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/PrivateFiles.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/sqlite/PrivateDatabaseFile.h"
#include "platform/sync/QLNErrors.h"
#include "store/StoreLogging.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace
{

const QString kSharedSlideshowIdentifier = QStringLiteral("SharedSlideshow");

void registerLibraryDefaults()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ns::UserDefaults::standardUserDefaults().registerDefaults(
            { { RZAssignNewUserCreatedObjectsToSyncStoreKey, true } });
    });
}

ns::Error packageError(const QString &description, const QString &path)
{
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeUnexpectedFailure, description,
        QStringLiteral("Check that the folder can be written and that nothing else uses the library's files."),
        { { ns::FilePathErrorKey, path } });
}

// A slideshow that cannot be looked up is not made again.
bool makeSharedSlideshowIfNeededInManagedObjectContext(ns::ManagedObjectContext *context, ns::Error *error)
{
    ns::FetchRequest request(QStringLiteral("RZSlideshow"));
    request.setPredicate(
        ns::Predicate::predicateWithFormat(QStringLiteral("uniqueId = %@"), { kSharedSlideshowIdentifier }));
    request.setFetchLimit(1);
    const qint64 count = context->countForFetchRequest(request, error);
    if (count != 0)
        return count > 0;
    auto *slideshow = context->insertNewObject<RZSlideshow>(QStringLiteral("RZSlideshow"));
    if (!slideshow)
        return true;
    slideshow->setUniqueId(kSharedSlideshowIdentifier);
    slideshow->setCreationDate(ns::Clock::now());
    return true;
}

// Writes `contents` to the file at `path` and puts the file and its folder's entry for it on
// the disk: the open marker must be there after a power cut that strikes while the stores are
// being written.
bool writeFileDurably(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size()
        || !file.flush() || ::fsync(file.handle()) != 0)
        return false;
    const int folder = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (folder < 0)
        return false;
    const bool synced = ::fsync(folder) == 0;
    ::close(folder);
    return synced;
}

bool isMissingOrDamagedStore(const ns::Error &error)
{
    return error.domain() == ns::CocoaErrorDomain
        && (error.code() == ns::FileReadNoSuchFileError || error.code() == ns::FileReadCorruptFileError);
}

bool isPermissionError(const ns::Error &error)
{
    return error.domain() == ns::CocoaErrorDomain
        && (error.code() == ns::FileReadNoPermissionError || error.code() == ns::FileWriteNoPermissionError);
}

} // namespace

// Making the library and preparing the package -------------------------------------------

std::unique_ptr<RZLibrary> RZLibrary::create(const QString &rootPath, uint cloudService, ns::Error *error)
{
    registerLibraryDefaults();
    std::unique_ptr<RZLibrary> library(new RZLibrary(rootPath, cloudService));
    if (!library->m_model) {
        ns::setError(error,
            ns::Error::withDescription(RZErrorDomain, RZErrorCodeUnexpectedFailure,
                QStringLiteral("The library's data model could not be read."), QStringLiteral("Reinstall Tavlora.")));
        return nullptr;
    }
    library->reset();
    // A package that a restore left half replaced would open as a mixed or an empty library.
    if (!library->m_rootPath.isEmpty() && !RZBackupManager::rollBackInterruptedRestore(library->m_rootPath, error))
        return nullptr;
    if (!library->initializeLibraryIfNeeded(error))
        return nullptr;
    // Made once the package's files are where they stay: the engine reads its state from them.
    library->setupTollivane();
    return library;
}

RZLibrary::RZLibrary(const QString &rootPath, uint cloudService)
    : m_rootPath(rootPath.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(rootPath).absoluteFilePath()))
    , m_cloudService(cloudService)
{
    ns::Error modelError;
    m_model = RZTavloraModel(&modelError);
    if (!m_model) {
        qCWarning(lcStore).noquote() << "The library's model could not be loaded:" << modelError.debugDescription();
        return;
    }
    m_coordinator = std::make_shared<ns::PersistentStoreCoordinator>(m_model);
}

RZLibrary::~RZLibrary()
{
    // Whoever keeps objects of the main context lets go of them, as at a reset; and the work
    // on the library ends before anything of it goes, the screens' work too, whoever still
    // holds a screen.
    m_isLoaded = false;
    ns::NotificationCenter::defaultCenter().post(RZLibraryWillResetNotification, this);
    if (!m_closedForGood)
        m_closedForGood = m_workLedger->close();
    m_workLedger->waitUntilIdle();
    // Steps queued for the main queue find the library gone from here on, also those that
    // run while the library waits for other queues below.
    m_alive.reset();
    removeManagedObjectContextObservers();
    stopTollivane();
    if (m_editingContext)
        m_editingContext->setLibrary(nullptr);
    if (m_context)
        m_context->setLibrary(nullptr);
    // Closed here rather than whenever the coordinator goes, so that the package is marked
    // closed only once its stores are.
    m_editingContext.reset();
    if (m_context)
        m_context->performBlockAndWait([this] { m_context->reset(); });
    settlePendingStores();
    detachStores();
}

QString RZLibrary::localDataFile() const
{
    return QDir(m_rootPath).filePath(kLocalStoreFileName);
}

QString RZLibrary::syncedDataFile() const
{
    return QDir(m_rootPath).filePath(kSyncedStoreFileName);
}

QString RZLibrary::mediaDataDirectoryPath() const
{
    return QDir(m_rootPath).filePath(kMediaDataDirectoryName);
}

QString RZLibrary::openMarkerFile() const
{
    return QDir(m_rootPath).filePath(kOpenMarkerFileName);
}

bool RZLibrary::initializeLibraryIfNeeded(ns::Error *error)
{
    if (m_rootPath.isEmpty()) {
        ns::setError(error, packageError(QStringLiteral("The library has no folder."), m_rootPath));
        return false;
    }
    QDir().mkpath(QFileInfo(m_rootPath).absolutePath());

    const QFileInfo local(localDataFile());
    const QFileInfo synced(syncedDataFile());
    if (local.exists() && synced.exists()) {
        if (local.isDir() || synced.isDir()) {
            qCWarning(lcStore) << "There is a directory where the Library database was expected";
            ns::setError(error,
                packageError(QStringLiteral("There is a directory where the Library database was expected."),
                    local.isDir() ? local.filePath() : synced.filePath()));
            return false;
        }
    } else {
        const QFileInfo root(m_rootPath);
        // A folder without both stores is a first launch cut short; its lone store, if any,
        // is kept aside rather than opened beside a fresh partner it does not belong with.
        if (root.isDir()) {
            if ((local.exists() || synced.exists()) && !setAsideLoneStoreFiles(error))
                return false;
        } else if (!ns::makePrivateFolder(m_rootPath)) {
            const ns::Error createError
                = packageError(QStringLiteral("Could not create the initial library directories."), m_rootPath);
            qCWarning(lcStore).noquote() << QStringLiteral("Could not create the initial library directories. %1")
                                                .arg(createError.debugDescription());
            ns::setError(error, createError);
            return false;
        }
    }

    // The package is the library's own, whoever made it: others may not look inside.
    ns::restrictToOwner(m_rootPath);
    if (!QFileInfo::exists(mediaDataDirectoryPath()))
        QDir().mkdir(mediaDataDirectoryPath());
    return true;
}

bool RZLibrary::setAsideLoneStoreFiles(ns::Error *error)
{
    const QDir root(m_rootPath);
    const QString stamp = QLocale::c().toString(ns::Clock::now().toUTC(), QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    QString folderName = QStringLiteral("Set Aside Store %1 UTC").arg(stamp);
    for (int attempt = 2; root.exists(folderName); ++attempt)
        folderName = QStringLiteral("Set Aside Store %1 UTC %2").arg(stamp).arg(attempt);
    const QString folder = root.filePath(folderName);
    if (!root.mkdir(folderName)) {
        ns::setError(
            error, packageError(QStringLiteral("The library's lone database could not be set aside."), folder));
        qCWarning(lcStore).noquote() << "Could not make the folder for the library's lone database:" << folder;
        return false;
    }

    // Companion files go with their store: a write-ahead log left behind would be replayed
    // into the fresh store of the same name.
    const QStringList entries = root.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        if (!entry.startsWith(kLocalStoreFileName) && !entry.startsWith(kSyncedStoreFileName))
            continue;
        if (!QDir().rename(root.filePath(entry), QDir(folder).filePath(entry))) {
            ns::setError(error,
                packageError(
                    QStringLiteral("The library's lone database could not be set aside."), root.filePath(entry)));
            qCWarning(lcStore).noquote() << "Could not set aside" << root.filePath(entry);
            return false;
        }
    }
    qCWarning(lcStore).noquote() << "The library held only one of its databases; it was kept in" << folder
                                 << "and a new, empty library was made";
    m_setAsideStoreFolder = folder;
    return true;
}

// Stores and contexts --------------------------------------------------------------------

RZLibrary::AddedStores RZLibrary::addPersistentStores(ns::PersistentStoreCoordinator &coordinator,
    const QUrl &syncedURL, const QUrl &localURL, const ns::StoreOptions &options)
{
    AddedStores added;
    // What the user wrote is theirs alone: a store made here is made so, before SQLite makes its
    // journals beside it with its mode, and one made by an earlier version is made so now.
    for (const QUrl &url : { syncedURL, localURL })
        sql::preparePrivateDatabaseFile(url.toLocalFile(), !options.mustExist);
    coordinator.performBlockAndWait([&] {
        added.synced = coordinator.addPersistentStoreWithType(ns::SQLiteStoreType, syncedURL, options, &added.error);
        if (added.synced)
            added.local = coordinator.addPersistentStoreWithType(ns::SQLiteStoreType, localURL, options, &added.error);
        if (added.synced && added.local)
            added.inMemory = coordinator.addPersistentStoreWithType(ns::InMemoryStoreType, QUrl(), &added.error);
        if (added.inMemory)
            return;
        // A library is either whole or not there: stores added before the failure go.
        for (ns::PersistentStore *store : { added.local, added.synced }) {
            ns::Error removeError;
            if (store && !coordinator.removePersistentStore(store, &removeError))
                qCWarning(lcStore).noquote()
                    << "Could not detach a store after a failed load:" << removeError.debugDescription();
        }
        added = AddedStores { nullptr, nullptr, nullptr, added.error };
    });
    return added;
}

RZLibrary::StoreOpening RZLibrary::beginOpeningStores()
{
    StoreOpening opening;
    QFile marker(openMarkerFile());
    opening.markerWasThere = marker.exists();
    // A first launch cut short can leave a store file that SQLite made but never wrote; it
    // held nothing, and is made anew.
    const bool makingWasCutShort
        = opening.markerWasThere && marker.open(QIODevice::ReadOnly) && marker.readAll() == kOpenMarkerMakingStores;
    marker.close();
    // Otherwise a package that holds a store file is a library that has been saved, and a
    // store file of it that is missing or empty has lost its data, which a new store in its
    // place would hide. A lone store file was set aside when the library was made.
    opening.makesStores
        = makingWasCutShort || (!QFileInfo::exists(syncedDataFile()) && !QFileInfo::exists(localDataFile()));
    opening.options.mustExist = !opening.makesStores;
    // After a crash or a power cut a store may hold damaged pages that SQLite would only
    // meet when it reads them, perhaps in the middle of the user's work.
    opening.options.checkIntegrity = opening.markerWasThere;
    // Without the marker the next opening would not know to check; the stores themselves
    // say why the package cannot be written, if that is the reason.
    if ((!opening.markerWasThere || opening.makesStores != makingWasCutShort)
        && !writeFileDurably(openMarkerFile(), opening.makesStores ? kOpenMarkerMakingStores : QByteArray()))
        qCWarning(lcStore).noquote() << "Could not mark the library as open:" << openMarkerFile();
    return opening;
}

void RZLibrary::endOpeningStores(const StoreOpening &opening, const ns::Error &error)
{
    if (error) {
        if (!opening.markerWasThere)
            QFile::remove(openMarkerFile());
        return;
    }
    // From now on the stores hold the library's data.
    if (opening.makesStores && !writeFileDurably(openMarkerFile(), QByteArray()))
        qCWarning(lcStore).noquote() << "Could not mark the library's stores as made:" << openMarkerFile();
}

RZBackupManager &RZLibrary::backupManager() const
{
    return m_backupManager ? *m_backupManager : RZBackupManager::sharedManager();
}

ns::Error RZLibrary::openingError(const ns::Error &storeError) const
{
    QVariantMap userInfo = storeError.userInfo();
    if (isPermissionError(storeError)) {
        userInfo.insert(ns::LocalizedRecoverySuggestionKey,
            QStringLiteral("Make sure that you may read and write the library's folder and the files in it, then "
                           "open Tavlora again."));
    } else if (isMissingOrDamagedStore(storeError)) {
        const RZBackupManager &backups = backupManager();
        const QList<RZBackup> sorted = backups.sortedBackups();
        if (sorted.isEmpty()) {
            userInfo.insert(
                ns::LocalizedRecoverySuggestionKey, QStringLiteral("There is no backup of the library to restore."));
        } else {
            userInfo.insert(ns::LocalizedRecoverySuggestionKey,
                QStringLiteral("Restore the newest backup, from %1, to get the library back as it was then.")
                    .arg(sorted.last().localizedDateString()));
            userInfo.insert(
                RZLibraryNewestBackupPathErrorKey, QDir(backups.backupDirectory()).filePath(sorted.last().name()));
        }
    } else {
        return storeError;
    }
    return ns::Error(storeError.domain(), storeError.code(), userInfo);
}

void RZLibrary::adoptStores(const AddedStores &added)
{
    m_syncedStore = added.synced;
    m_localStore = added.local;
    m_inMemoryStore = added.inMemory;
}

void RZLibrary::addPersistentStoresWithCompletion(std::function<void(const ns::Error &error)> completion)
{
    const std::shared_ptr<ns::PersistentStoreCoordinator> coordinator = m_coordinator;
    const QUrl syncedURL = QUrl::fromLocalFile(syncedDataFile());
    const QUrl localURL = QUrl::fromLocalFile(localDataFile());
    const auto pending = std::make_shared<PendingStores>(PendingStores { beginOpeningStores(), {} });
    m_pendingStores = pending;
    // Let in while the ledger is closed for the load: whoever closes the library meanwhile
    // waits for the stores, and closes them again.
    RZWorkLedger::Token token = m_workLedger->beginWhileClosed(RZWorkLedger::Kind::StoreAdding);
    const std::weak_ptr<bool> alive = m_alive;
    ns::DispatchQueue::global()->async(
        [this, coordinator, syncedURL, localURL, pending, token, alive, completion]() mutable {
            pending->added = addPersistentStores(*coordinator, syncedURL, localURL, pending->opening.options);
            ns::DispatchQueue::main()->async([this, pending, alive, completion] {
                // A library that reset or went meanwhile has closed these stores itself.
                if (!alive.lock() || m_pendingStores != pending)
                    return;
                if (m_closedForGood) {
                    settlePendingStores();
                    detachStores();
                    return;
                }
                m_pendingStores.reset();
                adoptStores(pending->added);
                endOpeningStores(pending->opening, pending->added.error);
                completion(pending->added.error);
            });
            token.reset();
        });
}

void RZLibrary::settlePendingStores()
{
    const std::shared_ptr<PendingStores> pending = std::exchange(m_pendingStores, nullptr);
    if (!pending)
        return;
    adoptStores(pending->added);
    endOpeningStores(pending->opening, pending->added.error);
}

void RZLibrary::detachStores()
{
    if (!m_coordinator || !m_syncedStore)
        return;
    bool closed = true;
    m_coordinator->performBlockAndWait([this, &closed] {
        for (ns::PersistentStore *store : { m_inMemoryStore, m_localStore, m_syncedStore }) {
            ns::Error error;
            if (store && !m_coordinator->removePersistentStore(store, &error)) {
                qCWarning(lcStore).noquote() << "Could not detach a store of the library:" << error.debugDescription();
                closed = false;
            }
        }
    });
    m_syncedStore = nullptr;
    m_localStore = nullptr;
    m_inMemoryStore = nullptr;
    if (closed && !QFile::remove(openMarkerFile()))
        qCWarning(lcStore).noquote() << "Could not mark the library as closed:" << openMarkerFile();
}

void RZLibrary::makeManagedObjectContexts()
{
    m_context = std::make_unique<RZManagedObjectContext>(ns::ManagedObjectContext::ConcurrencyType::MainQueue);
    m_context->performBlockAndWait([this] {
        m_context->setPersistentStoreCoordinator(m_coordinator);
        m_context->setLibrary(this);
        m_context->setWorkLedger(m_workLedger);
        m_context->setMergePolicy(ns::MergePolicy::MergeByPropertyStoreTrump);
    });
}

void RZLibrary::beginEditingContext()
{
    if (!m_context) {
        qCWarning(lcStore) << "No editing context before the library has loaded";
        return;
    }
    auto editing = std::make_unique<RZManagedObjectContext>(ns::ManagedObjectContext::ConcurrencyType::MainQueue);
    editing->setParentContext(m_context.get());
    editing->setLibrary(this);
    editing->setWorkLedger(m_workLedger);
    editing->setMergePolicy(ns::MergePolicy::MergeByPropertyObjectTrump);
    m_editingContext = std::move(editing);
}

void RZLibrary::reset()
{
    // Nothing may read the stores as they go: the work on them stops first, and none begins
    // until the next load has finished. Whoever can, waited for it already without blocking.
    closeWorkLedgerUntilLoaded();
    m_workLedger->waitUntilIdle();
    settlePendingStores();
    // Not loaded from before the announcement on: whoever the announcement sets going (a list
    // that comes on screen, say) finds nothing to take of the objects about to go.
    m_isLoaded = false;
    ns::NotificationCenter::defaultCenter().post(RZLibraryWillResetNotification, this);
    removeManagedObjectContextObservers();
    m_storePlacement.reset();
    if (m_editingContext)
        m_editingContext->reset();
    if (m_context)
        m_context->performBlockAndWait([this] { m_context->reset(); });
    detachStores();
}

// Loading --------------------------------------------------------------------------------

void RZLibrary::loadWithCompletion(std::function<void()> completion)
{
    if (m_delegate && !m_setAsideStoreFolder.isEmpty()) {
        m_delegate->libraryDidSetAsideStoreFiles(this, m_setAsideStoreFolder);
        m_setAsideStoreFolder.clear();
    }
    load(std::move(completion), [this](const ns::Error &error) {
        if (m_delegate)
            m_delegate->libraryEncounteredCriticalError(this, error);
    });
}

void RZLibrary::load(std::function<void()> completion, LoadFailure failed)
{
    m_isLoaded = false;
    saveAndWait();
    reset();
    addPersistentStoresWithCompletion([this, completion, failed](const ns::Error &error) {
        if (error) {
            qCWarning(lcStore).noquote() << QStringLiteral("Error adding stores: %1").arg(error.debugDescription());
            failed(openingError(error));
            return;
        }
        ns::Error lookupError;
        if (!finishLoading(completion, &lookupError))
            failed(lookupError);
    });
}

bool RZLibrary::finishLoading(std::function<void()> completion, ns::Error *error)
{
    if (!m_context)
        makeManagedObjectContexts();
    RZManagedObjectContext *context = m_context.get();
    m_storePlacement = std::make_unique<RZStorePlacement>(RZStorePlacement::Library { context, m_syncedStore,
        m_localStore, &ns::UserDefaults::standardUserDefaults(), [this] { saveAndWait(true); } });

    ns::Error removalError;
    if (!removeStagedImportCases({}, {}, &removalError))
        qCWarning(lcStore).noquote() << "Could not remove what an unfinished import left behind:"
                                     << removalError.debugDescription();

    // The library's own objects are made when they are missing, never when they could not be
    // looked up: that would give a damaged library a second set beside its own.
    ns::Error lookupError;
    const bool hasDefaults
        = RZScheduleManager::sharedDueNotesManagerInManagedObjectContext(context, &lookupError) != nullptr;
    if (lookupError || (!hasDefaults && !addDefaultObjects(&lookupError))
        || !RZNoteTemplate::makeDefaultTemplatesInManagedObjectContext(context, &lookupError)) {
        reset();
        ns::setError(error, lookupError);
        return false;
    }

    {
        const ns::UndoSuppression builtIns(context, ns::UndoSuppression::History::Clear);
        RZSmartCase::createStandardSmartCasesInManagedObjectContext(context);
        RZManualCase::createStandardManualCasesInManagedObjectContext(context);
    }

    ns::Error saveError;
    if (!context->save(&saveError))
        qCWarning(lcStore).noquote() << "Could not save the library's built-in objects:"
                                     << saveError.debugDescription();

    // The stores are there for good: work on them may begin, the backup before the media move
    // the first.
    m_closedUntilLoaded.reset();
    const std::weak_ptr<bool> alive = m_alive;
    migrateFilesToExternalBLOBsWithCompletion([this, alive, completion] {
        if (!alive.lock())
            return;
        addManagedObjectContextObservers();
        // Loaded before the announcement, so that whoever hears it takes the new objects.
        m_isLoaded = true;
        ns::NotificationCenter::defaultCenter().post(RZLibraryDidFinishLoadingNotification, this);
        if (completion)
            completion();
    });
    return true;
}

bool RZLibrary::addDefaultObjects(ns::Error *lookupError)
{
    RZManagedObjectContext *context = m_context.get();
    {
        const ns::UndoSuppression defaults(context);
        if (!RZNoteTemplate::makeDefaultTemplatesInManagedObjectContext(context, lookupError))
            return false;
        RZScheduleManager::makeSharedDueNotesManagerInManagedObjectContext(context);
        if (!makeSharedSlideshowIfNeededInManagedObjectContext(context, lookupError))
            return false;
    }
    ns::Error error;
    if (!context->save(&error))
        qCWarning(lcStore).noquote() << "Could not save the library's default objects:" << error.debugDescription();
    return true;
}

void RZLibrary::migrateFilesToExternalBLOBsWithCompletion(std::function<void()> completion)
{
    const ns::FetchRequest request = RZMediaFile::fetchRequestForMediaFilesWithoutInternalData();
    ns::Error countError;
    const qint64 count = m_context->countForFetchRequest(request, &countError);
    if (count < 0)
        qCWarning(lcStore).noquote() << "Could not count media to move into the store:"
                                     << countError.debugDescription();
    const QDir mediaDirectory(mediaDataDirectoryPath());
    if (count <= 0 || !mediaDirectory.exists() || !mediaDirectory.isReadable()) {
        completion();
        return;
    }
    // Media whose bytes are not at hand yet (a file still on its way from another machine)
    // stay as they are and are moved at a later launch; they alone force no backup.
    const QString mediaDirectoryPath = mediaDataDirectoryPath();
    ns::Error fetchError;
    const QList<ns::ManagedObject *> waiting = m_context->executeFetchRequest(request, &fetchError);
    if (fetchError)
        qCWarning(lcStore).noquote() << "Could not fetch media to move into the store:"
                                     << fetchError.debugDescription();
    const bool anyAtHand = std::any_of(waiting.cbegin(), waiting.cend(), [&](const ns::ManagedObject *object) {
        const auto *mediaFile = dynamic_cast<const RZMediaFile *>(object);
        return mediaFile && mediaFile->hasDataToMove(mediaDirectoryPath);
    });
    if (!anyAtHand) {
        completion();
        return;
    }

    const std::weak_ptr<bool> alive = m_alive;
    backupManager().makeLibraryBackupIfNeeded(this, true, [this, alive, request, completion] {
        if (!alive.lock())
            return;
        {
            // Undoing the move would put the bytes back where nothing reads them.
            const ns::UndoSuppression moving(m_context.get(), ns::UndoSuppression::History::Clear);
            const QString mediaDirectoryPath = mediaDataDirectoryPath();
            // Bytes not found leave the media as it is: an empty value would be a change that
            // syncs, and could overwrite the bytes another machine holds.
            rz::enumerateResultsOfFetchRequest(
                *m_context, request, kMediaMoveBatchSize, [&mediaDirectoryPath](ns::ManagedObject *object) {
                    if (auto *mediaFile = dynamic_cast<RZMediaFile *>(object))
                        mediaFile->moveData(mediaDirectoryPath);
                });
        }
        completion();
    });
}

// Store placement ------------------------------------------------------------------------

bool RZLibrary::assignNewUserCreatedObjectsToSyncStore() const
{
    return ns::UserDefaults::standardUserDefaults().boolForKey(RZAssignNewUserCreatedObjectsToSyncStoreKey);
}

ns::PersistentStore *RZLibrary::persistentStoreForNewUserContent() const
{
    return m_storePlacement ? m_storePlacement->persistentStoreForNewUserContent() : nullptr;
}

void RZLibrary::assignCasesToAppropriateStores()
{
    if (m_storePlacement)
        m_storePlacement->assignCasesToAppropriateStores();
}

void RZLibrary::assignCasesMeetingPredicate(
    const ns::Predicate &predicate, ns::PersistentStore *fromStore, ns::PersistentStore *toStore)
{
    if (m_storePlacement)
        m_storePlacement->assignCasesMeetingPredicate(predicate, fromStore, toStore);
}

void RZLibrary::mergeDuplicateCases()
{
    if (m_storePlacement)
        m_storePlacement->mergeDuplicateCases();
}

QList<RZNote *> RZLibrary::assignNotes(const QList<RZNote *> &notes, ns::PersistentStore *store)
{
    if (!m_storePlacement) {
        qCWarning(lcStore) << "Notes cannot be placed before the library has loaded";
        return {};
    }
    return m_storePlacement->assignNotes(notes, store);
}
