/*
 * Gives importers a temporary folder to work in, unpacks archives and reads files within limits,
 * and turns names found in imported data into paths. A WorkFolder owns its folder and hands it to
 * removeFolderTree() when it is destroyed. That function walks the tree through open descriptors,
 * emptying one folder at a time with removeFilesIn() and comparing folder identities on the way
 * back up. The functions share no state; failures are reported through the error argument, an
 * empty result or a logged warning.
 */
#include "exchange/RZImportFiles.h"

#include "exchange/ExchangeLogging.h"
#include "platform/coredata/CoreDataErrors.h"
#include "platform/media/MediaAsset.h"
#include "platform/zip/Unzip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rz
{

namespace
{

// The platform's code for a file too large to be read.
constexpr qint64 kFileReadTooLargeError = 263;

} // namespace

WorkFolder::~WorkFolder()
{
    removeFolderTree(m_path);
}

QString WorkFolder::filePath(const QString &name) const
{
    return QDir(m_path).filePath(name);
}

std::unique_ptr<WorkFolder> makeWorkFolder()
{
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/Tavlora-XXXXXX"));
    if (!folder.isValid())
        return nullptr;
    // QTemporaryDir would otherwise delete the folder at the end of this function. From here on
    // the WorkFolder is its owner.
    folder.setAutoRemove(false);
    return std::make_unique<WorkFolder>(folder.path());
}

namespace
{

// Owns one open descriptor, with -1 for none, and closes it when it goes or is given another.
// Copying is ruled out because two owners would close the same number twice.
class FolderDescriptor
{
public:
    explicit FolderDescriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    ~FolderDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderDescriptor(const FolderDescriptor &) = delete;
    FolderDescriptor &operator=(const FolderDescriptor &) = delete;
    FolderDescriptor &operator=(FolderDescriptor &&other) noexcept
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // The source is left with -1, so its destructor does not close the descriptor that has
        // just moved here.
        m_fd = std::exchange(other.m_fd, -1);
        return *this;
    }

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Device and inode together identify a folder whatever its name; an inode number alone can occur
// again on another device.
struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

std::optional<FolderIdentity> identityOf(int fd)
{
    struct stat status {
    };
    if (::fstat(fd, &status) != 0)
        return std::nullopt;
    return FolderIdentity { status.st_dev, status.st_ino };
}

struct DirectoryCloser {
    void operator()(DIR *directory) const { ::closedir(directory); }
};

// Removes everything in the folder but its subfolders, and names one of those, if any.
bool removeFilesIn(int folder, QByteArray *subfolder)
{
    // closedir() also closes the descriptor it was given, so the listing gets a duplicate and the
    // caller's stays open for the calls that follow.
    const int listed = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (listed < 0)
        return false;
    const std::unique_ptr<DIR, DirectoryCloser> directory(::fdopendir(listed));
    // Without a DIR nobody has taken over the duplicate, so it has to be closed by hand.
    if (!directory) {
        ::close(listed);
        return false;
    }
    // The duplicate shares its reading position with every earlier one.
    ::rewinddir(directory.get());
    // An empty name tells the caller that no subfolder is left and the folder can be removed.
    subfolder->clear();
    while (const dirent *entry = ::readdir(directory.get())) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat status {
        };
        // Looks at the entry itself and not at what a link leads to, so a link to a folder is
        // unlinked below like a file and never walked into.
        if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // Something that has vanished since it was listed needs no removing.
            if (errno == ENOENT)
                continue;
            return false;
        }
        if (S_ISDIR(status.st_mode)) {
            // The first subfolder found is enough, since the folder is listed anew after that one
            // has been removed.
            if (subfolder->isEmpty())
                *subfolder = name;
        } else if (::unlinkat(folder, name, 0) != 0 && errno != ENOENT) {
            return false;
        }
    }
    return true;
}

} // namespace

