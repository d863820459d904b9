#include "app/RZImportServices.h"

#include "exchange/RZDocumentsManager.h"
#include "exchange/RZKorvantine2LibraryImporter.h"
#include "exchange/RZTavloraArchiveImporter.h"
#include "platform/foundation/DispatchQueue.h"
#include "store/RZLibrary.h"

#include <QFileInfo>

namespace
{

// Progress of work on another thread, handed to the block on the main thread.
RZProgressBlock onMainQueue(RZProgressBlock progress)
{
    if (!progress)
        return {};
    return
        [progress](float fraction) { ns::DispatchQueue::main()->async([progress, fraction] { progress(fraction); }); };
}

ns::Error failureWithoutError()
{
    return ns::Error::withDescription(
        RZErrorDomain, RZErrorCodeUnexpectedFailure, QStringLiteral("The import failed without saying why."));
}

} // namespace

RZLibraryImportServices::RZLibraryImportServices(RZLibrary *library)
    : m_library(library)
{
}

RZLibraryImportServices::~RZLibraryImportServices()
{
    *m_alive = false;
}

QString RZLibraryImportServices::libraryParentFolder() const
{
    return QFileInfo(m_library->rootPath()).absolutePath();
}

bool RZLibraryImportServices::canOpenLibraryPackage(const QString &packagePath, ns::Error *error)
{
    return m_library->canOpenStoresInDirectory(packagePath, error);
}

void RZLibraryImportServices::replaceLibraryWithPackage(
    const QString &packagePath, std::function<void(bool swapped)> completion)
{
    m_library->replaceAllContentWithLibraryAtURL(QUrl::fromLocalFile(packagePath), std::move(completion));
}

bool RZLibraryImportServices::hasCloudAccount() const
{
    return m_library->syncControl() != nullptr;
}

bool RZLibraryImportServices::usingCloudStorage() const
{
    return m_library->usingCloudStorage();
}

void RZLibraryImportServices::setUsingCloudStorage(bool usingCloudStorage, ErrorCompletion completion)
{
    m_library->setUsingCloudStorage(usingCloudStorage, std::move(completion));
}

void RZLibraryImportServices::importDocument(const QUrl &url, RZProgressBlock progress, DocumentCompletion completion)
{
    // The import's fetches read the saved library; what the user did last must be in it.
    m_library->saveAndWait();
    ++m_running;
    m_documentsManager = std::make_unique<RZDocumentsManager>(m_library);
    std::weak_ptr<bool> alive = m_alive;
    // A cancelled import is reported at once and still removes what it saved afterwards.
    m_documentsManager->setWorkEndedHandler([this, alive] {
        if (alive.lock())
            importEnded();
    });
    m_documentsManager->importFromURL(url, std::move(progress), std::move(completion));
}

void RZLibraryImportServices::importOlderLibrary(
    const QString &path, RZProgressBlock progress, ErrorCompletion completion)
{
    // The import's fetches read the saved library; what the user did last must be in it.
    m_library->saveAndWait();
    auto importer = std::make_shared<RZKorvantine2LibraryImporter>();
    importer->setImportProgressBlock(onMainQueue(std::move(progress)));
    ++m_running;
    m_olderLibraryImporter = importer;
    RZLibrary *library = m_library;
    std::weak_ptr<bool> alive = m_alive;
    ns::DispatchQueue::global()->async([this, importer, path, library, alive, completion] {
        ns::Error error;
        if (!importer->importFromPath(path, library, &error) && !error)
            error = failureWithoutError();
        ns::DispatchQueue::main()->async([this, library, alive, completion, error] {
            if (!alive.lock())
                return;
            m_olderLibraryImporter.reset();
            if (!error)
                library->saveAndWait();
            completion(error);
            if (alive.lock())
                importEnded();
        });
    });
}

void RZLibraryImportServices::stopImports(std::function<void()> idle)
{
    if (m_running == 0) {
        idle();
        return;
    }
    m_whenIdle = std::move(idle);
    cancelImports();
}

void RZLibraryImportServices::cancelImports()
{
    if (m_documentsManager)
        m_documentsManager->cancel();
    if (m_olderLibraryImporter)
        m_olderLibraryImporter->cancel();
}

void RZLibraryImportServices::importEnded()
{
    if (--m_running == 0 && m_whenIdle)
        std::exchange(m_whenIdle, nullptr)();
}

ns::Error RZLibraryImportServices::importArchive(const QString &path)
{
    m_library->saveAndWait();
    RZTavloraArchiveImporter importer;
    ns::Error error;
    if (!importer.importFromPath(path, m_library, &error))
        return error ? error : failureWithoutError();
    m_library->saveAndWait();
    return {};
}
