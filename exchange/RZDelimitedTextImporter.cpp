/*
 * Imports in two steps: parseRows() has the column scanner collect the rows in m_parsedRows, and
 * importRows() makes notes of them once the file has been scanned to its end. A cancel or an
 * overlong row met during the scan therefore ends the import before importRows() is called. The
 * import library is set for the length of importFromPath() and reset on each way out.
 */
#include "exchange/RZDelimitedTextImporter.h"

#include "exchange/RZRowPacker.h"
#include "platform/foundation/LocalizedString.h"

#include <QFileInfo>

#include <utility>

QStringList RZDelimitedTextImporter::importTypes()
{
    return { QStringLiteral("csv"), QStringLiteral("CSV"), QStringLiteral("tsv"), QStringLiteral("TSV"),
        QStringLiteral("txt"), QStringLiteral("TXT") };
}

bool RZDelimitedTextImporter::importFromPath(const QString &path, RZLibrary *library, ns::Error *error)
{
    setImportLibrary(library);
    reportProgress(0.0f);
    const QString extension = QFileInfo(path).suffix().toLower();
    QChar delimiter;
    if (extension == QLatin1String("csv"))
        delimiter = QLatin1Char(',');
    else if (extension == QLatin1String("tsv") || extension == QLatin1String("txt"))
        delimiter = QLatin1Char('\t');
    // Still null when the extension matched neither branch.
    if (delimiter.isNull()) {
        ns::setError(error,
            ns::Error::withDescription(RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported,
                RZLocalizedString(QStringLiteral("Data format is not supported.")),
                RZLocalizedString(QStringLiteral("Tavlora can not import this data."))));
        setImportLibrary(nullptr);
        return false;
    }
    bool imported = false;
    ns::Error importError;
    if (parseRows(path, delimiter, &importError))
        imported = importRows(path, RZRowPacker(referencedFilesFolder(path), m_importTextAsHTML),
            std::exchange(m_parsedRows, {}), &importError);
    // A failed parse leaves the rows read so far behind; kept, they would come before those of the
    // next import.
    m_parsedRows.clear();

    if (imported)
        reportImportFinished();
    setImportLibrary(nullptr);
    if (!imported)
        ns::setError(error, importError);
    return imported;
}

bool RZDelimitedTextImporter::parseRows(const QString &path, QChar delimiter, ns::Error *error)
{
    RZDelimitedColumnsParser parser(path);
    parser.setDelimiter(delimiter);
    parser.setMaximumFieldsPerRow(maximumFieldsPerRow());
    parser.setDelegate(this);
    m_rowError.reset();
    if (parser.parse())
        return true;
    // A stopped parser knows only that it was stopped, so the real reason is put first: a cancel,
    // then the overlong row, then the parser's own error.
    ns::setError(error, isCancelled() ? cancelledError() : m_rowError.value_or(parser.parserError()));
    return false;
}

void RZDelimitedTextImporter::delimitedColumnsParserDidParseColumns(
    RZDelimitedColumnsParser *parser, const QStringList &columns)
{
    // A row too long ends the parse there: the rows after it would only be read to be let go.
    if (columns.size() > maximumFieldsPerRow())
        m_rowError = rowTooLongError(m_parsedRows.size() + 1);
    // Empty rows, such as leading line breaks give, are not kept and so make no note.
    if (isCancelled() || m_rowError)
        parser->stopParsing();
    else if (!columns.isEmpty())
        m_parsedRows.append(columns);
}
