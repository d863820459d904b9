#include "exchange/RZDocumentsManager.h"

#include "exchange/ExchangeLogging.h"
#include "exchange/RZAnkiPackageImporter.h"
#include "exchange/RZDelimitedTextImporter.h"
#include "exchange/RZExcelImporter.h"
#include "exchange/RZImportFiles.h"
#include "exchange/RZKorvantine2LibraryImporter.h"
#include "exchange/RZStudyArchiveImporter.h"
#include "exchange/RZTavloraArchiveImporter.h"
#include "model/RZManualCase.h"
#include "model/RZNoteTemplate.h"
#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/UndoSuppression.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "store/RZLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>

#include <algorithm>

namespace
{

const QString kDownloadName = QStringLiteral("Download");

ns::Error retrievalError(const ns::Error &underlying = {})
{
    QVariantMap userInfo;
    if (underlying)
        userInfo.insert(ns::UnderlyingErrorKey, QVariant::fromValue(underlying));
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported,
        RZLocalizedString(QStringLiteral("Could not retrieve data.")),
        RZLocalizedString(QStringLiteral("You should check your network settings.")), userInfo);
}

ns::Error unsupportedFormatError()
{
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported,
        RZLocalizedString(QStringLiteral("Data format is not supported.")),
        RZLocalizedString(QStringLiteral("Tavlora can not import this data.")));
}

bool isHTTP(const QUrl &url)
{
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

} // namespace

struct RZDocumentsManager::Transfer {
    RZProgressBlock progress;
    Completion completion;
    std::unique_ptr<rz::WorkFolder> work;
    QFile file;
    std::unique_ptr<QNetworkAccessManager> network;
    QNetworkReply *reply = nullptr;
    qint64 totalDownload = 0;
    qint64 downloaded = 0;
    bool cancelled = false;
    // Why the transfer was stopped from here, when it was.
    ns::Error stopReason;
    // The import's hold on the library; the importing thread holds it too while it works.
    RZWorkLedger::Token libraryWork;
    // The import has ended, and only the library's save and sync are left before the report.
    bool importEnded = false;

    ~Transfer()
    {
        if (reply) {
            QObject::disconnect(reply, nullptr, nullptr, nullptr);
            reply->abort();
        }
    }

    // The transfer fills the bar's first part, the import the rest: one bar goes from 0 to 1
    // once, and reaches 1 only when the import has finished.
    void reportTransfer(float fraction) const
    {
        if (progress)
            progress(fraction == RZIndeterminateProgress ? fraction : fraction * kTransferShareOfProgress);
    }

    // An import whose size is not known yet leaves the bar where the transfer left it.
    void reportImport(float fraction) const
    {
        if (progress && fraction != RZIndeterminateProgress)
            progress(kTransferShareOfProgress + (1.0f - kTransferShareOfProgress) * fraction);
    }
};

RZDocumentsManager::RZDocumentsManager(RZLibrary *library)
    : m_library(library)
    , m_importerClasses { RZImporterClass::of<RZTavloraArchiveImporter>(QStringLiteral("RZTavloraArchiveImporter")),
        RZImporterClass::of<RZDelimitedTextImporter>(QStringLiteral("RZDelimitedTextImporter")),
        RZImporterClass::of<RZStudyArchiveImporter>(QStringLiteral("RZStudyArchiveImporter")),
        RZImporterClass::of<RZExcelImporter>(QStringLiteral("RZExcelImporter")),
        RZImporterClass::of<RZKorvantine2LibraryImporter>(QStringLiteral("RZKorvantine2LibraryImporter")),
        RZImporterClass::of<RZAnkiPackageImporter>(QStringLiteral("RZAnkiPackageImporter")) }
{
}

RZDocumentsManager::~RZDocumentsManager()
{
    *m_alive = false;
    if (m_importer)
        m_importer->cancel();
}

const RZImporterClass *RZDocumentsManager::importerClassForFileType(const QString &extension) const
{
    const QString lowered = extension.toLower();
    for (const RZImporterClass &importerClass : m_importerClasses) {
        if (importerClass.importTypes.contains(lowered))
            return &importerClass;
    }
    return nullptr;
}

std::unique_ptr<RZImporter> RZDocumentsManager::importerForFileType(const QString &extension) const
{
    const RZImporterClass *importerClass = importerClassForFileType(extension);
    return importerClass ? importerClass->make() : nullptr;
}

