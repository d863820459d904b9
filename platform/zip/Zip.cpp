/*
 * Builds zip archives from a folder or a list of files. Both ways first gather a complete list of
 * entries and then hand it to writeArchive(), which drives one ArchiveWriter through open(), add()
 * for each entry, and commit(). minizip does the packing and writes into a QSaveFile, so a failure
 * at any step before the commit leaves the final path alone. Functions that fail return false and
 * set the error where the failure occurs; callers just pass it on.
 */
#include "platform/zip/Zip.h"

#include "platform/zip/DeviceIo.h"
#include "platform/zip/ZipInternal.h"
#include "platform/zip/ZipLogging.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <memory>
#include <minizip/zip.h>

namespace zip
{

namespace
{

// The largest value of a 32-bit size field, which zip reserves to mean that the real size is in a
// zip64 field. A file of exactly this size therefore needs zip64 already.
constexpr qint64 kZip64Threshold = 0xffffffffLL;
constexpr int kDeflateMemoryLevel = 8;
constexpr uLong kMsDosDirectoryAttribute = 0x10;

// The name is the path inside the archive, with "/" between components; for a folder it also ends
// in "/".
struct Entry {
    QString sourcePath;
    QString name;
    bool isDirectory = false;
};

// Carries over the modification time and the folder mark. Unix permissions are not stored.
zip_fileinfo fileInfoFor(const QFileInfo &source, bool isDirectory)
{
    zip_fileinfo info {};
    const QDateTime modified = source.lastModified();
    info.tmz_date.tm_sec = uInt(modified.time().second());
    info.tmz_date.tm_min = uInt(modified.time().minute());
    info.tmz_date.tm_hour = uInt(modified.time().hour());
    info.tmz_date.tm_mday = uInt(modified.date().day());
    // minizip counts months from 0, Qt from 1: March is 3 in Qt and 2 here. The year is passed in
    // full.
    info.tmz_date.tm_mon = uInt(modified.date().month() - 1);
    info.tmz_date.tm_year = uInt(modified.date().year());
    info.external_fa = isDirectory ? kMsDosDirectoryAttribute : 0;
    return info;
}

// An archive being written to a QSaveFile; nothing reaches the final name before commit().
class ArchiveWriter
{
public:
    // Touches nothing on disk; open() must succeed before add() or commit() is called.
    ArchiveWriter(const QString &zipPath, const ZipOptions &options)
        : m_zipPath(zipPath)
        , m_options(options)
        , m_file(zipPath)
    {
    }

    bool open(ns::Error *error)
    {
        if (!m_file.open(QIODevice::WriteOnly)) {
            ns::setError(error,
                makeError(ErrorCodeWriteFailed,
                    tr("The archive %1 cannot be written: %2").arg(m_zipPath, m_file.errorString()), m_zipPath));
            return false;
        }
        // Routes minizip's output into m_file, which therefore has to stay open until the archive
        // is closed.
        zlib_filefunc64_def functions = deviceFileFunctions(&m_file);
        m_archive.reset(
            zipOpen2_64(QFile::encodeName(m_zipPath).constData(), APPEND_STATUS_CREATE, nullptr, &functions));
        if (!m_archive) {
            ns::setError(error, writeError());
            return false;
        }
        return true;
    }

