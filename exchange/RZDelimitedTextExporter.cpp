/*
 * Builds the text of all notes in memory, one line per note, and writes it out in one go at the
 * end. exportCases() picks the notes and hands them to exportNotes(), which quotes each facet's
 * text and gives up as soon as noteWritten() returns false. The path is not touched before the
 * last check for a cancel.
 */
#include "exchange/RZDelimitedTextExporter.h"

#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/extensions/RZStringExtensions.h"

#include <QStringEncoder>

QStringList RZDelimitedTextExporter::exportTypes()
{
    return { QStringLiteral("csv"), QStringLiteral("tsv"), QStringLiteral("txt") };
}

QString RZDelimitedTextExporter::exportType() const
{
    if (m_delimiter == QLatin1Char(','))
        return QStringLiteral("csv");
    if (m_delimiter == QLatin1Char('\t'))
        return QStringLiteral("tsv");
    return QStringLiteral("txt");
}

bool RZDelimitedTextExporter::exportCases(
    const QList<RZCase *> &cases, ns::ManagedObjectContext *context, const QString &path, ns::Error *error)
{
    return exportNotes(allNotesForExportInCases(cases), context, path, error);
}

bool RZDelimitedTextExporter::exportNotes(
    const QList<RZNote *> &notes, ns::ManagedObjectContext *, const QString &path, ns::Error *error)
{
    expectNotes(notes.size());
    QString text;
    for (const RZNote *note : notes) {
        const QList<RZNoteFacet *> facets = note->noteFacets();
        for (qsizetype i = 0; i < facets.size(); ++i) {
            const QString facetText = m_textIsHTML ? facets.at(i)->htmlString() : facets.at(i)->plainString();
            text += rz::stringByQuotingDelimitedTextWithDelimiter(facetText, m_delimiter);
            // Goes between facets only: two facets give one delimiter, and a note without facets
            // becomes an empty line.
            if (i + 1 < facets.size())
                text += m_delimiter;
        }
        text += QLatin1Char('\n');
        if (!noteWritten(error))
            return false;
    }
    // Asked once more because the loop does not run for an empty list.
    if (wasCancelled(error))
        return false;
    reportProgress(1.0f);
    QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    return writeFileAtomically(path, encoder.encode(text), error);
}
