#pragma once

#include "platform/foundation/IndexPath.h"

#include <QList>
#include <QString>
#include <optional>

// The rules of the note editor's table, as plain functions of what a facet holds, so that the
// screen builds its rows from them and tests read them without a window.
//
// One section per facet, in the note's order, then the note-settings section. A facet section
// has the rows Role, Text, Image and Audio, and Controls while editing; the note-settings
// section has Flagged and Schedule.
namespace RZNoteEditorRows
{

enum class Kind { Role, Text, Image, Audio, Controls, Flagged, Schedule };
enum class EditingStyle { None, Delete, Insert };

// What the rules need to know of a facet.
struct FacetState {
    bool hasText = false;
    bool hasVisualMedia = false;
    bool hasVideo = false;
    bool hasAudio = false;
};

// The prototype heights of the facet rows, and the height of an empty media or text row.
constexpr int kRoleRowHeight = 44;
constexpr int kTextRowHeight = 88;
constexpr int kImageRowHeight = 120;
constexpr int kAudioRowHeight = 44;
constexpr int kControlsRowHeight = 44;
constexpr int kEmptyRowHeight = 40;
constexpr int kNoteSettingsRowHeight = 50;
// On the pad a filled text row is this much higher, a filled image row this much.
constexpr double kPadTextRowFactor = 1.5;
constexpr double kPadImageRowFactor = 2;
// Above this many notes the position title drops the word "Note".
constexpr qsizetype kLongPositionTitleLimit = 100;

// The cell identifiers of a facet section's rows, in order.
const QList<QString> &cellIds();
QString cellId(Kind kind);

// Zero while the table is between the two halves of an animated reload.
int numberOfSections(qsizetype numberOfFacets, bool reloading);
int numberOfRows(int section, qsizetype numberOfFacets, bool editing);
bool isNoteSettingsSection(int section, qsizetype numberOfFacets);
// Null for a path outside the table.
std::optional<Kind> kind(const ns::IndexPath &indexPath, qsizetype numberOfFacets, bool editing);
QString titleForHeader(int section, qsizetype numberOfFacets);

int height(Kind kind, const FacetState &facet, bool pad);
// An empty image or audio row offers to add: a sound file can be imported without a microphone.
EditingStyle editingStyle(Kind kind, const FacetState &facet, qsizetype numberOfFacets);
bool indentsWhileEditing(Kind kind);
// Whether a tap on the row goes through.
bool canSelect(Kind kind, const FacetState &facet, bool editing);
// Whether the facet's prompt button takes touches, and the role row highlights.
inline bool roleRowIsInteractive(bool editing)
{
    return editing;
}

// Moving the facet of `section` one place up or down: the index, counted before the facet is
// taken out, that the note moves it in front of; none when it is already first or last.
std::optional<qsizetype> moveTarget(qsizetype section, bool up, qsizetype numberOfFacets);
// Where the facet's section goes on the screen.
inline qsizetype movedSection(qsizetype section, bool up)
{
    return up ? section - 1 : section + 1;
}
bool canMove(qsizetype section, bool up, qsizetype numberOfFacets);

// "Note 3/12", or "3/120" for long lists. Without an editing path both indexes read as 0.
QString positionTitle(qsizetype noteIndex, qsizetype numberOfNotes);

} // namespace RZNoteEditorRows