void RZDocumentsManager::importFromURL(const QUrl &url, RZProgressBlock progress, Completion completion)
{
    if (m_transfer) {
        qCWarning(lcExchange) << "A documents manager was asked for a second import while one runs";
        ns::DispatchQueue::main()->async([completion] { completion(false, retrievalError()); });
        return;
    }
    m_transfer = std::make_shared<Transfer>();
    m_transfer->progress = std::move(progress);
    m_transfer->completion = std::move(completion);
    m_transfer->reportTransfer(0.0f);
    // On the library's ledger from here until the import and any removal of what it saved
    // are over: a replacement, a restore or a quit cancels it and waits for it.
    const std::weak_ptr<bool> alive = m_alive;
    m_transfer->libraryWork = m_library->workLedger()->begin(RZWorkLedger::Kind::Import, [this, alive] {
        if (const std::shared_ptr<bool> isAlive = alive.lock(); isAlive && *isAlive)
            cancel();
    });
    if (!m_transfer->libraryWork) {
        finish(false, RZImporter::cancelledError());
        return;
    }

    m_transfer->work = rz::makeWorkFolder();
    if (m_transfer->work)
        m_transfer->file.setFileName(m_transfer->work->filePath(kDownloadName));
    if (!m_transfer->work || !m_transfer->file.open(QIODevice::WriteOnly)) {
        finish(false, retrievalError());
        return;
    }

    QNetworkRequest request(retrievalURLForURL(url));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(kTransferTimeoutMilliseconds);
    m_transfer->network = std::make_unique<QNetworkAccessManager>();
    m_transfer->reply = m_transfer->network->get(request);
    QObject::connect(
        m_transfer->reply, &QNetworkReply::readyRead, m_transfer->reply, [this] { transferDidReceiveData(); });
    QObject::connect(m_transfer->reply, &QNetworkReply::finished, m_transfer->reply, [this] { transferDidFinish(); });
}

QUrl RZDocumentsManager::retrievalURLForURL(const QUrl &url)
{
    if (url.scheme() != QLatin1String("studyarch"))
        return url;
    QUrl source;
    source.setScheme(QStringLiteral("https"));
    source.setHost(url.host());
    source.setPath(url.path());
    return source;
}

bool RZDocumentsManager::cancel()
{
    if (!m_transfer) {
        // Stopped by a cancel, it stays stopped; ended on its own, it is too late to stop.
        if (const std::shared_ptr<Transfer> ended = m_reported.lock())
            return ended->cancelled;
        return true;
    }
    // Whatever the import did is done: it is reported as it ended, however often asked.
    if (m_transfer->importEnded)
        return false;
    if (m_importer) {
        // The import stops at its next look, and then removes what it saved, which takes as
        // long as saving it did; the library shows none of it meanwhile, so the caller hears
        // at once that it was cancelled, and workEnded once it is all gone. An import already
        // saving itself into the library cannot stop: it is reported as it ends.
        if (!m_importer->cancel())
            return false;
        m_transfer->cancelled = true;
        finish(false, RZImporter::cancelledError());
        return true;
    }
    m_transfer->cancelled = true;
    if (m_transfer->reply && m_transfer->reply->isRunning()) {
        m_transfer->stopReason = RZImporter::cancelledError();
        m_transfer->reply->abort();
    }
    return true;
}

void RZDocumentsManager::transferDidReceiveData()
{
    Transfer &transfer = *m_transfer;
    QNetworkReply *reply = transfer.reply;
    if (transfer.stopReason)
        return;
    if (isHTTP(reply->url())) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status < 200 || status > 299) {
            transfer.stopReason = retrievalError(ns::Error::withDescription(
                RZNetworkerDomain, status, QStringLiteral("The server answered with the status %1.").arg(status)));
            reply->abort();
            return;
        }
    }
    if (transfer.downloaded == 0) {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        transfer.totalDownload = length.isValid() ? length.toLongLong() : 0;
    }
    const QByteArray data = reply->readAll();
    if (data.size() > m_maximumTransferBytes - transfer.downloaded) {
        transfer.stopReason
            = retrievalError(ns::Error::withDescription(ns::CocoaErrorDomain, ns::FileReadCorruptFileError,
                QStringLiteral("The data is larger than %1 bytes.").arg(m_maximumTransferBytes)));
        reply->abort();
        return;
    }
    if (transfer.file.write(data) != data.size()) {
        transfer.stopReason = retrievalError(ns::Error::withDescription(
            ns::CocoaErrorDomain, ns::FileWriteOutOfSpaceError, transfer.file.errorString()));
        reply->abort();
        return;
    }
    transfer.downloaded += data.size();
    transfer.reportTransfer(transfer.totalDownload > 0
            ? float(std::min(1.0, double(transfer.downloaded) / double(transfer.totalDownload)))
            : RZIndeterminateProgress);
}

