#pragma once

#include "exchange/RZDelimitedColumnsParser.h"
#include "exchange/RZImporter.h"

#include <QList>
#include <QStringList>

class RZManualCase;
class RZManagedObjectContext;
namespace ns
{
class ManagedObjectContext;
}
class RZNote;
class RZNoteFacet;

// Comma- and tab-separated text: one note per row, the fields packed into facets.
//
// Fields are taken in row order by the current facet until one does not fit; that field
// opens the next facet. A facet takes one text, one image, one sound and one video, in
// whatever order they come: a field naming a file of such a kind beside the imported file
// (a relative name that stays inside its folder) is media, anything else is text.
class RZDelimitedTextImporter : public RZImporter, private RZDelimitedColumnsParserDelegate
{
public:
    static bool canImportCases() { return false; }
    static bool optionallyImportsHTML() { return true; }
    static QStringList importTypes();

    // The extension chooses the delimiter: csv a comma, tsv and txt a TAB (in any case). The
    // notes go to the end of the stack named by manualCaseObjectID, in one save through the
    // main context; without one, to a new stack after the root cases, titled with the file's
    // name less its extension, staged and saved in batches.
    bool importFromPath(const QString &path, RZLibrary *library, ns::Error *error) override;

    // Text fields are taken as HTML when set.
    bool importTextAsHTML() const { return m_importTextAsHTML; }
    void setImportTextAsHTML(bool asHTML) { m_importTextAsHTML = asHTML; }

    // Whether the facet took the field (see the class comment).
    bool importField(const QString &field, RZNoteFacet *facet);
    // Sets the facet's text to the trimmed text; whether anything was left after trimming.
    bool addText(const QString &text, RZNoteFacet *facet) const;

private:
    void delimitedColumnsParserDidParseColumns(RZDelimitedColumnsParser *parser, const QStringList &columns) override;

    bool parseRows(const QString &path, QChar delimiter, ns::Error *error);
    RZManualCase *existingStack(RZManagedObjectContext *context) const;
    RZManualCase *insertStack(RZManagedObjectContext *context, const QString &path) const;
    bool importRowsIntoStack(RZManualCase *stack, ns::Error *error);
    bool importRowsIntoNewStack(RZManagedObjectContext *context, const QString &path, ns::Error *error);
    // New notes for the rows from `first` up to `end`.
    static QList<RZNote *> insertNotes(ns::ManagedObjectContext *context, qsizetype first, qsizetype end);
    bool fillNotes(const QList<RZNote *> &notes, qsizetype first, ns::Error *error);

    bool m_importTextAsHTML = false;
    // Per import.
    QString m_folder;
    QList<QStringList> m_rows;
};
