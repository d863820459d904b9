/*
 * Writes the chosen cases as folders inside a temporary work folder, then zips that folder to the
 * requested path. exportCases lays out the fixed folders and walks down from the root cases;
 * exportSelectedDescendentsOfCase makes one folder per case, calls itself for the selected
 * children of a group and hands the notes of other cases to exportNotes, which writes the table
 * and places the media beside it. A folder or table that cannot be written ends the walk with
 * false and an error, whereas a media file that cannot be placed is only logged. The zip is made
 * last, so it is reached only with a complete tree.
 */
#include "exchange/RZStudyArchiveExporter.h"

#include "exchange/ExchangeLogging.h"
#include "exchange/RZImportFiles.h"
#include "model/RZCollectionCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/extensions/RZStringExtensions.h"
#include "platform/coredata/CoreDataErrors.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/zip/Zip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <unistd.h>

namespace
{

ns::Error writeError(const QString &path, const QString &reason)
{
    return ns::Error::withDescription(ns::CocoaErrorDomain, ns::FileWriteUnknownError,
        QStringLiteral("%1 cannot be written: %2").arg(path, reason), {}, { { ns::FilePathErrorKey, path } });
}

bool makeFolder(const QString &path, ns::Error *error)
{
    // mkdir makes a single level and also fails for a folder that exists already, so callers must
    // make parents first and pass a name not yet taken.
    if (QDir().mkdir(path))
        return true;
    ns::setError(error, writeError(path, QStringLiteral("the folder cannot be made")));
    return false;
}

enum class Column { Text, HTML, Image, Audio, Video };

QString columnWord(Column column)
{
    // The word follows the facet number in a heading, as in "2 Image". The words are not
    // localized, so the headings stay the same in any user language.
    switch (column) {
    case Column::Text:
        return QStringLiteral("Text");
    case Column::HTML:
        return QStringLiteral("HTML");
    case Column::Image:
        return QStringLiteral("Image");
    case Column::Audio:
        return QStringLiteral("Audio");
    case Column::Video:
        return QStringLiteral("Video");
    }
    return {};
}

QString quoted(const QString &text)
{
    // Note text may hold commas itself; unquoted, it would shift the fields after it into the
    // wrong columns.
    return rz::stringByQuotingDelimitedTextWithDelimiter(text, QLatin1Char(','));
}

// The file name the media file got in `directory`: hard-linked there, or copied where a link
// cannot be made. One that can be neither is named all the same and the export goes on: readers
// pass over a name without its file, and one lost picture is no reason to lose the rest.
QString linkMediaFileAtPath(const QString &path, const QString &directory)
{
    // The facet says it has the medium but gives no path for it. The empty field returned still
    // holds the column's place in the row.
    if (path.isEmpty()) {
        qCWarning(lcExchange) << "A media file of a note is not available for the export";
        return {};
    }
    const QString name = QFileInfo(path).fileName();
    const QString destination = QDir(directory).filePath(name);
    // Media cache files are named by their media's unique identifier: a file of that name
    // holds the same media already.
    if (QFileInfo::exists(destination))
        return name;
    // A hard link takes no second copy of the data, but it works only within one file system; the
    // copy below serves when the work folder lies on another one.
    if (::link(QFile::encodeName(path).constData(), QFile::encodeName(destination).constData()) == 0)
        return name;
    QFile source(path);
    if (!source.copy(destination))
        qCWarning(lcExchange).noquote() << "The media file" << path << "could be neither linked nor copied into"
                                        << directory << "-" << source.errorString();
    return name;
}

// The field of the column for the facet, quoted.
QString fieldForColumn(RZNoteFacet *facet, Column column, const QString &directory)
{
    // A facet without the column's kind yields an empty field rather than none, so the fields
    // after it stay under their headings.
    switch (column) {
    case Column::Text:
        return quoted(facet->plainString());
    case Column::HTML:
        return quoted(facet->htmlString());
    case Column::Image:
        return facet->hasImage() ? linkMediaFileAtPath(facet->imagePath(), directory) : QString();
    case Column::Audio:
        return facet->hasAudio() ? linkMediaFileAtPath(facet->audioPath(), directory) : QString();
    case Column::Video:
        return facet->hasVideo() ? linkMediaFileAtPath(facet->videoPath(), directory) : QString();
    }
    return QString();
}

} // namespace

QStringList RZStudyArchiveExporter::exportTypes()
{
    return { QStringLiteral("studyarch") };
}

QString RZStudyArchiveExporter::exportType() const
{
    return QStringLiteral("studyarch");
}

bool RZStudyArchiveExporter::exportCases(
    const QList<RZCase *> &cases, ns::ManagedObjectContext *, const QString &path, ns::Error *error)
{
    expectNotes(allNotesForExportInCases(cases).size());
    // Held until the function returns, because the zip step at the end still reads from this
    // folder.
    const std::unique_ptr<rz::WorkFolder> work = rz::makeWorkFolder();
    if (!work) {
        ns::setError(error, writeError(QDir::tempPath(), QStringLiteral("no work folder can be made there")));
        return false;
    }
    const QString archive = work->filePath(QStringLiteral("Archive"));
    const QString groups = archive + QStringLiteral("/Groups");
    // "Archive" has to come first, as the other two lie in it. The chain stops at the first
    // failure, so the error names the folder that failed.
    if (!makeFolder(archive, error) || !makeFolder(groups, error)
        || !makeFolder(archive + QStringLiteral("/Ungrouped"), error))
        return false;

    // The walk tests the children of a group against this set, but not the roots it starts from.
    // Being a set, it holds a case once even when several chosen cases lead to it.
    QSet<RZCase *> selectedCases;
    for (RZCase *aCase : cases) {
        for (RZCase *descendent : aCase->orderedDescendentCases())
            selectedCases.insert(descendent);
    }
    for (RZCase *root : rootCasesForSelectedCases(cases)) {
        if (!exportSelectedDescendentsOfCase(root, groups, selectedCases, error))
            return false;
    }
    // Cancellation is tested before the zip step, so a cancelled export never starts writing to
    // the destination.
    if (wasCancelled(error) || !zip::zipDirectory(work->path(), path, error))
        return false;
    reportProgress(1.0f);
    return true;
}

