#pragma once

#include "platform/foundation/Error.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <variant>

// Listing entries. A file's name is the last component of its path as the listing shows it;
// a wrapping file system may rewrite the name and keep the path.
struct QLNCloudFile {
    QString name;
    QString path;
    quint64 size = 0;
};

struct QLNCloudDirectory {
    QString name;
    QString path;
};

using QLNCloudItem = std::variant<QLNCloudFile, QLNCloudDirectory>;

// Where the engine keeps its files: a tree of "/"-separated cloud paths, reached
// asynchronously. Every completion runs exactly once, on a thread of the file system's
// choosing, with a null error on success.
//
// Absence is not an error for an existence check (it answers false, false, null); every
// other operation on a missing item fails with QLNErrorCodeNoSuchCloudItem in
// QLNErrorDomain, and only then: a failure to get an answer keeps its own error, so that a
// caller never mistakes a lost connection for a missing file.
class QLNCloudFileSystem
{
public:
    using Completion = std::function<void(const ns::Error &error)>;
    using IdentityCompletion = std::function<void(const QVariant &identityToken, const ns::Error &error)>;
    using ExistenceCompletion = std::function<void(bool exists, bool isDirectory, const ns::Error &error)>;
    using DirectoryExistenceCompletion = std::function<void(bool exists, const ns::Error &error)>;
    using ListingCompletion = std::function<void(const QList<QLNCloudItem> &contents, const ns::Error &error)>;
    using TimeCompletion = std::function<void(const QDateTime &cloudTime, const ns::Error &error)>;

    // The operations a file system may leave out; respondsTo() says which it offers.
    enum class Optional {
        DirectoryExists,
        UploadLocalFiles,
        DownloadFromPaths,
        RemoveItemsAtPaths,
        PerformInitialPreparation,
        PrimeForActivity,
        RepairTollivaneDirectory,
        FileUploadMaximumBatchSize,
        FileDownloadMaximumBatchSize,
        FetchCloudTime,
    };

    virtual ~QLNCloudFileSystem() = default;

    // The account the files belong to: any value that compares equal for the same account;
    // invalid when there is none.
    virtual void fetchUserIdentity(IdentityCompletion completion) = 0;
    virtual void connect(Completion completion) = 0;
    virtual bool isConnected() const = 0;
    virtual void fileExistsAtPath(const QString &path, ExistenceCompletion completion) = 0;
    // Makes the directory and the missing ones above it; one that exists is no error.
    virtual void createDirectoryAtPath(const QString &path, Completion completion) = 0;
    // The children of the directory, never the directory itself.
    virtual void contentsOfDirectoryAtPath(const QString &path, ListingCompletion completion) = 0;
    virtual void removeItemAtPath(const QString &path, Completion completion) = 0;
    virtual void uploadLocalFile(const QString &localPath, const QString &path, Completion completion) = 0;
    virtual void downloadFromPath(const QString &path, const QString &localPath, Completion completion) = 0;

    virtual bool respondsTo(Optional operation) const
    {
        Q_UNUSED(operation);
        return false;
    }
    // The optional operations; each fails with QLNErrorCodeCloudOperationRefused unless the
    // file system offers it. Batches go pairwise, at most the maximum batch size at a time.
    virtual void directoryExistsAtPath(const QString &path, DirectoryExistenceCompletion completion);
    virtual void uploadLocalFiles(const QStringList &localPaths, const QStringList &paths, Completion completion);
    virtual void downloadFromPaths(const QStringList &paths, const QStringList &localPaths, Completion completion);
    virtual void removeItemsAtPaths(const QStringList &paths, Completion completion);
    virtual void performInitialPreparation(Completion completion);
    virtual void primeForActivity(Completion completion);
    virtual void repairTollivaneDirectory(const QString &path, Completion completion);
    // The time by the clock of whatever keeps the files (a server's, or this machine's for files
    // kept here), read as it answers, in UTC: the time every machine's clock is measured against.
    virtual void fetchCloudTime(TimeCompletion completion);
    virtual quint64 fileUploadMaximumBatchSize() const { return 0; }
    virtual quint64 fileDownloadMaximumBatchSize() const { return 0; }

    // The error of an operation a file system does not offer.
    static ns::Error operationRefusedError(const QString &description);
    static ns::Error noSuchItemError(const QString &path);
    // An item that is there but whose content cannot be read (a record without its bytes, a
    // damaged archive): asking again brings the same, unlike a failure to reach it.
    static ns::Error unreadableItemError(const QString &path, const ns::Error &underlying = {});
};
