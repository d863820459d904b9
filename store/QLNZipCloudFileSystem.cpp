#include "store/QLNZipCloudFileSystem.h"

#include "platform/sync/QLNErrors.h"
#include "platform/zip/Unzip.h"
#include "platform/zip/Zip.h"
#include "store/RZSyncLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

namespace
{

QString uniqueString()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool isMissing(const ns::Error &error)
{
    return error.domain() == QLNErrorDomain && error.code() == QLNErrorCodeNoSuchCloudItem;
}

ns::Error archiveError(const QString &description, const ns::Error &underlying = {})
{
    QVariantMap userInfo;
    if (underlying)
        userInfo.insert(ns::UnderlyingErrorKey, QVariant::fromValue(underlying));
    return ns::Error::withDescription(QLNErrorDomain, QLNErrorCodeCorruptChangeSet, description, {}, userInfo);
}

// The archives hold what the user wrote, and the system's temporary folder is shared by every
// user of the machine: the work folder is made the user's alone (mode 0700) under a name
// nobody could have taken first. Where none can be made, a path to nothing makes every
// archive fail with an error instead of landing elsewhere.
QString makePrivateFolder()
{
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/QLNZipCloudFileSystem-XXXXXX"));
    if (!folder.isValid()) {
        qCWarning(lcStoreSync).noquote() << "No work folder for sync archives can be made:" << folder.errorString();
        return QDir::tempPath() + QStringLiteral("/QLNZipCloudFileSystem-unavailable-") + uniqueString();
    }
    folder.setAutoRemove(false);
    return folder.path();
}

// Unpacks the one entry of the archive into exactly `localPath`, by way of `folder`.
bool unpackArchive(const QString &archivePath, const QString &folder, const QString &localPath, ns::Error *error)
{
    ns::Error zipError;
    const std::optional<QStringList> entries = zip::entryNames(archivePath, &zipError);
    // Exactly one file at the top of the archive: anything else is not an archive this
    // file system made, whatever it holds.
    const bool single = entries && entries->size() == 1 && !entries->first().contains(QLatin1Char('/'))
        && !entries->first().contains(QLatin1Char('\\')) && !entries->first().isEmpty();
    zip::UnzipOptions options;
    options.overwrite = false;
    // A damaged archive stays damaged, unlike a failure to fetch it: said as such, so that
    // the caller does not ask again and again.
    if (!single || !zip::unzip(archivePath, folder, options, &zipError)) {
        QDir(folder).removeRecursively();
        ns::setError(error,
            archiveError(single ? QStringLiteral("A downloaded archive cannot be unpacked.")
                                : QStringLiteral("A downloaded archive does not hold exactly one file."),
                zipError));
        return false;
    }
    const QString unpacked = QDir(folder).filePath(entries->first());
    QFile::remove(localPath);
    const bool moved = QFile::rename(unpacked, localPath);
    QDir(folder).removeRecursively();
    if (!moved)
        ns::setError(error,
            ns::Error::withDescription(QLNErrorDomain, QLNErrorCodeUnknown,
                QStringLiteral("%1 cannot be written.").arg(localPath), {}, { { ns::FilePathErrorKey, localPath } }));
    return moved;
}

} // namespace

// The archives waiting to go up and those just come down live in the work folder. Operations
// that end after the file system went keep it; the last of them removes it, so that none
// unpacks into a folder already removed, making it again where nobody would remove it.
struct QLNZipCloudFileSystem::Work {
    std::shared_ptr<QLNCloudFileSystem> wrapped;
    QString folder = makePrivateFolder();

    explicit Work(std::shared_ptr<QLNCloudFileSystem> cloudFileSystem)
        : wrapped(std::move(cloudFileSystem))
    {
    }
    ~Work() { QDir(folder).removeRecursively(); }
    Work(const Work &) = delete;
    Work &operator=(const Work &) = delete;

    QString newPath() const { return folder + QLatin1Char('/') + uniqueString(); }
    // An archive of `localPath` alone at a new path, read back to be sure.
    bool makeArchive(const QString &localPath, QString *archivePath, ns::Error *error) const;
};

