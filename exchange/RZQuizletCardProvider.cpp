/*
 * Fetches card sets in two ways: a search is one request whose answer goes to the caller, while a
 * set's cards take a request for the terms and then, if they have pictures, a download of those
 * into the set's caches folder. Network handlers read the answers, and results are handed over on
 * the main queue, where the query and the card set are also changed. The handlers capture shared
 * pointers and the networker rather than the provider, so a fetch does not need the provider to
 * stay alive.
 */
#include "exchange/RZQuizletCardProvider.h"

#include "exchange/ExchangeLogging.h"
#include "exchange/RZImporter.h"
#include "exchange/RZNetworker.h"
#include "exchange/RZQuizletResponses.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <mutex>

RZQuizletCardProvider::RZQuizletCardProvider(const RZQuizletAPIRequestBuilder &quizletAPI, RZNetworker *networker)
    : m_quizletAPI(quizletAPI)
    , m_networker(networker ? networker : &RZNetworker::defaultNetworker())
{
}

// The counter is shared so that copies of the generator go on with one numbering. It moves only
// for accepted names: if "Cat.PNG" is the first image it becomes "1.png", and a refused name
// before it leaves no gap. The empty URL is the refusal.
RZNetworker::LocalFileURLGenerator RZQuizletCardProvider::pictureFileURLGenerator(const QString &folder)
{
    auto taken = std::make_shared<int>(0);
    return [folder, taken](const QString &suggestedFileName) -> QUrl {
        if (RZImporter::importableMediaKind(suggestedFileName) != RZImporter::MediaKind::Image)
            return {};
        const QString extension = QFileInfo(suggestedFileName).suffix().toLower();
        return QUrl::fromLocalFile(QDir(folder).filePath(QStringLiteral("%1.%2").arg(++*taken).arg(extension)));
    };
}

std::unique_ptr<RZQuizletCardProvider> RZQuizletCardProvider::defaultProvider()
{
    // The settings are read on each call, so a change to them takes effect with the next provider.
    // The sweep below is reached only once they are usable.
    const std::optional<RZQuizletAPIRequestBuilder> api = RZQuizletAPIRequestBuilder::fromSettings();
    if (!api)
        return nullptr;
    // The first time the service is used in a run, what downloads of earlier runs left goes.
    static std::once_flag sweep;
    std::call_once(sweep, [] { ns::DispatchQueue::global()->async([] { RZCloudCardSet::removeLeftoverCaches(); }); });
    return std::make_unique<RZQuizletCardProvider>(*api);
}

std::shared_ptr<RZNetworkTask> RZQuizletCardProvider::fetchCardSetsForQuery(
    const std::shared_ptr<RZCardProviderQuery> &query, SearchSuccess success, Failure failure)
{
    // Wraps the caller's failure handler so that it runs on the main queue, whichever queue
    // reports the error.
    const auto fail
        = [failure](const ns::Error &error) { ns::DispatchQueue::main()->async([failure, error] { failure(error); }); };
    return m_networker->performGET(
        m_quizletAPI.searchCardSetsRequestForQuery(*query),
        [query, success, fail](const QByteArray &body, int statusCode) {
            ns::Error error;
            // Read whatever the status: the reader logs the service's own error object.
            const std::shared_ptr<RZQuizletSetsSearchResponse> response
                = RZQuizletSetsSearchResponse::responseFromData(body, &error);
            if (RZIsFailureStatus(statusCode)) {
                fail(RZServiceFailedError(statusCode));
                return;
            }
            if (!response) {
                fail(error);
                return;
            }
            // The query belongs to the main queue: it moves on there, before the caller hears.
            ns::DispatchQueue::main()->async([query, success, response] {
                // The offset moves only after a page has arrived and more follow, so a failed page
                // is asked for again by the next fetch. After page 1 of 3 the offset goes from 0
                // to 1 and the next request has page=2; after page 3 of 3 it stays at 2.
                if (response->moreSetsAvailable())
                    query->advanceOffsetBy(1);
                success(response);
            });
        },
        fail);
}

