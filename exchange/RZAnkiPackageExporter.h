#pragma once

#include "exchange/RZExporter.h"

#include <QHash>
#include <QJsonObject>

namespace sql
{
class Database;
}

// Writes notes as an Anki package: a zip of a filled copy of the empty collection in the
// resources ("collection_template.anki2"), the numbered media files and the "media" map
// from each number to the file name the notes use.
//
// Every exported case becomes a deck (ids 2, 3, ... in the given order); notes given without
// cases go to the deck "Default" (id 1). Each deck gets a note type "Basic_N_fields" for every
// facet count N from 1 to the largest among the exported notes, and every note with facets
// becomes one note of its deck's type for its facet count, with one new card. A media file
// that cannot be found is left out with a warning rather than failing the export.
class RZAnkiPackageExporter : public RZExporter
{
public:
    // The id of the first note type; the others follow one by one across all decks.
    static constexpr qint64 kFirstNoteTypeId = 1342697561419;
    // The due position the cards are written with.
    static constexpr qint64 kCardDue = 484332854;

    static QStringList exportTypes();
    QString exportType() const override;

    bool exportCases(const QList<RZCase *> &cases, ns::ManagedObjectContext *context, const QString &path,
        ns::Error *error) override;
    bool exportNotes(
        const QList<RZNote *> &notes, ns::ManagedObjectContext *context, const QString &path, ns::Error *error);

private:
    struct NoteType {
        qint64 id = 0;
        QJsonObject model;
    };

    bool exportPackage(
        const QList<RZNote *> &givenNotes, const QList<RZCase *> &cases, const QString &path, ns::Error *error);
    static QJsonObject deck(qint64 deckId, const QString &name, qint64 modified);
    static QJsonObject noteType(qint64 noteTypeId, qint64 deckId, int fieldCount);
};
