/*
 * Imports one workbook by driving a parser that hands each row back through the delegate method,
 * which passes it to addRow. beginRows and endRows bracket the parse, and endRows also runs when
 * the parse failed. m_parser and m_rowError belong to the running import: the parser is a local,
 * so the pointer is cleared before return.
 */
#include "exchange/RZExcelImporter.h"

#include "exchange/RZExcelColumnsParser.h"
#include "exchange/RZRowPacker.h"

QStringList RZExcelImporter::importTypes()
{
    return { QStringLiteral("xlsx"), QStringLiteral("XLSX") };
}

bool RZExcelImporter::importFromPath(const QString &path, RZLibrary *library, ns::Error *error)
{
    setImportLibrary(library);
    reportProgress(0.0f);

    RZExcelColumnsParser parser(path);
    parser.setFileName(importedFileName(path));
    parser.setDelegate(this);
    m_parser = &parser;
    m_rowError.reset();
    beginRows(path, RZRowPacker(referencedFilesFolder(path)));
    const bool parsed = parser.parse();
    ns::Error importError;
    // A refused row stops the parser, so its own error goes first.
    if (!parsed)
        importError = m_rowError ? *m_rowError : isCancelled() ? cancelledError() : parser.error();
    const bool imported = endRows(parsed, &importError);
    m_parser = nullptr;
    m_rowError.reset();

    if (imported)
        reportImportFinished();
    setImportLibrary(nullptr);
    if (!imported)
        ns::setError(error, importError);
    return imported;
}

// The rows go into the library as they are read, a batch at a time.
void RZExcelImporter::columnsParserDidParseColumns(RZColumnsParser *parser, const QStringList &columns)
{
    ns::Error rowError;
    if (!addRow(columns, m_parser->fractionRead(), &rowError)) {
        m_rowError = rowError;
        parser->stop();
    }
}
