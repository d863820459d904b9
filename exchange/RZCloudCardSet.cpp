/*
 * Turns the service's JSON into a set's description, gathers its cards and looks after the disk
 * folder of its pictures. The JSON readers answer a missing or mistyped value with an empty one,
 * so one odd key does not cost the rest of the description. The folder's path exists only for an
 * identifier that passes isValidIdentifier(), and cleanupCaches() relies on the empty path it gets
 * otherwise. removeLeftoverCaches() has no set to ask and knows the folders by the form of their
 * names, so its pattern must change together with cachesDirectoryPath().
 */
#include "exchange/RZCloudCardSet.h"

#include "exchange/ExchangeLogging.h"
#include "platform/foundation/Clock.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimeZone>

#include <cmath>

namespace
{

QString stringValue(const QJsonObject &dictionary, const QString &key)
{
    const QJsonValue value = dictionary.value(key);
    return value.isString() ? value.toString() : QString();
}

QDateTime dateValue(const QJsonObject &dictionary, const QString &key)
{
    // Seconds since 1970; farther than this from it is no date anyone gave.
    constexpr double kLargestSeconds = 1.0e12;
    const QJsonValue value = dictionary.value(key);
    // The comparison is negated so that a NaN is refused too. The bound keeps the milliseconds
    // below 1.0e15, well inside a qint64.
    if (!value.isDouble() || !(std::fabs(value.toDouble()) < kLargestSeconds))
        return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(value.toDouble() * 1000.0), QTimeZone::utc());
}

} // namespace

RZCardSetMetadata RZCardSetMetadata::fromDictionary(const QJsonObject &dictionary)
{
    RZCardSetMetadata metadata;
    metadata.title = stringValue(dictionary, QStringLiteral("title"));
    metadata.details = stringValue(dictionary, QStringLiteral("description"));
    metadata.author = stringValue(dictionary, QStringLiteral("created_by"));
    metadata.creationDate = dateValue(dictionary, QStringLiteral("created_date"));
    metadata.modificationDate = dateValue(dictionary, QStringLiteral("modified_date"));
    const QJsonValue count = dictionary.value(QStringLiteral("term_count"));
    // A negative count keeps the default 0, as the unsigned cast would make a huge number of -1. A
    // fraction such as 12.5 gives 0 as well, because toInteger() converts whole numbers only.
    if (count.isDouble() && count.toDouble() >= 0)
        metadata.cardCount = quint64(count.toInteger());
    for (const QJsonValue &subject : dictionary.value(QStringLiteral("subjects")).toArray()) {
        if (subject.isString())
            metadata.tags.insert(subject.toString());
    }
    return metadata;
}

QString RZCardFacet::description() const
{
    // One arg() call with all three texts replaces the markers in a single pass, so a "%2" within
    // the card's own text stays as it is.
    return QStringLiteral("<RZCardFacet text: %1, image: %2, audio: %3>")
        .arg(text, imageFileURL.toString(), audioFileURL.toString());
}

QString RZCard::description() const
{
    QStringList sides;
    for (const RZCardFacet &facet : facets)
        sides.append(facet.description());
    return QStringLiteral("<RZCard facets: (%1)>").arg(sides.join(QStringLiteral(", ")));
}

void RZCloudCardSet::addCards(const QList<RZCard> &cards)
{
    // Even an empty list makes the set count as fetched. Later calls append, so a set fetched
    // again needs removeCards() first or its cards double.
    if (!m_cards)
        m_cards.emplace();
    m_cards->append(cards);
}

bool RZCloudCardSet::isValidIdentifier(const QString &identifier)
{
    // At most 18 digits, so that the number fits a signed 64-bit integer.
    static const QRegularExpression positive(QStringLiteral("^[1-9][0-9]{0,17}$"));
    return positive.match(identifier).hasMatch();
}

QString RZCloudCardSet::cachesDirectoryPath() const
{
    if (!isValidIdentifier(m_identifierOnServer))
        return {};
    return QDir(setsCachesPath()).filePath(QStringLiteral("%1-%2/").arg(m_identifierOnServer, m_cachesFolderName));
}

QString RZCloudCardSet::setsCachesPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(QStringLiteral("Quizlet"));
}

int RZCloudCardSet::removeLeftoverCaches()
{
    // The names cachesDirectoryPath() gives, and nothing else.
    static const QRegularExpression setFolder(QStringLiteral("^[1-9][0-9]{0,17}-[0-9a-f]{32}$"));
    // One reading of the clock serves the whole sweep. A folder exactly at the limit stays, since
    // the comparison below is strict.
    const QDateTime oldest = ns::Clock::now().addSecs(-kLeftoverCachesSeconds);
    const QDir caches(setsCachesPath());
    int removed = 0;
    for (const QFileInfo &folder : caches.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        if (!setFolder.match(folder.fileName()).hasMatch() || !(folder.lastModified() < oldest))
            continue;
        if (QDir(folder.filePath()).removeRecursively())
            ++removed;
        else
            qCWarning(lcExchange).noquote()
                << "Could not remove the pictures left by a download in" << folder.filePath();
    }
    return removed;
}

void RZCloudCardSet::cleanupCaches() const
{
    const QString path = cachesDirectoryPath();
    // An empty path must stop here: QDir takes it for the current directory, which would then be
    // removed.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    if (!QDir(path).removeRecursively())
        qCWarning(lcExchange).noquote()
            << QStringLiteral("%1: Could not remove temporary files for card set %2").arg(Q_FUNC_INFO, description());
}

QString RZCloudCardSet::description() const
{
    // -1 marks a set not yet fetched, as against 0 for a fetched one without cards.
    return QStringLiteral("<RZCloudCardSet id: %1, title: %2, cards: %3>")
        .arg(m_identifierOnServer, m_metadata.title)
        .arg(m_cards ? m_cards->size() : -1);
}
