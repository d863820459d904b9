/*
 * Fetches one URL into a local file, piece by piece as data arrives. start() sends the request,
 * receiveData() checks the answer and opens the file on the first piece, and the handler of the
 * reply's finished signal commits the file or settles on an error. The first error recorded is the
 * one kept: later pieces are ignored and later failures do not replace it. Every ended run goes
 * through completeOperation(), which hands control back to the caller.
 */
#include "exchange/RZFileDownloadOperation.h"

#include "exchange/RZImporter.h"
#include "exchange/RZNetworker.h"
#include "platform/foundation/LocalizedString.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSaveFile>

RZFileDownloadOperation::RZFileDownloadOperation(const QUrl &remoteURL, QNetworkAccessManager *session)
    : m_remoteURL(remoteURL)
    , m_session(session)
{
}

RZFileDownloadOperation::~RZFileDownloadOperation()
{
    // abort() makes the reply emit finished, whose handler uses this object, so the signals are
    // cut off before the abort.
    if (m_reply) {
        QObject::disconnect(m_reply, nullptr, nullptr, nullptr);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

QString RZFileDownloadOperation::suggestedFileName(
    const QUrl &url, const QByteArray &contentDisposition, const QByteArray &contentType)
{
    static const QRegularExpression quoted(QStringLiteral(R"re(filename\s*=\s*"([^"]*)")re"));
    static const QRegularExpression bare(QStringLiteral(R"re(filename\s*=\s*([^;\s]+))re"));
    const QString disposition = QString::fromLatin1(contentDisposition);
    // The quoted form is tried first because the bare one would take the quote mark and stop at a
    // space: filename="my file.png" would give "my with its opening quote.
    QRegularExpressionMatch match = quoted.match(disposition);
    if (!match.hasMatch())
        match = bare.match(disposition);
    QString name = match.hasMatch() ? match.captured(1) : url.fileName();
    // Either kind of slash separates folders, so only what follows the last one is kept:
    // "..\a/b.png" becomes "b.png".
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.section(QLatin1Char('/'), -1);
    if (QFileInfo(name).suffix().isEmpty()) {
        static const QList<std::pair<QByteArray, QString>> imageTypes { { "image/png", QStringLiteral("png") },
            { "image/jpeg", QStringLiteral("jpg") }, { "image/gif", QStringLiteral("gif") },
            { "image/tiff", QStringLiteral("tiff") } };
        // Parameters after the semicolon are dropped: "image/JPEG; q=1" compares as "image/jpeg",
        // and "photo" becomes "photo.jpg".
        const QByteArray type = contentType.split(';').value(0).trimmed().toLower();
        for (const auto &[mime, extension] : imageTypes) {
            if (type == mime)
                return name + QLatin1Char('.') + extension;
        }
    }
    return name;
}

void RZFileDownloadOperation::start(std::function<void()> finished)
{
    m_finishedBlock = std::move(finished);
    if (checkIfCancelled())
        return;
    QNetworkRequest request(m_remoteURL);
    request.setTransferTimeout(RZNetworker::kTimeoutMilliseconds);
    request.setSslConfiguration(m_sslConfiguration);
    m_reply = m_session->get(request);
    QObject::connect(m_reply, &QNetworkReply::readyRead, m_reply, [this] { receiveData(); });
    QObject::connect(m_reply, &QNetworkReply::finished, m_reply, [this] {
        QNetworkReply *reply = m_reply;
        // Takes what is still unread. For an empty body this may be the first call, and it is then
        // what checks the status and creates the empty file.
        if (!m_error && !m_cancelled && reply->error() == QNetworkReply::NoError)
            receiveData();
        // Tested before the reply's own error, because an aborted reply reports an error too and a
        // cancel would otherwise look like a transport failure.
        if (!m_error && m_cancelled)
            m_error = RZImporter::cancelledError();
        if (!m_error && reply->error() != QNetworkReply::NoError)
            m_error = RZNetworker::transportError(reply->error());
        if (!m_error && !m_file)
            m_error = RZNetworker::notFetchedError(RZLocalizedString(QStringLiteral("The server sent no file.")));
        if (!m_error && m_file->commit())
            m_localURL = QUrl::fromLocalFile(m_file->fileName());
        else if (!m_error)
            m_error = RZNetworker::notFetchedError(m_file->errorString());
        // After a cancel or a broken transfer the file is still uncommitted, and destroying it
        // discards the temporary data.
        m_file.reset();
        m_reply = nullptr;
        reply->deleteLater();
        // Comes last, with the results set and m_reply cleared, since the callback may destroy
        // this operation; no member is used after it.
        completeOperation();
    });
}

void RZFileDownloadOperation::cancel()
{
    // Set before the abort, which can run the finished handler before it returns. Without a
    // running reply the flag alone remains, and a later start() ends on it.
    m_cancelled = true;
    if (m_reply)
        m_reply->abort();
}

bool RZFileDownloadOperation::checkIfCancelled()
{
    // m_session is a QPointer, so it reads as null once the session has been destroyed.
    if (!m_cancelled && m_session)
        return false;
    m_error = RZImporter::cancelledError();
    completeOperation();
    return true;
}

void RZFileDownloadOperation::receiveData()
{
    // Pieces can still arrive between a failure and the queued abort; they must not open the file
    // again.
    if (m_error || m_cancelled)
        return;
    if (!m_file) {
        // A reply without an HTTP status reads as 0 here and is refused along with redirects and
        // errors.
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status < 200 || status > 299) {
            fail(RZNetworker::serverErrorFromHTTPResponse(status));
            return;
        }
        const QUrl local = m_generator
            ? m_generator(suggestedFileName(m_reply->url(), m_reply->rawHeader("Content-Disposition"),
                m_reply->header(QNetworkRequest::ContentTypeHeader).toByteArray()))
            : QUrl();
        if (!local.isLocalFile()) {
            fail(RZNetworker::notFetchedError(
                RZLocalizedString(QStringLiteral("The file the server sent is not taken."))));
            return;
        }
        m_file = std::make_unique<QSaveFile>(local.toLocalFile());
        if (!m_file->open(QIODevice::WriteOnly)) {
            fail(RZNetworker::notFetchedError(m_file->errorString()));
            return;
        }
    }
    const QByteArray data = m_reply->readAll();
    // The budget is asked per piece, so a download is stopped midway without its full size being
    // known beforehand.
    if (m_budget && !m_budget(data.size())) {
        fail(RZNetworker::notFetchedError(
            RZLocalizedString(QStringLiteral("The files are larger than the program takes."))));
        return;
    }
    if (m_file->write(data) != data.size())
        fail(RZNetworker::notFetchedError(m_file->errorString()));
}

void RZFileDownloadOperation::fail(const ns::Error &error)
{
    // Recorded before the abort is queued, so that the finished handler keeps this error and not
    // the one the abort causes.
    m_error = error;
    if (m_file) {
        m_file->cancelWriting();
        m_file.reset();
    }
    // A reply that failed already ends by itself, and one is not aborted inside its own signal:
    // either would fail it twice.
    if (m_reply && m_reply->isRunning() && m_reply->error() == QNetworkReply::NoError)
        QMetaObject::invokeMethod(m_reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

void RZFileDownloadOperation::completeOperation()
{
    // The callback is moved out before it is called, so it runs at most once and stays alive
    // during the call even if it destroys this operation.
    if (std::function<void()> finished = std::exchange(m_finishedBlock, {}))
        finished();
}
