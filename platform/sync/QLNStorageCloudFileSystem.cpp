/*
 * Carries out each cloud operation on a shared storage during the call itself, and hands only the
 * outcome to the completion through the global queue. A path is first brought to its normal form,
 * then the fault injector is asked, and the storage is touched only if no error came back. Single
 * and batch transfers and removals go through the same synchronous helpers, so both meet the same
 * faults and errors. When the optional operations are not offered, those calls go to the base
 * class instead.
 */
#include "platform/sync/QLNStorageCloudFileSystem.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/sync/QLNErrors.h"

#include <QFile>
#include <QSaveFile>

namespace
{

// The blocks passed here capture values or shared pointers and not the file system, so it may be
// destroyed before its completions run.
void later(std::function<void()> block)
{
    ns::DispatchQueue::global()->async(std::move(block));
}

} // namespace

// The storage ------------------------------------------------------------------------------

void QLNCloudStorage::setFaultInjector(FaultInjector injector)
{
    // An empty injector turns faults off: faultFor() then gives a default Fault, with no error and
    // nothing lost.
    const std::lock_guard locker(m_hooksMutex);
    m_injector = std::move(injector);
}

QLNCloudStorage::Fault QLNCloudStorage::faultFor(const QString &operation, const QString &path) const
{
    // Copied under the lock but called outside it. The mutex is not recursive, so an injector that
    // called time() or set a hook would deadlock if the lock were still held. The price is that a
    // replaced injector may still be running when setFaultInjector() returns.
    FaultInjector injector;
    {
        const std::lock_guard locker(m_hooksMutex);
        injector = m_injector;
    }
    return injector ? injector(operation, path) : Fault {};
}

void QLNCloudStorage::setClock(std::function<QDateTime()> clock)
{
    const std::lock_guard locker(m_hooksMutex);
    m_clock = std::move(clock);
}

QDateTime QLNCloudStorage::time() const
{
    // Copied and called outside the lock for the same reason as the injector in faultFor().
    std::function<QDateTime()> clock;
    {
        const std::lock_guard locker(m_hooksMutex);
        clock = m_clock;
    }
    return clock ? clock() : ns::Clock::now();
}

