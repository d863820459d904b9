#pragma once

#include "exchange/RZCloudCardSet.h"
#include "platform/foundation/Error.h"

#include <functional>
#include <memory>

class RZNetworkTask;

// A page of search results of a card-set source.
class RZCardProviderCardSetsFetchResponse
{
public:
    virtual ~RZCardProviderCardSetsFetchResponse() = default;
    virtual QList<std::shared_ptr<RZCloudCardSet>> cardSets() const = 0;
    // Whether a further page exists.
    virtual bool moreSetsAvailable() const = 0;
};

// A source of card sets, whatever service it asks. Exactly one of the blocks of a call runs,
// on the main queue; cancelling the answered task makes it the failure with the cancelled error.
class RZCardProvider
{
public:
    using SearchSuccess = std::function<void(const std::shared_ptr<const RZCardProviderCardSetsFetchResponse> &)>;
    using Failure = std::function<void(const ns::Error &error)>;

    virtual ~RZCardProvider() = default;

    // Asks for the query's page; when a further page exists, the query's offset moves on by one
    // before `success` runs, so that the next call asks for the next page.
    virtual std::shared_ptr<RZNetworkTask> fetchCardSetsForQuery(
        const std::shared_ptr<RZCardProviderQuery> &query, SearchSuccess success, Failure failure)
        = 0;
    // Fetches the set's cards with their pictures and adds them to the set; `completion` gets
    // the error, or a null one when the set has its cards.
    virtual std::shared_ptr<RZNetworkTask> fetchCardsForCardSet(
        const std::shared_ptr<RZCloudCardSet> &cardSet, Failure completion)
        = 0;
};
