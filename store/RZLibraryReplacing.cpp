#include "store/RZLibrary.h"

#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/PrivateFiles.h"
#include "store/StoreLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace
{

bool removeFileOrFolder(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

} // namespace

// Replacing the package ------------------------------------------------------------------

void RZLibrary::replaceAllContentWithLibraryAtURL(const QUrl &url, std::function<void(bool swapped)> completion)
{
    // The work on the library is told to stop now, and the files are swapped once it has;
    // nothing begins again until the library in place has loaded.
    closeWorkLedgerUntilLoaded();
    const std::weak_ptr<bool> alive = m_alive;
    saveAndSyncWithCompletionBlock([this, alive, url, completion](const ns::Error &) {
        if (!alive.lock())
            return;
        setUsingCloudStorage(false, [this, alive, url, completion](const ns::Error &) {
            if (!alive.lock())
                return;
            m_workLedger->whenIdle([this, alive, url, completion] {
                if (alive.lock())
                    swapInLibraryAtURL(url, completion);
            });
        });
    });
}

void RZLibrary::swapInLibraryAtURL(const QUrl &url, std::function<void(bool swapped)> completion)
{
    const std::weak_ptr<bool> alive = m_alive;
    reset();
    const bool engineClosed = closeTollivane();
    const QString sourcePath = QDir::cleanPath(url.toLocalFile());
    const QString oldPath = m_rootPath + QStringLiteral(".old");
    bool swapped = false;
    // Without a package to move in, the previous replacement's leftover stays too.
    if (!engineClosed) {
        qCWarning(lcStore).noquote() << "The library was not replaced: its sync engine still holds it";
    } else if (!QFileInfo(sourcePath).isDir()) {
        qCWarning(lcStore).noquote()
            << QStringLiteral("Error moving migrated library: %1 is not a library").arg(sourcePath);
    } else if ((QFileInfo::exists(oldPath) && !removeFileOrFolder(oldPath)) || !QDir().rename(m_rootPath, oldPath)) {
        qCWarning(lcStore).noquote() << "Could not move the library aside:" << m_rootPath;
    } else if (!QDir().rename(sourcePath, m_rootPath)) {
        qCWarning(lcStore).noquote() << QStringLiteral("Error moving migrated library: %1").arg(sourcePath);
        if (!QDir().rename(oldPath, m_rootPath))
            qCWarning(lcStore).noquote() << "Could not move the library back into place from" << oldPath;
    } else {
        swapped = true;
    }
    ns::Error packageError;
    if (swapped && !initializeLibraryIfNeeded(&packageError)) {
        qCWarning(lcStore).noquote() << "The new library cannot be used:" << packageError.debugDescription();
        swapBackAfterFailedReplacement(sourcePath, oldPath, completion);
        return;
    }
    setupTollivane();
    auto finish = [this, alive, swapped, completion] {
        if (!alive.lock())
            return;
        setUsingCloudStorage(usingCloudStorage(), [swapped, completion](const ns::Error &error) {
            if (completion)
                completion(swapped && !error);
        });
    };
    load(finish, [this, alive, swapped, sourcePath, oldPath, completion](const ns::Error &error) {
        if (!swapped) {
            if (m_delegate)
                m_delegate->libraryEncounteredCriticalError(this, error);
            if (completion)
                completion(false);
            return;
        }
        swapBackAfterFailedReplacement(sourcePath, oldPath, completion);
    });
}

void RZLibrary::swapBackAfterFailedReplacement(
    const QString &sourcePath, const QString &oldPath, std::function<void(bool swapped)> completion)
{
    reset();
    closeTollivane();
    if (!QDir().rename(m_rootPath, sourcePath) || !QDir().rename(oldPath, m_rootPath))
        qCWarning(lcStore).noquote() << "Could not put the previous library back from" << oldPath;
    setupTollivane();
    load(
        [completion] {
            if (completion)
                completion(false);
        },
        [this, completion](const ns::Error &error) {
            if (m_delegate)
                m_delegate->libraryEncounteredCriticalError(this, error);
            if (completion)
                completion(false);
        });
}

bool RZLibrary::trashItemAtPath(const QString &path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (m_rootPath.isEmpty() || !absolute.startsWith(m_rootPath + QLatin1Char('/'))) {
        qCWarning(lcStore).noquote() << "Refusing to remove an item outside the library:" << path;
        return false;
    }
    return removeFileOrFolder(absolute);
}

// Restore -----------------------------------------------------------------------

bool RZLibrary::canOpenStoresInDirectory(const QString &directory, ns::Error *error)
{
    // A coordinator of its own, dropped with the stores when done, so that the library's
    // stores and contexts never see these files.
    ns::PersistentStoreCoordinator scratch(m_model);
    const QDir folder(directory);
    // Once restored, the stores open without a check, and damage would first show when the
    // user saves; a restore is rare enough to read every page first.
    const ns::StoreOptions options { .mustExist = true, .checkIntegrity = true };
    const AddedStores added = addPersistentStores(scratch, QUrl::fromLocalFile(folder.filePath(kSyncedStoreFileName)),
        QUrl::fromLocalFile(folder.filePath(kLocalStoreFileName)), options);
    if (added.error)
        ns::setError(error, added.error);
    return !added.error;
}

bool RZLibrary::closeForRestore(ns::Error *error)
{
    // The files never move while the engine works on them. Switching sync off first, as the
    // backup menu does, waits for a join or a leave to stop; asked for while one runs, the
    // restore is refused rather than wait here with the window blocked.
    const ns::Error busy = ns::Error::withDescription(
        QLNErrorDomain, QLNErrorCodeBusy, RZLocalizedString("Sync is busy; try again shortly."));
    if (m_syncControl && m_syncControl->isBusy()) {
        ns::setError(error, busy);
        return false;
    }
    // Nor while other work reads or writes them: it is told to stop and waited for, a while
    // at most, so that the window does not stay blocked behind a long removal or backup.
    // Opened again here if the restore does not go ahead, unless it was closed already (the
    // library not loaded, or being replaced).
    const bool closedHere = !m_closedUntilLoaded;
    closeWorkLedgerUntilLoaded();
    if (!m_workLedger->waitUntilIdle(QDeadlineTimer(qint64(m_restoreWaitSeconds * 1000)))) {
        qCWarning(lcStore).noquote() << "The restore waits no longer for the library's work:"
                                     << workInProgressDescription();
        if (closedHere)
            m_closedUntilLoaded.reset();
        ns::setError(error, busyError());
        return false;
    }
    // The live files move aside during a restore; they should hold everything the user did.
    saveAndWait();
    if (!closeTollivane()) {
        // The library stays open on its files, with an engine of its own again.
        setupTollivane();
        if (closedHere)
            m_closedUntilLoaded.reset();
        ns::setError(error, busy);
        return false;
    }
    m_closedForRestore = true;
    reset();
    return true;
}

bool RZLibrary::reloadAfterRestore(ns::Error *error)
{
    // A refused close left the library as it was.
    if (!m_closedForRestore && m_isLoaded)
        return true;
    m_closedForRestore = false;
    // A restored store was leeched by nobody here, or by this installation before; the new
    // engine reads which from the file. A restore whose files could not be loaded puts the
    // library's own back and reloads again: the engine made for the restored files goes.
    closeTollivane();
    setupTollivane();
    // The restore waits for the answer, so the stores are added here rather than on a
    // background queue; the rest of loading goes on as for any load.
    const StoreOpening opening = beginOpeningStores();
    const AddedStores added = addPersistentStores(
        *m_coordinator, QUrl::fromLocalFile(syncedDataFile()), QUrl::fromLocalFile(localDataFile()), opening.options);
    adoptStores(added);
    endOpeningStores(opening, added.error);
    if (added.error) {
        qCWarning(lcStore).noquote() << QStringLiteral("Error adding stores: %1").arg(added.error.debugDescription());
        ns::setError(error, openingError(added.error));
        return false;
    }
    return finishLoading({}, error);
}
