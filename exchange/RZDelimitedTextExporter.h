#pragma once

#include "exchange/RZExporter.h"

#include <QChar>

// Writes notes as delimited text: one line per note, one field per facet, text only (media
// are left out), no header row. The file is UTF-16 with a byte-order mark, little-endian, and
// ends every line, the last included, with a line feed.
class RZDelimitedTextExporter : public RZExporter
{
public:
    static QStringList exportTypes();
    // "csv" for a comma delimiter, "tsv" for a TAB, "txt" for any other.
    QString exportType() const override;

    QChar delimiter() const { return m_delimiter; }
    void setDelimiter(QChar delimiter) { m_delimiter = delimiter; }
    // Writes each facet's HTML instead of its plain text when set.
    bool textIsHTML() const { return m_textIsHTML; }
    void setTextIsHTML(bool isHTML) { m_textIsHTML = isHTML; }

    // The notes of allNotesForExportInCases().
    bool exportCases(const QList<RZCase *> &cases, ns::ManagedObjectContext *context, const QString &path,
        ns::Error *error) override;
    bool exportNotes(
        const QList<RZNote *> &notes, ns::ManagedObjectContext *context, const QString &path, ns::Error *error);

private:
    QChar m_delimiter = QLatin1Char(',');
    bool m_textIsHTML = false;
};