QString QLNCloudStorage::normalized(const QString &path)
{
    // Skipping empty parts drops leading, trailing and doubled slashes at once: "a//b/" becomes
    // "/a/b", and both "" and "/" become "/". Parts such as ".." are kept as they are.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

QString QLNCloudStorage::parentOf(const QString &normalizedPath)
{
    // "/a/b" has its last slash at 2 and gives "/a"; "/a" has it at 0 and gives "/". The root is
    // its own parent, so a loop that climbs must stop there itself.
    const qsizetype slash = normalizedPath.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : normalizedPath.left(slash);
}

QString QLNCloudStorage::lastComponent(const QString &normalizedPath)
{
    // "/a/b" gives "b" and the root gives an empty string. Without a slash the index is -1, so the
    // whole text comes back.
    return normalizedPath.mid(normalizedPath.lastIndexOf(QLatin1Char('/')) + 1);
}

// The file system --------------------------------------------------------------------------

QLNStorageCloudFileSystem::QLNStorageCloudFileSystem(
    std::shared_ptr<QLNCloudStorage> storage, QVariant identityToken, bool offersOptionalOperations)
    : m_storage(std::move(storage))
    , m_identityToken(std::move(identityToken))
    , m_offersOptionalOperations(offersOptionalOperations)
{
}

void QLNStorageCloudFileSystem::setIdentityToken(const QVariant &identityToken)
{
    const std::lock_guard locker(m_identityMutex);
    m_identityToken = identityToken;
}

void QLNStorageCloudFileSystem::fetchUserIdentity(IdentityCompletion completion)
{
    QVariant token;
    {
        // The token is read at the time of the call, so a later setIdentityToken() does not change
        // an answer already on its way.
        const std::lock_guard locker(m_identityMutex);
        token = m_identityToken;
    }
    const QLNCloudStorage::Fault fault = m_storage->faultFor(QStringLiteral("identity"), QString());
    later([completion = std::move(completion), token, fault] {
        completion(fault.error ? QVariant() : token, fault.error);
    });
}

void QLNStorageCloudFileSystem::connect(Completion completion)
{
    // No storage step follows, so an injected fault is the one way this reports an error.
    const QLNCloudStorage::Fault fault = m_storage->faultFor(QStringLiteral("connect"), QString());
    later([completion = std::move(completion), fault] { completion(fault.error); });
}

bool QLNStorageCloudFileSystem::isConnected() const
{
    return true;
}

void QLNStorageCloudFileSystem::fileExistsAtPath(const QString &path, ExistenceCompletion completion)
{
    const QString key = QLNCloudStorage::normalized(path);
    const QLNCloudStorage::Fault fault = m_storage->faultFor(QStringLiteral("exists"), key);
    // Both stay false when a fault is injected. An item that is simply absent is reported as false
    // too, but without an error, so callers must look at the error to tell the two apart.
    bool isFile = false;
    bool isDirectory = false;
    if (!fault.error)
        m_storage->itemExists(key, &isFile, &isDirectory);
    later([completion = std::move(completion), isFile, isDirectory, fault] {
        completion(isFile || isDirectory, isDirectory, fault.error);
    });
}

void QLNStorageCloudFileSystem::createDirectoryAtPath(const QString &path, Completion completion)
{
    const QString key = QLNCloudStorage::normalized(path);
    ns::Error error = m_storage->faultFor(QStringLiteral("createDirectory"), key).error;
    if (!error)
        error = m_storage->makeDirectory(key);
    later([completion = std::move(completion), error] { completion(error); });
}

void QLNStorageCloudFileSystem::contentsOfDirectoryAtPath(const QString &path, ListingCompletion completion)
{
    const QString key = QLNCloudStorage::normalized(path);
    ns::Error error = m_storage->faultFor(QStringLiteral("list"), key).error;
    QList<QLNCloudItem> contents;
    if (!error)
        error = m_storage->list(key, &contents);
    later([completion = std::move(completion), contents, error] { completion(contents, error); });
}

// Shared by the single and the batch removal. The storage answers only yes or no, and a no becomes
// the error for a missing item.
ns::Error QLNStorageCloudFileSystem::remove(const QString &path)
{
    const QString key = QLNCloudStorage::normalized(path);
    const ns::Error error = m_storage->faultFor(QStringLiteral("remove"), key).error;
    if (error)
        return error;
    return m_storage->removeItem(key) ? ns::Error() : noSuchItemError(key);
}

void QLNStorageCloudFileSystem::removeItemAtPath(const QString &path, Completion completion)
{
    const ns::Error error = remove(path);
    later([completion = std::move(completion), error] { completion(error); });
}

ns::Error QLNStorageCloudFileSystem::upload(const QString &localPath, const QString &path)
{
    const QString key = QLNCloudStorage::normalized(path);
    // Asked before the local file is opened, so an injected error is reported even when that file
    // cannot be read.
    const QLNCloudStorage::Fault fault = m_storage->faultFor(QStringLiteral("upload"), key);
    if (fault.error)
        return fault.error;
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        return ns::Error::withDescription(QLNErrorDomain, QLNErrorCodeUnknown,
            QStringLiteral("The file %1 cannot be read.").arg(localPath), {}, { { ns::FilePathErrorKey, localPath } });
    // A lost upload still goes through the storage, so it meets the usual checks and can fail like
    // a real one.
    const ns::Error error = m_storage->store(key, file.readAll(), fault.lost);
    // Reached by lost uploads as well, since they report success; an upload that ended in an error
    // is not counted.
    if (!error)
        ++m_storage->m_uploads;
    return error;
}

void QLNStorageCloudFileSystem::uploadLocalFile(const QString &localPath, const QString &path, Completion completion)
{
    const ns::Error error = upload(localPath, path);
    later([completion = std::move(completion), error] { completion(error); });
}

ns::Error QLNStorageCloudFileSystem::download(const QString &path, const QString &localPath)
{
    const QString key = QLNCloudStorage::normalized(path);
    ns::Error error = m_storage->faultFor(QStringLiteral("download"), key).error;
    QByteArray contents;
    // The load runs only if no fault was injected, and its error replaces the empty one. The local
    // file is not opened until the contents are there, so a failed load leaves it as it was.
    if (error || (error = m_storage->load(key, &contents)))
        return error;
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a write that fails
    // midway does not leave a half-written file at the local path.
    QSaveFile file(localPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() || !file.commit())
        return ns::Error::withDescription(QLNErrorDomain, QLNErrorCodeUnknown,
            QStringLiteral("The file %1 cannot be written.").arg(localPath), {},
            { { ns::FilePathErrorKey, localPath } });
    return {};
}

void QLNStorageCloudFileSystem::downloadFromPath(const QString &path, const QString &localPath, Completion completion)
{
    const ns::Error error = download(path, localPath);
    later([completion = std::move(completion), error] { completion(error); });
}

// One flag decides for all the optional operations together, so the one asked about makes no
// difference.
bool QLNStorageCloudFileSystem::respondsTo(Optional operation) const
{
    Q_UNUSED(operation);
    return m_offersOptionalOperations;
}

void QLNStorageCloudFileSystem::directoryExistsAtPath(const QString &path, DirectoryExistenceCompletion completion)
{
    if (!m_offersOptionalOperations)
        return QLNCloudFileSystem::directoryExistsAtPath(path, std::move(completion));
    // Goes through the "exists" step, so the injector sees that name. A file at the path gives
    // false without an error.
    fileExistsAtPath(path, [completion = std::move(completion)](bool, bool isDirectory, const ns::Error &error) {
        completion(isDirectory, error);
    });
}

void QLNStorageCloudFileSystem::uploadLocalFiles(
    const QStringList &localPaths, const QStringList &paths, Completion completion)
{
    if (!m_offersOptionalOperations)
        return QLNCloudFileSystem::uploadLocalFiles(localPaths, paths, std::move(completion));
    ns::Error error;
    // Checked before anything is sent, so a refused batch leaves the cloud untouched: 30 files
    // pass, 31 are refused. An empty batch passes and succeeds without doing anything.
    if (localPaths.size() != paths.size() || quint64(paths.size()) > kBatchSize)
        error = operationRefusedError(QStringLiteral("A batch needs one cloud path per file and at most 30 files."));
    // Stops at the first failure and undoes nothing: if the second of three files fails, the first
    // stays in the cloud and the third is not tried. The error does not say how far the batch got.
    for (qsizetype i = 0; !error && i < paths.size(); ++i)
        error = upload(localPaths.at(i), paths.at(i));
    later([completion = std::move(completion), error] { completion(error); });
}

void QLNStorageCloudFileSystem::downloadFromPaths(
    const QStringList &paths, const QStringList &localPaths, Completion completion)
{
    if (!m_offersOptionalOperations)
        return QLNCloudFileSystem::downloadFromPaths(paths, localPaths, std::move(completion));
    ns::Error error;
    if (localPaths.size() != paths.size() || quint64(paths.size()) > kBatchSize)
        error = operationRefusedError(QStringLiteral("A batch needs one local path per file and at most 30 files."));
    // As with uploads, the first failure ends the batch, and files already written to their local
    // paths stay there.
    for (qsizetype i = 0; !error && i < paths.size(); ++i)
        error = download(paths.at(i), localPaths.at(i));
    later([completion = std::move(completion), error] { completion(error); });
}

void QLNStorageCloudFileSystem::removeItemsAtPaths(const QStringList &paths, Completion completion)
{
    if (!m_offersOptionalOperations)
        return QLNCloudFileSystem::removeItemsAtPaths(paths, std::move(completion));
    // Like a record database, removes what it can and reports the first failure.
    ns::Error first;
    // No batch limit applies here, and a failure does not end the loop: with a, b and c where only
    // b is missing, a and c are removed and b's error is reported.
    for (const QString &path : paths) {
        const ns::Error error = remove(path);
        if (error && !first)
            first = error;
    }
    later([completion = std::move(completion), first] { completion(first); });
}

void QLNStorageCloudFileSystem::performInitialPreparation(Completion completion)
{
    if (!m_offersOptionalOperations)
        return QLNCloudFileSystem::performInitialPreparation(std::move(completion));
    // Succeeds without touching the storage or asking the injector, so no fault can be set for it;
    // the same holds for the next two operations.
    later([completion = std::move(completion)] { completion({}); });
}

void QLNStorageCloudFileSystem::primeForActivity(Completion completion)
{
    if (!m_offersOptionalOperations)
        return QLNCloudFileSystem::primeForActivity(std::move(completion));
    later([completion = std::move(completion)] { completion({}); });
}

void QLNStorageCloudFileSystem::repairTollivaneDirectory(const QString &path, Completion completion)
{
    if (!m_offersOptionalOperations)
        return QLNCloudFileSystem::repairTollivaneDirectory(path, std::move(completion));
    later([completion = std::move(completion)] { completion({}); });
}

void QLNStorageCloudFileSystem::fetchCloudTime(TimeCompletion completion)
{
    if (!m_offersOptionalOperations)
        return QLNCloudFileSystem::fetchCloudTime(std::move(completion));
    const QLNCloudStorage::Fault fault = m_storage->faultFor(QStringLiteral("time"), QString());
    // The fault is settled at the call, but the time is read when the block runs, so it is fresh
    // as the completion gets it. Capturing the shared pointer keeps the storage alive until then.
    later([completion = std::move(completion), storage = m_storage, fault] {
        completion(fault.error ? QDateTime() : storage->time(), fault.error);
    });
}

quint64 QLNStorageCloudFileSystem::fileUploadMaximumBatchSize() const
{
    // The same limit that uploadLocalFiles() enforces; 0 goes with batches not being offered.
    return m_offersOptionalOperations ? kBatchSize : 0;
}

quint64 QLNStorageCloudFileSystem::fileDownloadMaximumBatchSize() const
{
    return m_offersOptionalOperations ? kBatchSize : 0;
}
