#pragma once

#include "platform/sync/QLNCloudFileSystem.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <memory>
#include <mutex>

// A cloud kept in memory, shared by the file systems of several simulated machines: for
// tests and benchmarks. Faults are injected per operation.
class QLNMemoryCloud
{
public:
    // What an operation meets: an error it reports instead of doing anything, or, for an
    // upload, `lost`: it reports success but nothing arrives.
    struct Fault {
        ns::Error error;
        bool lost = false;
    };
    // Asked before every operation with its name ("upload", "download", "list", "exists",
    // "createDirectory", "remove", "identity", "connect") and cloud path.
    using FaultInjector = std::function<Fault(const QString &operation, const QString &path)>;

    void setFaultInjector(FaultInjector injector);
    Fault faultFor(const QString &operation, const QString &path) const;

    // Direct access, bypassing faults.
    bool isFile(const QString &path) const;
    bool isDirectory(const QString &path) const;
    QByteArray contentsOfFile(const QString &path) const;
    void writeFile(const QString &path, const QByteArray &contents);
    bool removeItem(const QString &path);
    QStringList filePaths() const;
    quint64 uploadCount() const;

    // The normal form of a cloud path: one leading "/", no trailing or doubled "/".
    static QString normalized(const QString &path);

private:
    friend class QLNMemoryCloudFileSystem;
    bool parentExists(const QString &path) const;

    mutable std::mutex m_mutex;
    QHash<QString, QByteArray> m_files;
    QSet<QString> m_directories { QStringLiteral("/") };
    FaultInjector m_injector;
    quint64 m_uploads = 0;
};

// One machine's view of a QLNMemoryCloud. Completions run on a global queue, as a network
// file system's would. Offers every optional operation, with batches of up to 30 files,
// unless made without them.
class QLNMemoryCloudFileSystem : public QLNCloudFileSystem
{
public:
    explicit QLNMemoryCloudFileSystem(std::shared_ptr<QLNMemoryCloud> cloud,
        QVariant identityToken = QStringLiteral("account"), bool offersOptionalOperations = true);

    const std::shared_ptr<QLNMemoryCloud> &cloud() const { return m_cloud; }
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
    quint64 fileUploadMaximumBatchSize() const override;
    quint64 fileDownloadMaximumBatchSize() const override;

    static constexpr quint64 kBatchSize = 30;

private:
    ns::Error upload(const QString &localPath, const QString &path);
    ns::Error download(const QString &path, const QString &localPath);
    ns::Error remove(const QString &path);

    std::shared_ptr<QLNMemoryCloud> m_cloud;
    mutable std::mutex m_identityMutex;
    QVariant m_identityToken;
    bool m_offersOptionalOperations;
};
