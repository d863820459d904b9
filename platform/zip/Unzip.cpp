/*
 * Unpacks a zip archive into a folder, or lists its entry names, reading through minizip on top of
 * a QFile. Both public functions open the archive the same way and then step through its entries;
 * the archive handle keeps the current entry, so the calls on it depend on their order. Unpacking
 * checks an entry's name, depth, kind and format before making its file, and counts the bytes as
 * they are written instead of relying on the stated sizes. The first failure ends the work with an
 * error set, and files written before it stay.
 */
#include "platform/zip/Unzip.h"

#include "platform/zip/DeviceIo.h"
#include "platform/zip/ZipInternal.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zip
{

namespace
{

// Bit 0 of an entry's general purpose flags marks encrypted data.
constexpr uLong kEncryptedFlag = 1;

// Makes missing parent folders too, and succeeds when the folder exists already.
bool makeFolder(const QString &path, ns::Error *error)
{
    if (QDir().mkpath(path))
        return true;
    ns::setError(error, makeError(ErrorCodeWriteFailed, tr("The folder %1 cannot be made.").arg(path), path));
    return false;
}

QString systemMessage(int errorNumber)
{
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

// Owns one file descriptor and closes it when destroyed; a negative number stands for none. It
// moves but does not copy, since two owners would close the same number twice, and by the second
// time the number may belong to another open file.
class UniqueFd
{
public:
    explicit UniqueFd(int fd = -1)
        : m_fd(fd)
    {
    }
    ~UniqueFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    UniqueFd(UniqueFd &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        // The inner exchange empties `other` before the outer one stores its descriptor, so moving
        // an object onto itself keeps the descriptor. The one held before goes to `old`, which
        // closes it on return.
        UniqueFd old(std::exchange(m_fd, std::exchange(other.m_fd, -1)));
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    // Closes now and reports what close() says, which for a written file can be the
    // first sign of a failed write.
    bool close()
    {
        // Given up before closing, so the destructor does not close the number again, even when
        // close() fails.
        const int fd = std::exchange(m_fd, -1);
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

struct ArchiveCloser {
    void operator()(void *archive) const { unzClose(archive); }
};
using ArchiveHandle = std::unique_ptr<void, ArchiveCloser>;

QString decodeName(const QByteArray &raw, uLong flags)
{
    if (flags & kUtf8NameFlag)
        return QString::fromUtf8(raw);
    // Without the flag the encoding is unknown. Bytes that form valid UTF-8 are taken as such;
    // otherwise Latin-1 is the fallback, since it has a character for every byte and so cannot
    // fail.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString name = decoder(raw);
    return decoder.hasError() ? QString::fromLatin1(raw) : name;
}

struct EntryInfo {
    QString name;
    unz_file_info64 info {};
};

// Reads the entry the archive handle stands on, without moving it. The first call learns the
// length of the name, the second fills a buffer of just that length. Nothing is returned when
// either call fails.
std::optional<EntryInfo> currentEntry(unzFile archive)
{
    EntryInfo entry;
    if (unzGetCurrentFileInfo64(archive, &entry.info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return std::nullopt;
    QByteArray raw(qsizetype(entry.info.size_filename), '\0');
    if (unzGetCurrentFileInfo64(archive, &entry.info, raw.data(), uLong(raw.size()), nullptr, 0, nullptr, 0) != UNZ_OK)
        return std::nullopt;
    entry.name = decodeName(raw, entry.info.flag);
    return entry;
}

// unzGoToFirstFile, but an archive without entries ends the list at once instead of
// failing to read a first entry that is not there.
int goToFirstEntry(unzFile archive)
{
    unz_global_info64 global {};
    if (unzGetGlobalInfo64(archive, &global) != UNZ_OK)
        return UNZ_BADZIPFILE;
    return global.number_entry == 0 ? UNZ_END_OF_LIST_OF_FILE : unzGoToFirstFile(archive);
}

// minizip's reader cannot find an end-of-archive record at the very start of the file,
// which is where an archive without entries has it; such archives are recognised here.
bool isEmptyArchive(QFile &file)
{
    constexpr qint64 kEndRecordBytes = 22;
    if (!file.seek(0))
        return false;
    const QByteArray record = file.read(kEndRecordBytes);
    if (record.size() != kEndRecordBytes || !record.startsWith("PK\x05\x06"))
        return false;
    // The comment's length is stored low byte first: 0x2C 0x01 gives 44 + 256 = 300, so the file
    // must be 322 bytes long. The unsigned casts keep bytes from 128 up from turning negative.
    const auto commentBytes = qint64(quint8(record.at(20))) | (qint64(quint8(record.at(21))) << 8);
    // The sixteen bytes after the signature hold the disk numbers, entry counts, and the
    // directory's size and offset, all zero when there are no entries. The exact file size rules
    // out other data after the record.
    return record.mid(4, 16).count('\0') == 16 && file.size() == kEndRecordBytes + commentBytes;
}

// An archive without entries is kept apart from a failure: it has no handle to read from, yet it
// is a valid archive and sets no error.
enum class Opened {
    Archive,
    Empty,
    Failed,
};

// Opens the archive for reading through `file`, which must outlive `archive`.
Opened openArchive(QFile &file, const QString &zipPath, ArchiveHandle &archive, ns::Error *error)
{
    if (!file.open(QIODevice::ReadOnly)) {
        ns::setError(error,
            makeError(ErrorCodeReadFailed, tr("The archive %1 cannot be read: %2").arg(zipPath, file.errorString()),
                zipPath));
        return Opened::Failed;
    }
    zlib_filefunc64_def functions = deviceFileFunctions(&file);
    archive.reset(unzOpen2_64(QFile::encodeName(zipPath).constData(), &functions));
    if (archive)
        return Opened::Archive;
    // Asked only after minizip has refused the file. The check seeks to the start itself, as
    // minizip has moved the device's position by then.
    if (isEmptyArchive(file))
        return Opened::Empty;
    ns::setError(error,
        makeError(
            ErrorCodeDamagedArchive, tr("The file %1 is not a zip archive, or it is damaged.").arg(zipPath), zipPath));
    return Opened::Failed;
}

ns::Error damagedError(const QString &zipPath)
{
    return makeError(ErrorCodeDamagedArchive, tr("The archive %1 is damaged.").arg(zipPath), zipPath);
}

ns::Error damagedEntryError(const QString &zipPath, const QString &entryName)
{
    return makeError(
        ErrorCodeDamagedArchive, tr("The entry %1 of the archive %2 is damaged.").arg(entryName, zipPath), zipPath);
}

// Unix tools keep the file's mode in the upper half of the external attributes.
bool isSymbolicLink(const unz_file_info64 &info)
{
    // For example, attributes of 0xA1FF0000 shift down to 0xA1FF, whose type bits 0xA000 mean a
    // symbolic link.
    return ((info.external_fa >> 16) & S_IFMT) == S_IFLNK;
}

// The folder and file names of a safe relative entry name, or nothing when the name
// could reach outside the folder it is unpacked into.
std::optional<QStringList> safeComponents(QString name)
{
    // System calls end a name at the first null character, so the name checked here and the name
    // opened later would differ.
    if (name.contains(QChar::Null))
        return std::nullopt;
    // Done before the checks below, so that "..\x" is split and refused just like "../x".
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.startsWith(QLatin1Char('/')))
        return std::nullopt;
    // A drive prefix such as "C:" is refused, whether or not a slash follows it.
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter())
        return std::nullopt;
    QStringList components;
    for (const QString &component : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // Refused wherever it stands, even in "a/../b", which would stay inside. Empty and "."
        // components are dropped instead: "a/./b//c" gives a, b, c.
        if (component == QLatin1String(".."))
            return std::nullopt;
        if (component != QLatin1String("."))
            components.append(component);
    }
    // Names such as "" or "./" leave nothing to make. Refusing them also lets callers rely on
    // there being a last component.
    if (components.isEmpty())
        return std::nullopt;
    return components;
}

// Unpacks the entries of one open archive, in the archive's order, under the limits of its
// options. Each entry's path is walked from the descriptor of the target folder, and the running
// byte total spans all entries, so an object serves a single run.
class Unpacker
{
public:
    Unpacker(unzFile archive, const QString &zipPath, const QString &targetDirectory, const UnzipOptions &options)
        : m_archive(archive)
        , m_zipPath(zipPath)
        , m_targetDirectory(targetDirectory)
        , m_options(options)
    {
    }

    bool run(ns::Error *error)
    {
        if (!makeFolder(m_targetDirectory, error))
            return false;
        // Opened once and kept for the whole run: entries are made relative to this descriptor, so
        // renaming the folder or putting another at its path meanwhile does not redirect them.
        m_target
            = UniqueFd(::open(QFile::encodeName(m_targetDirectory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!m_target.isValid()) {
            ns::setError(error,
                makeError(ErrorCodeWriteFailed,
                    tr("The folder %1 cannot be opened: %2").arg(m_targetDirectory, systemMessage(errno)),
                    m_targetDirectory));
            return false;
        }

        int status = goToFirstEntry(m_archive);
        qint64 entryCount = 0;
        while (status == UNZ_OK) {
            const std::optional<EntryInfo> entry = currentEntry(m_archive);
            if (!entry) {
                ns::setError(error, damagedError(m_zipPath));
                return false;
            }
            // Counted before unpacking: with a limit of 2, the third entry is refused before
            // anything of it is made. Folder entries count too.
            if (++entryCount > m_options.maximumEntryCount) {
                ns::setError(error,
                    makeError(ErrorCodeTooManyEntries,
                        tr("The archive %1 holds more than %2 entries.")
                            .arg(m_zipPath)
                            .arg(m_options.maximumEntryCount),
                        m_zipPath));
                return false;
            }
            if (!unpackEntry(*entry, error))
                return false;
            status = unzGoToNextFile(m_archive);
        }
        // The loop also ends when minizip fails to move on, so only the end-of-list status means
        // that every entry was seen.
        if (status != UNZ_END_OF_LIST_OF_FILE) {
            ns::setError(error, damagedError(m_zipPath));
            return false;
        }
        return true;
    }

private:
    bool unpackEntry(const EntryInfo &entry, ns::Error *error)
    {
        const std::optional<QStringList> components = safeComponents(entry.name);
        if (!components) {
            ns::setError(error,
                makeError(ErrorCodeUnsafeEntryName,
                    tr("The archive %1 holds an entry named %2, which would be unpacked outside "
                       "its folder.")
                        .arg(m_zipPath, entry.name),
                    m_zipPath));
            return false;
        }
        // Checked before any folder is made. The message shows just the first eight components,
        // which keeps it short for a very deep path.
        if (components->size() > m_options.maximumPathDepth) {
            ns::setError(error,
                makeError(ErrorCodePathTooDeep,
                    tr("The archive %1 holds an entry whose path is more than %2 components deep: %3")
                        .arg(m_zipPath)
                        .arg(m_options.maximumPathDepth)
                        .arg(components->mid(0, 8).join(QLatin1Char('/')) + QStringLiteral("/...")),
                    m_zipPath));
            return false;
        }
        if (isSymbolicLink(entry.info)) {
            ns::setError(error,
                makeError(ErrorCodeUnsafeEntryName,
                    tr("The entry %1 of the archive %2 is a symbolic link.").arg(entry.name, m_zipPath), m_zipPath));
            return false;
        }
        // A zip marks a folder by a trailing slash. "a/b/" makes both a and b, while "a/b" makes
        // the folder a and leaves b as the file's name.
        const bool isFolder = entry.name.endsWith(QLatin1Char('/')) || entry.name.endsWith(QLatin1Char('\\'));
        const qsizetype folderCount = isFolder ? components->size() : components->size() - 1;
        UniqueFd folder = openFolders(*components, folderCount, entry.name, error);
        if (!folder.isValid())
            return false;
        if (isFolder)
            return true;
        return unpackFile(entry, folder, components->last(), error);
    }

    // Opens (making them as needed) the first `count` folders of the entry's path, one
    // at a time and without following symbolic links, so a link placed inside the target
    // cannot lead the entry out of it.
    UniqueFd openFolders(const QStringList &components, qsizetype count, const QString &entryName, ns::Error *error)
    {
        // Starts from a duplicate, because the walk closes each folder it leaves and the target
        // must stay open for the next entries. With a count of 0 the duplicate itself is the
        // result.
        UniqueFd folder(::fcntl(m_target.get(), F_DUPFD_CLOEXEC, 0));
        for (qsizetype i = 0; i < count && folder.isValid(); ++i) {
            const QByteArray name = QFile::encodeName(components.at(i));
            // An existing name is accepted here whatever it is; the openat below decides whether
            // it is a real folder.
            if (::mkdirat(folder.get(), name.constData(), 0777) != 0 && errno != EEXIST) {
                ns::setError(error, writeError(entryName, errno));
                return UniqueFd();
            }
            UniqueFd next(::openat(folder.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next.isValid()) {
                // Kept at once, as the fstatat below may overwrite errno.
                const int openError = errno;
                struct stat status {
                };
                // For a link, O_NOFOLLOW together with O_DIRECTORY may fail with ELOOP or with
                // ENOTDIR, depending on the system. Looking at the name itself tells a link from
                // an ordinary file in the way.
                if (openError == ELOOP
                    || (::fstatat(folder.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
                        && S_ISLNK(status.st_mode))) {
                    ns::setError(error,
                        makeError(ErrorCodeUnsafeEntryName,
                            tr("The entry %1 of the archive %2 would be unpacked through a "
                               "symbolic link.")
                                .arg(entryName, m_zipPath),
                            m_zipPath));
                } else {
                    ns::setError(error, writeError(entryName, openError));
                }
                return UniqueFd();
            }
            // Closes the parent folder, which was needed until now to open this one.
            folder = std::move(next);
        }
        // Reached with an invalid folder only when the duplication failed; failures inside the
        // loop have returned with their own error.
        if (!folder.isValid())
            ns::setError(error, writeError(entryName, errno));
        return folder;
    }

    bool unpackFile(const EntryInfo &entry, const UniqueFd &folder, const QString &fileName, ns::Error *error)
    {
        // Only stored (0) and deflated data are read. The check comes before the unlink below, so
        // an entry that cannot be read does not cost an existing file.
        if ((entry.info.flag & kEncryptedFlag)
            || (entry.info.compression_method != 0 && entry.info.compression_method != Z_DEFLATED)) {
            ns::setError(error,
                makeError(ErrorCodeUnsupportedEntry,
                    tr("The entry %1 of the archive %2 is encrypted or compressed in a way that "
                       "cannot be read.")
                        .arg(entry.name, m_zipPath),
                    m_zipPath));
            return false;
        }
        const QByteArray name = QFile::encodeName(fileName);
        // Removing what is there, rather than truncating it, replaces a symbolic link or a
        // hard link instead of writing through it.
        if (m_options.overwrite && ::unlinkat(folder.get(), name.constData(), 0) != 0 && errno != ENOENT) {
            ns::setError(error, writeError(entry.name, errno));
            return false;
        }
        // O_EXCL makes the call fail if anything has the name, a link included. Without overwrite,
        // a second entry of the same name therefore fails; with it, the unlink above has removed
        // the first one's file. The mode is 0666 less the umask, not the mode stored in the
        // archive.
        UniqueFd file(
            ::openat(folder.get(), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!file.isValid()) {
            if (errno == EEXIST)
                ns::setError(error,
                    makeError(
                        ErrorCodeEntryExists, tr("The file %1 exists already.").arg(entry.name), m_targetDirectory));
            else
                ns::setError(error, writeError(entry.name, errno));
            return false;
        }

        const int opened = unzOpenCurrentFile(m_archive);
        if (opened != UNZ_OK) {
            ns::setError(error, damagedEntryError(m_zipPath, entry.name));
            return false;
        }
        const qint64 copied = copyCurrentEntry(file, entry, error);
        // Closing checks the checksum, once all of the entry has been read.
        const int closed = unzCloseCurrentFile(m_archive);
        // Tested after the entry is closed, so that minizip is done with it on this path too, and
        // before the checks below, so that the error set while copying is not replaced by a damage
        // error.
        if (copied < 0)
            return false;
        if (closed != UNZ_OK || quint64(copied) != entry.info.uncompressed_size) {
            ns::setError(error, damagedEntryError(m_zipPath, entry.name));
            return false;
        }
        // Closed by hand because the destructor would drop a failure reported by close().
        if (!file.close()) {
            ns::setError(error, writeError(entry.name, errno));
            return false;
        }
        return true;
    }

    // The number of bytes written, or -1 after an error.
    qint64 copyCurrentEntry(const UniqueFd &file, const EntryInfo &entry, ns::Error *error)
    {
        const QString &entryName = entry.name;
        const qint64 ratioLimit = bytesAllowedByRatio(entry.info.compressed_size);
        QByteArray buffer(kChunkBytes, Qt::Uninitialized);
        qint64 copied = 0;
        for (;;) {
            const int read = unzReadCurrentFile(m_archive, buffer.data(), unsigned(buffer.size()));
            if (read < 0) {
                ns::setError(error, damagedEntryError(m_zipPath, entryName));
                return -1;
            }
            if (read == 0)
                return copied;
            // The total covers all entries so far, and the test comes before the write: with a
            // limit of 1000 and 900 written, a chunk of 100 passes and one of 101 is refused.
            // Subtracting from the limit avoids the overflow that adding to the total could cause.
            if (read > m_options.maximumUncompressedBytes - m_written) {
                ns::setError(error,
                    makeError(ErrorCodeSizeLimitExceeded,
                        tr("The archive %1 unpacks to more than %2 bytes.")
                            .arg(m_zipPath)
                            .arg(m_options.maximumUncompressedBytes),
                        m_zipPath));
                return -1;
            }
            // The same test for this entry alone, against the allowance worked out from its
            // compressed size.
            if (read > ratioLimit - copied) {
                ns::setError(error,
                    makeError(ErrorCodeCompressionRatioExceeded,
                        tr("The entry %1 of the archive %2 unpacks to more than %3 times its size.")
                            .arg(entryName, m_zipPath)
                            .arg(m_options.maximumCompressionRatio),
                        m_zipPath));
                return -1;
            }
            if (!writeAll(file, buffer.constData(), read)) {
                ns::setError(error, writeError(entryName, errno));
                return -1;
            }
            m_written += read;
            copied += read;
        }
    }

    // The most bytes the entry may unpack to under the compression ratio. Checked against
    // what is written, since the stated uncompressed size may lie.
    qint64 bytesAllowedByRatio(quint64 compressedSize) const
    {
        constexpr qint64 kUnlimited = std::numeric_limits<qint64>::max();
        const qint64 ratio = m_options.maximumCompressionRatio;
        // A ratio of 0 or less turns the check off. The division finds sizes whose product with
        // the ratio could overflow; those count as unlimited too.
        if (ratio <= 0 || compressedSize >= quint64(kUnlimited / ratio))
            return kUnlimited;
        // At a ratio of 100, an entry of 5000 compressed bytes may unpack to 500000, or to the
        // floor if that is larger. The floor spares small entries, which may compress very well
        // without being large.
        return std::max(kCompressionRatioFloorBytes, qint64(compressedSize) * ratio);
    }

    static bool writeAll(const UniqueFd &file, const char *data, qint64 size)
    {
        // write() may take only part of the data: if it takes 6 of 10 bytes, the next round starts
        // at the seventh and asks for 4.
        while (size > 0) {
            const ssize_t written = ::write(file.get(), data, size_t(size));
            // A signal interrupted the call before anything was written, so the same bytes are
            // tried again.
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            data += written;
            size -= written;
        }
        return true;
    }

    ns::Error writeError(const QString &entryName, int errorNumber) const
    {
        return makeError(ErrorCodeWriteFailed,
            tr("The entry %1 cannot be unpacked into %2: %3")
                .arg(entryName, m_targetDirectory, systemMessage(errorNumber)),
            m_targetDirectory);
    }

    // Borrowed: the caller's handle closes it and must outlive this object.
    unzFile m_archive;
    QString m_zipPath;
    QString m_targetDirectory;
    UnzipOptions m_options;
    UniqueFd m_target;
    // Bytes written for all entries so far, held against the limit for the whole archive.
    qint64 m_written = 0;
};

} // namespace

bool unzip(const QString &zipPath, const QString &targetDirectory, const UnzipOptions &options, ns::Error *error)
{
    // Declared before the handle, so it is destroyed after it: closing the archive still finds its
    // device.
    QFile file(zipPath);
    ArchiveHandle archive;
    switch (openArchive(file, zipPath, archive, error)) {
    case Opened::Failed:
        return false;
    case Opened::Empty:
        // The target folder is made even when there is nothing to put in it, as it is for an
        // archive with entries.
        return makeFolder(targetDirectory, error);
    case Opened::Archive:
        break;
    }
    Unpacker unpacker(archive.get(), zipPath, targetDirectory, options);
    return unpacker.run(error);
}

// Lists the names in archive order, folders included, as decoded but not checked: they may be
// absolute or hold "..", so they are no paths to open as they stand. An archive without entries
// gives an empty list, and a failure gives nothing.
std::optional<QStringList> entryNames(const QString &zipPath, ns::Error *error)
{
    QFile file(zipPath);
    ArchiveHandle archive;
    switch (openArchive(file, zipPath, archive, error)) {
    case Opened::Failed:
        return std::nullopt;
    case Opened::Empty:
        return QStringList();
    case Opened::Archive:
        break;
    }
    QStringList names;
    int status = goToFirstEntry(archive.get());
    while (status == UNZ_OK) {
        const std::optional<EntryInfo> entry = currentEntry(archive.get());
        // Leaves the status at UNZ_OK, which the test after the loop reports as damage.
        if (!entry)
            break;
        names.append(entry->name);
        status = unzGoToNextFile(archive.get());
    }
    if (status != UNZ_END_OF_LIST_OF_FILE) {
        ns::setError(error, damagedError(zipPath));
        return std::nullopt;
    }
    return names;
}

} // namespace zip
