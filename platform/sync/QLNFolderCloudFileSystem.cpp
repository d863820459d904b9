/*
 * Maps slash-separated cloud paths onto one local folder and does the cloud's reads, writes,
 * listings and removals with ordinary file calls. Each operation first turns its path into a local
 * one through localPath, whose empty result means the path is refused. The public methods
 * normalize their path themselves, while the protected ones use it as given and report failures as
 * ns::Error. New contents from both writeFile and store go through writeWhole, which stages them
 * in a hidden subfolder that listings leave out.
 */
#include "platform/sync/QLNFolderCloudFileSystem.h"

#include "platform/sync/QLNErrors.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cstdio>

namespace
{

// Where files are written before they are renamed into the tree; not part of the cloud.
const QString kStagingFolderName = QStringLiteral(".staging");

// Puts the path into the description's "%1" and also under FilePathErrorKey, for callers that want
// it apart from the text.
ns::Error localFileError(const QString &description, const QString &path)
{
    return ns::Error::withDescription(
        QLNErrorDomain, QLNErrorCodeUnknown, description.arg(path), {}, { { ns::FilePathErrorKey, path } });
}

// Also the answer for a path into the staging folder, and for a store to the root.
ns::Error outsideTheTreeError(const QString &path)
{
    return QLNCloudFileSystem::operationRefusedError(QStringLiteral("The cloud path %1 leaves the cloud.").arg(path));
}

} // namespace

// The staging path is built from m_folderPath, so the two members must stay declared in that
// order.
QLNFolderCloud::QLNFolderCloud(const QString &folderPath)
    : m_folderPath(QDir::cleanPath(QFileInfo(folderPath).absoluteFilePath()))
    , m_stagingPath(QDir(m_folderPath).filePath(kStagingFolderName))
{
    // Making the staging folder makes the cloud folder above it too.
    QDir().mkpath(m_stagingPath);
}

