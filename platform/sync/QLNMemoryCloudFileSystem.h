/*
 * Declares the cloud that simulated machines share and the file system each of them opens on it.
 * The files and directories live in the cloud alone, so what one machine stores the others find,
 * and shared pointers keep the cloud alive as long as a file system uses it.
 */
#pragma once

#include "platform/sync/QLNStorageCloudFileSystem.h"

#include <QHash>
#include <QSet>

// A cloud kept in memory, shared by the file systems of several simulated machines: for
// tests and benchmarks.
class QLNMemoryCloud : public QLNCloudStorage
{
public:
    bool isFile(const QString &path) const override;
    bool isDirectory(const QString &path) const override;
    QByteArray contentsOfFile(const QString &path) const override;
    void writeFile(const QString &path, const QByteArray &contents) override;
    bool removeItem(const QString &path) override;
    QStringList filePaths() const override;

protected:
    void itemExists(const QString &path, bool *isFile, bool *isDirectory) const override;
    ns::Error makeDirectory(const QString &path) override;
    ns::Error list(const QString &path, QList<QLNCloudItem> *contents) const override;
    ns::Error store(const QString &path, const QByteArray &contents, bool lost) override;
    ns::Error load(const QString &path, QByteArray *contents) const override;

private:
    // Mutable, so that the const readers can lock it too.
    mutable std::mutex m_mutex;
    QHash<QString, QByteArray> m_files;
    QSet<QString> m_directories { QStringLiteral("/") };
};

// One machine's view of a QLNMemoryCloud.
class QLNMemoryCloudFileSystem : public QLNStorageCloudFileSystem
{
public:
    // The base is initialized first and gets a copy of the pointer; moving it there would leave
    // m_cloud null.
    explicit QLNMemoryCloudFileSystem(std::shared_ptr<QLNMemoryCloud> cloud,
        QVariant identityToken = QStringLiteral("account"), bool offersOptionalOperations = true)
        : QLNStorageCloudFileSystem(cloud, std::move(identityToken), offersOptionalOperations)
        , m_cloud(std::move(cloud))
    {
    }

    const std::shared_ptr<QLNMemoryCloud> &cloud() const { return m_cloud; }

private:
    std::shared_ptr<QLNMemoryCloud> m_cloud;
};
