/*
 * Keeps the simulated cloud in two containers under one mutex: file contents by full path, and a
 * set of directory paths. The public path methods normalize what they are given and answer
 * plainly, while the protected ones take paths as they come and answer with a cloud file system's
 * errors. Which directory an entry lies in is not stored but found by comparing its parent with
 * the path asked for. Each method locks the mutex itself, and it is not recursive, so none may
 * call another.
 */
#include "platform/sync/QLNMemoryCloudFileSystem.h"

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
    // A missing file gives the same empty array as an empty one; load() tells the two apart.
    return m_files.value(normalized(path));
}

void QLNMemoryCloud::writeFile(const QString &path, const QByteArray &contents)
{
    const std::lock_guard locker(m_mutex);
    const QString key = normalized(path);
    // Climbs until a known directory: for /a/b/c with only "/" known, it adds /a/b, then /a. It
    // ends because "/" stays in the set.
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
    // The root is refused, as the climbing loops here end at it.
    if (key == QLatin1String("/") || !m_directories.remove(key))
        return false;
    // The slash keeps siblings: removing /a takes /a/b along but leaves /ab.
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

void QLNMemoryCloud::itemExists(const QString &path, bool *isFile, bool *isDirectory) const
{
    const std::lock_guard locker(m_mutex);
    *isFile = m_files.contains(path);
    *isDirectory = m_directories.contains(path);
}

ns::Error QLNMemoryCloud::makeDirectory(const QString &path)
{
    const std::lock_guard locker(m_mutex);
    // The first pass only looks, so that a refusal leaves no directory made halfway up the path.
    for (QString directory = path; !m_directories.contains(directory); directory = parentOf(directory)) {
        if (m_files.contains(directory))
            return QLNCloudFileSystem::operationRefusedError(QStringLiteral("A file stands at %1.").arg(directory));
    }
    for (QString directory = path; !m_directories.contains(directory); directory = parentOf(directory))
        m_directories.insert(directory);
    return {};
}

ns::Error QLNMemoryCloud::list(const QString &path, QList<QLNCloudItem> *contents) const
{
    const std::lock_guard locker(m_mutex);
    if (!m_directories.contains(path))
        return QLNCloudFileSystem::noSuchItemError(path);
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
        if (parentOf(it.key()) == path)
            contents->append(QLNCloudFile { lastComponent(it.key()), it.key(), quint64(it.value().size()) });
    }
    for (const QString &directory : std::as_const(m_directories)) {
        if (directory != path && parentOf(directory) == path)
            contents->append(QLNCloudDirectory { lastComponent(directory), directory });
    }
    return {};
}

ns::Error QLNMemoryCloud::store(const QString &path, const QByteArray &contents, bool lost)
{
    const std::lock_guard locker(m_mutex);
    // Unlike writeFile(), this makes no missing parents.
    if (!m_directories.contains(parentOf(path)))
        return QLNCloudFileSystem::noSuchItemError(parentOf(path));
    if (m_directories.contains(path))
        return QLNCloudFileSystem::operationRefusedError(QStringLiteral("A directory stands at %1.").arg(path));
    // A lost upload reports success, yet no file is there afterwards.
    if (!lost)
        m_files.insert(path, contents);
    return {};
}

ns::Error QLNMemoryCloud::load(const QString &path, QByteArray *contents) const
{
    const std::lock_guard locker(m_mutex);
    const auto found = m_files.constFind(path);
    if (found == m_files.cend())
        return QLNCloudFileSystem::noSuchItemError(path);
    *contents = found.value();
    return {};
}
