#include "store/RZSyncLogUpload.h"

#include "platform/coredata/CoreDataErrors.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PrivateTransport.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>
#include <memory>

namespace RZSyncLogUpload
{

namespace
{

ns::Error uploadError(const QString &description, const QUrl &url)
{
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported, description, {},
        { { QStringLiteral("NSErrorFailingURLStringKey"), url.toString(QUrl::RemoveQuery) } });
}

} // namespace

QUrl uploadURL(const QString &serverAddress, const QString &supportID)
{
    const QString trimmed = serverAddress.trimmed();
    if (trimmed.isEmpty())
        return {};
    QUrl url(trimmed.endsWith(QLatin1Char('/')) ? trimmed.chopped(1) : trimmed, QUrl::StrictMode);
    if (!ns::carriesPrivately(url) || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return {};
    url.setPath(url.path() + QStringLiteral("/synclogs/upload.php"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("sid"), QString::fromLatin1(QUrl::toPercentEncoding(supportID)));
    url.setQuery(query);
    return url;
}

QByteArray logContents(const QString &logPath, ns::Error *error)
{
    QFile file(logPath);
    if (logPath.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        ns::setError(error,
            ns::Error::withDescription(ns::CocoaErrorDomain, ns::FileReadNoSuchFileError,
                QStringLiteral("The sync log cannot be read."), {}, { { ns::FilePathErrorKey, logPath } }));
        return {};
    }
    if (file.size() > kMaximumBytes)
        file.seek(file.size() - kMaximumBytes);
    const QByteArray contents = file.read(kMaximumBytes);
    if (contents.isEmpty()) {
        ns::setError(error,
            ns::Error::withDescription(ns::CocoaErrorDomain, ns::FileReadNoSuchFileError,
                QStringLiteral("The sync log is empty."), {}, { { ns::FilePathErrorKey, logPath } }));
    }
    return contents;
}

void upload(const QString &logPath, const QUrl &url, std::function<void(const ns::Error &error)> completion)
{
    auto finish = [completion](const ns::Error &error) {
        ns::DispatchQueue::main()->async([completion, error] {
            if (completion)
                completion(error);
        });
    };
    if (!url.isValid()) {
        finish(uploadError(QStringLiteral("No address to send the sync log to is set."), url));
        return;
    }
    ns::Error readError;
    const QByteArray contents = logContents(logPath, &readError);
    if (readError) {
        finish(readError);
        return;
    }
    // The manager lives until its one reply has finished.
    auto *manager = new QNetworkAccessManager;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain; charset=utf-8"));
    request.setTransferTimeout(kTransferTimeoutMilliseconds);
    QNetworkReply *reply = manager->post(request, contents);
    QObject::connect(reply, &QNetworkReply::finished, manager, [manager, reply, url, finish] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 200 && status < 300)
            finish({});
        else if (status != 0)
            finish(uploadError(QStringLiteral("The log server answered with status %1.").arg(status), url));
        else
            finish(
                uploadError(QStringLiteral("The log server could not be reached: %1").arg(reply->errorString()), url));
        reply->deleteLater();
        manager->deleteLater();
    });
}

} // namespace RZSyncLogUpload
