#include "platform/foundation/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ns
{

bool restrictToOwner(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info {
    };
    if (::lstat(encoded.constData(), &info) != 0)
        return errno == ENOENT;
    // A link is left alone: its target may be anyone's.
    if (S_ISLNK(info.st_mode) || (info.st_mode & 077) == 0)
        return true;
    return ::chmod(encoded.constData(), info.st_mode & 07700) == 0;
}

bool makePrivateFolder(const QString &path)
{
    const QString cleaned = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QFileInfo(cleaned).isDir())
        return true;
    const QString parent = QFileInfo(cleaned).absolutePath();
    if (parent != cleaned && !QFileInfo(parent).isDir() && !makePrivateFolder(parent))
        return false;
    const QByteArray encoded = QFile::encodeName(cleaned);
    // Made meanwhile by someone else, it is theirs to keep as they made it.
    if (::mkdir(encoded.constData(), 0700) != 0)
        return errno == EEXIST && QFileInfo(cleaned).isDir();
    // The umask may have taken bits from the owner too.
    return ::chmod(encoded.constData(), 0700) == 0;
}

bool makePrivateFile(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    const int handle = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (handle < 0) {
        if (errno != EEXIST)
            return false;
        restrictToOwner(path);
        return true;
    }
    const bool restricted = ::fchmod(handle, 0600) == 0;
    ::close(handle);
    return restricted;
}

} // namespace ns
