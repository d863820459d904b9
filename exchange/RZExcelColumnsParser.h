#pragma once

#include "exchange/RZColumnsParser.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>

// The error domain of a parse that was asked to stop.
inline const QString RZColumnsParserErrorDomain = QStringLiteral("foobar");

// Reads the rows of an Excel workbook: every worksheet of "xl/worksheets/", in the natural
// order of their names (sheet2 before sheet10), each row as the texts of its non-empty cells
// packed together in order. Cells of shared strings read their text from the part the
// workbook's relationships name for the table, "xl/sharedStrings.xml" when they name none. A
// workbook without the table imports its numbers and inline strings, and is refused when a
// cell refers to the table: its texts would be lost.
class RZExcelColumnsParser : public RZColumnsParser
{
public:
    explicit RZExcelColumnsParser(const QString &path);

    bool parse() override;
    void stop() override;
    const ns::Error &error() const override { return m_error; }
    RZColumnsParserDelegate *delegate() const override { return m_delegate; }
    void setDelegate(RZColumnsParserDelegate *delegate) override { m_delegate = delegate; }

    // The shared strings of the part, entry i being the text of index i; nothing when the part
    // cannot be read.
    std::optional<QStringList> parseSharedStringsAtPath(const QString &path);
    // Hands each row of the worksheet to the delegate; a worksheet that cannot be read is
    // logged and passed over. False, with the error, at a cell of a shared string when the
    // workbook has no table (nothing for `sharedStrings`).
    bool parseWorksheetAtPath(const QString &path, const std::optional<QStringList> &sharedStrings);

    // The worksheet files of the folder in natural order of their names.
    static QStringList orderedWorksheetNames(const QStringList &names);

private:
    void fail();

    QString m_path;
    RZColumnsParserDelegate *m_delegate = nullptr;
    ns::Error m_error;
    std::atomic<bool> m_shouldStopParsing { false };
};
