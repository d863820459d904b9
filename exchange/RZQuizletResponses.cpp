/*
 * Reads the service's JSON answers into a page of sets or a list of terms, and makes the errors
 * for answers that cannot be used. Both readers go through parse(), which rejects bad JSON and the
 * service's error object, then check the shape themselves and reject the whole answer at the first
 * bad element. The terms then serve twice: imageURLs() lists what to download, and cards() joins
 * the downloaded files back to their terms by address.
 */
#include "exchange/RZQuizletResponses.h"

#include "exchange/ExchangeLogging.h"
#include "platform/foundation/LocalizedString.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

ns::Error RZUnusableAnswerError()
{
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported,
        RZLocalizedString(QStringLiteral("The card set service gave an answer the program cannot read.")),
        RZLocalizedString(QStringLiteral("Please try again later.")));
}

ns::Error RZServiceFailedError(int statusCode)
{
    return ns::Error::withDescription(RZNetworkerDomain, statusCode,
        RZLocalizedString(QStringLiteral("The card set service failed (HTTP status %1).")).arg(statusCode),
        RZLocalizedString(QStringLiteral("Please try again later.")));
}

bool RZIsFailureStatus(int statusCode)
{
    return statusCode >= 400;
}

namespace
{

// The answer's root, or none when it is not JSON or is the service's error object.
std::optional<QJsonValue> parse(const QByteArray &data, const char *operation)
{
    // What went wrong is only logged here; the callers give the user one general error for all of
    // these cases.
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (document.isNull()) {
        qCWarning(lcExchange).noquote() << QStringLiteral("%1: %2").arg(
            QLatin1String(operation), parseError.errorString());
        return std::nullopt;
    }
    if (document.isObject()) {
        const QJsonObject object = document.object();
        // Both keys are needed to take an object for an error; one with just one of them is passed
        // on as an ordinary answer.
        if (object.contains(QStringLiteral("http_code")) && object.contains(QStringLiteral("error_description"))) {
            // The code goes through QVariant so that it is logged whether the service sends it as
            // a number or as a string.
            qCWarning(lcExchange).noquote()
                << QStringLiteral("%1: got error response (code = %2) => %3")
                       .arg(QLatin1String(operation), object.value(QStringLiteral("http_code")).toVariant().toString(),
                           object.value(QStringLiteral("error_description")).toString());
            return std::nullopt;
        }
        return QJsonValue(object);
    }
    return QJsonValue(document.array());
}

bool isWholeNumber(const QJsonValue &value)
{
    // toInteger() gives 0 for a number with a fraction, so 2.5 is compared with 0 and fails, while
    // 3.0 equals 3 and passes. A missing key or the string "3" is no double and fails as well.
    // Negative numbers pass.
    return value.isDouble() && value.toDouble() == double(value.toInteger());
}

} // namespace

bool RZQuizletSetsSearchResponse::verifyDictionary(const QJsonObject &dictionary)
{
    for (const char *key : { "page", "total_pages", "total_results" }) {
        if (!isWholeNumber(dictionary.value(QLatin1String(key))))
            return false;
    }
    return dictionary.value(QStringLiteral("sets")).isArray();
}

std::shared_ptr<RZQuizletSetsSearchResponse> RZQuizletSetsSearchResponse::responseFromData(
    const QByteArray &data, ns::Error *error)
{
    // The error is set before anything is read and cleared only at the end, so each early return
    // below leaves it in place.
    ns::setError(error, RZUnusableAnswerError());
    const std::optional<QJsonValue> root = parse(data, Q_FUNC_INFO);
    if (!root)
        return nullptr;
    if (!root->isObject()) {
        qCWarning(lcExchange).noquote() << QStringLiteral("%1: the answer is not an object").arg(Q_FUNC_INFO);
        return nullptr;
    }
    const QJsonObject dictionary = root->toObject();
    if (!verifyDictionary(dictionary)) {
        qCWarning(lcExchange).noquote() << QStringLiteral("%1: invalid input dictionary/missing keys").arg(Q_FUNC_INFO);
        return nullptr;
    }
    auto response = std::make_shared<RZQuizletSetsSearchResponse>();
    response->m_page = dictionary.value(QStringLiteral("page")).toInteger();
    response->m_totalPages = dictionary.value(QStringLiteral("total_pages")).toInteger();
    response->m_totalResults = dictionary.value(QStringLiteral("total_results")).toInteger();
    for (const QJsonValue &element : dictionary.value(QStringLiteral("sets")).toArray()) {
        const QJsonObject set = element.toObject();
        const QJsonValue number = set.value(QStringLiteral("id"));
        // An "id" that is a string, a fraction or missing turns into an empty identifier, which
        // the next check refuses; so does an id of 0, since it is not positive.
        const QString identifier = isWholeNumber(number) ? QString::number(number.toInteger()) : QString();
        // The identifier names a request and a folder: anything but a positive number is refused.
        if (!element.isObject() || !RZCloudCardSet::isValidIdentifier(identifier)) {
            qCWarning(lcExchange).noquote() << QStringLiteral("%1: a set without a valid identifier").arg(Q_FUNC_INFO);
            return nullptr;
        }
        response->m_cardSets.append(
            std::make_shared<RZCloudCardSet>(identifier, RZCardSetMetadata::fromDictionary(set)));
    }
    ns::setError(error, {});
    return response;
}

