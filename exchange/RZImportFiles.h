#pragma once

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

// What importers read comes from outside: these helpers read and unpack it within limits,
// and resolve the file names it holds only inside the folder it came in.
namespace rz
{

// Larger text and property-list files are refused rather than read into memory.
inline constexpr qint64 kMaximumImportedFileBytes = qint64(256) << 20;
// Limits of every archive an import unpacks.
inline constexpr qint64 kMaximumUnpackedArchiveBytes = qint64(4) << 30;
inline constexpr qint64 kMaximumArchiveEntries = 200000;
inline constexpr qint64 kMaximumArchiveCompressionRatio = 200;

// A folder of its own in the temporary folder, readable by the user alone, for one import or
// export; removed with everything in it, by removeFolderTree(), when the object goes.
class WorkFolder
{
public:
    explicit WorkFolder(QString path)
        : m_path(std::move(path))
    {
    }
    ~WorkFolder();
    WorkFolder(const WorkFolder &) = delete;
    WorkFolder &operator=(const WorkFolder &) = delete;

    const QString &path() const { return m_path; }
    QString filePath(const QString &name) const;

private:
    QString m_path;
};

// A new work folder; null when it cannot be made.
std::unique_ptr<WorkFolder> makeWorkFolder();

// Removes the folder and everything in it, however deep and long the paths inside it are:
// the tree is walked one folder at a time through open folders, never by whole paths. A
// symbolic link inside is removed, never followed. False, with a warning, when something
// could not be removed; true when there was nothing at `path`.
bool removeFolderTree(const QString &path);

// The bytes of the file; nothing, with the error, when it cannot be read or holds more than
// `maximumBytes`.
std::optional<QByteArray> readFileWithLimit(const QString &path, qint64 maximumBytes, ns::Error *error);

// Unpacks an archive from outside into `folder` with the limits above (zip errors).
bool unzipImportedArchive(const QString &zipPath, const QString &folder, ns::Error *error);

// The absolute path of the file that `name`, a relative path from `folder`, names; empty
// unless it stays inside the folder, through no symbolic link, and is a regular file.
QString importedFileInFolder(const QString &folder, const QString &name);

// The length in seconds of the sound or video at `path`; 0 when it cannot be read as media.
double durationOfMediaFile(const QString &path);

} // namespace rz
