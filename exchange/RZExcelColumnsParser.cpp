#include "exchange/RZExcelColumnsParser.h"

#include "exchange/ExchangeLogging.h"
#include "exchange/RZImportFiles.h"
#include "exchange/RZXMLDocument.h"
#include "exchange/RZXMLStreamReader.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/sqlite/Statement.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <utility>

namespace
{

constexpr qint64 kStopErrorCode = 1;

const QString kSharedStringsPart = QStringLiteral("xl/sharedStrings.xml");
const QString kWorkbookFolder = QStringLiteral("xl/");
const QString kWorkbookRelationshipsPart = QStringLiteral("xl/_rels/workbook.xml.rels");
const QString kWorksheetsFolder = QStringLiteral("xl/worksheets");

// The file of the shared-string table in the unpacked workbook; empty when it has none.
QString sharedStringsPath(const QString &folder)
{
    const QString relationshipsPath = rz::importedFileInFolder(folder, kWorkbookRelationshipsPart);
    const std::unique_ptr<RZXMLDocument> relationships
        = relationshipsPath.isEmpty() ? nullptr : RZXMLDocument::XMLDocumentWithContentsOfFile(relationshipsPath);
    if (relationships) {
        for (const RZXMLElement &relationship :
            relationships->nodesForXPath(QStringLiteral("/rz:Relationships[1]/rz:Relationship"))) {
            if (!relationship.valueForAttribute(QStringLiteral("Type")).endsWith(QLatin1String("/sharedStrings")))
                continue;
            // A target is relative to the workbook's folder, or to the package's root when it
            // begins with a slash.
            const QString target = relationship.valueForAttribute(QStringLiteral("Target"));
            return rz::importedFileInFolder(
                folder, target.startsWith(QLatin1Char('/')) ? target.mid(1) : kWorkbookFolder + target);
        }
    }
    return rz::importedFileInFolder(folder, kSharedStringsPart);
}

// Compares runs of digits by their value, so that "sheet2" comes before "sheet10".
bool naturallyBefore(const QString &left, const QString &right)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < left.size() && j < right.size()) {
        if (left.at(i).isDigit() && right.at(j).isDigit()) {
            const qsizetype leftStart = i;
            const qsizetype rightStart = j;
            while (i < left.size() && left.at(i).isDigit())
                ++i;
            while (j < right.size() && right.at(j).isDigit())
                ++j;
            QStringView leftDigits = QStringView(left).mid(leftStart, i - leftStart);
            QStringView rightDigits = QStringView(right).mid(rightStart, j - rightStart);
            while (leftDigits.size() > 1 && leftDigits.front() == QLatin1Char('0'))
                leftDigits = leftDigits.mid(1);
            while (rightDigits.size() > 1 && rightDigits.front() == QLatin1Char('0'))
                rightDigits = rightDigits.mid(1);
            if (leftDigits.size() != rightDigits.size())
                return leftDigits.size() < rightDigits.size();
            if (const int order = leftDigits.compare(rightDigits); order != 0)
                return order < 0;
            continue;
        }
        if (left.at(i) != right.at(j))
            return left.at(i) < right.at(j);
        ++i;
        ++j;
    }
    if ((left.size() - i) != (right.size() - j))
        return left.size() - i < right.size() - j;
    return left < right;
}

// The error of a workbook that cannot be unpacked or read, named as the user knows it.
ns::Error damagedWorkbookError(const QString &fileName, const ns::Error &underlying)
{
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeUnexpectedFailure,
        RZLocalizedString(QStringLiteral("\u201C%1\u201D is damaged, or it is not an Excel workbook.")).arg(fileName),
        RZLocalizedString(QStringLiteral(
            "Open it in the program that made it, save it again as an Excel workbook (.xlsx), and import that file.")),
        { { ns::UnderlyingErrorKey, QVariant::fromValue(underlying) } });
}

// Whether the reader is on an element of that name in the namespace of the part's root.
bool isElement(const RZXMLStreamReader &reader, const char *name, const QByteArray &rootNamespace)
{
    return reader.localName() == name && reader.namespaceURI() == rootNamespace;
}

} // namespace

void RZExcelColumnsParser::SharedStrings::append(const QString &text)
{
    m_text.append(text.toUtf8());
    m_ends.append(quint32(m_text.size()));
}

// Every text of a cell is decoded whole: a U+FEFF that begins it is a part of it, as it is of a
// field in the middle of a text file, and not a byte order mark.
QString RZExcelColumnsParser::SharedStrings::at(qsizetype index) const
{
    const qsizetype start = index == 0 ? 0 : qsizetype(m_ends.at(index - 1));
    return sql::textFromUtf8(m_text.constData() + start, int(qsizetype(m_ends.at(index)) - start));
}

RZExcelColumnsParser::RZExcelColumnsParser(const QString &path)
    : m_path(path)
{
}

void RZExcelColumnsParser::stop()
{
    m_shouldStopParsing = true;
    m_error = ns::Error::withDescription(RZColumnsParserErrorDomain, kStopErrorCode,
        RZLocalizedString(QStringLiteral("File parsing requested to end prematurely.")));
}

