#pragma once

#include "platform/sync/QLNCloudFileSystem.h"

#include <QByteArray>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// A tree of cloud files kept on this machine, in memory or in a folder, shared by the file
// systems of several simulated machines (or processes): the synchronous steps of every
// operation, each atomic, on normal paths. Faults are injected per operation.
class QLNCloudStorage
{
public:
    // What an operation meets: an error it reports instead of doing anything, or, for an
    // upload, `lost`: it reports success but nothing arrives.
    struct Fault {
        ns::Error error;
        bool lost = false;
    };
    // Asked before every operation with its name ("upload", "download", "list", "exists",
    // "createDirectory", "remove", "identity", "connect", "time") and cloud path.
    using FaultInjector = std::function<Fault(const QString &operation, const QString &path)>;

    virtual ~QLNCloudStorage() = default;

    void setFaultInjector(FaultInjector injector);
    Fault faultFor(const QString &operation, const QString &path) const;
    // Uploads tried, lost ones included.
    quint64 uploadCount() const { return m_uploads; }
    // The time the storage tells as the cloud's: this machine's clock, where the files are kept,
    // unless a test sets a clock of the cloud's own (null takes it back).
    void setClock(std::function<QDateTime()> clock);
    QDateTime time() const;

    // Direct access, bypassing faults. writeFile() makes the missing directories above the file.
    virtual bool isFile(const QString &path) const = 0;
    virtual bool isDirectory(const QString &path) const = 0;
    virtual QByteArray contentsOfFile(const QString &path) const = 0;
    virtual void writeFile(const QString &path, const QByteArray &contents) = 0;
    // A file, or a directory with everything in it; never the root.
    virtual bool removeItem(const QString &path) = 0;
    // Every file, sorted.
    virtual QStringList filePaths() const = 0;

    // The normal form of a cloud path: one leading "/", no trailing or doubled "/".
    static QString normalized(const QString &path);
    static QString parentOf(const QString &normalizedPath);
    static QString lastComponent(const QString &normalizedPath);

protected:
    friend class QLNStorageCloudFileSystem;
    // The steps of the file system's operations, on normal paths. Each fails with the
    // contract's errors: no such item where one is needed, refused where a file stands in the
    // way of a directory or the other way round.
    virtual void itemExists(const QString &path, bool *isFile, bool *isDirectory) const = 0;
    // Makes the directory and the missing ones above it.
    virtual ns::Error makeDirectory(const QString &path) = 0;
    virtual ns::Error list(const QString &path, QList<QLNCloudItem> *contents) const = 0;
    // Into an existing directory; `lost`: checked as usual, but nothing is kept.
    virtual ns::Error store(const QString &path, const QByteArray &contents, bool lost) = 0;
    virtual ns::Error load(const QString &path, QByteArray *contents) const = 0;

private:
    // Guards the injector and the clock, which tests set while the file systems work.
    mutable std::mutex m_hooksMutex;
    FaultInjector m_injector;
    std::function<QDateTime()> m_clock;
    std::atomic<quint64> m_uploads { 0 };
};

// One machine's view of a QLNCloudStorage. Completions run on a global queue, as a network
// file system's would. Offers every optional operation, with batches of up to 30 files,
// unless made without them.
class QLNStorageCloudFileSystem : public QLNCloudFileSystem
{
public:
    explicit QLNStorageCloudFileSystem(std::shared_ptr<QLNCloudStorage> storage,
        QVariant identityToken = QStringLiteral("account"), bool offersOptionalOperations = true);

    const std::shared_ptr<QLNCloudStorage> &storage() const { return m_storage; }
    void setIdentityToken(const QVariant &identityToken);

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

    static constexpr quint64 kBatchSize = 30;

private:
    ns::Error upload(const QString &localPath, const QString &path);
    ns::Error download(const QString &path, const QString &localPath);
    ns::Error remove(const QString &path);

    std::shared_ptr<QLNCloudStorage> m_storage;
    mutable std::mutex m_identityMutex;
    QVariant m_identityToken;
    bool m_offersOptionalOperations;
};