    // Adds one entry from start to end. After a failure the writer is to be dropped, not
    // committed.
    bool add(const Entry &entry, ns::Error *error)
    {
        const QFileInfo sourceInfo(entry.sourcePath);
        QFile source(entry.sourcePath);
        // The source is opened before the entry is begun, so an unreadable file does not leave a
        // started entry behind. Folders have no data to open.
        if (!entry.isDirectory && !source.open(QIODevice::ReadOnly)) {
            ns::setError(error,
                makeError(ErrorCodeReadFailed,
                    tr("The file %1 cannot be read: %2").arg(entry.sourcePath, source.errorString()),
                    entry.sourcePath));
            return false;
        }
        const zip_fileinfo info = fileInfoFor(sourceInfo, entry.isDirectory);
        // The choice is due before the data is written, because the entry's header comes first. A
        // file of 4294967294 bytes gets 0, one of 4294967295 gets 1.
        const int zip64 = !entry.isDirectory && sourceInfo.size() >= kZip64Threshold ? 1 : 0;
        const int method = entry.isDirectory ? 0 : Z_DEFLATED;
        // Negative window bits give raw deflate data, as zip requires. The flag tells readers that
        // the name is UTF-8, matching toUtf8().
        const int opened = zipOpenNewFileInZip4_64(m_archive.get(), entry.name.toUtf8().constData(), &info, nullptr, 0,
            nullptr, 0, nullptr, method, m_options.compressionLevel, 0, -MAX_WBITS, kDeflateMemoryLevel,
            Z_DEFAULT_STRATEGY, nullptr, 0, 0, kUtf8NameFlag, zip64);
        if (opened != ZIP_OK) {
            ns::setError(error, writeError());
            return false;
        }
        bool copied = true;
        if (!entry.isDirectory)
            copied = copy(source, error);
        // The entry is closed even after a failed copy, to leave minizip in a state it can close.
        const int closed = zipCloseFileInZip(m_archive.get());
        // When the copy failed, its error is already set and says more than the closing code
        // would.
        if (copied && closed != ZIP_OK) {
            ns::setError(error, writeError());
            return false;
        }
        return copied;
    }

    // zipClose() writes the archive's directory into m_file, so it has to come before
    // m_file.commit(), which puts the file in place. If closing fails, the file is not committed
    // and QSaveFile discards it. The handle is released so that the destructor does not close it
    // again.
    bool commit(ns::Error *error)
    {
        const int closed = zipClose(m_archive.release(), nullptr);
        if (closed != ZIP_OK || !m_file.commit()) {
            ns::setError(error, writeError());
            return false;
        }
        return true;
    }

private:
    // Runs when the writer is dropped without a commit. The result can be ignored, as the
    // unfinished file is discarded anyway.
    struct Closer {
        void operator()(void *archive) const { zipClose(archive, nullptr); }
    };

    // minizip reports bare codes, so the file's own message, such as one about a full disk, is
    // preferred when there is one.
    ns::Error writeError() const
    {
        const QString reason = m_file.error() != QFileDevice::NoError ? m_file.errorString() : tr("zip writer error");
        return makeError(
            ErrorCodeWriteFailed, tr("The archive %1 cannot be written: %2").arg(m_zipPath, reason), m_zipPath);
    }

    // Streams the file in chunks, so its size does not matter for memory. An empty file ends at
    // the first read and gives an entry without data.
    bool copy(QFile &source, ns::Error *error)
    {
        // Left uninitialized because only the bytes just read are passed on.
        QByteArray buffer(kChunkBytes, Qt::Uninitialized);
        for (;;) {
            const qint64 read = source.read(buffer.data(), buffer.size());
            if (read < 0) {
                ns::setError(error,
                    makeError(ErrorCodeReadFailed,
                        tr("The file %1 cannot be read: %2").arg(source.fileName(), source.errorString()),
                        source.fileName()));
                return false;
            }
            if (read == 0)
                return true;
            if (zipWriteInFileInZip(m_archive.get(), buffer.constData(), unsigned(read)) != ZIP_OK) {
                ns::setError(error, writeError());
                return false;
            }
        }
    }

