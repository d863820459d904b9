#include "platform/sync/QLNTollivaneCore.h"

#include "platform/sync/QLNAwait.h"
#include "platform/sync/QLNErrors.h"
#include "platform/sync/QLNLogging.h"

#include <QFile>
#include <sys/mman.h>

// The engine's reads and writes of the cloud's files, each waited for on the engine's queue
// until it ends or the engine stops.

namespace
{

// A file's bytes mapped for reading, valid until the mapping ends, whether the file is still
// open or there or not.
struct Mapping {
    void *address = nullptr;
    size_t size = 0;

    Mapping(void *mapped, size_t bytes)
        : address(mapped)
        , size(bytes)
    {
    }
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;
    ~Mapping() { munmap(address, size); }

    // Null for an empty file or one that cannot be mapped, which is then read instead.
    static std::shared_ptr<const Mapping> ofFile(int handle, qint64 size)
    {
        if (handle < 0 || size <= 0)
            return nullptr;
        void *mapped = mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, handle, 0);
        return mapped == MAP_FAILED ? nullptr : std::make_shared<const Mapping>(mapped, size_t(size));
    }
};

} // namespace

ns::Error QLNPersistentStoreTollivane::Core::listing(const QString &path, QList<QLNCloudItem> *items)
{
    using Result = std::pair<QList<QLNCloudItem>, ns::Error>;
    const Result result = QLNAwait<Result>(awaits, [&](std::function<void(Result)> done) {
        fileSystem->contentsOfDirectoryAtPath(
            path, [done](const QList<QLNCloudItem> &contents, const ns::Error &error) {
                done({ contents, error });
            });
    });
    *items = result.first;
    return result.second;
}

ns::Error QLNPersistentStoreTollivane::Core::ensureDirectory(const QString &path)
{
    return QLNAwait<ns::Error>(awaits, [&](std::function<void(ns::Error)> done) {
        fileSystem->createDirectoryAtPath(path, [done](const ns::Error &error) { done(error); });
    });
}

ns::Error QLNPersistentStoreTollivane::Core::upload(const QByteArray &data, const QString &path)
{
    const QString local = temporary.filePath(freshIdentifier());
    QFile file(local);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        QFile::remove(local);
        return engineError(QLNErrorCodeStoreAccess, QStringLiteral("A change set cannot be written for sending."));
    }
    file.close();
    const ns::Error error = uploadFile(local, path);
    QFile::remove(local);
    return error;
}

ns::Error QLNPersistentStoreTollivane::Core::uploadFile(const QString &localPath, const QString &path)
{
    return QLNAwait<ns::Error>(awaits, [&](std::function<void(ns::Error)> done) {
        fileSystem->uploadLocalFile(localPath, path, [done](const ns::Error &uploadError) { done(uploadError); });
    });
}

ns::Error QLNPersistentStoreTollivane::Core::download(const QString &path, QByteArray *data)
{
    QByteArray bytes;
    std::shared_ptr<const void> owner;
    const ns::Error error = download(path, &bytes, &owner);
    // Mapped bytes are copied to outlive their mapping; bytes read are the caller's already.
    if (!error)
        *data = owner ? QByteArray(bytes.constData(), bytes.size()) : std::move(bytes);
    return error;
}

ns::Error QLNPersistentStoreTollivane::Core::download(
    const QString &path, QByteArray *bytes, std::shared_ptr<const void> *owner)
{
    const QString local = temporary.filePath(freshIdentifier());
    ns::Error error = QLNAwait<ns::Error>(awaits, [&](std::function<void(ns::Error)> done) {
        fileSystem->downloadFromPath(path, local, [done](const ns::Error &downloadError) { done(downloadError); });
    });
    QFile file(local);
    if (!error && !file.open(QIODevice::ReadOnly))
        error = engineError(QLNErrorCodeStoreAccess, QStringLiteral("A downloaded change set cannot be read."));
    if (!error) {
        // A merge reads megabytes of change sets: mapped, they are read without a copy. The
        // mapping outlives the file, closed and removed below, for as long as its owner lives,
        // so a merge of thousands of change sets holds no file open for each.
        std::shared_ptr<const Mapping> mapping = Mapping::ofFile(file.handle(), file.size());
        if (mapping) {
            *bytes = QByteArray::fromRawData(static_cast<const char *>(mapping->address), qsizetype(mapping->size));
            *owner = std::move(mapping);
        } else {
            *bytes = file.readAll();
        }
    }
    file.close();
    QFile::remove(local);
    return error;
}

ns::Error QLNPersistentStoreTollivane::Core::removeItem(const QString &path)
{
    const ns::Error error = QLNAwait<ns::Error>(awaits, [&](std::function<void(ns::Error)> done) {
        fileSystem->removeItemAtPath(path, [done](const ns::Error &removeError) { done(removeError); });
    });
    // Another machine may have removed it first.
    return isMissingItem(error) ? ns::Error() : error;
}
