/*
 * Gives exporters their shared steps: picking what to export, making file names, counting
 * progress, honouring a cancel and writing a file whole. An exporter that counts notes calls
 * expectNotes before its first noteWritten, which measures against that number. Setting the cancel
 * flag interrupts nothing by itself: an export stops when it next asks wasCancelled or noteWritten
 * and is handed the cancelled error.
 */
#include "exchange/RZExporter.h"

#include "model/RZCollectionCase.h"
#include "platform/coredata/CoreDataErrors.h"
#include "platform/foundation/LocalizedString.h"

#include <QSaveFile>
#include <QSet>

namespace
{

constexpr qsizetype kMaximumFileNameBytes = 255;

} // namespace

RZExporter::RZExporter() = default;

RZExporter::~RZExporter() = default;

QList<RZNote *> RZExporter::allNotesForExportInCases(const QList<RZCase *> &cases)
{
    return RZCase::notesInUniqueLeafCasesDescendentFromCases(cases);
}

QList<RZCase *> RZExporter::rootCasesForSelectedCases(const QList<RZCase *> &cases)
{
    const QSet<RZCase *> selected(cases.cbegin(), cases.cend());
    QList<RZCase *> roots;
    for (RZCase *aCase : cases) {
        // Just the direct parent is looked up. The order of the given list is kept, and a case
        // given twice comes out twice.
        if (!selected.contains(static_cast<RZCase *>(aCase->collection())))
            roots.append(aCase);
    }
    return roots;
}

QString RZExporter::fileNameFromTitle(const QString &title, qsizetype reservedBytes)
{
    QString name = title;
    name.replace(QLatin1Char('/'), QLatin1Char(':'));
    // Unzipping takes a backslash in an entry's name for a folder separator too.
    name.replace(QLatin1Char('\\'), QLatin1Char(':'));
    name.replace(QChar::Null, QLatin1Char(':'));
    qsizetype bytes = 0;
    qsizetype end = 0;
    while (end < name.size()) {
        // A surrogate pair is measured and kept as one, since half of it is not valid text.
        const qsizetype length = name.at(end).isHighSurrogate() && end + 1 < name.size() ? 2 : 1;
        const qsizetype characterBytes = QStringView(name).mid(end, length).toUtf8().size();
        // With 4 bytes reserved, 251 are left for the name: of 126 "é" at 2 bytes each, 125 are
        // kept.
        if (bytes + characterBytes + reservedBytes > kMaximumFileNameBytes)
            break;
        bytes += characterBytes;
        end += length;
    }
    name.truncate(end);
    return name;
}

ns::Error RZExporter::cancelledError()
{
    return ns::Error::withDescription(
        ns::CocoaErrorDomain, RZUserCancelledErrorCode, RZLocalizedString(QStringLiteral("The export was cancelled.")));
}

void RZExporter::reportProgress(float fraction) const
{
    if (m_progressUpdateBlock)
        m_progressUpdateBlock(fraction);
}

void RZExporter::expectNotes(qsizetype count)
{
    m_notesToWrite = count;
    m_notesWritten = 0;
    reportProgress(0.0f);
}

bool RZExporter::noteWritten(ns::Error *error)
{
    // Progress is reported before the cancel is checked, so a progress block that cancels stops
    // the export at this same note. Of 4 expected notes the second reports 0.5; a fifth stays at
    // 1.
    ++m_notesWritten;
    // A note shown in two cases of the selection is written twice.
    reportProgress(m_notesWritten < m_notesToWrite ? float(double(m_notesWritten) / double(m_notesToWrite)) : 1.0f);
    return !wasCancelled(error);
}

bool RZExporter::wasCancelled(ns::Error *error) const
{
    if (!m_cancelled)
        return false;
    ns::setError(error, cancelledError());
    return true;
}

bool RZExporter::writeFileAtomically(const QString &path, const QByteArray &bytes, ns::Error *error)
{
    QSaveFile file(path);
    // A short write counts as a failure, and without commit() the QSaveFile discards its temporary
    // file when destroyed.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    ns::setError(error,
        ns::Error::withDescription(ns::CocoaErrorDomain, ns::FileWriteUnknownError,
            QStringLiteral("The file %1 cannot be written: %2").arg(path, file.errorString()), {},
            { { ns::FilePathErrorKey, path } }));
    return false;
}
