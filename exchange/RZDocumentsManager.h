#pragma once

#include "exchange/RZImporter.h"

#include <QList>
#include <QUrl>
#include <functional>
#include <memory>

class RZLibrary;

// The one entry through which a file or link opened from elsewhere enters the library: it is
// fetched into a private temporary folder, handed to the importer registered for its
// extension, imported off the main thread, and the library is saved and synced.
//
// Lives on the main thread; one import at a time. Its caller keeps it until the completion
// has run.
class RZDocumentsManager
{
public:
    // Called once, on the main queue: success only when the importer imported everything
    // and gave no error.
    using Completion = std::function<void(bool success, const ns::Error &error)>;

    // The part of the progress that the transfer takes; the import takes the rest.
    static constexpr float kTransferShareOfProgress = 0.2f;

    // Transfers that would write more than maximumTransferBytes() are stopped.
    static constexpr qint64 kMaximumTransferBytes = qint64(1) << 30;
    static constexpr int kTransferTimeoutMilliseconds = 30000;

    explicit RZDocumentsManager(RZLibrary *library);
    ~RZDocumentsManager();
    RZDocumentsManager(const RZDocumentsManager &) = delete;
    RZDocumentsManager &operator=(const RZDocumentsManager &) = delete;

    RZLibrary *library() const { return m_library; }
    void setLibrary(RZLibrary *library) { m_library = library; }

    // The registry, in the order importers are chosen: whole-library archives, delimited
    // text, study archives, Anki packages.
    const QList<RZImporterClass> &importerClasses() const { return m_importerClasses; }

    // Fetches the file or link (a "studyarch" link over https from the same host and path),
    // imports it by the extension of the URL it finally came from, saves and syncs the
    // library, and reports. The progress block (may be null) hears 0 at once and then, on the
    // main queue, the transfer's fractions in its share of the bar, RZIndeterminateProgress while the size is not
    // known; the import's own progress follows, and only an import that finished reports 1.
    // Only a 2xx answer of an HTTP server is imported.
    void importFromURL(const QUrl &url, RZProgressBlock progress, Completion completion);
    // Stops the running transfer or import; the completion reports the cancelled error at
    // once and the library is left as it was. What a cancelled import had saved is out of
    // sight, and is removed after the completion, before workEnded. False when the import had
    // begun to save itself into the library, or has ended and the library is being saved and
    // synced: nothing stops, and the completion reports how the import ended.
    bool cancel();

    // Called on the main queue once an import's work on the library is over, after its
    // completion: at once, or when a cancelled import has removed what it had saved. Also
    // when the manager has gone meanwhile; the library must stay until then.
    void setWorkEndedHandler(std::function<void()> handler) { m_workEnded = std::move(handler); }

    qint64 maximumTransferBytes() const { return m_maximumTransferBytes; }
    void setMaximumTransferBytes(qint64 bytes) { m_maximumTransferBytes = bytes; }

    // Where the data of a URL is fetched from: a "studyarch" link over https from its host
    // and path alone; any other URL as it is.
    static QUrl retrievalURLForURL(const QUrl &url);

    // A new importer of the first registered class that takes the extension in lower case;
    // null when none does.
    std::unique_ptr<RZImporter> importerForFileType(const QString &extension) const;

private:
    struct Transfer;

    const RZImporterClass *importerClassForFileType(const QString &extension) const;
    void transferDidReceiveData();
    void transferDidFinish();
    void importTemporaryFileDownloadedFromURL(const QUrl &url);
    void importDidFinish(bool imported, const ns::Error &importError);
    void finish(bool success, const ns::Error &error);

    RZLibrary *m_library;
    QList<RZImporterClass> m_importerClasses;
    qint64 m_maximumTransferBytes = kMaximumTransferBytes;
    // Shared with the block that reports the end, which runs after the transfer's signals
    // have returned.
    std::shared_ptr<Transfer> m_transfer;
    // The transfer that has ended and is being reported: a cancel meanwhile answers as it ended.
    std::weak_ptr<Transfer> m_reported;
    // Shared with the importing thread, which may outlive the call that started it.
    std::shared_ptr<RZImporter> m_importer;
    // Whether an importing thread is still at work, finished or not.
    bool m_importing = false;
    std::function<void()> m_workEnded;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