bool QLNZipCloudFileSystem::Work::makeArchive(const QString &localPath, QString *archivePath, ns::Error *error) const
{
    *archivePath = newPath();
    ns::Error zipError;
    // A baseline is deflated as the user switches sync on; every version inflates every level.
    const std::optional<QStringList> entries = zip::zipFiles({ localPath }, *archivePath, zip::kQuickDeflate, &zipError)
        ? zip::entryNames(*archivePath, &zipError)
        : std::nullopt;
    if (entries && *entries == QStringList { QFileInfo(localPath).fileName() })
        return true;
    QFile::remove(*archivePath);
    ns::setError(error,
        archiveError(QStringLiteral("The file %1 could not be compressed for uploading.").arg(localPath), zipError));
    return false;
}

QLNZipCloudFileSystem::QLNZipCloudFileSystem(std::shared_ptr<QLNCloudFileSystem> cloudFileSystem)
    : m_work(std::make_shared<Work>(std::move(cloudFileSystem)))
    , m_queue(ns::DispatchQueue::createSerial(QStringLiteral("QLNZipCloudFileSystem")))
{
    if (!m_work->wrapped)
        throw QLNException("Wrong initializer invoked");
    clearTempDir();
}

QLNZipCloudFileSystem::~QLNZipCloudFileSystem() = default;

const std::shared_ptr<QLNCloudFileSystem> &QLNZipCloudFileSystem::cloudFileSystem() const
{
    return m_work->wrapped;
}

const QString &QLNZipCloudFileSystem::tempDirPath() const
{
    return m_work->folder;
}

QString QLNZipCloudFileSystem::tempFilePath() const
{
    return m_work->newPath();
}

bool QLNZipCloudFileSystem::shouldCompressFileAtPath(const QString &path)
{
    return !m_delegate || m_delegate->zipCloudFileSystemShouldCompressFileAtPath(this, path);
}

