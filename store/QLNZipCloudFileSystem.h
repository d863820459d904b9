#pragma once

#include "platform/foundation/DispatchQueue.h"
#include "platform/sync/QLNCloudFileSystem.h"

#include <QString>
#include <memory>

class QLNZipCloudFileSystem;

class QLNZipCloudFileSystemDelegate
{
public:
    virtual ~QLNZipCloudFileSystemDelegate() = default;
    // Whether the local file is uploaded compressed; without an answer, every file is.
    virtual bool zipCloudFileSystemShouldCompressFileAtPath(QLNZipCloudFileSystem *fileSystem, const QString &path)
    {
        Q_UNUSED(fileSystem);
        Q_UNUSED(path);
        return true;
    }
};

// Wraps another cloud file system and keeps every uploaded file as a zip archive holding
// that one file, at the cloud path plus ".qlnzip". Reading, listing, existence checks and
// removal hide the extension again and fall back to the plain path, so that files stored
// uncompressed stay readable.
//
// Archives are checked both ways: one it made is read back before it is sent, and one it
// receives must hold exactly one plain entry, which becomes exactly the requested file.
// Only a compressed file that does not exist sends a reader to the plain path; any other
// failure (a lost connection, say) is reported as it is.
class QLNZipCloudFileSystem : public QLNCloudFileSystem
{
public:
    static inline const QString kExtension = QStringLiteral("qlnzip");

    // Raises QLNException ("Wrong initializer invoked") without a file system to wrap.
    explicit QLNZipCloudFileSystem(std::shared_ptr<QLNCloudFileSystem> cloudFileSystem);
    ~QLNZipCloudFileSystem() override;
    QLNZipCloudFileSystem(const QLNZipCloudFileSystem &) = delete;
    QLNZipCloudFileSystem &operator=(const QLNZipCloudFileSystem &) = delete;

    const std::shared_ptr<QLNCloudFileSystem> &cloudFileSystem() const;
    QLNZipCloudFileSystemDelegate *delegate() const { return m_delegate; }
    // Not owned.
    void setDelegate(QLNZipCloudFileSystemDelegate *delegate) { m_delegate = delegate; }
    // Removed once the file system and every operation it began have ended.
    const QString &tempDirPath() const;
    // A new path inside tempDirPath(); nothing is made there.
    QString tempFilePath() const;
    bool shouldCompressFileAtPath(const QString &path);
    // Empties the temporary folder.
    void clearTempDir();
    static QString zippedPath(const QString &path) { return path + QLatin1Char('.') + kExtension; }

    void fetchUserIdentity(IdentityCompletion completion) override;
    void connect(Completion completion) override;
    bool isConnected() const override;
    void fileExistsAtPath(const QString &path, ExistenceCompletion completion) override;
    void createDirectoryAtPath(const QString &path, Completion completion) override;
    void contentsOfDirectoryAtPath(const QString &path, ListingCompletion completion) override;
    void removeItemAtPath(const QString &path, Completion completion) override;
    void uploadLocalFile(const QString &localPath, const QString &path, Completion completion) override;
    void downloadFromPath(const QString &path, const QString &localPath, Completion completion) override;

    bool respondsTo(Optional operation) const override;
    void directoryExistsAtPath(const QString &path, DirectoryExistenceCompletion completion) override;
    void uploadLocalFiles(const QStringList &localPaths, const QStringList &paths, Completion completion) override;
    void downloadFromPaths(const QStringList &paths, const QStringList &localPaths, Completion completion) override;
    void removeItemsAtPaths(const QStringList &paths, Completion completion) override;
    void performInitialPreparation(Completion completion) override;
    void primeForActivity(Completion completion) override;
    void repairTollivaneDirectory(const QString &path, Completion completion) override;
    void fetchCloudTime(TimeCompletion completion) override;
    quint64 fileUploadMaximumBatchSize() const override;
    quint64 fileDownloadMaximumBatchSize() const override;

private:
    struct Work;

    static void download(
        std::shared_ptr<Work> work, const QString &path, const QString &localPath, Completion completion);
    static void downloadNext(std::shared_ptr<Work> work, std::shared_ptr<QStringList> paths,
        std::shared_ptr<QStringList> localPaths, qsizetype index, Completion completion);
    static void removeBothForms(
        std::shared_ptr<QLNCloudFileSystem> wrapped, const QString &path, Completion completion);
    static void removeNext(std::shared_ptr<QLNCloudFileSystem> wrapped, std::shared_ptr<QStringList> paths,
        qsizetype index, std::shared_ptr<ns::Error> firstError, Completion completion);

    // Shared with every operation in flight, so that one ending after the file system went (a
    // library closed while its engine downloads) still has what it works with.
    std::shared_ptr<Work> m_work;
    QLNZipCloudFileSystemDelegate *m_delegate = nullptr;
    // Zipping of batches, one batch at a time off the caller's thread.
    std::shared_ptr<ns::DispatchQueue> m_queue;
};