std::shared_ptr<RZNetworkTask> RZQuizletCardProvider::fetchCardsForCardSet(
    const std::shared_ptr<RZCloudCardSet> &cardSet, Failure completion)
{
    // This task stands for the whole fetch: the cancel handlers added below pass a cancel on to
    // the terms request and to the picture download that may follow it.
    auto task = std::make_shared<RZNetworkTask>();
    // The single way out for success and failure alike. On an error the set's caches are cleaned
    // up first, so pictures already downloaded do not stay behind.
    const auto finish = [task, cardSet, completion](const ns::Error &error, const QList<RZCard> &cards) {
        if (error)
            cardSet->cleanupCaches();
        ns::DispatchQueue::main()->async([task, cardSet, completion, error, cards] {
            // Looked at on the main queue, just before the cards are added: a cancel that arrives
            // after the last download still ends in cancelledError() and adds no cards.
            if (error || task->isCancelled()) {
                completion(error ? error : RZImporter::cancelledError());
                return;
            }
            cardSet->addCards(cards);
            // An empty error means success; the cards are in the set by then.
            completion({});
        });
    };
    const std::optional<QNetworkRequest> request = m_quizletAPI.cardsForCardSetRequest(*cardSet);
    if (!request) {
        finish(RZUnusableAnswerError(), {});
        return task;
    }
    RZNetworker *networker = m_networker;
    const std::shared_ptr<RZNetworkTask> terms = networker->performGET(
        *request,
        [task, cardSet, finish, networker](const QByteArray &body, int statusCode) {
            ns::Error error;
            const std::optional<RZQuizletTermsResponse> response
                = RZQuizletTermsResponse::responseFromData(body, &error);
            // A failure status takes precedence over what the body gave, even when the body could
            // be read as terms.
            if (RZIsFailureStatus(statusCode)) {
                finish(RZServiceFailedError(statusCode), {});
                return;
            }
            if (!response) {
                finish(error, {});
                return;
            }
            const QList<QUrl> images = response->imageURLs();
            if (images.isEmpty()) {
                finish({}, response->cards({}));
                return;
            }
            // The limit counts different addresses: 1200 cards sharing one picture count as 1, and
            // exactly 1000 different pictures are still taken.
            const QSet<QUrl> distinct(images.cbegin(), images.cend());
            if (distinct.size() > kMaximumImagesPerSet) {
                finish(RZNetworker::notFetchedError(
                           RZLocalizedString(QStringLiteral("The card set has more pictures than the program takes."))),
                    {});
                return;
            }
            // The folder is made only here, so a set without pictures needs none.
            const QString folder = cardSet->cachesDirectoryPath();
            if (folder.isEmpty() || !QDir().mkpath(folder)) {
                finish(RZNetworker::notFetchedError(
                           RZLocalizedString(QStringLiteral("The folder for the card set's pictures cannot be made."))),
                    {});
                return;
            }
            const std::shared_ptr<RZNetworkTask> download
                = networker->downloadFilesAtURLs(images, pictureFileURLGenerator(folder), kMaximumImageBytesPerSet,
                    [images, response, finish](const QList<QUrl> &localURLs, const ns::Error &error) {
                        if (error) {
                            finish(error, {});
                            return;
                        }
                        QHash<QUrl, QUrl> localImages;
                        // Local URLs are matched to addresses by position. A missing or non-local
                        // entry costs that card its picture, not the whole set; only an error of
                        // the download as a whole fails the fetch.
                        for (qsizetype i = 0; i < images.size(); ++i) {
                            if (localURLs.value(i).isLocalFile())
                                localImages.insert(images.at(i), localURLs.at(i));
                            else
                                qCWarning(lcExchange).noquote() << "A card's picture could not be downloaded";
                        }
                        finish({}, response->cards(localImages));
                    });
            task->addCancelHandler([download] { download->cancel(); });
        },
        [finish](const ns::Error &error) { finish(error, {}); });
    task->addCancelHandler([terms] { terms->cancel(); });
    return task;
}
