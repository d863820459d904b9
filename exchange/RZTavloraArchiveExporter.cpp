/*
 * Lays out an archive in a work folder and zips it to the destination once it is complete. The
 * property list is streamed into Archive/Data.plist while the form's value transformer puts media
 * blobs into Archive/Media, so both sides fill up together, note by note. One form, one writer and
 * one set of cases already written are shared by the whole recursive descent through the groups. A
 * false result at any depth ends the export, and the top level then fills in the error unless a
 * cancel has already done so.
 */
#include "exchange/RZTavloraArchiveExporter.h"

#include "exchange/RZImportFiles.h"
#include "model/RZCollectionCase.h"
#include "model/RZMediaFile.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZPropertyListForm.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/PropertyListStreamWriter.h"
#include "platform/zip/Zip.h"

#include <QDir>
#include <QFile>

namespace
{

const QString kCases = QStringLiteral("cases");
const QString kNotes = QStringLiteral("notes");
const QString kTitle = QStringLiteral("title");
const QString kNoteFacets = QStringLiteral("noteFacets");
const QString kData = QStringLiteral("data");

// The user sees the same text for each failure here; the cause, when there is one, travels along
// as the underlying error.
ns::Error exportError(const ns::Error &underlying = {})
{
    QVariantMap userInfo;
    if (underlying)
        userInfo.insert(ns::UnderlyingErrorKey, QVariant::fromValue(underlying));
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeUnexpectedFailure,
        RZLocalizedString(QStringLiteral("An unexpected error occurred during the export.")), {}, userInfo);
}

// The media transformer leaves out a blob it could not write, which would lose it silently.
bool holdsAllMedia(RZNote *note, const QVariantMap &noteList)
{
    // Facet i is checked against dictionary i, which relies on the form listing the facets in the
    // order noteFacets() gives them.
    const QList<RZNoteFacet *> facets = note->noteFacets();
    const QVariantList facetLists = noteList.value(kNoteFacets).toList();
    for (qsizetype i = 0; i < facets.size() && i < facetLists.size(); ++i) {
        const QVariantMap facetList = facetLists.at(i).toMap();
        const RZNoteFacet *facet = facets.at(i);
        const QList<std::pair<QString, RZMediaFile *>> media { { RZNoteFacet::kImageMediaFileKey,
                                                                   facet->imageMediaFile() },
            { RZNoteFacet::kImageThumbnailMediaFileKey, facet->imageThumbnailMediaFile() },
            { RZNoteFacet::kVideoMediaFileKey, facet->videoMediaFile() },
            { RZNoteFacet::kVideoPosterMediaFileKey, facet->videoPosterMediaFile() },
            { RZNoteFacet::kAudioMediaFileKey, facet->audioMediaFile() } };
        for (const auto &[key, file] : media) {
            // A medium counts as lost when it has data in the model but its dictionary has no
            // "data" entry. A facet without that medium, or a medium whose data is null, passes.
            if (file && !file->data().isNull() && !facetList.value(key).toMap().contains(kData))
                return false;
        }
    }
    return true;
}

} // namespace

QStringList RZTavloraArchiveExporter::exportTypes()
{
    return { QStringLiteral("korvantine2"), QStringLiteral("tavlora") };
}

QString RZTavloraArchiveExporter::exportType() const
{
    return QStringLiteral("tavlora");
}

bool RZTavloraArchiveExporter::exportCases(
    const QList<RZCase *> &cases, ns::ManagedObjectContext *, const QString &path, ns::Error *error)
{
    expectNotes(allNotesForExportInCases(cases).size());
    const std::unique_ptr<rz::WorkFolder> work = rz::makeWorkFolder();
    const QString archive = work ? work->filePath(QStringLiteral("Archive")) : QString();
    // This makes "Archive" as well as "Media" inside it; Data.plist could not be opened below
    // without the folder, as QFile creates none.
    if (!work || !QDir().mkpath(archive + QStringLiteral("/Media"))) {
        ns::setError(error, exportError());
        return false;
    }
    const RZPropertyListForm form(std::make_shared<RZDataToFileValueTransformer>(archive + QStringLiteral("/Media")));

    // The keys of each dictionary go in the order the archive has always had them: sorted.
    QFile list(archive + QStringLiteral("/Data.plist"));
    if (!list.open(QIODevice::WriteOnly)) {
        ns::setError(error, exportError());
        return false;
    }
    ns::PropertyListStreamWriter writer(&list);
    writer.writeStartDocument();
    writer.writeStartDictionary();
    writer.writeKey(kCases);
    writer.writeStartArray();
    // Shared by all the roots, so a child already written under one group is left out of a later
    // one.
    QSet<RZCase *> written;
    for (RZCase *root : rootCasesForSelectedCases(cases)) {
        if (!writeCase(root, form, writer, written, error)) {
            // After a cancel the error already says so and must not be replaced by the general
            // one.
            if (!isCancelled())
                ns::setError(error, exportError(writer.error()));
            return false;
        }
    }
    writer.writeEndContainer();
    writer.writeKey(RZPropertyListForm::kPropertyListVersionKey);
    writer.writeValue(RZPropertyListForm::kPropertyListVersion);
    writer.writeEndContainer();
    // Each note written checks for a cancel too; this check also covers a selection without notes,
    // before the zip is made.
    if (wasCancelled(error))
        return false;
    ns::Error writeError;
    // The flush brings out a failure to write the last buffered bytes. The writer knows nothing of
    // that one, so the error then has no underlying cause.
    if (!writer.writeEndDocument() || !list.flush()) {
        ns::setError(error, exportError(writer.hasError() ? writer.error() : ns::Error()));
        return false;
    }
    list.close();
    // The work folder is zipped rather than the folder inside it, which makes "Archive" the top
    // entry, where the importer looks for it.
    if (!zip::zipDirectory(work->path(), path, &writeError)) {
        ns::setError(error, exportError(writeError));
        return false;
    }
    reportProgress(1.0f);
    return true;
}

bool RZTavloraArchiveExporter::writeCase(RZCase *aCase, const RZPropertyListForm &form,
    ns::PropertyListStreamWriter &writer, QSet<RZCase *> &written, ns::Error *error)
{
    // The tree links cases by identifier, which two devices can bend into a cycle.
    written.insert(aCase);
    writer.writeStartDictionary();
    if (auto *group = dynamic_cast<RZCollectionCase *>(aCase)) {
        writer.writeKey(kCases);
        writer.writeStartArray();
        for (RZCase *child : group->orderedCases()) {
            // If A holds B and B holds A, writing A marks A and then B, and the list of cases
            // under B comes out empty instead of recursing for ever.
            if (!written.contains(child) && !writeCase(child, form, writer, written, error))
                return false;
        }
    } else {
        writer.writeKey(kNotes);
        writer.writeStartArray();
        for (RZNote *note : aCase->orderedNotes()) {
            const QVariantMap noteList = form.propertyList(*note, true);
            // Making the note's list is what has its blobs written, so their presence can be
            // checked only now, and before the note is counted or reaches the archive's list.
            if (!holdsAllMedia(note, noteList) || !noteWritten(error) || !writer.writeValue(noteList))
                return false;
        }
    }
    writer.writeEndContainer();
    writer.writeKey(RZPropertyListForm::kPropertyListVersionKey);
    writer.writeValue(RZPropertyListForm::kPropertyListVersion);
    writer.writeKey(kTitle);
    // A case without a title is written with the empty string.
    writer.writeValue(aCase->title().isNull() ? QStringLiteral("") : aCase->title());
    return writer.writeEndContainer();
}
