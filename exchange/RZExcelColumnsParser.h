#pragma once

#include "exchange/RZColumnsParser.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>

class RZXMLStreamReader;

// The error domain of a parse that was asked to stop.
inline const QString RZColumnsParserErrorDomain = QStringLiteral("foobar");

// Reads the rows of an Excel workbook: every worksheet of "xl/worksheets/", in the natural
// order of their names (sheet2 before sheet10), each row as the texts of its non-empty cells
// packed together in order. Cells of shared strings read their text from the part the
// workbook's relationships name for the table, "xl/sharedStrings.xml" when they name none. A
// workbook without the table imports its numbers and inline strings, and is refused when a
// cell refers to the table: its texts would be lost.
//
// Parts are read as streams (RZXMLStreamReader) and each row is handed on as soon as it is
// read: what the parser holds is the shared strings, kept compactly, whatever the size of
// the worksheets.
class RZExcelColumnsParser : public RZColumnsParser
{
public:
    // The texts of the shared-string table, entry i being the text of index i, in one buffer.
    class SharedStrings
    {
    public:
        void append(const QString &text);
        qsizetype size() const { return m_ends.size(); }
        QString at(qsizetype index) const;

    private:
        QByteArray m_text;
        // Where each text ends in m_text; the table's part is at most
        // RZXMLDocument::kMaximumDocumentBytes, so 32 bits reach every end.
        QList<quint32> m_ends;
    };

    explicit RZExcelColumnsParser(const QString &path);

    bool parse() override;
    void stop() override;
    const ns::Error &error() const override { return m_error; }
    RZColumnsParserDelegate *delegate() const override { return m_delegate; }
    void setDelegate(RZColumnsParserDelegate *delegate) override { m_delegate = delegate; }

    // The name the workbook goes by in errors; the path's file name when not set.
    void setFileName(const QString &name) { m_fileName = name; }

    // How much of the worksheets has been read, from 0 to 1.
    float fractionRead() const;

    // The shared strings of the part; nothing when the part cannot be read.
    std::optional<SharedStrings> parseSharedStringsAtPath(const QString &path);
    // Hands each row of the worksheet to the delegate. False, with the damaged-workbook error,
    // when the worksheet cannot be read (its XML is malformed, or declares or uses an entity)
    // or at a cell of a shared string when the workbook has no table (nothing for
    // `sharedStrings`). The parts that cannot be read are reported so too.
    bool parseWorksheetAtPath(const QString &path, const std::optional<SharedStrings> &sharedStrings);

    // The worksheet files of the folder in natural order of their names.
    static QStringList orderedWorksheetNames(const QStringList &names);

private:
    // The name the user knows the workbook by.
    QString displayName() const;
    // Fails the parse with the damaged-workbook error, with why `part` cannot be read beneath.
    bool failDamaged(const QString &part, const QString &reason);
    void fail();

    QString m_path;
    QString m_fileName;
    RZColumnsParserDelegate *m_delegate = nullptr;
    ns::Error m_error;
    std::atomic<bool> m_shouldStopParsing { false };
    // The bytes of all worksheets, and of those read before the one being read.
    qint64 m_worksheetBytes = 0;
    qint64 m_worksheetBytesRead = 0;
    const RZXMLStreamReader *m_worksheetReader = nullptr;
};
