#pragma once

#include "exchange/RZColumnsParser.h"
#include "exchange/RZRowImporter.h"

#include <QStringList>
#include <optional>

class RZExcelColumnsParser;

// Excel workbooks: one note per non-empty row of every worksheet, the row's values packed
// into facets as RZRowPacker does, with workbook text always taken as plain text. Where the
// notes go is RZRowImporter's; into a new stack they go as the rows are read.
class RZExcelImporter : public RZRowImporter, private RZColumnsParserDelegate
{
public:
    static bool canImportCases() { return false; }
    static bool optionallyImportsHTML() { return false; }
    static QStringList importTypes();

    bool importFromPath(const QString &path, RZLibrary *library, ns::Error *error) override;

private:
    void columnsParserDidParseColumns(RZColumnsParser *parser, const QStringList &columns) override;

    // Of the running import.
    RZExcelColumnsParser *m_parser = nullptr;
    // Why the rows could not be taken, when they could not.
    std::optional<ns::Error> m_rowError;
};
