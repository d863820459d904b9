#pragma once

#include "exchange/RZCloudCardSet.h"

#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <optional>

// Builds the requests of the web card-set service's API: a search for sets and the terms of
// one set, each signed with the client identifier.
class RZQuizletAPIRequestBuilder
{
public:
    // Settings, both empty unless set; web card sets are not offered while either is empty.
    static inline const QString kBaseAddressKey = QStringLiteral("RZCardSetsAPIBaseAddress");
    static inline const QString kClientIdentifierKey = QStringLiteral("RZCardSetsClientIdentifier");
    static constexpr int kSetsPerPage = 50;

    // What keeps the settings from being used. An address is taken only when it begins with
    // https, or with http for this machine alone.
    enum class SettingsProblem { None, NoAddressNorClientIdentifier, NoAddress, NoClientIdentifier, AddressNotHttps };

    RZQuizletAPIRequestBuilder(const QString &clientID, const QUrl &baseURL);
    // From the settings; none while settingsProblem() names one.
    static std::optional<RZQuizletAPIRequestBuilder> fromSettings();
    static SettingsProblem settingsProblem();

    const QString &clientID() const { return m_clientID; }
    // The API's base, its path ending in "/" so that endpoints resolve below it.
    const QUrl &baseURL() const { return m_baseURL; }
    QUrl URLForEndpoint(const QString &endpoint) const;

    // "search/sets" with q, page (the query's offset + 1), per_page and client_id.
    QNetworkRequest searchCardSetsRequestForQuery(const RZCardProviderQuery &query) const;
    // "sets/<identifier>/terms" with client_id; none for a set whose identifier is not a
    // positive number.
    std::optional<QNetworkRequest> cardsForCardSetRequest(const RZCloudCardSet &cardSet) const;

private:
    QString m_clientID;
    QUrl m_baseURL;
};
