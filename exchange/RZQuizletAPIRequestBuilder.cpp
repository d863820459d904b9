/*
 * Turns two user defaults, a base address and a client identifier, into the requests sent to the
 * card-set service. Both settings are read afresh and trimmed on each call, and fromSettings()
 * gives a builder only when settingsProblem() finds nothing wrong; the constructor itself checks
 * no more than the path's last slash. Each request resolves a relative endpoint against the base
 * and then attaches its own query, the client identifier included.
 */
#include "exchange/RZQuizletAPIRequestBuilder.h"

#include "platform/foundation/PrivateTransport.h"
#include "platform/foundation/UserDefaults.h"

#include <QUrlQuery>

RZQuizletAPIRequestBuilder::RZQuizletAPIRequestBuilder(const QString &clientID, const QUrl &baseURL)
    : m_clientID(clientID)
    , m_baseURL(baseURL)
{
    // QUrl::resolved() drops whatever follows the last slash of the base path: with "/api/v2" the
    // endpoint "search/sets" would land on "/api/search/sets", with "/api/v2/" it lands on
    // "/api/v2/search/sets".
    if (!m_baseURL.path().endsWith(QLatin1Char('/')))
        m_baseURL.setPath(m_baseURL.path() + QLatin1Char('/'));
}

namespace
{

struct CardSetSettings {
    QString address;
    QString clientID;
};

CardSetSettings cardSetSettings()
{
    const ns::UserDefaults &defaults = ns::UserDefaults::standardUserDefaults();
    return { defaults.stringForKey(RZQuizletAPIRequestBuilder::kBaseAddressKey).trimmed(),
        defaults.stringForKey(RZQuizletAPIRequestBuilder::kClientIdentifierKey).trimmed() };
}

} // namespace

RZQuizletAPIRequestBuilder::SettingsProblem RZQuizletAPIRequestBuilder::settingsProblem()
{
    const CardSetSettings settings = cardSetSettings();
    // Problems of the address come before a missing client identifier: with a refused address and
    // no identifier the answer is AddressNotHttps.
    if (settings.address.isEmpty())
        return settings.clientID.isEmpty() ? SettingsProblem::NoAddressNorClientIdentifier : SettingsProblem::NoAddress;
    // The client identifier and the user's searches travel in every request: only over TLS,
    // or in plain HTTP to this machine, where nothing leaves it.
    if (!ns::carriesPrivately(QUrl(settings.address, QUrl::StrictMode)))
        return SettingsProblem::AddressNotHttps;
    return settings.clientID.isEmpty() ? SettingsProblem::NoClientIdentifier : SettingsProblem::None;
}

std::optional<RZQuizletAPIRequestBuilder> RZQuizletAPIRequestBuilder::fromSettings()
{
    if (settingsProblem() != SettingsProblem::None)
        return std::nullopt;
    const CardSetSettings settings = cardSetSettings();
    // Parsed in strict mode as in settingsProblem(), so that both read the address alike.
    return RZQuizletAPIRequestBuilder(settings.clientID, QUrl(settings.address, QUrl::StrictMode));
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
    // The offset counts pages, not sets: offset 0 asks for page 1, offset 1 for page 2.
    items.addQueryItem(QStringLiteral("page"), QString::number(query.offset() + 1));
    items.addQueryItem(QStringLiteral("per_page"), QString::number(kSetsPerPage));
    items.addQueryItem(QStringLiteral("client_id"), encoded(m_clientID));
    url.setQuery(items);
    return QNetworkRequest(url);
}

std::optional<QNetworkRequest> RZQuizletAPIRequestBuilder::cardsForCardSetRequest(const RZCloudCardSet &cardSet) const
{
    // The identifier becomes a path segment as it stands, so it is checked first; "12" gives
    // "sets/12/terms".
    if (!RZCloudCardSet::isValidIdentifier(cardSet.identifierOnServer()))
        return std::nullopt;
    QUrl url = URLForEndpoint(QStringLiteral("sets/%1/terms").arg(cardSet.identifierOnServer()));
    QUrlQuery items;
    items.addQueryItem(QStringLiteral("client_id"), QString::fromLatin1(m_clientID.toUtf8().toPercentEncoding()));
    url.setQuery(items);
    return QNetworkRequest(url);
}
