/*
 * Carries out imports, library replacement and sync switching on the real library, largely by
 * passing calls on to it. Documents go to a documents manager, an older library is imported on a
 * background queue and finishes on the main one, and an archive is imported before the call
 * returns. cancelImports reaches the first two through the members that hold them; stopImports
 * also waits on the library's work ledger. The library is a plain pointer, not owned here, and
 * must outlive this object.
 */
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
    // An empty block stays empty; wrapped, it would look callable and throw once the main queue
    // ran it.
    if (!progress)
        return {};
    return
        [progress](float fraction) { ns::DispatchQueue::main()->async([progress, fraction] { progress(fraction); }); };
}

// Stands in when an importer returns false but sets no error, because an empty error means success
// to the callers.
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
    // The parent of the package: "/data/Lib" gives "/data".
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
    // Assigning destroys the previous import's manager, so a document completion must not start
    // the next document import directly.
    m_documentsManager = std::make_unique<RZDocumentsManager>(m_library);
    m_documentsManager->importFromURL(url, std::move(progress), std::move(completion));
}

void RZLibraryImportServices::importOlderLibrary(
    const QString &path, RZProgressBlock progress, ErrorCompletion completion)
{
    // The import's fetches read the saved library; what the user did last must be in it.
    m_library->saveAndWait();
    auto importer = std::make_shared<RZKorvantine2LibraryImporter>();
    importer->setImportProgressBlock(onMainQueue(std::move(progress)));
    // On the library's ledger until the import is over: a replacement, a restore or a quit
    // cancels it and waits for it.
    RZWorkLedger::Token work
        = m_library->workLedger()->begin(RZWorkLedger::Kind::Import, [weak = std::weak_ptr<RZImporter>(importer)] {
              if (const std::shared_ptr<RZImporter> running = weak.lock())
                  running->cancel();
          });
    // Without a token the import may not start. The completion is still queued, so that it runs
    // after this call has returned.
    if (!work) {
        ns::DispatchQueue::main()->async([completion] { completion(RZImporter::cancelledError()); });
        return;
    }
    m_olderLibraryImporter = importer;
    // Copied for the worker, which must not touch members: this object may be gone before the work
    // ends.
    RZLibrary *library = m_library;
    std::weak_ptr<bool> alive = m_alive;
    ns::DispatchQueue::global()->async([this, importer, path, library, alive, completion, work]() mutable {
        ns::Error error;
        if (!importer->importFromPath(path, library, &error) && !error)
            error = failureWithoutError();
        // Given back before the completion is queued, so the ledger can count the import as over,
        // and this object can be destroyed, while that block still waits.
        work.reset();
        ns::DispatchQueue::main()->async([this, library, alive, completion, error] {
            // m_alive has expired if this object is gone; the completion is then dropped. The test
            // holds only if the object is destroyed on the main thread too.
            if (!alive.lock())
                return;
            m_olderLibraryImporter.reset();
            if (!error)
                library->saveAndWait();
            completion(error);
        });
    });
}

bool RZLibraryImportServices::stopImports(std::function<void()> idle)
{
    // Cancelling only asks; the ledger tells when the work has ended. With none held, idle runs
    // before this call returns.
    const bool stopping = cancelImports();
    // Every import, and the removal of what a stopped one saved, is on the library's ledger.
    const std::shared_ptr<RZWorkLedger> &ledger = m_library->workLedger();
    if (ledger->holds(RZWorkLedger::Kind::Import))
        ledger->whenIdle(std::move(idle), { RZWorkLedger::Kind::Import });
    else
        idle();
    return stopping;
}

bool RZLibraryImportServices::cancelImports()
{
    bool stopping = true;
    if (m_documentsManager)
        stopping = m_documentsManager->cancel();
    // cancel() stands left of && so that it runs even when the documents manager has already
    // answered false.
    if (m_olderLibraryImporter)
        stopping = m_olderLibraryImporter->cancel() && stopping;
    return stopping;
}

ns::Error RZLibraryImportServices::importArchive(const QString &path)
{
    // Saves earlier changes however the import ends; the second save is reached only on success.
    m_library->saveAndWait();
    RZTavloraArchiveImporter importer;
    ns::Error error;
    if (!importer.importFromPath(path, m_library, &error))
        return error ? error : failureWithoutError();
    m_library->saveAndWait();
    return {};
}
