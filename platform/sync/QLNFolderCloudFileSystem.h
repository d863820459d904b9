#pragma once

#include "platform/sync/QLNStorageCloudFileSystem.h"

#include <QString>

// A cloud kept in a folder of this machine, so that two libraries, or two processes, sync
// through it. A cloud path names the item at the same relative path inside the folder;
// paths with "." or ".." components are refused, so nothing outside the folder is reached.
// Files arrive whole: each is written beside the tree first and then renamed into place.
class QLNFolderCloud : public QLNCloudStorage
{
public:
    // Makes the folder when it is missing.
    explicit QLNFolderCloud(const QString &folderPath);

    const QString &folderPath() const { return m_folderPath; }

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
    // The local path of a cloud path; empty for one that would leave the tree.
    QString localPath(const QString &path) const;
    ns::Error writeWhole(const QString &localPath, const QByteArray &contents) const;

    QString m_folderPath;
    QString m_stagingPath;
};

// One machine's view of a QLNFolderCloud.
class QLNFolderCloudFileSystem : public QLNStorageCloudFileSystem
{
public:
    explicit QLNFolderCloudFileSystem(std::shared_ptr<QLNFolderCloud> cloud,
        QVariant identityToken = QStringLiteral("account"), bool offersOptionalOperations = true)
        : QLNStorageCloudFileSystem(cloud, std::move(identityToken), offersOptionalOperations)
        , m_cloud(std::move(cloud))
    {
    }

    const std::shared_ptr<QLNFolderCloud> &cloud() const { return m_cloud; }

private:
    std::shared_ptr<QLNFolderCloud> m_cloud;
};