// The name is only looked up, not reserved: the caller must make the folder before asking for the
// next name, or two siblings of the same title would get the same one.
QString RZStudyArchiveExporter::uniqueDirectoryInDirectory(const QString &directory, const QString &title)
{
    const QString base = title.isEmpty() ? RZLocalizedString(QStringLiteral("Untitled")) : title;
    // "." and ".." always exist, so they too take a number.
    QString name = fileNameFromTitle(base);
    // With "Biology" and "Biology - 1" present, the loop ends at "Biology - 2". The suffix's size
    // in UTF-8 bytes, 4 for " - 1" and 5 for " - 10", is passed along because the suffix is added
    // after the title has been made into a name. An empty name also enters the loop and is no
    // longer empty once it has a number.
    for (int number = 1; name.isEmpty() || QFileInfo::exists(directory + QLatin1Char('/') + name); ++number) {
        const QString suffix = QStringLiteral(" - %1").arg(number);
        name = fileNameFromTitle(base, suffix.toUtf8().size()) + suffix;
    }
    return name;
}

bool RZStudyArchiveExporter::exportSelectedDescendentsOfCase(
    RZCase *aCase, const QString &parentDirectory, const QSet<RZCase *> &selectedCases, ns::Error *error)
{
    // Joined by hand: QDir takes a name that begins with ":" (a title that began with "/") for a
    // path of its own.
    const QString directory
        = parentDirectory + QLatin1Char('/') + uniqueDirectoryInDirectory(parentDirectory, aCase->title());
    if (!makeFolder(directory, error))
        return false;
    if (auto *group = dynamic_cast<RZCollectionCase *>(aCase)) {
        for (RZCase *child : group->orderedCases()) {
            // A child that was not selected is skipped without an error; only a failed export of a
            // selected child ends the loop.
            if (selectedCases.contains(child)
                && !exportSelectedDescendentsOfCase(child, directory, selectedCases, error))
                return false;
        }
        return true;
    }
    return exportNotes(aCase->orderedNotes(), directory, error);
}

bool RZStudyArchiveExporter::exportNotes(const QList<RZNote *> &notes, const QString &directory, ns::Error *error)
{
    // The columns are settled over the whole stack before any row is written, since all rows share
    // one header. Only plain text counts for hasText, so HTML alone brings no column.
    qsizetype facetCount = 0;
    bool hasText = false;
    bool hasImage = false;
    bool hasAudio = false;
    bool hasVideo = false;
    for (const RZNote *note : notes) {
        const QList<RZNoteFacet *> facets = note->noteFacets();
        facetCount = std::max(facetCount, facets.size());
        for (const RZNoteFacet *facet : facets) {
            hasText = hasText || !facet->plainString().isEmpty();
            hasImage = hasImage || facet->hasImage();
            hasAudio = hasAudio || facet->hasAudio();
            hasVideo = hasVideo || facet->hasVideo();
        }
    }
    QList<Column> columns;
    if (hasText) {
        columns.append(Column::Text);
        if (m_includeHTML)
            columns.append(Column::HTML);
    }
    if (hasImage)
        columns.append(Column::Image);
    if (hasAudio)
        columns.append(Column::Audio);
    if (hasVideo)
        columns.append(Column::Video);
    // Nothing to write: a header without columns would only read back as a broken file.
    if (facetCount == 0 || columns.isEmpty())
        return true;

    // Two facets with the kinds Text and Image give "1 Text,1 Image,2 Text,2 Image".
    QStringList header;
    for (qsizetype n = 1; n <= facetCount; ++n) {
        for (const Column column : std::as_const(columns))
            header.append(QStringLiteral("%1 %2").arg(n).arg(columnWord(column)));
    }
    QString text = header.join(QLatin1Char(',')) + QLatin1Char('\n');

    for (const RZNote *note : notes) {
        QStringList fields;
        // Facets and columns run in the header's order, so a field's position alone ties it to its
        // heading. Under the four headings above, a note with one facet writes two fields.
        for (RZNoteFacet *facet : note->noteFacets()) {
            for (const Column column : std::as_const(columns))
                fields.append(fieldForColumn(facet, column, directory));
        }
        if (!fields.isEmpty())
            text += fields.join(QLatin1Char(',')) + QLatin1Char('\n');
        // Called for a note without facets too, though it adds no line. A false result leaves
        // before Data.csv is written, as the table is still only in memory.
        if (!noteWritten(error))
            return false;
    }
    // The byte order mark at the start lets a reader recognize the text as little-endian UTF-16.
    QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    return writeFileAtomically(QDir(directory).filePath(QStringLiteral("Data.csv")), encoder.encode(text), error);
}
