#pragma once

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrl>
#include <functional>
#include <memory>
#include <mutex>

class QNetworkAccessManager;

namespace ns
{
class DispatchQueue;
} // namespace ns

// Failures below HTTP (no connection, a name not found, a time-out); the code is Qt's network
// error. Their descriptions never hold the address, which may carry a client identifier.
inline const QString RZNetworkerTransportErrorDomain = QStringLiteral("RZNetworkerTransportDomain");

// Work of the HTTP client under way. cancel() stops it from any thread; the work then ends with
// the cancelled error (RZUserCancelledErrorCode) and nothing more of it is done.
class RZNetworkTask
{
public:
    void cancel();
    bool isCancelled() const;
    // Runs at the cancel, on the cancelling thread; at once when the task is cancelled already.
    // Work made of several steps adds one for each step it starts.
    void addCancelHandler(std::function<void()> handler);

private:
    mutable std::mutex m_mutex;
    bool m_cancelled = false;
    QList<std::function<void()>> m_handlers;
};

// The HTTP client of the web card sets: plain GET requests and parallel file downloads over
// one QNetworkAccessManager on the main thread. Results go to blocks on the callback queue (the
// global queue), never on the main thread; nothing waits for the network.
class RZNetworker
{
public:
    // The body, and the HTTP status it came with: a service may send a body with a failure.
    using Success = std::function<void(const QByteArray &body, int statusCode)>;
    using Failure = std::function<void(const ns::Error &error)>;
    // The local file URL of a download, given the file name the server suggests; an empty URL
    // refuses the file.
    using LocalFileURLGenerator = std::function<QUrl(const QString &suggestedFileName)>;
    // Each URL in input order: the local file URL of its download, or the URL itself when its
    // download failed; with an error only when the whole batch failed (cancelled, too large).
    using DownloadCompletion = std::function<void(const QList<QUrl> &localURLs, const ns::Error &error)>;

    // Answers larger than this are not read: no answer of the service comes near it.
    static constexpr qint64 kMaximumResponseBytes = qint64(16) << 20;
    static constexpr int kTimeoutMilliseconds = 60000;
    // Downloads of one batch that run at once.
    static constexpr int kMaximumConcurrentDownloads = 4;

    RZNetworker();
    ~RZNetworker();
    RZNetworker(const RZNetworker &) = delete;
    RZNetworker &operator=(const RZNetworker &) = delete;

    // The one networker of the program, made at the first call.
    static RZNetworker &defaultNetworker();

    const std::shared_ptr<ns::DispatchQueue> &callbackQueue() const { return m_callbackQueue; }
    // The TLS settings of every request (the system's unless set), for instance a certificate
    // authority of one's own. Set before the first request.
    void setSslConfiguration(const QSslConfiguration &configuration) { m_sslConfiguration = configuration; }

    // Sends the request from any thread. A transport error goes to `failure` as it is; an
    // answer without a body to `failure` as serverErrorFromHTTPResponse(); any other answer, of
    // whatever status, to `success` with its status. An answer over kMaximumResponseBytes is a
    // failure.
    std::shared_ptr<RZNetworkTask> performGET(const QNetworkRequest &request, Success success, Failure failure);

    // Downloads each distinct URL once, at most kMaximumConcurrentDownloads at a time, into the
    // file the generator names; stops the whole batch, with an error, once it has read more
    // than `maximumBytes` together.
    std::shared_ptr<RZNetworkTask> downloadFilesAtURLs(
        const QList<QUrl> &urls, LocalFileURLGenerator generator, qint64 maximumBytes, DownloadCompletion completion);

    // An answer without data: RZNetworkerDomain, the status as code.
    static ns::Error serverErrorFromHTTPResponse(int statusCode);
    // Data that was not fetched, or not taken, for the reason given.
    static ns::Error notFetchedError(const QString &description);
    static ns::Error transportError(int networkError);

private:
    struct Batch;

    // On the main thread.
    QNetworkAccessManager *session();
    void startGET(const QNetworkRequest &request, const std::shared_ptr<RZNetworkTask> &task, const Success &success,
        const Failure &failure);
    void startNextDownloads(const std::shared_ptr<Batch> &batch);

    std::shared_ptr<ns::DispatchQueue> m_callbackQueue;
    QSslConfiguration m_sslConfiguration = QSslConfiguration::defaultConfiguration();
    std::unique_ptr<QNetworkAccessManager> m_session;
    // The batches under way, on the main thread; their operations hold them only weakly.
    QList<std::shared_ptr<Batch>> m_batches;
};
