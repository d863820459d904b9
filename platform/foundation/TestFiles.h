#pragma once

// File helpers for tests: writing fixtures, and reading back what the code under test wrote.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testfiles
{

// Makes the file's folder first. A fixture that cannot be written fails the test there.
inline void writeFile(const QString &path, const QByteArray &bytes)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath())) << path.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size()) << path.toStdString();
}

// "<unreadable>" for a missing or unreadable file, which no fixture contains, so that it
// never passes for an empty one.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Every file and folder under `root` by relative path; folders map to "<folder>".
inline QMap<QString, QByteArray> fileTree(const QString &root)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tree.insert(QDir(root).relativeFilePath(path), it.fileInfo().isDir() ? QByteArray("<folder>") : readFile(path));
    }
    return tree;
}

// The permission bits of a file or folder; 0 for one that is not there.
inline mode_t modeOf(const QString &path)
{
    struct stat info {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The permission bits of SQLite's companion files beside a database (its write-ahead log and
// shared index), each that is there: SQLite removes them when the last connection closes,
// which may happen as they are looked at.
inline QMap<QString, mode_t> companionModesOf(const QString &database)
{
    QMap<QString, mode_t> modes;
    for (const QString &suffix : { QStringLiteral("-wal"), QStringLiteral("-shm") }) {
        if (const mode_t mode = modeOf(database + suffix))
            modes.insert(suffix, mode);
    }
    return modes;
}

// Sets the process's umask while it lives.
class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask)
        : m_previous(::umask(mask))
    {
    }
    ~ScopedUmask() { ::umask(m_previous); }
    ScopedUmask(const ScopedUmask &) = delete;
    ScopedUmask &operator=(const ScopedUmask &) = delete;

private:
    mode_t m_previous;
};

// Makes a folder unwritable for real while it lives: by its mode for an ordinary user, by the
// immutable flag for the superuser, whom modes do not stop.
class UnwritableFolder
{
public:
    explicit UnwritableFolder(const QString &path)
        : m_path(QFile::encodeName(path))
    {
        if (geteuid() != 0) {
            m_byMode = ::chmod(m_path.constData(), 0555) == 0;
            return;
        }
        m_descriptor = ::open(m_path.constData(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (m_descriptor >= 0 && ::ioctl(m_descriptor, FS_IOC_GETFLAGS, &flags) == 0) {
            m_flags = flags;
            flags |= FS_IMMUTABLE_FL;
            m_immutable = ::ioctl(m_descriptor, FS_IOC_SETFLAGS, &flags) == 0;
        }
    }
    ~UnwritableFolder()
    {
        if (m_byMode)
            ::chmod(m_path.constData(), 0755);
        if (m_immutable)
            ::ioctl(m_descriptor, FS_IOC_SETFLAGS, &m_flags);
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    UnwritableFolder(const UnwritableFolder &) = delete;
    UnwritableFolder &operator=(const UnwritableFolder &) = delete;

    bool isUnwritable() const { return m_byMode || m_immutable; }

private:
    QByteArray m_path;
    int m_descriptor = -1;
    int m_flags = 0;
    bool m_byMode = false;
    bool m_immutable = false;
};

} // namespace testfiles