void RZDocumentsManager::transferDidFinish()
{
    Transfer &transfer = *m_transfer;
    QNetworkReply *reply = transfer.reply;
    if (!transfer.stopReason && reply->error() == QNetworkReply::NoError && reply->bytesAvailable() > 0)
        transferDidReceiveData();
    transfer.reply = nullptr;
    reply->deleteLater();
    const bool written = transfer.file.flush();
    transfer.file.close();

    if (transfer.stopReason) {
        finish(false, transfer.stopReason);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        finish(false,
            retrievalError(
                ns::Error::withDescription(ns::CocoaErrorDomain, ns::FileReadCorruptFileError, reply->errorString())));
        return;
    }
    if (isHTTP(reply->url())) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status < 200 || status > 299) {
            finish(false,
                retrievalError(ns::Error::withDescription(
                    RZNetworkerDomain, status, QStringLiteral("The server answered with the status %1.").arg(status))));
            return;
        }
    }
    if (!written) {
        finish(false, retrievalError());
        return;
    }
    transfer.reportTransfer(1.0f);
    importTemporaryFileDownloadedFromURL(reply->url());
}

void RZDocumentsManager::importTemporaryFileDownloadedFromURL(const QUrl &url)
{
    Transfer &transfer = *m_transfer;
    const QString extension = QFileInfo(url.path()).suffix();
    const RZImporterClass *importerClass = importerClassForFileType(extension);
    if (!importerClass) {
        finish(false, unsupportedFormatError());
        return;
    }
    // Named by a registered extension only, so nothing from outside reaches the path.
    const QString path = transfer.work->filePath(kDownloadName + QLatin1Char('.') + extension);
    if (!transfer.file.rename(path)) {
        finish(false, retrievalError());
        return;
    }
    std::shared_ptr<RZImporter> importer = importerClass->make();
    // The copy stands alone in its folder; the importer learns the file's own name and, for a
    // file opened here, the folder where the files it names lie beside it.
    importer->setSourceURL(url);
    if (transfer.cancelled)
        importer->cancel();

    // The importer makes the stack itself, staged with the notes: a stack made here would
    // have to take the notes in one save through the main context.
    if (!importerClass->canImportCases)
        importer->setNewStackTitle(RZLocalizedString(QStringLiteral("Imported Notes")));

    // The import reports from its own thread; the caller hears it on the main thread.
    const std::weak_ptr<Transfer> reported = m_transfer;
    importer->setImportProgressBlock([reported](float fraction) {
        ns::DispatchQueue::main()->async([reported, fraction] {
            if (const std::shared_ptr<Transfer> transfer = reported.lock())
                transfer->reportImport(fraction);
        });
    });

    m_importer = importer;
    m_importing = true;
    RZLibrary *library = m_library;
    const std::weak_ptr<bool> alive = m_alive;
    // Held by the thread: the work ends there even when the manager has gone meanwhile.
    const std::function<void()> workEnded = m_workEnded;
    ns::DispatchQueue::global()->async(
        [this, importer, path, library, alive, workEnded, work = transfer.libraryWork]() mutable {
            ns::Error importError;
            const bool imported = importer->importFromPath(path, library, &importError);
            work.reset();
            ns::DispatchQueue::main()->async([this, importer, alive, workEnded, imported, importError] {
                const std::shared_ptr<bool> isAlive = alive.lock();
                if (!isAlive || !*isAlive) {
                    if (workEnded)
                        workEnded();
                    return;
                }
                m_importing = false;
                // Finished already when it was cancelled.
                if (m_importer == importer)
                    importDidFinish(imported, importError);
                else if (workEnded)
                    workEnded();
            });
        });
}

void RZDocumentsManager::importDidFinish(bool imported, const ns::Error &importError)
{
    Transfer &transfer = *m_transfer;
    m_importer.reset();
    transfer.importEnded = true;
    transfer.work.reset();
    const bool success = imported && !importError;
    ns::Error error = importError;
    if (!success && !error)
        error = ns::Error::withDescription(RZErrorDomain, RZErrorCodeUnexpectedFailure,
            RZLocalizedString(QStringLiteral("An unexpected error occurred during the import.")));

    // Every importer stages its import: it is in the stores already, or left nothing behind.
    // The save takes it to sync with whatever else the library holds unsaved.
    const std::weak_ptr<bool> alive = m_alive;
    m_library->saveAndSyncWithCompletionBlock([this, alive, success, error](const ns::Error &) {
        if (const std::shared_ptr<bool> isAlive = alive.lock(); isAlive && *isAlive)
            finish(success, error);
    });
}

// Also called from the transfer's own signals: the transfer is let go of, and the caller
// told, once they have returned.
void RZDocumentsManager::finish(bool success, const ns::Error &error)
{
    std::shared_ptr<Transfer> transfer = std::move(m_transfer);
    m_reported = transfer;
    m_importer.reset();
    const std::function<void()> workEnded = m_importing ? std::function<void()>() : m_workEnded;
    ns::DispatchQueue::main()->async([transfer, success, error, workEnded]() mutable {
        const Completion completion = std::move(transfer->completion);
        transfer.reset();
        if (completion)
            completion(success, error);
        if (workEnded)
            workEnded();
    });
}
