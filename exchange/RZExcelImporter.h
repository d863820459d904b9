#pragma once

#include "exchange/RZColumnsParser.h"
#include "exchange/RZImporter.h"

#include <QList>
#include <QStringList>

class RZManagedObjectContext;
class RZManualCase;

// Excel workbooks: one note per non-empty row of every worksheet, the row's values packed
// into facets as RZRowPacker does, with workbook text always taken as plain text.
class RZExcelImporter : public RZImporter, private RZColumnsParserDelegate
{
public:
    static bool canImportCases() { return false; }
    static bool optionallyImportsHTML() { return false; }
    static QStringList importTypes();

    // The notes go to the end of the stack named by manualCaseObjectID; without one, to a new
    // stack after the root cases, titled with the file's name less its extension.
    bool importFromPath(const QString &path, RZLibrary *library, ns::Error *error) override;

private:
    void columnsParserDidParseColumns(RZColumnsParser *parser, const QStringList &columns) override;

    RZManualCase *importCase(RZManagedObjectContext *context, const QString &path);
    bool importRows(RZManagedObjectContext *context, RZManualCase *stack, const QString &folder, ns::Error *error);
    // Saves the import context when everything was read, and drops what it holds either way.
    static bool finishImport(RZManagedObjectContext *context, bool complete, ns::Error *error);

    // Per import.
    QList<QStringList> m_rows;
};
