#pragma once

#include "exchange/RZCardProvider.h"
#include "exchange/RZNetworker.h"
#include "exchange/RZQuizletAPIRequestBuilder.h"

// The card sets of the web service: searches page by page, and a set's terms with their
// pictures, downloaded into the set's caches folder.
class RZQuizletCardProvider : public RZCardProvider
{
public:
    // What one set may bring: more pictures, or more bytes of them, make the fetch fail.
    static constexpr qsizetype kMaximumImagesPerSet = 1000;
    static constexpr qint64 kMaximumImageBytesPerSet = qint64(200) << 20;

    // The networker outlives the provider's work.
    explicit RZQuizletCardProvider(const RZQuizletAPIRequestBuilder &quizletAPI, RZNetworker *networker = nullptr);
    // A new provider from the settings, on the shared networker; null while the service is not
    // set up. The first one of a run has the pictures that earlier runs' downloads left behind
    // removed in the background (see RZCloudCardSet::removeLeftoverCaches).
    static std::unique_ptr<RZQuizletCardProvider> defaultProvider();

    const RZQuizletAPIRequestBuilder &quizletAPI() const { return m_quizletAPI; }
    // Names the pictures of a set in its folder by their number and the picture extension of
    // the name the server suggests, so that no name from the server is used as it stands; a
    // name without a picture extension is refused.
    static RZNetworker::LocalFileURLGenerator pictureFileURLGenerator(const QString &folder);

    std::shared_ptr<RZNetworkTask> fetchCardSetsForQuery(
        const std::shared_ptr<RZCardProviderQuery> &query, SearchSuccess success, Failure failure) override;
    std::shared_ptr<RZNetworkTask> fetchCardsForCardSet(
        const std::shared_ptr<RZCloudCardSet> &cardSet, Failure completion) override;

private:
    RZQuizletAPIRequestBuilder m_quizletAPI;
    RZNetworker *m_networker;
};
