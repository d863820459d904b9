#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <optional>

// The values the web card-set client hands around: a search, a set with its description,
// and its cards with their sides. Plain values, copied between threads.

// A search and the page of its results to ask for next.
class RZCardProviderQuery
{
public:
    explicit RZCardProviderQuery(const QString &query, qint64 offset = 0)
        : m_query(query)
        , m_offset(offset)
    {
    }

    const QString &query() const { return m_query; }
    // The zero-based index of the next page.
    qint64 offset() const { return m_offset; }
    void advanceOffsetBy(qint64 pages) { m_offset += pages; }

private:
    QString m_query;
    qint64 m_offset = 0;
};

// The description of a set as a search result gives it.
struct RZCardSetMetadata {
    QString title;
    QString details;
    QString author;
    QDateTime creationDate;
    QDateTime modificationDate;
    quint64 cardCount = 0;
    QSet<QString> tags;

    // From one element of a search result's "sets"; a key whose value is null or of another
    // type counts as absent.
    static RZCardSetMetadata fromDictionary(const QJsonObject &dictionary);
};

// One side of a card: its text, and the local files of its picture and its recording.
struct RZCardFacet {
    QString text;
    QUrl imageFileURL;
    QUrl audioFileURL;

    bool operator==(const RZCardFacet &other) const = default;
    QString description() const;
};

struct RZCard {
    QList<RZCardFacet> facets;

    bool operator==(const RZCard &other) const = default;
    QString description() const;
};

// A set of the web service: its identifier there, its description and, once fetched, its
// cards.
class RZCloudCardSet
{
public:
    RZCloudCardSet(const QString &identifierOnServer, const RZCardSetMetadata &metadata)
        : m_identifierOnServer(identifierOnServer)
        , m_metadata(metadata)
    {
    }

    // The decimal text of the set's number on the server.
    const QString &identifierOnServer() const { return m_identifierOnServer; }
    const RZCardSetMetadata &metadata() const { return m_metadata; }
    // None until fetched.
    const std::optional<QList<RZCard>> &cards() const { return m_cards; }
    void addCards(const QList<RZCard> &cards);
    // Back to not fetched, for a set to be fetched again from the start.
    void removeCards() { m_cards.reset(); }

    // The set's folder for its downloaded pictures: "Quizlet/<identifier>-<name>/" in the
    // program's caches folder, with a name of this set's own, so that two downloads of one set
    // (from two searches) never share a folder that each removes when it ends; empty when the
    // identifier is not a positive number, so that no name from the server ever leaves that
    // folder. Copies of the set share it.
    QString cachesDirectoryPath() const;
    // Removes that folder with everything in it; a failure is logged.
    void cleanupCaches() const;
    // Removes the sets' folders that nothing changed for kLeftoverCachesSeconds: a download cut
    // short by quitting (or a crash) never removes its own, and no download or import uses a
    // folder that long (each runs for minutes at most, and a download adds its pictures as they
    // come). Other entries of the caches are left alone. Answers how many were removed.
    static int removeLeftoverCaches();
    static constexpr qint64 kLeftoverCachesSeconds = 24 * 3600;
    QString description() const;

    // Whether the text is a positive whole number in plain decimal, as set identifiers are.
    static bool isValidIdentifier(const QString &identifier);

private:
    // The folder of every set's folder.
    static QString setsCachesPath();

    QString m_identifierOnServer;
    RZCardSetMetadata m_metadata;
    std::optional<QList<RZCard>> m_cards;
    QString m_cachesFolderName = QUuid::createUuid().toString(QUuid::Id128);
};
