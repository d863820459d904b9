#include "store/RZLibraryExport.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/zip/Zip.h"
#include "store/RZBackupFiles.h"
#include "store/RZLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>

using namespace rz::backup;

namespace
{

// Regular files only: a link in the media folder could point anywhere on the machine.
bool copyMediaFolder(const QString &source, const QString &destination, ns::Error *error)
{
    if (!QDir().mkpath(destination)) {
        ns::setError(error, fileError(QStringLiteral("Could not create %1").arg(destination), destination));
        return false;
    }
    if (!QFileInfo(source).isDir())
        return true;
    const QFileInfoList files = QDir(source).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &file : files) {
        const QString target = pathIn(destination, file.fileName());
        if (!QFile::copy(file.filePath(), target)) {
            ns::setError(
                error, fileError(QStringLiteral("Could not copy %1 to %2").arg(file.filePath(), target), target));
            return false;
        }
    }
    return true;
}

bool writeArchive(const QString &rootPath, const QString &mediaPath,
    const std::shared_ptr<ns::PersistentStoreCoordinator> &coordinator, const QString &zipPath, ns::Error *error)
{
    QTemporaryDir staging(pathIn(QDir::tempPath(), QStringLiteral("Tavlora-Export-XXXXXX")));
    if (!staging.isValid()) {
        ns::setError(error, fileError(staging.errorString(), QDir::tempPath()));
        return false;
    }
    const QString package = staging.filePath(RZLibraryExport::kPackageName);
    if (!QDir().mkpath(package)) {
        ns::setError(error, fileError(QStringLiteral("Could not create %1").arg(package), package));
        return false;
    }
    return snapshotStores(rootPath, coordinator, package, nullptr, error)
        && copyMediaFolder(mediaPath, pathIn(package, RZLibrary::kMediaDataDirectoryName), error)
        && zip::zipDirectory(staging.path(), zipPath, error);
}

} // namespace

void RZLibraryExport::exportLibrary(
    RZLibrary *library, const QString &zipPath, std::function<void(const ns::Error &)> completion)
{
    // The files are read by their paths: whoever takes them away waits for the export, and
    // an export asked for while they go is refused.
    const auto cancelled = std::make_shared<std::atomic<bool>>(false);
    RZWorkLedger::Token work
        = library->workLedger()->begin(RZWorkLedger::Kind::Export, [cancelled] { *cancelled = true; });
    if (!work) {
        ns::DispatchQueue::main()->async([completion] {
            if (completion)
                completion(RZLibrary::busyError());
        });
        return;
    }
    library->saveAndWait();
    // The library object stays on the main thread: the snapshot needs only its paths and its
    // coordinator, whose lock keeps a save from being half-way through the stores.
    backupQueue()->async([rootPath = library->rootPath(), mediaPath = library->mediaDataDirectoryPath(),
                             coordinator = library->persistentStoreCoordinator(), zipPath, cancelled, work,
                             completion = std::move(completion)]() mutable {
        ns::Error error = RZLibrary::busyError();
        if (!*cancelled && writeArchive(rootPath, mediaPath, coordinator, zipPath, &error))
            error = {};
        work.reset();
        ns::DispatchQueue::main()->async([completion, error] {
            if (completion)
                completion(error);
        });
    });
}