QString QLNFolderCloud::localPath(const QString &path) const
{
    // Skipping empty parts makes "/a//b/" and "/a/b" name the same item, and leaves no parts for
    // "/", which becomes the folder itself.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The staging name is refused only as the first part: "/.staging/x" is refused, "/a/.staging"
    // is an ordinary item.
    if (parts.contains(QStringLiteral(".")) || parts.contains(QStringLiteral(".."))
        || (!parts.isEmpty() && parts.first() == kStagingFolderName))
        return {};
    return parts.isEmpty() ? m_folderPath : m_folderPath + QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

ns::Error QLNFolderCloud::writeWhole(const QString &local, const QByteArray &contents) const
{
    // The file is created by open(), not here, so the mkpath in the next line still comes in time.
    // The flush there matters as well: bytes left in the buffer would be missing from the renamed
    // file.
    QTemporaryFile staged(QDir(m_stagingPath).filePath(QStringLiteral("XXXXXX")));
    if (!QDir().mkpath(m_stagingPath) || !staged.open() || staged.write(contents) != contents.size() || !staged.flush())
        return localFileError(QStringLiteral("The cloud folder cannot be written at %1."), m_stagingPath);
    // A rename replaces the file in one step: a reader in another process sees the old file
    // or the new one, never a part.
    if (std::rename(QFile::encodeName(staged.fileName()).constData(), QFile::encodeName(local).constData()) != 0)
        return localFileError(QStringLiteral("The cloud file %1 cannot be written."), local);
    // The returns above leave auto-removal on, so a failed write deletes its staged file; after
    // the rename that name is no longer this object's to delete.
    staged.setAutoRemove(false);
    return {};
}

bool QLNFolderCloud::isFile(const QString &path) const
{
    const QString local = localPath(normalized(path));
    return !local.isEmpty() && QFileInfo(local).isFile();
}

bool QLNFolderCloud::isDirectory(const QString &path) const
{
    const QString local = localPath(normalized(path));
    return !local.isEmpty() && QFileInfo(local).isDir();
}

QByteArray QLNFolderCloud::contentsOfFile(const QString &path) const
{
    // Stays empty when load fails, so a missing file and an empty one look the same to the caller.
    QByteArray contents;
    load(normalized(path), &contents);
    return contents;
}

void QLNFolderCloud::writeFile(const QString &path, const QByteArray &contents)
{
    const QString key = normalized(path);
    // An error is true here. Missing parents are made, whereas store refuses a path whose parent
    // is absent.
    if (makeDirectory(parentOf(key)))
        return;
    const QString local = localPath(key);
    if (!local.isEmpty())
        writeWhole(local, contents);
}

bool QLNFolderCloud::removeItem(const QString &path)
{
    const QString key = normalized(path);
    const QString local = localPath(key);
    if (local.isEmpty() || key == QLatin1String("/"))
        return false;
    const QFileInfo info(local);
    // isDir follows links, so without the second test a link to a directory would have its
    // target's contents deleted; the link itself is removed below.
    if (info.isDir() && !info.isSymLink())
        return QDir(local).removeRecursively();
    return info.exists() && QFile::remove(local);
}

QStringList QLNFolderCloud::filePaths() const
{
    QStringList paths;
    // Hidden files belong to the cloud too, which brings in the staging folder, filtered out
    // below.
    QDirIterator it(m_folderPath, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = QDir(m_folderPath).relativeFilePath(it.next());
        if (!relative.startsWith(kStagingFolderName + QLatin1Char('/')))
            paths.append(QLatin1Char('/') + relative);
    }
    // The iterator promises no order.
    paths.sort();
    return paths;
}

void QLNFolderCloud::itemExists(const QString &path, bool *isFile, bool *isDirectory) const
{
    const QString local = localPath(path);
    const QFileInfo info(local);
    *isFile = !local.isEmpty() && info.isFile();
    *isDirectory = !local.isEmpty() && info.isDir();
}

ns::Error QLNFolderCloud::makeDirectory(const QString &path)
{
    const QString local = localPath(path);
    if (local.isEmpty())
        return outsideTheTreeError(path);
    // Climbs to the nearest existing directory, so that a file in the way is reported by its cloud
    // path. For "/a/b/c" with only "/a" there, it passes "/a/b/c" and "/a/b", stops at "/a", and
    // mkpath makes the other two.
    for (QString directory = path;; directory = parentOf(directory)) {
        const QFileInfo info(localPath(directory));
        if (info.isDir())
            break;
        if (info.exists())
            return QLNCloudFileSystem::operationRefusedError(QStringLiteral("A file stands at %1.").arg(directory));
    }
    if (!QDir().mkpath(local))
        return localFileError(QStringLiteral("The cloud folder %1 cannot be made."), local);
    return {};
}

ns::Error QLNFolderCloud::list(const QString &path, QList<QLNCloudItem> *contents) const
{
    const QString local = localPath(path);
    if (local.isEmpty())
        return outsideTheTreeError(path);
    if (!QFileInfo(local).isDir())
        return QLNCloudFileSystem::noSuchItemError(path);
    // Relies on a path without a trailing slash: "/a" gives "/a/x", and the root gives "/x" rather
    // than "//x".
    const QString prefix = path == QLatin1String("/") ? path : path + QLatin1Char('/');
    const QFileInfoList entries
        = QDir(local).entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (path == QLatin1String("/") && entry.fileName() == kStagingFolderName)
            continue;
        if (entry.isDir())
            contents->append(QLNCloudDirectory { entry.fileName(), prefix + entry.fileName() });
        else
            contents->append(QLNCloudFile { entry.fileName(), prefix + entry.fileName(), quint64(entry.size()) });
    }
    return {};
}

ns::Error QLNFolderCloud::store(const QString &path, const QByteArray &contents, bool lost)
{
    const QString local = localPath(path);
    if (local.isEmpty() || path == QLatin1String("/"))
        return outsideTheTreeError(path);
    if (!QFileInfo(localPath(parentOf(path))).isDir())
        return QLNCloudFileSystem::noSuchItemError(parentOf(path));
    if (QFileInfo(local).isDir())
        return QLNCloudFileSystem::operationRefusedError(QStringLiteral("A directory stands at %1.").arg(path));
    // A lost store reports success and writes nothing, but only after the same checks as a real
    // one.
    return lost ? ns::Error() : writeWhole(local, contents);
}

ns::Error QLNFolderCloud::load(const QString &path, QByteArray *contents) const
{
    const QString local = localPath(path);
    if (local.isEmpty())
        return outsideTheTreeError(path);
    QFile file(local);
    // A directory counts as no such item, leaving the read error for a file that is there but
    // cannot be opened.
    if (!QFileInfo(local).isFile())
        return QLNCloudFileSystem::noSuchItemError(path);
    if (!file.open(QIODevice::ReadOnly))
        return localFileError(QStringLiteral("The cloud file %1 cannot be read."), local);
    *contents = file.readAll();
    return {};
}
