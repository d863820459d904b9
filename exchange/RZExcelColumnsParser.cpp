#include "exchange/RZExcelColumnsParser.h"

#include "exchange/ExchangeLogging.h"
#include "exchange/RZImportFiles.h"
#include "exchange/RZXMLDocument.h"
#include "platform/foundation/LocalizedString.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace
{

constexpr qint64 kStopErrorCode = 1;

const QString kSharedStringsPart = QStringLiteral("xl/sharedStrings.xml");
const QString kWorkbookFolder = QStringLiteral("xl/");
const QString kWorkbookRelationshipsPart = QStringLiteral("xl/_rels/workbook.xml.rels");
const QString kWorksheetsFolder = QStringLiteral("xl/worksheets");

ns::Error unreadableWorkbookError(const QString &reason)
{
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported,
        RZLocalizedString(QStringLiteral("Data format is not supported.")), reason);
}

// The text of the first child element of that name, or of none.
std::optional<QString> childText(const RZXMLElement &element, const char *name)
{
    for (const RZXMLElement &child : element.childElements()) {
        if (child.tag() == QLatin1String(name))
            return child.stringValue();
    }
    return std::nullopt;
}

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

} // namespace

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
        m_error = unreadableWorkbookError(QStringLiteral("A temporary folder cannot be made."));
        fail();
        return false;
    }
    ns::Error unzipError;
    if (!rz::unzipImportedArchive(m_path, folder->path(), &unzipError)) {
        qCWarning(lcExchange) << "Input file is not an Excel Worksheet. Debug info:" << unzipError.debugDescription();
        m_error = unzipError;
        fail();
        return false;
    }

    const QDir unpacked(folder->path());
    std::optional<QStringList> sharedStrings;
    if (const QString path = sharedStringsPath(folder->path()); !path.isEmpty()) {
        sharedStrings = parseSharedStringsAtPath(path);
        if (!sharedStrings)
            return false;
    }

    const QDir worksheets(unpacked.filePath(kWorksheetsFolder));
    const QStringList names = orderedWorksheetNames(worksheets.entryList(QDir::Files | QDir::Hidden));
    if (names.isEmpty()) {
        qCWarning(lcExchange) << "Could not read worksheets due to error: the workbook has no worksheet";
        m_error = unreadableWorkbookError(RZLocalizedString(QStringLiteral("The workbook has no worksheet.")));
        fail();
        return false;
    }
    for (const QString &name : names) {
        if (m_shouldStopParsing)
            break;
        if (!parseWorksheetAtPath(worksheets.filePath(name), sharedStrings)) {
            fail();
            return false;
        }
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

std::optional<QStringList> RZExcelColumnsParser::parseSharedStringsAtPath(const QString &path)
{
    const std::unique_ptr<RZXMLDocument> document = RZXMLDocument::XMLDocumentWithContentsOfFile(path);
    if (!document) {
        qCWarning(lcExchange) << "Invalid input file: could not read shared strings." << path;
        m_error = unreadableWorkbookError(
            RZLocalizedString(QStringLiteral("The shared strings of the workbook cannot be read.")));
        fail();
        return std::nullopt;
    }
    QStringList strings;
    for (const RZXMLElement &item : document->nodesForXPath(QStringLiteral("/rz:sst[1]/rz:si"))) {
        if (std::optional<QString> text = childText(item, "t")) {
            strings.append(text->trimmed());
            continue;
        }
        // Rich text: the runs' texts in order; phonetic runs are not part of the string.
        QString text;
        for (const RZXMLElement &run : item.childElements()) {
            if (run.tag() == QLatin1String("r"))
                text += childText(run, "t").value_or(QString());
        }
        strings.append(text.trimmed());
    }
    return strings;
}

bool RZExcelColumnsParser::parseWorksheetAtPath(const QString &path, const std::optional<QStringList> &sharedStrings)
{
    const std::unique_ptr<RZXMLDocument> document = RZXMLDocument::XMLDocumentWithContentsOfFile(path);
    if (!document) {
        qCWarning(lcExchange) << "Could not parse the following worksheet:" << path;
        return true;
    }
    for (const RZXMLElement &row : document->nodesForXPath(QStringLiteral("/rz:worksheet[1]/rz:sheetData[1]/rz:row"))) {
        QStringList values;
        for (const RZXMLElement &cell : row.childElements()) {
            if (cell.valueForAttribute(QStringLiteral("t")) == QLatin1String("s")) {
                const QList<RZXMLElement> children = cell.childElements();
                if (children.isEmpty())
                    continue;
                if (!sharedStrings) {
                    qCWarning(lcExchange)
                        << "Invalid input file: a cell refers to shared strings the workbook lacks." << path;
                    m_error = unreadableWorkbookError(
                        RZLocalizedString(QStringLiteral("The workbook's shared strings are missing.")));
                    return false;
                }
                // An index that is not a whole number within the table reads as no text.
                bool isIndex = false;
                const uint index = children.first().stringValue().trimmed().toUInt(&isIndex);
                values.append(
                    isIndex && qsizetype(index) < sharedStrings->size() ? sharedStrings->at(index) : QString());
                continue;
            }
            // A formula cell's value is its cached result, not the formula.
            QString text;
            for (const RZXMLElement &child : cell.childElements()) {
                if (child.tag() != QLatin1String("f"))
                    text += child.stringValue();
            }
            text = text.trimmed();
            if (!text.isEmpty())
                values.append(text);
        }
        if (!values.isEmpty() && m_delegate)
            m_delegate->columnsParserDidParseColumns(this, values);
    }
    return true;
}