QString RZExcelColumnsParser::displayName() const
{
    return m_fileName.isEmpty() ? QFileInfo(m_path).fileName() : m_fileName;
}

bool RZExcelColumnsParser::failDamaged(const QString &part, const QString &reason)
{
    // The part's name within the workbook: the path of the unpacked copy is private.
    qCWarning(lcExchange).noquote() << "Could not read the part" << part << "of a workbook:" << reason;
    m_error = damagedWorkbookError(
        displayName(), ns::Error::withDescription(RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported, reason));
    fail();
    return false;
}

void RZExcelColumnsParser::fail()
{
    if (m_delegate)
        m_delegate->columnsParserDidFail(this);
}

bool RZExcelColumnsParser::parse()
{
    m_shouldStopParsing = false;
    m_error = {};
    if (m_delegate)
        m_delegate->columnsParserDidBegin(this);

    // Removed with everything in it on every way out.
    const std::unique_ptr<rz::WorkFolder> folder = rz::makeWorkFolder();
    if (!folder) {
        m_error = ns::Error::withDescription(RZErrorDomain, RZErrorCodeUnexpectedFailure,
            RZLocalizedString(QStringLiteral("An unexpected error occurred during the import.")),
            RZLocalizedString(QStringLiteral("A temporary folder cannot be made.")));
        fail();
        return false;
    }
    ns::Error unzipError;
    if (!rz::unzipImportedArchive(m_path, folder->path(), &unzipError)) {
        // The error names the path of the unpacked copy, which is private.
        qCWarning(lcExchange).noquote() << "Input file is not an Excel Worksheet:" << unzipError.domain()
                                        << unzipError.code();
        m_error = damagedWorkbookError(displayName(), unzipError);
        fail();
        return false;
    }

    const QDir unpacked(folder->path());
    std::optional<SharedStrings> sharedStrings;
    if (const QString path = sharedStringsPath(folder->path()); !path.isEmpty()) {
        sharedStrings = parseSharedStringsAtPath(path);
        if (!sharedStrings)
            return false;
    }

    const QDir worksheets(unpacked.filePath(kWorksheetsFolder));
    const QStringList names = orderedWorksheetNames(worksheets.entryList(QDir::Files | QDir::Hidden));
    if (names.isEmpty())
        return failDamaged(kWorksheetsFolder, RZLocalizedString(QStringLiteral("The workbook has no worksheet.")));
    m_worksheetBytes = 0;
    m_worksheetBytesRead = 0;
    for (const QString &name : names)
        m_worksheetBytes += QFileInfo(worksheets.filePath(name)).size();
    for (const QString &name : names) {
        if (m_shouldStopParsing)
            break;
        if (!parseWorksheetAtPath(worksheets.filePath(name), sharedStrings))
            return false;
        m_worksheetBytesRead += QFileInfo(worksheets.filePath(name)).size();
    }

    if (m_shouldStopParsing) {
        fail();
        return false;
    }
    if (m_delegate)
        m_delegate->columnsParserDidFinish(this);
    return true;
}

QStringList RZExcelColumnsParser::orderedWorksheetNames(const QStringList &names)
{
    QStringList worksheets;
    for (const QString &name : names) {
        if (QFileInfo(name).suffix() == QLatin1String("xml"))
            worksheets.append(name);
    }
    std::sort(worksheets.begin(), worksheets.end(), naturallyBefore);
    return worksheets;
}

float RZExcelColumnsParser::fractionRead() const
{
    if (m_worksheetBytes <= 0)
        return 0.0f;
    const qint64 read = m_worksheetBytesRead + (m_worksheetReader ? m_worksheetReader->bytesRead() : 0);
    return float(std::min(1.0, double(read) / double(m_worksheetBytes)));
}