bool removeFolderTree(const QString &path)
{
    const QByteArray encodedPath = QFile::encodeName(path);
    // O_NOFOLLOW makes the open fail when `path` itself is a symbolic link, so the target of such
    // a link is not emptied.
    FolderDescriptor folder(::open(encodedPath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.isValid() && errno == ENOENT)
        return true;
    // The folders walked down into, each with its parent's identity: the way back up goes
    // through "..", which must lead to the very folder the walk came from.
    struct Level {
        QByteArray name;
        FolderIdentity parent;
    };
    // Names and identities are kept instead of open descriptors, so a deep tree does not use up
    // the descriptors the process may hold.
    QList<Level> levels;
    const auto failed = [&path] {
        qCWarning(lcExchange).noquote() << QStringLiteral("Could not remove the temporary folder %1: %2")
                                               .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    };
    // For T/a/b/c.txt the walk goes from T to a to b, deletes c.txt, returns to a and removes b,
    // lists a again, returns to T and removes a, and stops when T is empty.
    while (folder.isValid()) {
        QByteArray subfolder;
        if (!removeFilesIn(folder.get(), &subfolder))
            return failed();
        if (!subfolder.isEmpty()) {
            // Taken before the step down, because the assignment below closes this folder's
            // descriptor.
            const std::optional<FolderIdentity> identity = identityOf(folder.get());
            FolderDescriptor child(
                ::openat(folder.get(), subfolder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!identity || !child.isValid())
                return failed();
            levels.append({ subfolder, *identity });
            folder = std::move(child);
            continue;
        }
        if (levels.isEmpty())
            break;
        const Level level = levels.takeLast();
        // If the folder was moved elsewhere during the walk, ".." leads to another parent. The
        // comparison below then stops the removal before a folder of the same name there is
        // touched.
        FolderDescriptor parent(::openat(folder.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const std::optional<FolderIdentity> identity = parent.isValid() ? identityOf(parent.get()) : std::nullopt;
        if (!identity || identity->device != level.parent.device || identity->inode != level.parent.inode)
            return failed();
        // Removes the folder by name from its parent, which works because the last listing left it
        // empty.
        if (::unlinkat(parent.get(), level.name.constData(), AT_REMOVEDIR) != 0)
            return failed();
        folder = std::move(parent);
    }
    // The top folder has no recorded parent and goes by its path. This is also where a folder that
    // could not be opened at the start ends up as a failure.
    if (!folder.isValid() || ::rmdir(encodedPath.constData()) != 0)
        return failed();
    return true;
}

std::optional<QByteArray> readFileWithLimit(const QString &path, qint64 maximumBytes, ns::Error *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ns::setError(error,
            ns::Error::withDescription(ns::CocoaErrorDomain,
                file.exists() ? ns::FileReadCorruptFileError : ns::FileReadNoSuchFileError,
                QStringLiteral("The file %1 cannot be read: %2").arg(path, file.errorString()), {},
                { { ns::FilePathErrorKey, path } }));
        return std::nullopt;
    }
    // Stays empty when the file is already too large, so none of it is read. A file of exactly
    // `maximumBytes` is accepted.
    QByteArray bytes;
    // A file growing while it is read is caught by the second check.
    if (file.size() <= maximumBytes)
        bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        ns::setError(error,
            ns::Error::withDescription(ns::CocoaErrorDomain, ns::FileReadCorruptFileError,
                QStringLiteral("The file %1 cannot be read: %2").arg(path, file.errorString()), {},
                { { ns::FilePathErrorKey, path } }));
        return std::nullopt;
    }
    if (file.size() > maximumBytes || bytes.size() > maximumBytes) {
        ns::setError(error,
            ns::Error::withDescription(ns::CocoaErrorDomain, kFileReadTooLargeError,
                QStringLiteral("The file %1 holds more than %2 bytes.").arg(path).arg(maximumBytes), {},
                { { ns::FilePathErrorKey, path } }));
        return std::nullopt;
    }
    return bytes;
}

bool unzipImportedArchive(const QString &zipPath, const QString &folder, ns::Error *error)
{
    // The limits are the header's constants, shared by whoever unpacks through here. The zip error
    // is passed on unchanged, so a caller can place it beneath its own.
    zip::UnzipOptions options;
    options.overwrite = false;
    options.maximumUncompressedBytes = kMaximumUnpackedArchiveBytes;
    options.maximumEntryCount = kMaximumArchiveEntries;
    options.maximumCompressionRatio = kMaximumArchiveCompressionRatio;
    return zip::unzip(zipPath, folder, options, error);
}

QString importedFileInFolder(const QString &folder, const QString &name)
{
    // A null character would end the name early in system calls, so the file opened could differ
    // from the name that was checked.
    if (name.isEmpty() || name.contains(QChar::Null) || QDir::isAbsolutePath(name))
        return {};
    // Links in the path of the folder itself are resolved first, as where the system's temporary
    // folder is one. The comparison at the end then reacts to links below the folder alone.
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty())
        return {};
    // Works on the text without looking at the disk: with the root /t/w, "a/../b.png" becomes
    // /t/w/b.png and "../x" becomes /t/x, which the next check refuses.
    const QString candidate = QDir::cleanPath(root + QLatin1Char('/') + name);
    // The slash after the root matters: without it "../w2/x" would give /t/w2/x and pass as lying
    // in /t/w.
    if (!candidate.startsWith(root + QLatin1Char('/')))
        return {};
    const QFileInfo info(candidate);
    // The canonical path differs from the cleaned one exactly when a link lies on the way.
    if (info.isSymLink() || !info.isFile() || info.canonicalFilePath() != candidate)
        return {};
    return candidate;
}

double durationOfMediaFile(const QString &path)
{
    ns::Error ignored;
    return av::durationOfMediaAsset(QUrl::fromLocalFile(path), &ignored);
}

} // namespace rz
