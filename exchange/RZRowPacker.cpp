/*
 * Offers each value of a row to the current facet and, when that one refuses it, to a new facet.
 * The size of the media taken adds up in the packer from row to row, so one packer has to serve a
 * whole import for the total limit to hold.
 */
#include "exchange/RZRowPacker.h"

#include "exchange/ExchangeLogging.h"
#include "exchange/RZImportFiles.h"
#include "exchange/RZImporter.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"

#include <QFileInfo>
#include <optional>

void RZRowPacker::packRow(RZNote *note, const QStringList &values)
{
    RZNoteFacet *facet = RZImporter::appendNoteFacet(note, nullptr);
    for (const QString &value : values) {
        if (!importField(value, facet)) {
            // The new facet is empty, so it takes the value and the result needs no check.
            facet = RZImporter::appendNoteFacet(note, facet);
            importField(value, facet);
        }
    }
    note->updateFacetPermutations();
}

std::optional<RZRowPacker::MediaFile> RZRowPacker::mediaFile(const QString &value) const
{
    if (m_folder.isEmpty())
        return std::nullopt;
    const QString path = rz::importedFileInFolder(m_folder, value);
    if (path.isEmpty())
        return std::nullopt;
    const qint64 size = QFileInfo(path).size();
    // Subtracting from the total limit keeps the sum from overflowing. The bytes counted never
    // pass the limit, so the difference is never negative.
    if (size > rz::kMaximumImportedFileBytes || size > rz::kMaximumUnpackedArchiveBytes - m_mediaBytesRead) {
        qCWarning(lcExchange).noquote() << "Took a name as text: the file it names is past the limits of an import,"
                                        << size << "bytes";
        return std::nullopt;
    }
    return MediaFile { path, size };
}

bool RZRowPacker::importField(const QString &value, RZNoteFacet *facet)
{
    const RZImporter::MediaKind kind = RZImporter::importableMediaKind(value);
    if (const std::optional<MediaFile> media = kind == RZImporter::MediaKind::None ? std::nullopt : mediaFile(value)) {
        const bool taken = (kind == RZImporter::MediaKind::Image && !facet->hasImage())
            || (kind == RZImporter::MediaKind::Sound && !facet->hasAudio())
            || (kind == RZImporter::MediaKind::Video && !facet->hasVideo());
        // Refused before the bytes are counted, since the value is offered again to the next facet
        // and would otherwise count twice.
        if (!taken)
            return false;
        m_mediaBytesRead += media->size;
        if (kind == RZImporter::MediaKind::Image)
            facet->addImageFileAtPath(media->path);
        else if (kind == RZImporter::MediaKind::Sound)
            facet->addAudioFileAtPath(media->path, rz::durationOfMediaFile(media->path));
        else
            facet->addVideoFileAtPath(media->path, rz::durationOfMediaFile(media->path));
        return true;
    }
    // Tested before blankness, so a blank after a text is refused as well: "a", "", "b" make two
    // facets, with "b" filling the one the blank opened.
    if (!facet->plainString().isEmpty())
        return false;
    // A blank value leaves the facet open for the next one.
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty())
        return true;
    if (m_textAsHTML)
        facet->setAllTextWithHTMLText(trimmed);
    else
        facet->setAllTextWithPlainText(trimmed);
    return true;
}