// The table is "/sst/si" in the root's namespace; each item's text is that of its own first t
// element when it has one, else (rich text) that of the first t element of each of its r
// runs, joined; phonetic runs are not part of the string. Depths: sst 0, si 1, t and r 2.
std::optional<RZExcelColumnsParser::SharedStrings> RZExcelColumnsParser::parseSharedStringsAtPath(const QString &path)
{
    const auto failed = [&]() -> std::optional<SharedStrings> {
        failDamaged(QFileInfo(path).fileName(),
            RZLocalizedString(QStringLiteral("The shared strings of the workbook cannot be read.")));
        return std::nullopt;
    };
    // The table is held in memory: it is read no larger than a document is.
    if (QFileInfo(path).size() > RZXMLDocument::kMaximumDocumentBytes)
        return failed();

    RZXMLStreamReader reader(path);
    SharedStrings strings;
    QByteArray rootNamespace;
    bool inTable = false;
    bool inItem = false;
    // Of the item being read: its own text, and the text of its runs.
    std::optional<QByteArray> ownText;
    bool inOwnText = false;
    QByteArray runsText;
    bool inRun = false;
    bool runHasText = false;
    bool inRunText = false;
    while (reader.readNext()) {
        const int depth = reader.depth();
        switch (reader.nodeType()) {
        case RZXMLStreamReader::NodeType::StartElement:
            if (depth == 0) {
                rootNamespace = reader.namespaceURI().toByteArray();
                inTable = reader.localName() == "sst";
            } else if (depth == 1 && inTable && isElement(reader, "si", rootNamespace)) {
                inItem = true;
                ownText.reset();
                runsText.clear();
            } else if (depth == 2 && inItem && reader.localName() == "t" && !ownText) {
                ownText.emplace();
                inOwnText = true;
            } else if (depth == 2 && inItem && reader.localName() == "r") {
                inRun = true;
                runHasText = false;
            } else if (depth == 3 && inRun && reader.localName() == "t" && !runHasText) {
                runHasText = true;
                inRunText = true;
            }
            break;
        case RZXMLStreamReader::NodeType::Text:
            if (inOwnText)
                ownText->append(reader.text());
            else if (inRunText)
                runsText.append(reader.text());
            break;
        case RZXMLStreamReader::NodeType::EndElement:
            if (depth == 1 && inItem) {
                const QByteArray &itemText = ownText ? *ownText : runsText;
                strings.append(sql::textFromUtf8(itemText.constData(), int(itemText.size())).trimmed());
                inItem = false;
            } else if (depth == 2) {
                inOwnText = false;
                inRun = false;
            } else if (depth == 3) {
                inRunText = false;
            }
            break;
        case RZXMLStreamReader::NodeType::Other:
            break;
        }
    }
    if (reader.hasError())
        return failed();
    return strings;
}

// The rows are "/worksheet/sheetData[1]/row" in the root's namespace, and every element child
// of a row is a cell. Depths: worksheet 0, sheetData 1, row 2, cell 3, the cell's own element
// children (v, f, is) 4.
bool RZExcelColumnsParser::parseWorksheetAtPath(const QString &path, const std::optional<SharedStrings> &sharedStrings)
{
    RZXMLStreamReader reader(path);
    m_worksheetReader = &reader;
    const struct ReaderReset {
        const RZXMLStreamReader *&reader;
        ~ReaderReset() { reader = nullptr; }
    } readerReset { m_worksheetReader };

    QByteArray rootNamespace;
    bool inWorksheet = false;
    bool sawSheetData = false;
    bool inSheetData = false;
    bool inRow = false;
    QStringList values;
    // Of the cell being read.
    bool inCell = false;
    bool isSharedString = false;
    int childCount = 0;
    bool collecting = false;
    QByteArray text;
    while (!m_shouldStopParsing && reader.readNext()) {
        const int depth = reader.depth();
        switch (reader.nodeType()) {
        case RZXMLStreamReader::NodeType::StartElement:
            if (depth == 0) {
                rootNamespace = reader.namespaceURI().toByteArray();
                inWorksheet = reader.localName() == "worksheet";
            } else if (depth == 1 && inWorksheet && !sawSheetData && isElement(reader, "sheetData", rootNamespace)) {
                sawSheetData = true;
                inSheetData = true;
            } else if (depth == 2 && inSheetData && isElement(reader, "row", rootNamespace)) {
                inRow = true;
                values.clear();
            } else if (depth == 3 && inRow) {
                inCell = true;
                isSharedString = reader.attribute("t") == "s";
                childCount = 0;
                text.clear();
            } else if (depth == 4 && inCell) {
                ++childCount;
                // A shared string's index is its first child; any other cell's value is the
                // text of its children but a formula's, which would give the formula rather
                // than its cached result.
                collecting = isSharedString ? childCount == 1 : reader.localName() != "f";
            }
            break;
        case RZXMLStreamReader::NodeType::Text:
            if (collecting && depth >= 5)
                text.append(reader.text());
            break;
        case RZXMLStreamReader::NodeType::EndElement:
            if (depth == 4) {
                collecting = false;
            } else if (depth == 3 && inCell) {
                inCell = false;
                if (isSharedString) {
                    if (childCount == 0)
                        break;
                    if (!sharedStrings)
                        return failDamaged(QFileInfo(path).fileName(),
                            RZLocalizedString(QStringLiteral("The workbook's shared strings are missing.")));
                    // An index that is not a whole number within the table reads as no text.
                    bool isIndex = false;
                    const uint index = QString::fromUtf8(text).trimmed().toUInt(&isIndex);
                    values.append(
                        isIndex && qsizetype(index) < sharedStrings->size() ? sharedStrings->at(index) : QString());
                } else if (const QString value = sql::textFromUtf8(text.constData(), int(text.size())).trimmed();
                           !value.isEmpty()) {
                    values.append(value);
                }
            } else if (depth == 2 && inRow) {
                inRow = false;
                if (!values.isEmpty() && m_delegate)
                    m_delegate->columnsParserDidParseColumns(this, std::exchange(values, {}));
            } else if (depth == 1) {
                inSheetData = false;
            }
            break;
        case RZXMLStreamReader::NodeType::Other:
            break;
        }
    }
    if (reader.hasError())
        return failDamaged(QFileInfo(path).fileName(),
            RZLocalizedString(QStringLiteral("A worksheet of the workbook cannot be read.")));
    return true;
}
