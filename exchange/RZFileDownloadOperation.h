#pragma once

#include "platform/foundation/Error.h"

#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QSaveFile;

// One file downloaded into a local file whose URL a generator gives once the server has
// answered (it sees the name the server suggests). Only a 2xx answer is kept; the local file
// appears whole or not at all. Lives and runs on the main thread.
class RZFileDownloadOperation
{
public:
    using LocalFileURLGenerator = std::function<QUrl(const QString &suggestedFileName)>;
    // Told the size of every piece before it is written; false stops the download.
    using ByteBudget = std::function<bool(qint64 bytes)>;

    RZFileDownloadOperation(const QUrl &remoteURL, QNetworkAccessManager *session);
    ~RZFileDownloadOperation();
    RZFileDownloadOperation(const RZFileDownloadOperation &) = delete;
    RZFileDownloadOperation &operator=(const RZFileDownloadOperation &) = delete;

    const QUrl &remoteURL() const { return m_remoteURL; }
    // The downloaded file; empty unless the download succeeded.
    const QUrl &localURL() const { return m_localURL; }
    const ns::Error &error() const { return m_error; }

    void setLocalFileURLGenerator(LocalFileURLGenerator generator) { m_generator = std::move(generator); }
    void setByteBudget(ByteBudget budget) { m_budget = std::move(budget); }
    void setSslConfiguration(const QSslConfiguration &configuration) { m_sslConfiguration = configuration; }

    // Starts the download; `finished` runs once, on the main thread, when it has ended. An
    // operation cancelled before, or whose session is gone, ends at once without a request.
    void start(std::function<void()> finished);
    void cancel();

    // The file name the server suggests: the one of its Content-Disposition, else the last
    // segment of the URL's path, given the extension of its image type when it has none. Never
    // more than a plain name; the caller decides what to make of it.
    static QString suggestedFileName(
        const QUrl &url, const QByteArray &contentDisposition, const QByteArray &contentType);

private:
    bool checkIfCancelled();
    void receiveData();
    void fail(const ns::Error &error);
    void completeOperation();

    QUrl m_remoteURL;
    QUrl m_localURL;
    ns::Error m_error;
    QPointer<QNetworkAccessManager> m_session;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QSaveFile> m_file;
    LocalFileURLGenerator m_generator;
    ByteBudget m_budget;
    QSslConfiguration m_sslConfiguration = QSslConfiguration::defaultConfiguration();
    std::function<void()> m_finishedBlock;
    bool m_cancelled = false;
};
