#pragma once

#include "exchange/RZColumnsParser.h"
#include "exchange/RZRowImporter.h"

#include <QStringList>

// Excel workbooks: one note per non-empty row of every worksheet, the row's values packed
// into facets as RZRowPacker does, with workbook text always taken as plain text. Where the
// notes go is RZRowImporter's.
class RZExcelImporter : public RZRowImporter, private RZColumnsParserDelegate
{
public:
    static bool canImportCases() { return false; }
    static bool optionallyImportsHTML() { return false; }
    static QStringList importTypes();

    bool importFromPath(const QString &path, RZLibrary *library, ns::Error *error) override;

private:
    void columnsParserDidParseColumns(RZColumnsParser *parser, const QStringList &columns) override;
};