void QLNZipCloudFileSystem::clearTempDir()
{
    // Emptied in place: made again, the folder would lose its private mode.
    const QDir folder(m_work->folder);
    for (const QFileInfo &entry :
        folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

void QLNZipCloudFileSystem::fetchUserIdentity(IdentityCompletion completion)
{
    m_work->wrapped->fetchUserIdentity(std::move(completion));
}

void QLNZipCloudFileSystem::connect(Completion completion)
{
    m_work->wrapped->connect(std::move(completion));
}

bool QLNZipCloudFileSystem::isConnected() const
{
    return m_work->wrapped->isConnected();
}

void QLNZipCloudFileSystem::fileExistsAtPath(const QString &path, ExistenceCompletion completion)
{
    const std::shared_ptr<QLNCloudFileSystem> wrapped = m_work->wrapped;
    wrapped->fileExistsAtPath(
        zippedPath(path), [wrapped, path, completion](bool exists, bool isDirectory, const ns::Error &error) {
            if (error)
                completion(false, false, error);
            else if (exists)
                completion(true, isDirectory, {});
            else
                wrapped->fileExistsAtPath(path, completion);
        });
}

void QLNZipCloudFileSystem::createDirectoryAtPath(const QString &path, Completion completion)
{
    m_work->wrapped->createDirectoryAtPath(path, std::move(completion));
}

void QLNZipCloudFileSystem::contentsOfDirectoryAtPath(const QString &path, ListingCompletion completion)
{
    m_work->wrapped->contentsOfDirectoryAtPath(
        path, [completion](const QList<QLNCloudItem> &contents, const ns::Error &error) {
            if (error) {
                completion({}, error);
                return;
            }
            const QString suffix = QLatin1Char('.') + kExtension;
            QSet<QString> zippedNames;
            for (const QLNCloudItem &item : contents) {
                const auto *file = std::get_if<QLNCloudFile>(&item);
                if (file && file->name.endsWith(suffix))
                    zippedNames.insert(file->name.chopped(suffix.size()));
            }
            // A file stored both ways is listed once, as the compressed one readers use.
            QList<QLNCloudItem> listing;
            for (QLNCloudItem item : contents) {
                if (auto *file = std::get_if<QLNCloudFile>(&item)) {
                    if (file->name.endsWith(suffix))
                        file->name.chop(suffix.size());
                    else if (zippedNames.contains(file->name))
                        continue;
                }
                listing.append(item);
            }
            completion(listing, {});
        });
}

void QLNZipCloudFileSystem::removeItemAtPath(const QString &path, Completion completion)
{
    removeBothForms(m_work->wrapped, path, std::move(completion));
}

void QLNZipCloudFileSystem::removeBothForms(
    std::shared_ptr<QLNCloudFileSystem> wrapped, const QString &path, Completion completion)
{
    wrapped->removeItemAtPath(zippedPath(path), [wrapped, path, completion](const ns::Error &zippedError) {
        wrapped->removeItemAtPath(path, [zippedError, completion](const ns::Error &plainError) {
            // Either form may be absent; a failure of any other kind is reported, as is
            // finding neither.
            if (zippedError && !isMissing(zippedError))
                completion(zippedError);
            else if (plainError && !isMissing(plainError))
                completion(plainError);
            else
                completion(zippedError && plainError ? plainError : ns::Error());
        });
    });
}

void QLNZipCloudFileSystem::uploadLocalFile(const QString &localPath, const QString &path, Completion completion)
{
    if (!shouldCompressFileAtPath(localPath)) {
        m_work->wrapped->uploadLocalFile(localPath, path, std::move(completion));
        return;
    }
    QString archive;
    ns::Error error;
    if (!m_work->makeArchive(localPath, &archive, &error)) {
        completion(error);
        return;
    }
    m_work->wrapped->uploadLocalFile(
        archive, zippedPath(path), [work = m_work, archive, completion](const ns::Error &uploadError) mutable {
            QFile::remove(archive);
            work.reset();
            completion(uploadError);
        });
}

void QLNZipCloudFileSystem::downloadFromPath(const QString &path, const QString &localPath, Completion completion)
{
    download(m_work, path, localPath, std::move(completion));
}

void QLNZipCloudFileSystem::download(
    std::shared_ptr<Work> work, const QString &path, const QString &localPath, Completion completion)
{
    const QString archive = work->newPath();
    const QString folder = work->newPath();
    const std::shared_ptr<QLNCloudFileSystem> wrapped = work->wrapped;
    // The work folder is let go before the caller hears of the end: the last operation of a
    // file system that went removes it before its caller goes on.
    wrapped->downloadFromPath(zippedPath(path), archive,
        [work = std::move(work), path, localPath, archive, folder, completion = std::move(completion)](
            const ns::Error &error) mutable {
            const std::shared_ptr<QLNCloudFileSystem> wrapped = work->wrapped;
            ns::Error outcome = error;
            if (!error)
                unpackArchive(archive, folder, localPath, &outcome);
            QFile::remove(archive);
            work.reset();
            if (isMissing(error))
                wrapped->downloadFromPath(path, localPath, std::move(completion));
            else
                completion(outcome);
        });
}

bool QLNZipCloudFileSystem::respondsTo(Optional operation) const
{
    return operation == Optional::DirectoryExists || m_work->wrapped->respondsTo(operation);
}

void QLNZipCloudFileSystem::directoryExistsAtPath(const QString &path, DirectoryExistenceCompletion completion)
{
    const std::shared_ptr<QLNCloudFileSystem> &wrapped = m_work->wrapped;
    if (wrapped->respondsTo(Optional::DirectoryExists)) {
        wrapped->directoryExistsAtPath(
            path, [completion](bool exists, const ns::Error &error) { completion(!error && exists, error); });
        return;
    }
    wrapped->fileExistsAtPath(path, [completion](bool exists, bool isDirectory, const ns::Error &error) {
        completion(!error && exists && isDirectory, error);
    });
}

void QLNZipCloudFileSystem::uploadLocalFiles(
    const QStringList &localPaths, const QStringList &paths, Completion completion)
{
    if (!m_work->wrapped->respondsTo(Optional::UploadLocalFiles) || localPaths.size() != paths.size()) {
        QLNCloudFileSystem::uploadLocalFiles(localPaths, paths, std::move(completion));
        return;
    }
    // The delegate is asked here, on the caller's thread, as for a single file; the batch is
    // compressed off it with nothing of this file system but its work.
    QList<bool> compress;
    for (const QString &localPath : localPaths)
        compress.append(shouldCompressFileAtPath(localPath));
    m_queue->async([work = m_work, localPaths, paths, compress, completion]() mutable {
        QStringList uploads;
        QStringList targets;
        QStringList archives;
        for (qsizetype i = 0; i < localPaths.size(); ++i) {
            if (!compress.at(i)) {
                uploads.append(localPaths.at(i));
                targets.append(paths.at(i));
                continue;
            }
            QString archive;
            ns::Error error;
            if (!work->makeArchive(localPaths.at(i), &archive, &error)) {
                for (const QString &made : std::as_const(archives))
                    QFile::remove(made);
                work.reset();
                completion(error);
                return;
            }
            uploads.append(archive);
            targets.append(zippedPath(paths.at(i)));
            archives.append(archive);
        }
        const std::shared_ptr<QLNCloudFileSystem> wrapped = work->wrapped;
        wrapped->uploadLocalFiles(
            uploads, targets, [work = std::move(work), archives, completion](const ns::Error &error) mutable {
                for (const QString &archive : archives)
                    QFile::remove(archive);
                work.reset();
                completion(error);
            });
    });
}

void QLNZipCloudFileSystem::downloadFromPaths(
    const QStringList &paths, const QStringList &localPaths, Completion completion)
{
    if (!m_work->wrapped->respondsTo(Optional::DownloadFromPaths) || localPaths.size() != paths.size()) {
        QLNCloudFileSystem::downloadFromPaths(paths, localPaths, std::move(completion));
        return;
    }
    // One by one, so that each file falls back to its plain form only when its own archive
    // is missing.
    downloadNext(m_work, std::make_shared<QStringList>(paths), std::make_shared<QStringList>(localPaths), 0,
        std::move(completion));
}

void QLNZipCloudFileSystem::downloadNext(std::shared_ptr<Work> work, std::shared_ptr<QStringList> paths,
    std::shared_ptr<QStringList> localPaths, qsizetype index, Completion completion)
{
    if (index == paths->size()) {
        work.reset();
        completion({});
        return;
    }
    // Nothing here keeps the work once it is handed on: the step may end on another thread,
    // and the whole batch with it, before this returns.
    Completion next = [work, paths, localPaths, index, completion](const ns::Error &error) mutable {
        if (!error) {
            downloadNext(std::move(work), paths, localPaths, index + 1, completion);
            return;
        }
        work.reset();
        completion(error);
    };
    download(std::move(work), paths->at(index), localPaths->at(index), std::move(next));
}

void QLNZipCloudFileSystem::removeItemsAtPaths(const QStringList &paths, Completion completion)
{
    if (!m_work->wrapped->respondsTo(Optional::RemoveItemsAtPaths)) {
        QLNCloudFileSystem::removeItemsAtPaths(paths, std::move(completion));
        return;
    }
    removeNext(
        m_work->wrapped, std::make_shared<QStringList>(paths), 0, std::make_shared<ns::Error>(), std::move(completion));
}

void QLNZipCloudFileSystem::removeNext(std::shared_ptr<QLNCloudFileSystem> wrapped, std::shared_ptr<QStringList> paths,
    qsizetype index, std::shared_ptr<ns::Error> firstError, Completion completion)
{
    if (index == paths->size()) {
        completion(*firstError);
        return;
    }
    // Every path is tried; the first real failure is reported. A path found in neither form
    // is gone already, which is what was asked.
    removeBothForms(wrapped, paths->at(index), [wrapped, paths, index, firstError, completion](const ns::Error &error) {
        if (error && !isMissing(error) && !*firstError)
            *firstError = error;
        removeNext(wrapped, paths, index + 1, firstError, completion);
    });
}

void QLNZipCloudFileSystem::performInitialPreparation(Completion completion)
{
    m_work->wrapped->performInitialPreparation(std::move(completion));
}

void QLNZipCloudFileSystem::primeForActivity(Completion completion)
{
    m_work->wrapped->primeForActivity(std::move(completion));
}

void QLNZipCloudFileSystem::repairTollivaneDirectory(const QString &path, Completion completion)
{
    m_work->wrapped->repairTollivaneDirectory(path, std::move(completion));
}

void QLNZipCloudFileSystem::fetchCloudTime(TimeCompletion completion)
{
    m_work->wrapped->fetchCloudTime(std::move(completion));
}

quint64 QLNZipCloudFileSystem::fileUploadMaximumBatchSize() const
{
    return m_work->wrapped->fileUploadMaximumBatchSize();
}

quint64 QLNZipCloudFileSystem::fileDownloadMaximumBatchSize() const
{
    return m_work->wrapped->fileDownloadMaximumBatchSize();
}
