#include "store/RZBackupFiles.h"
#include "store/StoreLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <filesystem>
#include <system_error>

namespace rz::backup
{

namespace
{

const QString kPosixErrorDomain = QStringLiteral("NSPOSIXErrorDomain");

} // namespace

QString pathIn(const QString &directory, const QString &name)
{
    return QDir(directory).filePath(name);
}

bool isRegularFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
}

bool itemExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

ns::Error fileError(const QString &description, const QString &path, int code)
{
    return ns::Error(
        kPosixErrorDomain, code, { { ns::LocalizedDescriptionKey, description }, { ns::FilePathErrorKey, path } });
}

ns::Error backupError(
    RZBackupErrorCode code, const QString &description, const QString &recoverySuggestion, const ns::Error &underlying)
{
    QVariantMap userInfo;
    if (underlying)
        userInfo.insert(ns::UnderlyingErrorKey, QVariant::fromValue(underlying));
    return ns::Error::withDescription(RZBackupErrorDomain, code, description, recoverySuggestion, userInfo);
}

bool renameItem(const QString &sourcePath, const QString &destinationPath, ns::Error *error)
{
    std::error_code renameError;
    std::filesystem::rename(
        QFile::encodeName(sourcePath).toStdString(), QFile::encodeName(destinationPath).toStdString(), renameError);
    if (!renameError)
        return true;
    ns::setError(error,
        fileError(QStringLiteral("Could not move %1 to %2: %3")
                      .arg(sourcePath, destinationPath, QString::fromStdString(renameError.message())),
            sourcePath, renameError.value()));
    return false;
}

void removeItem(const QString &path)
{
    const QFileInfo info(path);
    const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
    if (!removed)
        qCWarning(lcStore, "Failed to remove %s", qPrintable(path));
}

std::shared_ptr<ns::DispatchQueue> backupQueue()
{
    static const std::shared_ptr<ns::DispatchQueue> queue
        = ns::DispatchQueue::createSerial(QStringLiteral("RZBackupManager"));
    return queue;
}

} // namespace rz::backup
