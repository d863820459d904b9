#include "exchange/RZRowPacker.h"

#include "exchange/RZImportFiles.h"
#include "exchange/RZImporter.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"

void RZRowPacker::packRow(RZNote *note, const QStringList &values) const
{
    RZNoteFacet *facet = RZImporter::appendNoteFacet(note, nullptr);
    for (const QString &value : values) {
        if (!importField(value, facet)) {
            facet = RZImporter::appendNoteFacet(note, facet);
            importField(value, facet);
        }
    }
    note->updateFacetPermutations();
}

bool RZRowPacker::importField(const QString &value, RZNoteFacet *facet) const
{
    const RZImporter::MediaKind kind = RZImporter::importableMediaKind(value);
    const QString mediaPath
        = kind == RZImporter::MediaKind::None ? QString() : rz::importedFileInFolder(m_folder, value);
    if (!mediaPath.isEmpty()) {
        switch (kind) {
        case RZImporter::MediaKind::Image:
            if (facet->hasImage())
                return false;
            facet->addImageFileAtPath(mediaPath);
            return true;
        case RZImporter::MediaKind::Sound:
            if (facet->hasAudio())
                return false;
            facet->addAudioFileAtPath(mediaPath, rz::durationOfMediaFile(mediaPath));
            return true;
        case RZImporter::MediaKind::Video:
            if (facet->hasVideo())
                return false;
            facet->addVideoFileAtPath(mediaPath, rz::durationOfMediaFile(mediaPath));
            return true;
        case RZImporter::MediaKind::None:
            break;
        }
    }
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
