/*
 * Runs HTTP GET requests and batched file downloads on the main thread and hands their results to
 * the callback queue. A caller gets a task back at once, while the work is posted to the main
 * queue, where the session, the replies and the batches are used without locks. The task's cancel
 * flag and handlers cross threads, under its mutex. A batch advances through startNextDownloads(),
 * called once to begin and again after a finished operation, until it reports its result. Posted
 * blocks hold a plain `this`, so a networker has to outlive its work.
 */
#include "exchange/RZNetworker.h"

#include "exchange/RZFileDownloadOperation.h"
#include "exchange/RZImporter.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

// The handlers are moved out under the lock but run after it is released, because a handler may
// call back into the task and std::mutex is not recursive. A second cancel() finds the flag set
// and returns, so a handler runs once.
void RZNetworkTask::cancel()
{
    QList<std::function<void()>> handlers;
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled)
            return;
        m_cancelled = true;
        handlers = std::exchange(m_handlers, {});
    }
    for (const std::function<void()> &handler : std::as_const(handlers))
        handler();
}

bool RZNetworkTask::isCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

// The flag is tested and the handler stored under one lock, so a cancel() on another thread either
// finds the handler in the list or has already set the flag, in which case the handler runs here.
void RZNetworkTask::addCancelHandler(std::function<void()> handler)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_cancelled) {
            m_handlers.append(std::move(handler));
            return;
        }
    }
    handler();
}

// The downloads of one call, on the main thread.
struct RZNetworker::Batch {
    QList<QUrl> urls;
    // Holds each URL of `urls` once, in order of first appearance; `next` is the index of the
    // first one not yet started.
    QList<QUrl> distinct;
    qsizetype next = 0;
    QHash<QUrl, QUrl> localURLs;
    QList<std::shared_ptr<RZFileDownloadOperation>> running;
    LocalFileURLGenerator generator;
    // Falls below zero once the operations together have read more than the limit, and stays
    // there, since nothing adds to it.
    qint64 remainingBytes = 0;
    DownloadCompletion completion;
    std::shared_ptr<RZNetworkTask> task;
    // Once set, the batch as a whole has failed: no further download starts and the result list
    // stays empty.
    ns::Error failure;
    bool ended = false;
};

RZNetworker::RZNetworker()
    : m_callbackQueue(ns::DispatchQueue::global())
{
}

// Defined here, where QNetworkAccessManager is a complete type, as the unique_ptr needs that to
// delete it.
RZNetworker::~RZNetworker() = default;

RZNetworker &RZNetworker::defaultNetworker()
{
    // Made once and never destroyed: its replies may still run while the program ends.
    static RZNetworker *const networker = new RZNetworker;
    return *networker;
}

// Made at first use rather than in the constructor, since a QNetworkAccessManager belongs to the
// thread that creates it.
QNetworkAccessManager *RZNetworker::session()
{
    if (!m_session)
        m_session = std::make_unique<QNetworkAccessManager>();
    return m_session.get();
}

// An empty body counts as a failure whatever the status: a 204 answer ends here, with 204 as the
// error's code.
ns::Error RZNetworker::serverErrorFromHTTPResponse(int statusCode)
{
    return ns::Error::withDescription(
        RZNetworkerDomain, statusCode, QStringLiteral("Server returned no data with status code: %1").arg(statusCode));
}

ns::Error RZNetworker::notFetchedError(const QString &description)
{
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported, description);
}

ns::Error RZNetworker::transportError(int networkError)
{
    QString description;
    switch (QNetworkReply::NetworkError(networkError)) {
    case QNetworkReply::HostNotFoundError:
        description = RZLocalizedString(QStringLiteral("The server was not found."));
        break;
    case QNetworkReply::ConnectionRefusedError:
        description = RZLocalizedString(QStringLiteral("The server refused the connection."));
        break;
    // Qt reports a transfer time-out as OperationCanceledError, the same code as after an abort(),
    // so startGET() sorts out its own aborts before it asks for this text.
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        description = RZLocalizedString(QStringLiteral("The server did not answer in time."));
        break;
    default:
        description = RZLocalizedString(QStringLiteral("The network request failed (error %1).")).arg(networkError);
        break;
    }
    return ns::Error::withDescription(RZNetworkerTransportErrorDomain, networkError, description,
        RZLocalizedString(QStringLiteral("Please check your network connection and try again.")));
}

