/*
 * Gives each optional operation that reports through a completion a default body that does no work
 * and hands over a refusal. The completion runs on the caller's thread before the call returns, so
 * a caller must not hold a lock that its completion takes. The three public factories build errors
 * in one domain, where the code tells an operation not offered, an absent item and an unreadable
 * one apart.
 */
#include "platform/sync/QLNCloudFileSystem.h"

#include "platform/sync/QLNErrors.h"

namespace
{

// Takes a noun phrase that ends the sentence: "priming" gives "The cloud file system does not
// offer priming."
ns::Error notOffered(const char *operation)
{
    return QLNCloudFileSystem::operationRefusedError(
        QStringLiteral("The cloud file system does not offer %1.").arg(QLatin1String(operation)));
}

} // namespace

ns::Error QLNCloudFileSystem::operationRefusedError(const QString &description)
{
    return ns::Error::withDescription(QLNErrorDomain, QLNErrorCodeCloudOperationRefused, description);
}

ns::Error QLNCloudFileSystem::noSuchItemError(const QString &path)
{
    // The path goes into the user info as well as the text, so code can read it without parsing
    // the message.
    return ns::Error::withDescription(QLNErrorDomain, QLNErrorCodeNoSuchCloudItem,
        QStringLiteral("There is no cloud item at %1.").arg(path), {}, { { ns::FilePathErrorKey, path } });
}

ns::Error QLNCloudFileSystem::unreadableItemError(const QString &path, const ns::Error &underlying)
{
    QVariantMap userInfo { { ns::FilePathErrorKey, path } };
    // A null cause adds no key, so the key's presence means that there is an underlying error.
    if (underlying)
        userInfo.insert(ns::UnderlyingErrorKey, QVariant::fromValue(underlying));
    return ns::Error::withDescription(QLNErrorDomain, QLNErrorCodeCorruptChangeSet,
        QStringLiteral("The cloud item at %1 holds nothing that can be read.").arg(path), {}, userInfo);
}

void QLNCloudFileSystem::directoryExistsAtPath(const QString &path, DirectoryExistenceCompletion completion)
{
    Q_UNUSED(path);
    // The false is only a filler beside the error and does not mean that the directory is absent.
    completion(false, notOffered("directory checks"));
}

void QLNCloudFileSystem::uploadLocalFiles(
    const QStringList &localPaths, const QStringList &paths, Completion completion)
{
    Q_UNUSED(localPaths);
    Q_UNUSED(paths);
    completion(notOffered("batch uploads"));
}

void QLNCloudFileSystem::downloadFromPaths(
    const QStringList &paths, const QStringList &localPaths, Completion completion)
{
    Q_UNUSED(paths);
    Q_UNUSED(localPaths);
    completion(notOffered("batch downloads"));
}

void QLNCloudFileSystem::removeItemsAtPaths(const QStringList &paths, Completion completion)
{
    Q_UNUSED(paths);
    completion(notOffered("batch removal"));
}

void QLNCloudFileSystem::performInitialPreparation(Completion completion)
{
    completion(notOffered("initial preparation"));
}

void QLNCloudFileSystem::primeForActivity(Completion completion)
{
    completion(notOffered("priming"));
}

void QLNCloudFileSystem::repairTollivaneDirectory(const QString &path, Completion completion)
{
    Q_UNUSED(path);
    completion(notOffered("directory repair"));
}

void QLNCloudFileSystem::fetchCloudTime(TimeCompletion completion)
{
    // The time passed is an invalid QDateTime, so the error has to be checked before any
    // difference is computed from it.
    completion({}, notOffered("the cloud's time"));
}
