#include "exchange/RZExcelImporter.h"

#include "exchange/RZExcelColumnsParser.h"
#include "exchange/RZRowPacker.h"

#include <QFileInfo>

QStringList RZExcelImporter::importTypes()
{
    return { QStringLiteral("xlsx"), QStringLiteral("XLSX") };
}

bool RZExcelImporter::importFromPath(const QString &path, RZLibrary *library, ns::Error *error)
{
    setImportLibrary(library);
    reportProgress(0.0f);

    bool imported = false;
    ns::Error importError;
    RZExcelColumnsParser parser(path);
    parser.setDelegate(this);
    if (!parser.parse()) {
        importError = isCancelled() ? cancelledError() : parser.error();
        rows().clear();
    } else {
        imported = importRows(path, RZRowPacker(QFileInfo(path).absolutePath()), &importError);
    }

    reportProgress(1.0f);
    setImportLibrary(nullptr);
    if (!imported)
        ns::setError(error, importError);
    return imported;
}

void RZExcelImporter::columnsParserDidParseColumns(RZColumnsParser *parser, const QStringList &columns)
{
    if (isCancelled())
        parser->stop();
    else
        rows().append(columns);
}
