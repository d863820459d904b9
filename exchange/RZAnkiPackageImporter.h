#pragma once

#include "exchange/RZImporter.h"

#include <QHash>
#include <QList>
#include <QStringList>

class RZManagedObjectContext;
class RZManualCase;
class RZNote;
class RZNoteFacet;

namespace rz::anki
{
class PackageCollection;
}

// Reads an Anki package: every deck of its collection becomes a new stack after the root
// cases, every note with a card in a deck a note of that deck's stack, each non-empty field a
// facet whose role is the field's name, the field's image tags its images (a second image
// opens a further facet) and its first sound reference its audio; the note's tags become
// library tags.
//
// Everything in a package comes from outside. Its collection is opened read-only and bounded
// in time (see rz::anki::PackageCollection); ids only ever reach SQL as bound values; media
// are found only as numbered entries of the package through a map of single file names, whose
// extensions give their types.
// Malformed elements of the collection's JSON, notes and the media map are skipped and
// counted (skippedElementCount()) rather than failing the import. A collection of a newer
// layout than the one read here is refused with an error that says so, and one of no notes
// with RZImporter::noNotesError(). The import is staged (see RZImporter): all of it, or nothing.
class RZAnkiPackageImporter : public RZImporter
{
public:
    static bool canImportCases() { return true; }
    static bool optionallyImportsHTML() { return false; }
    static QStringList importTypes();

    bool importFromPath(const QString &path, RZLibrary *library, ns::Error *error) override;

    // The malformed elements the last import left out.
    qsizetype skippedElementCount() const { return m_skippedElementCount; }

private:
    struct Field {
        QString name;
        QString text;
    };
    struct Note {
        QList<Field> fields;
        QStringList tags;
    };
    struct Deck {
        QString name;
        QList<Note> notes;
    };

    bool readPackage(const QString &folder, const QString &mediaFolder, QList<Deck> &decks, ns::Error *error);
    bool readCollection(rz::anki::PackageCollection &collection, QList<Deck> &decks, ns::Error *error);
    void readMediaMap(const QString &folder, const QString &mediaFolder);
    bool importDecks(RZManagedObjectContext *context, QList<Deck> &decks, qsizetype noteCount, ns::Error *error);
    void importNote(RZNote *note, const Note &fields);
    // Adds the facets of the field after `last`, the note's last facet (none yet when null);
    // the note's last facet after them.
    RZNoteFacet *importField(RZNote *note, RZNoteFacet *last, const Field &field);
    void skipElement() { ++m_skippedElementCount; }

    struct Medium {
        // The package's numbered entry, or once typedPath() moved it, its file of `type`.
        QString path;
        // The extension of the medium's name when it is a plain one; none otherwise.
        QString type;
        bool typed = false;
    };
    // The medium's file named with its type, for readers that tell a format by its name;
    // empty when it could not be moved there.
    QString typedPath(Medium &medium) const;

    // Per import: the media by the names the fields use, and the folder of their typed files.
    QHash<QString, Medium> m_mediaForName;
    QString m_mediaFolder;
    qsizetype m_skippedElementCount = 0;
};