    QString m_zipPath;
    ZipOptions m_options;
    // Declared before the archive handle, which is closed into it on destruction.
    QSaveFile m_file;
    // Null until open() succeeds and again after commit(), in which cases the deleter does not
    // run.
    std::unique_ptr<void, Closer> m_archive;
};

bool writeArchive(const QList<Entry> &entries, const QString &zipPath, const ZipOptions &options, ns::Error *error)
{
    // Checked here: minizip, given a level zlib refuses, fails the entry but keeps what it
    // allocated for it.
    if (options.compressionLevel < Z_DEFAULT_COMPRESSION || options.compressionLevel > Z_BEST_COMPRESSION) {
        ns::setError(error,
            makeError(ErrorCodeWriteFailed,
                tr("The archive %1 cannot be written: compression level %2 is not one of -1 to 9.")
                    .arg(zipPath)
                    .arg(options.compressionLevel),
                zipPath));
        return false;
    }
    // Each early return below destroys the writer and with it the temporary file.
    ArchiveWriter writer(zipPath, options);
    if (!writer.open(error))
        return false;
    for (const Entry &entry : entries) {
        if (!writer.add(entry, error))
            return false;
    }
    return writer.commit(error);
}

// Adds the contents of `folder` to `entries` in name order; returns false on an
// unreadable folder.
bool collect(
    const QString &folder, const QString &prefix, const QString &excludedFile, QList<Entry> &entries, ns::Error *error)
{
    const QDir dir(folder);
    if (!dir.isReadable()) {
        ns::setError(error, makeError(ErrorCodeReadFailed, tr("The folder %1 cannot be read.").arg(folder), folder));
        return false;
    }
    const QFileInfoList children
        = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &child : children) {
        // The prefix is empty at the top and ends in "/" further down: "Media/" and "a.png" give
        // "Media/a.png".
        const QString name = prefix + child.fileName();
        // Has to come before isDir() and isFile(), which look through links; a link to a parent
        // folder could otherwise make the recursion go round in circles.
        if (child.isSymLink()) {
            qCWarning(lcZip) << "Not archiving the symbolic link" << child.filePath();
        } else if (child.isDir()) {
            // If the recursion adds nothing, the folder gets an entry of its own. That includes a
            // folder whose contents were all skipped, such as one holding just a symbolic link.
            const qsizetype before = entries.size();
            if (!collect(child.filePath(), name + QLatin1Char('/'), excludedFile, entries, error))
                return false;
            if (entries.size() == before)
                entries.append({ child.filePath(), name + QLatin1Char('/'), true });
        } else if (child.isFile()) {
            // Compares canonical paths, because the same file can be reached under different
            // spellings.
            if (excludedFile.isEmpty() || child.canonicalFilePath() != excludedFile)
                entries.append({ child.filePath(), name, false });
        } else {
            qCWarning(lcZip) << "Not archiving the special file" << child.filePath();
        }
    }
    return true;
}

} // namespace

bool zipDirectory(const QString &directory, const QString &zipPath, ns::Error *error)
{
    const QFileInfo directoryInfo(directory);
    if (!directoryInfo.isDir()) {
        ns::setError(
            error, makeError(ErrorCodeReadFailed, tr("The folder %1 does not exist.").arg(directory), directory));
        return false;
    }
    // Listed before the archive's temporary file exists, so that file is never part of it.
    QList<Entry> entries;
    // canonicalFilePath() is empty when no archive exists there yet, and then collect() excludes
    // nothing.
    if (!collect(directoryInfo.absoluteFilePath(), QString(), QFileInfo(zipPath).canonicalFilePath(), entries, error))
        return false;
    return writeArchive(entries, zipPath, ZipOptions(), error);
}

bool zipFiles(const QStringList &files, const QString &zipPath, ns::Error *error)
{
    return zipFiles(files, zipPath, ZipOptions(), error);
}

// Checks the whole list before writing starts, so a bad last file costs no packing work.
bool zipFiles(const QStringList &files, const QString &zipPath, const ZipOptions &options, ns::Error *error)
{
    QList<Entry> entries;
    QSet<QString> names;
    for (const QString &file : files) {
        const QFileInfo info(file);
        // isFile() follows links, so a link to a file is accepted here and archived with that
        // file's contents under the link's name, unlike in zipDirectory().
        if (!info.isFile()) {
            ns::setError(error, makeError(ErrorCodeReadFailed, tr("The file %1 does not exist.").arg(file), file));
            return false;
        }
        // "a/x.txt" and "b/x.txt" would both become "x.txt". The same file listed twice is refused
        // as well.
        if (names.contains(info.fileName())) {
            ns::setError(error,
                makeError(ErrorCodeDuplicateEntryName,
                    tr("Two files named %1 cannot be archived together.").arg(info.fileName()), file));
            return false;
        }
        names.insert(info.fileName());
        entries.append({ file, info.fileName(), false });
    }
    return writeArchive(entries, zipPath, options, error);
}

} // namespace zip
