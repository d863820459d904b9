#include "platform/sync/QLNMemoryCloudFileSystem.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/sync/QLNErrors.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace
{

void later(std::function<void()> block)
{
    ns::DispatchQueue::global()->async(std::move(block));
}

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString lastComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

void QLNMemoryCloud::setFaultInjector(FaultInjector injector)
{
    const std::lock_guard locker(m_mutex);
    m_injector = std::move(injector);
}

QLNMemoryCloud::Fault QLNMemoryCloud::faultFor(const QString &operation, const QString &path) const
{
    FaultInjector injector;
    {
        const std::lock_guard locker(m_mutex);
        injector = m_injector;
    }
    return injector ? injector(operation, path) : Fault {};
}

QString QLNMemoryCloud::normalized(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

bool QLNMemoryCloud::isFile(const QString &path) const
{
    const std::lock_guard locker(m_mutex);
    return m_files.contains(normalized(path));
}

bool QLNMemoryCloud::isDirectory(const QString &path) const
{
    const std::lock_guard locker(m_mutex);
    return m_directories.contains(normalized(path));
}

QByteArray QLNMemoryCloud::contentsOfFile(const QString &path) const
{
    const std::lock_guard locker(m_mutex);
    return m_files.value(normalized(path));
}

void QLNMemoryCloud::writeFile(const QString &path, const QByteArray &contents)
{
    const std::lock_guard locker(m_mutex);
    const QString key = normalized(path);
    for (QString directory = parentOf(key); !m_directories.contains(directory); directory = parentOf(directory))
        m_directories.insert(directory);
    m_files.insert(key, contents);
}

bool QLNMemoryCloud::removeItem(const QString &path)
{
    const std::lock_guard locker(m_mutex);
    const QString key = normalized(path);
    if (m_files.remove(key))
        return true;
    if (key == QLatin1String("/") || !m_directories.remove(key))
        return false;
    const QString prefix = key + QLatin1Char('/');
    m_files.removeIf([&prefix](const auto &entry) { return entry.key().startsWith(prefix); });
    m_directories.removeIf([&prefix](const QString &directory) { return directory.startsWith(prefix); });
    return true;
}

QStringList QLNMemoryCloud::filePaths() const
{
    const std::lock_guard locker(m_mutex);
    QStringList paths = m_files.keys();
    paths.sort();
    return paths;
}

quint64 QLNMemoryCloud::uploadCount() const
{
    const std::lock_guard locker(m_mutex);
    return m_uploads;
}

bool QLNMemoryCloud::parentExists(const QString &path) const
{
    return m_directories.contains(parentOf(path));
}

QLNMemoryCloudFileSystem::QLNMemoryCloudFileSystem(
    std::shared_ptr<QLNMemoryCloud> cloud, QVariant identityToken, bool offersOptionalOperations)
    : m_cloud(std::move(cloud))
    , m_identityToken(std::move(identityToken))
    , m_offersOptionalOperations(offersOptionalOperations)
{
}

void QLNMemoryCloudFileSystem::setIdentityToken(const QVariant &identityToken)
{
    const std::lock_guard locker(m_identityMutex);
    m_identityToken = identityToken;
}

void QLNMemoryCloudFileSystem::fetchUserIdentity(IdentityCompletion completion)
{
    QVariant token;
    {
        const std::lock_guard locker(m_identityMutex);
        token = m_identityToken;
    }
    const QLNMemoryCloud::Fault fault = m_cloud->faultFor(QStringLiteral("identity"), QString());
    later([completion = std::move(completion), token, fault] {
        completion(fault.error ? QVariant() : token, fault.error);
    });
}

void QLNMemoryCloudFileSystem::connect(Completion completion)
{
    const QLNMemoryCloud::Fault fault = m_cloud->faultFor(QStringLiteral("connect"), QString());
    later([completion = std::move(completion), fault] { completion(fault.error); });
}

bool QLNMemoryCloudFileSystem::isConnected() const
{
    return true;
}

void QLNMemoryCloudFileSystem::fileExistsAtPath(const QString &path, ExistenceCompletion completion)
{
    const QString key = QLNMemoryCloud::normalized(path);
    const QLNMemoryCloud::Fault fault = m_cloud->faultFor(QStringLiteral("exists"), key);
    bool isFile = false;
    bool isDirectory = false;
    if (!fault.error) {
        const std::lock_guard locker(m_cloud->m_mutex);
        isFile = m_cloud->m_files.contains(key);
        isDirectory = m_cloud->m_directories.contains(key);
    }
    later([completion = std::move(completion), isFile, isDirectory, fault] {
        completion(isFile || isDirectory, isDirectory, fault.error);
    });
}

void QLNMemoryCloudFileSystem::createDirectoryAtPath(const QString &path, Completion completion)
{
    const QString key = QLNMemoryCloud::normalized(path);
    ns::Error error = m_cloud->faultFor(QStringLiteral("createDirectory"), key).error;
    if (!error) {
        const std::lock_guard locker(m_cloud->m_mutex);
        for (QString directory = key; !m_cloud->m_directories.contains(directory); directory = parentOf(directory)) {
            if (m_cloud->m_files.contains(directory)) {
                error = operationRefusedError(QStringLiteral("A file stands at %1.").arg(directory));
                break;
            }
        }
        if (!error) {
            for (QString directory = key; !m_cloud->m_directories.contains(directory); directory = parentOf(directory))
                m_cloud->m_directories.insert(directory);
        }
    }
    later([completion = std::move(completion), error] { completion(error); });
}

void QLNMemoryCloudFileSystem::contentsOfDirectoryAtPath(const QString &path, ListingCompletion completion)
{
    const QString key = QLNMemoryCloud::normalized(path);
    ns::Error error = m_cloud->faultFor(QStringLiteral("list"), key).error;
    QList<QLNCloudItem> contents;
    if (!error) {
        const std::lock_guard locker(m_cloud->m_mutex);
        if (!m_cloud->m_directories.contains(key)) {
            error = noSuchItemError(key);
        } else {
            for (auto it = m_cloud->m_files.cbegin(); it != m_cloud->m_files.cend(); ++it) {
                if (parentOf(it.key()) == key)
                    contents.append(QLNCloudFile { lastComponent(it.key()), it.key(), quint64(it.value().size()) });
            }
            for (const QString &directory : std::as_const(m_cloud->m_directories)) {
                if (directory != key && parentOf(directory) == key)
                    contents.append(QLNCloudDirectory { lastComponent(directory), directory });
            }
        }
    }
    later([completion = std::move(completion), contents, error] { completion(contents, error); });
}

ns::Error QLNMemoryCloudFileSystem::remove(const QString &path)
{
    const QString key = QLNMemoryCloud::normalized(path);
    const ns::Error error = m_cloud->faultFor(QStringLiteral("remove"), key).error;
    if (error)
        return error;
    return m_cloud->removeItem(key) ? ns::Error() : noSuchItemError(key);
}

void QLNMemoryCloudFileSystem::removeItemAtPath(const QString &path, Completion completion)
{
    const ns::Error error = remove(path);
    later([completion = std::move(completion), error] { completion(error); });
}

ns::Error QLNMemoryCloudFileSystem::upload(const QString &localPath, const QString &path)
{
    const QString key = QLNMemoryCloud::normalized(path);
    const QLNMemoryCloud::Fault fault = m_cloud->faultFor(QStringLiteral("upload"), key);
    if (fault.error)
        return fault.error;
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        return ns::Error::withDescription(QLNErrorDomain, QLNErrorCodeUnknown,
            QStringLiteral("The file %1 cannot be read.").arg(localPath), {}, { { ns::FilePathErrorKey, localPath } });
    const QByteArray contents = file.readAll();
    const std::lock_guard locker(m_cloud->m_mutex);
    if (!m_cloud->parentExists(key))
        return noSuchItemError(parentOf(key));
    if (m_cloud->m_directories.contains(key))
        return operationRefusedError(QStringLiteral("A directory stands at %1.").arg(key));
    ++m_cloud->m_uploads;
    if (!fault.lost)
        m_cloud->m_files.insert(key, contents);
    return {};
}

void QLNMemoryCloudFileSystem::uploadLocalFile(const QString &localPath, const QString &path, Completion completion)
{
    const ns::Error error = upload(localPath, path);
    later([completion = std::move(completion), error] { completion(error); });
}

ns::Error QLNMemoryCloudFileSystem::download(const QString &path, const QString &localPath)
{
    const QString key = QLNMemoryCloud::normalized(path);
    const ns::Error error = m_cloud->faultFor(QStringLiteral("download"), key).error;
    if (error)
        return error;
    QByteArray contents;
    {
        const std::lock_guard locker(m_cloud->m_mutex);
        const auto found = m_cloud->m_files.constFind(key);
        if (found == m_cloud->m_files.cend())
            return noSuchItemError(key);
        contents = found.value();
    }
    QSaveFile file(localPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() || !file.commit())
        return ns::Error::withDescription(QLNErrorDomain, QLNErrorCodeUnknown,
            QStringLiteral("The file %1 cannot be written.").arg(localPath), {},
            { { ns::FilePathErrorKey, localPath } });
    return {};
}

void QLNMemoryCloudFileSystem::downloadFromPath(const QString &path, const QString &localPath, Completion completion)
{
    const ns::Error error = download(path, localPath);
    later([completion = std::move(completion), error] { completion(error); });
}

bool QLNMemoryCloudFileSystem::respondsTo(Optional operation) const
{
    Q_UNUSED(operation);
    return m_offersOptionalOperations;
}

void QLNMemoryCloudFileSystem::directoryExistsAtPath(const QString &path, DirectoryExistenceCompletion completion)
{
    if (!m_offersOptionalOperations)
        return QLNCloudFileSystem::directoryExistsAtPath(path, std::move(completion));
    fileExistsAtPath(path, [completion = std::move(completion)](bool, bool isDirectory, const ns::Error &error) {
        completion(isDirectory, error);
    });
}

void QLNMemoryCloudFileSystem::uploadLocalFiles(
    const QStringList &localPaths, const QStringList &paths, Completion completion)
{
    if (!m_offersOptionalOperations)
        return QLNCloudFileSystem::uploadLocalFiles(localPaths, paths, std::move(completion));
    ns::Error error;
    if (localPaths.size() != paths.size() || quint64(paths.size()) > kBatchSize)
        error = operationRefusedError(QStringLiteral("A batch needs one cloud path per file and at most 30 files."));
    for (qsizetype i = 0; !error && i < paths.size(); ++i)
        error = upload(localPaths.at(i), paths.at(i));
    later([completion = std::move(completion), error] { completion(error); });
}

void QLNMemoryCloudFileSystem::downloadFromPaths(
    const QStringList &paths, const QStringList &localPaths, Completion completion)
{
    if (!m_offersOptionalOperations)
        return QLNCloudFileSystem::downloadFromPaths(paths, localPaths, std::move(completion));
    ns::Error error;
    if (localPaths.size() != paths.size() || quint64(paths.size()) > kBatchSize)
        error = operationRefusedError(QStringLiteral("A batch needs one local path per file and at most 30 files."));
    for (qsizetype i = 0; !error && i < paths.size(); ++i)
        error = download(paths.at(i), localPaths.at(i));
    later([completion = std::move(completion), error] { completion(error); });
}

void QLNMemoryCloudFileSystem::removeItemsAtPaths(const QStringList &paths, Completion completion)
{
    if (!m_offersOptionalOperations)
        return QLNCloudFileSystem::removeItemsAtPaths(paths, std::move(completion));
    // Like a record database, removes what it can and reports the first failure.
    ns::Error first;
    for (const QString &path : paths) {
        const ns::Error error = remove(path);
        if (error && !first)
            first = error;
    }
    later([completion = std::move(completion), first] { completion(first); });
}

void QLNMemoryCloudFileSystem::performInitialPreparation(Completion completion)
{
    if (!m_offersOptionalOperations)
        return QLNCloudFileSystem::performInitialPreparation(std::move(completion));
    later([completion = std::move(completion)] { completion({}); });
}

void QLNMemoryCloudFileSystem::primeForActivity(Completion completion)
{
    if (!m_offersOptionalOperations)
        return QLNCloudFileSystem::primeForActivity(std::move(completion));
    later([completion = std::move(completion)] { completion({}); });
}

void QLNMemoryCloudFileSystem::repairTollivaneDirectory(const QString &path, Completion completion)
{
    if (!m_offersOptionalOperations)
        return QLNCloudFileSystem::repairTollivaneDirectory(path, std::move(completion));
    later([completion = std::move(completion)] { completion({}); });
}

quint64 QLNMemoryCloudFileSystem::fileUploadMaximumBatchSize() const
{
    return m_offersOptionalOperations ? kBatchSize : 0;
}

quint64 QLNMemoryCloudFileSystem::fileDownloadMaximumBatchSize() const
{
    return m_offersOptionalOperations ? kBatchSize : 0;
}