bool RZQuizletTermsResponse::inputDictionaryIsValid(const QJsonObject &dictionary)
{
    // Both keys must hold strings, but an empty string is accepted.
    return dictionary.value(QStringLiteral("term")).isString()
        && dictionary.value(QStringLiteral("definition")).isString();
}

std::optional<RZQuizletTermsResponse> RZQuizletTermsResponse::responseFromData(const QByteArray &data, ns::Error *error)
{
    // As in the search reader, the error stands until the whole list has been read.
    ns::setError(error, RZUnusableAnswerError());
    const std::optional<QJsonValue> root = parse(data, Q_FUNC_INFO);
    if (!root)
        return std::nullopt;
    if (!root->isArray()) {
        qCWarning(lcExchange).noquote() << QStringLiteral("%1: the terms are not a list").arg(Q_FUNC_INFO);
        return std::nullopt;
    }
    RZQuizletTermsResponse response;
    for (const QJsonValue &element : root->toArray()) {
        const QJsonObject term = element.toObject();
        if (!element.isObject() || !inputDictionaryIsValid(term)) {
            qCWarning(lcExchange).noquote()
                << QStringLiteral("%1: response JSON is not complete or invalid").arg(Q_FUNC_INFO);
            return std::nullopt;
        }
        // The picture is optional: when "image" is missing, null or not an object, toObject()
        // gives an empty object, the lookup of "url" finds no string, and the term is kept with an
        // empty address.
        const QJsonValue image = term.value(QStringLiteral("image")).toObject().value(QStringLiteral("url"));
        response.m_terms.append({ term.value(QStringLiteral("term")).toString(),
            term.value(QStringLiteral("definition")).toString(), image.isString() ? image.toString() : QString() });
    }
    ns::setError(error, {});
    return response;
}

QList<QUrl> RZQuizletTermsResponse::imageURLs() const
{
    // Repeated addresses are kept, so two terms with the same picture give two entries; the caller
    // removes duplicates where it has to count.
    QList<QUrl> urls;
    for (const Term &term : m_terms) {
        if (term.imageURL.isEmpty())
            continue;
        const QUrl url(term.imageURL, QUrl::StrictMode);
        // QUrl lower-cases the scheme when parsing, so "HTTPS" passes too. A picture left out here
        // does not drop its card.
        if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty())
            urls.append(url);
        else
            qCWarning(lcExchange).noquote() << "A card's picture is not at an https address; it is left out";
    }
    return urls;
}

QList<RZCard> RZQuizletTermsResponse::cards(const QHash<QUrl, QUrl> &localImages) const
{
    QList<RZCard> cards;
    for (const Term &term : m_terms) {
        RZCardFacet definition { term.definition, {}, {} };
        // The address must be parsed here just as in imageURLs(), because the parsed URL is the
        // key under which the local file was stored. A picture that was left out or not downloaded
        // has no entry, and value() then gives an empty URL.
        if (!term.imageURL.isEmpty())
            definition.imageFileURL = localImages.value(QUrl(term.imageURL, QUrl::StrictMode));
        cards.append(RZCard { { RZCardFacet { term.term, {}, {} }, definition } });
    }
    return cards;
}
