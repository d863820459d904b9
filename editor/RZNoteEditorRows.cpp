/*
 * Turns section and row numbers into row kinds, and kinds into cell identifiers, heights, edit
 * styles and selectability. kind() bounds a path with numberOfRows(), which itself asks
 * isNoteSettingsSection(); the Kind it gives is what the per-row functions take. No table state is
 * kept here, so calls that describe one layout must pass the same facet count and editing flag.
 * The order of the Kind enum doubles as the row order and as the index into cellIds().
 */
#include "editor/RZNoteEditorRows.h"

#include "editor/RZEditorTexts.h"
#include "platform/foundation/LocalizedString.h"

#include <cmath>

namespace RZNoteEditorRows
{

namespace
{

constexpr int kFacetRowsWhileReading = 4;
constexpr int kFacetRowsWhileEditing = 5;
constexpr int kNoteSettingsRows = 2;

} // namespace

const QList<QString> &cellIds()
{
    static const QList<QString> ids { QStringLiteral("Role"), QStringLiteral("Text"), QStringLiteral("Image"),
        QStringLiteral("Audio"), QStringLiteral("Controls") };
    return ids;
}

QString cellId(Kind kind)
{
    switch (kind) {
    case Kind::Flagged:
        return QStringLiteral("Flagged");
    case Kind::Schedule:
        return QStringLiteral("Schedule");
    default:
        // Role to Controls have the values 0 to 4, which index the list: Kind::Image is 2 and
        // gives "Image". A new facet kind must go into the enum and the list at the same place.
        return cellIds().at(int(kind));
    }
}

int numberOfSections(qsizetype numberOfFacets, bool reloading)
{
    return reloading ? 0 : int(numberOfFacets) + 1;
}

bool isNoteSettingsSection(int section, qsizetype numberOfFacets)
{
    return section == numberOfFacets;
}

int numberOfRows(int section, qsizetype numberOfFacets, bool editing)
{
    // The settings section's index equals the facet count, so with 3 facets section 3 is valid and
    // section 4 has no rows.
    if (section < 0 || section > numberOfFacets)
        return 0;
    if (isNoteSettingsSection(section, numberOfFacets))
        return kNoteSettingsRows;
    return editing ? kFacetRowsWhileEditing : kFacetRowsWhileReading;
}

std::optional<Kind> kind(const ns::IndexPath &indexPath, qsizetype numberOfFacets, bool editing)
{
    const int section = int(indexPath.section());
    const int row = int(indexPath.row());
    // Outside editing, row 4 of a facet section fails here, so the cast below can't yield
    // Controls.
    if (row < 0 || row >= numberOfRows(section, numberOfFacets, editing))
        return std::nullopt;
    if (isNoteSettingsSection(section, numberOfFacets))
        return row == 0 ? Kind::Flagged : Kind::Schedule;
    return Kind(row);
}

QString titleForHeader(int section, qsizetype numberOfFacets)
{
    return isNoteSettingsSection(section, numberOfFacets) ? RZLocalizedString(QStringLiteral("Note Settings"))
                                                          : QString();
}

int height(Kind kind, const FacetState &facet, bool pad)
{
    double height = 0;
    switch (kind) {
    case Kind::Flagged:
    case Kind::Schedule:
        return kNoteSettingsRowHeight;
    case Kind::Role:
        height = kRoleRowHeight;
        break;
    case Kind::Text:
        // On the pad a filled row grows from 88 to 132; an empty one stays at 40 there too.
        height = facet.hasText ? kTextRowHeight * (pad ? kPadTextRowFactor : 1) : kEmptyRowHeight;
        break;
    case Kind::Image:
        height = facet.hasVisualMedia ? kImageRowHeight * (pad ? kPadImageRowFactor : 1) : kEmptyRowHeight;
        break;
    case Kind::Audio:
        height = facet.hasAudio ? kAudioRowHeight : kEmptyRowHeight;
        break;
    case Kind::Controls:
        height = kControlsRowHeight;
        break;
    }
    // Row heights were always kept in single precision and cut to whole points.
    return int(std::floor(float(height)));
}

EditingStyle editingStyle(Kind kind, const FacetState &facet, qsizetype numberOfFacets)
{
    switch (kind) {
    case Kind::Role:
        // A note's only facet gets no delete control.
        return numberOfFacets > 1 ? EditingStyle::Delete : EditingStyle::None;
    case Kind::Image:
        return facet.hasVisualMedia ? EditingStyle::Delete : EditingStyle::Insert;
    case Kind::Audio:
        return facet.hasAudio ? EditingStyle::Delete : EditingStyle::Insert;
    default:
        return EditingStyle::None;
    }
}

bool indentsWhileEditing(Kind kind)
{
    return kind == Kind::Image || kind == Kind::Audio;
}

bool canSelect(Kind kind, const FacetState &facet, bool editing)
{
    switch (kind) {
    case Kind::Role:
    case Kind::Text:
        return editing;
    case Kind::Image:
        return facet.hasVisualMedia;
    case Kind::Audio:
        return facet.hasAudio;
    case Kind::Schedule:
        return true;
    case Kind::Controls:
    case Kind::Flagged:
        return false;
    }
    // Reached only by a value outside the enum, since each kind returns above.
    return false;
}

std::optional<qsizetype> moveTarget(qsizetype section, bool up, qsizetype numberOfFacets)
{
    // The facet itself still counts in the index, so going down means passing the neighbour as
    // well: facet 0 goes in front of 2. With 3 facets, target 3 is the end and stays allowed,
    // while facet 2 gives 4 and is refused.
    const qsizetype target = up ? section - 1 : section + 2;
    // Compared unsigned, so that the first facet's target above it (-1) is out of range too.
    if (target < 0 || quint64(numberOfFacets) < quint64(target))
        return std::nullopt;
    return target;
}

bool canMove(qsizetype section, bool up, qsizetype numberOfFacets)
{
    return up ? section > 0 : section < numberOfFacets - 1;
}

QString positionTitle(qsizetype noteIndex, qsizetype numberOfNotes)
{
    // The index counts from 0, the title from 1: index 98 of 99 notes reads "Note 99/99", of 100
    // notes "99/100".
    const qsizetype position = noteIndex + 1;
    const QString format = numberOfNotes < kLongPositionTitleLimit ? RZLocalizedString(QStringLiteral("Note %d/%d"))
                                                                   : RZLocalizedString(QStringLiteral("%d/%d"));
    return rzeditor::withNumbers(format, { position, numberOfNotes });
}

} // namespace RZNoteEditorRows
