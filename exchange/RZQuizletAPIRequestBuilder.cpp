#include "exchange/RZQuizletAPIRequestBuilder.h"

#include "platform/foundation/UserDefaults.h"

#include <QHostAddress>
#include <QUrlQuery>

RZQuizletAPIRequestBuilder::RZQuizletAPIRequestBuilder(const QString &clientID, const QUrl &baseURL)
    : m_clientID(clientID)
    , m_baseURL(baseURL)
{
    if (!m_baseURL.path().endsWith(QLatin1Char('/')))
        m_baseURL.setPath(m_baseURL.path() + QLatin1Char('/'));
}

namespace
{

bool isLoopback(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

std::optional<RZQuizletAPIRequestBuilder> RZQuizletAPIRequestBuilder::fromSettings()
{
    const ns::UserDefaults &defaults = ns::UserDefaults::standardUserDefaults();
    const QString address = defaults.stringForKey(kBaseAddressKey).trimmed();
    const QString clientID = defaults.stringForKey(kClientIdentifierKey).trimmed();
    const QUrl baseURL(address, QUrl::StrictMode);
    // The client identifier and the user's searches travel in every request: only over TLS,
    // or in plain HTTP to this machine, where nothing leaves it.
    const bool secure = baseURL.scheme() == QLatin1String("https");
    const bool local = baseURL.scheme() == QLatin1String("http") && isLoopback(baseURL.host());
    if (address.isEmpty() || clientID.isEmpty() || !baseURL.isValid() || !(secure || local) || baseURL.host().isEmpty())
        return std::nullopt;
    return RZQuizletAPIRequestBuilder(clientID, baseURL);
}

QUrl RZQuizletAPIRequestBuilder::URLForEndpoint(const QString &endpoint) const
{
    return m_baseURL.resolved(QUrl(endpoint));
}

QNetworkRequest RZQuizletAPIRequestBuilder::searchCardSetsRequestForQuery(const RZCardProviderQuery &query) const
{
    QUrl url = URLForEndpoint(QStringLiteral("search/sets"));
    QUrlQuery items;
    // Encoded in full, so that "&", "=", "+" and "#" in the search stay in it.
    const auto encoded = [](const QString &text) { return QString::fromLatin1(text.toUtf8().toPercentEncoding()); };
    items.addQueryItem(QStringLiteral("q"), encoded(query.query()));
    items.addQueryItem(QStringLiteral("page"), QString::number(query.offset() + 1));
    items.addQueryItem(QStringLiteral("per_page"), QString::number(kSetsPerPage));
    items.addQueryItem(QStringLiteral("client_id"), encoded(m_clientID));
    url.setQuery(items);
    return QNetworkRequest(url);
}

std::optional<QNetworkRequest> RZQuizletAPIRequestBuilder::cardsForCardSetRequest(const RZCloudCardSet &cardSet) const
{
    if (!RZCloudCardSet::isValidIdentifier(cardSet.identifierOnServer()))
        return std::nullopt;
    QUrl url = URLForEndpoint(QStringLiteral("sets/%1/terms").arg(cardSet.identifierOnServer()));
    QUrlQuery items;
    items.addQueryItem(QStringLiteral("client_id"), QString::fromLatin1(m_clientID.toUtf8().toPercentEncoding()));
    url.setQuery(items);
    return QNetworkRequest(url);
}
