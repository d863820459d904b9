#pragma once

#include "exchange/RZDelimitedColumnsParser.h"
#include "exchange/RZRowImporter.h"

#include <QStringList>
#include <optional>

// Comma- and tab-separated text: one note per row, the fields packed into facets as
// RZRowPacker does. Where the notes go is RZRowImporter's.
class RZDelimitedTextImporter : public RZRowImporter, private RZDelimitedColumnsParserDelegate
{
public:
    static bool canImportCases() { return false; }
    static bool optionallyImportsHTML() { return true; }
    static QStringList importTypes();

    // The extension chooses the delimiter: csv a comma, tsv and txt a TAB (in any case).
    bool importFromPath(const QString &path, RZLibrary *library, ns::Error *error) override;

    // Text fields are taken as HTML when set.
    bool importTextAsHTML() const { return m_importTextAsHTML; }
    void setImportTextAsHTML(bool asHTML) { m_importTextAsHTML = asHTML; }

private:
    void delimitedColumnsParserDidParseColumns(RZDelimitedColumnsParser *parser, const QStringList &columns) override;

    bool parseRows(const QString &path, QChar delimiter, ns::Error *error);

    bool m_importTextAsHTML = false;
    QList<QStringList> m_parsedRows;
    // Why the parse was ended, when a row was too long.
    std::optional<ns::Error> m_rowError;
};