std::shared_ptr<RZNetworkTask> RZNetworker::performGET(const QNetworkRequest &request, Success success, Failure failure)
{
    auto task = std::make_shared<RZNetworkTask>();
    ns::DispatchQueue::main()->async([this, request, task, success, failure] {
        if (task->isCancelled()) {
            m_callbackQueue->async([failure] { failure(RZImporter::cancelledError()); });
            return;
        }
        startGET(request, task, success, failure);
    });
    return task;
}

void RZNetworker::startGET(const QNetworkRequest &request, const std::shared_ptr<RZNetworkTask> &task,
    const Success &success, const Failure &failure)
{
    // The copy takes the networker's time-out and TLS settings, which replace those the caller may
    // have set on the request.
    QNetworkRequest timed(request);
    timed.setTransferTimeout(kTimeoutMilliseconds);
    timed.setSslConfiguration(m_sslConfiguration);
    QNetworkReply *reply = session()->get(timed);
    auto body = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    const auto read = [reply, body, tooLarge] {
        if (*tooLarge)
            return;
        // Reads at most one byte past the limit: a body of exactly 16777216 bytes is accepted, and
        // the next byte is enough to reject it without buffering the rest.
        body->append(reply->read(kMaximumResponseBytes + 1 - body->size()));
        if (body->size() > kMaximumResponseBytes) {
            *tooLarge = true;
            // The flag has to be set before this call, because abort() can emit finished() before
            // it returns and that handler reads the flag.
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, read);
    QObject::connect(
        reply, &QNetworkReply::finished, reply, [this, reply, read, body, tooLarge, task, success, failure] {
            reply->deleteLater();
            // Collects what is still buffered when the reply ends well. This last read can also
            // pass the limit, so `tooLarge` is looked at only afterwards.
            if (reply->error() == QNetworkReply::NoError)
                read();
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // Qt's codes below 200 are failures of the transport; those above, HTTP answers.
            const bool transportFailed = reply->error() != QNetworkReply::NoError && reply->error() < 200;
            ns::Error error;
            // The order matters: a cancel and an oversized answer both abort the reply, which
            // leaves a transport code below 200. Tested later, they would be reported as a
            // time-out.
            if (task->isCancelled())
                error = RZImporter::cancelledError();
            else if (*tooLarge)
                error = notFetchedError(
                    RZLocalizedString(QStringLiteral("The server's answer is larger than the program takes.")));
            else if (transportFailed || !status.isValid())
                error = transportError(reply->error());
            else if (body->isEmpty())
                error = serverErrorFromHTTPResponse(status.toInt());
            if (error)
                m_callbackQueue->async([failure, error] { failure(error); });
            else
                m_callbackQueue->async([success, body, code = status.toInt()] { success(*body, code); });
        });
    // Added after the signals are connected. If the task was cancelled meanwhile, the handler runs
    // at once and the abort still reaches the finished() handler. The QPointer turns null when the
    // reply is deleted, so a late cancel does nothing.
    task->addCancelHandler([reply = QPointer<QNetworkReply>(reply)] {
        ns::DispatchQueue::main()->async([reply] {
            if (reply)
                reply->abort();
        });
    });
}

std::shared_ptr<RZNetworkTask> RZNetworker::downloadFilesAtURLs(
    const QList<QUrl> &urls, LocalFileURLGenerator generator, qint64 maximumBytes, DownloadCompletion completion)
{
    auto batch = std::make_shared<Batch>();
    batch->urls = urls;
    for (const QUrl &url : urls) {
        if (!batch->distinct.contains(url))
            batch->distinct.append(url);
    }
    batch->generator = std::move(generator);
    batch->remainingBytes = maximumBytes;
    batch->completion = std::move(completion);
    batch->task = std::make_shared<RZNetworkTask>();
    // The batch owns the task and the task owns this handler, so a strong pointer here would keep
    // all three alive for good.
    const std::weak_ptr<Batch> weakBatch = batch;
    batch->task->addCancelHandler([weakBatch] {
        ns::DispatchQueue::main()->async([weakBatch] {
            const std::shared_ptr<Batch> cancelled = weakBatch.lock();
            if (!cancelled)
                return;
            cancelled->failure = RZImporter::cancelledError();
            for (const std::shared_ptr<RZFileDownloadOperation> &operation : QList(cancelled->running))
                operation->cancel();
        });
    });
    ns::DispatchQueue::main()->async([this, batch] {
        // This list keeps the batch alive between turns of the main queue, because the callbacks
        // of its operations hold it weakly.
        m_batches.append(batch);
        startNextDownloads(batch);
    });
    return batch->task;
}

void RZNetworker::startNextDownloads(const std::shared_ptr<Batch> &batch)
{
    if (batch->ended)
        return;
    // Covers a cancel whose own block has not run yet, so that no new download starts in between.
    if (batch->task->isCancelled() && !batch->failure)
        batch->failure = RZImporter::cancelledError();
    while (!batch->failure && batch->running.size() < kMaximumConcurrentDownloads
        && batch->next < batch->distinct.size()) {
        auto operation = std::make_shared<RZFileDownloadOperation>(batch->distinct.at(batch->next++), session());
        operation->setLocalFileURLGenerator(batch->generator);
        operation->setSslConfiguration(m_sslConfiguration);
        const std::weak_ptr<Batch> weakBatch = batch;
        // Called with the bytes an operation has read; false means that the shared limit is
        // passed. With a limit of 100 and three reads of 40, the rest goes 60, 20, -20, and the
        // third read is refused.
        operation->setByteBudget([weakBatch](qint64 bytes) {
            const std::shared_ptr<Batch> owner = weakBatch.lock();
            if (!owner)
                return false;
            owner->remainingBytes -= bytes;
            return owner->remainingBytes >= 0;
        });
        batch->running.append(operation);
        const std::weak_ptr<RZFileDownloadOperation> weakOperation = operation;
        operation->start([this, weakBatch, weakOperation] {
            // The operation may be inside its reply's signal: it goes on the next turn.
            ns::DispatchQueue::main()->async([this, weakBatch, weakOperation] {
                const std::shared_ptr<Batch> owner = weakBatch.lock();
                const std::shared_ptr<RZFileDownloadOperation> finished = weakOperation.lock();
                if (!owner || !finished)
                    return;
                owner->running.removeAll(finished);
                // A failed download leaves no valid local URL and is simply not recorded; it fails
                // the batch only when the byte budget is used up.
                if (finished->localURL().isValid())
                    owner->localURLs.insert(finished->remoteURL(), finished->localURL());
                else if (owner->remainingBytes < 0 && !owner->failure)
                    owner->failure = finished->error();
                if (owner->failure) {
                    for (const std::shared_ptr<RZFileDownloadOperation> &operation : QList(owner->running))
                        operation->cancel();
                }
                startNextDownloads(owner);
            });
        });
    }
    // While downloads run, the last of them to finish comes back here. With none running, the loop
    // above has either met a failure or taken all distinct URLs, so an empty input completes on
    // the first call.
    if (!batch->running.isEmpty() || (!batch->failure && batch->next < batch->distinct.size()))
        return;
    batch->ended = true;
    m_batches.removeAll(batch);
    QList<QUrl> results;
    // Goes by the input list, so duplicates share one file: for a, b, a with b failed, the result
    // is the local URL of a, then b itself, then the local URL of a again.
    if (!batch->failure) {
        for (const QUrl &url : std::as_const(batch->urls))
            results.append(batch->localURLs.value(url, url));
    }
    m_callbackQueue->async(
        [completion = batch->completion, results, failure = batch->failure] { completion(results, failure); });
}
