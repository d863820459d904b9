#pragma once

#include "exchange/RZCardProvider.h"

#include <QHash>
#include <QJsonObject>
#include <optional>

// The answers of the web service, read from their JSON. An answer that is not as the service
// describes it (bad JSON, the service's error object, a missing key, a value of another type)
// is no answer: the reader gives none, with an error that says so.

// A page of the search for sets.
class RZQuizletSetsSearchResponse : public RZCardProviderCardSetsFetchResponse
{
public:
    static std::shared_ptr<RZQuizletSetsSearchResponse> responseFromData(const QByteArray &data, ns::Error *error);

    qint64 page() const { return m_page; }
    qint64 totalPages() const { return m_totalPages; }
    qint64 totalResults() const { return m_totalResults; }
    bool moreSetsAvailable() const override { return m_page < m_totalPages; }
    QList<std::shared_ptr<RZCloudCardSet>> cardSets() const override { return m_cardSets; }

    // Whether the page's keys are all there with numbers, and its sets a list.
    static bool verifyDictionary(const QJsonObject &dictionary);

private:
    qint64 m_page = 0;
    qint64 m_totalPages = 0;
    qint64 m_totalResults = 0;
    QList<std::shared_ptr<RZCloudCardSet>> m_cardSets;
};

// The terms of one set.
class RZQuizletTermsResponse
{
public:
    struct Term {
        QString term;
        QString definition;
        // The picture's address as the answer gives it; empty for none.
        QString imageURL;
    };

    static std::optional<RZQuizletTermsResponse> responseFromData(const QByteArray &data, ns::Error *error);

    const QList<Term> &terms() const { return m_terms; }
    // The pictures to download, in term order: only https addresses are fetched, so a picture
    // at any other address is left out.
    QList<QUrl> imageURLs() const;
    // One card per term: the term, then the definition with its picture, the local file that
    // `localImages` holds under the picture's address (none when it holds none).
    QList<RZCard> cards(const QHash<QUrl, QUrl> &localImages) const;

    static bool inputDictionaryIsValid(const QJsonObject &dictionary);

private:
    QList<Term> m_terms;
};

// The error of an answer that is no usable answer.
ns::Error RZUnusableAnswerError();
// The error of an answer with an HTTP failure status (400 and above), whatever its body:
// RZNetworkerDomain with the status as code, as an answer without a body has.
ns::Error RZServiceFailedError(int statusCode);
bool RZIsFailureStatus(int statusCode);
