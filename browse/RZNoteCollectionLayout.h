#pragma once

#include "platform/foundation/IndexPath.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <algorithm>
#include <functional>
#include <limits>
#include <optional>

// The rectangle rounded outwards to whole points.
QRectF RZIntegralRect(const QRectF &rect);

// How the card index shows a note: its cards one behind the other (stacked), or side by side
// (spread).
enum class RZNoteCollectionViewMode : int { Stacked = 0, Spread = 1 };

// The measures of the card index, in points of the view. Cards are laid out at twice their
// size on screen and shown at half scale.
struct RZNoteCollectionMetrics {
    double onScreenNoteWidth = 105;
    double onScreenNoteHeight = 150;
    double noteWidth = 210;
    double noteHeight = 300;
    double noteMarginTopBottom = 5;
    double noteMarginLeft = 35;
    double noteMarginRight = 90;
    // 5 degrees, as the single-precision constant the tilt has always had.
    double noteTiltAngle = 0.08726646324990228;
    double spreadNoteTiltAngle = 0.08726646324990228;
    double rowMarginTop = 10;
    double rowMarginBottom = 10;
    double rowMarginLeftStacked = 10;
    double rowMarginRightStacked = 60;
    double rowMarginLeftSpread = 10;
    // The rows of spread notes reach beyond the right edge of their box.
    double rowMarginRightSpread = -40;
    // Half the room between two rows.
    double rowPadding = 4;
    double heightOfBoxHeader = 40;
    bool showBoxHeaders = true;

    // Each facet of a spread note takes a slot this wide; its card is wider, so the cards of
    // a note overlap.
    static constexpr double kFacetSlot = 96;
    // Between the last card of a spread note and the first of the next.
    static constexpr double kNoteGap = 20;
    // The width one stacked note takes when the notes per row follow the width.
    static constexpr double kStackedNoteSpacing = 120;

    double rowHeight() const { return onScreenNoteHeight + 2 * noteMarginTopBottom; }
};

// One note of a box. `identifier` stays the same while the note is renumbered or moved, so
// that whoever draws its cards can find them again. A box holds one for each of its notes,
// however many (a large stack's 200,000 are laid out at once): the numbers are kept in 32
// bits, those that count within a row or a note in 16, and the offset in single precision,
// which holds every offset a row of whole slots and gaps can have exactly.
struct RZNoteCollectionNote {
    quint64 identifier = 0;
    qint32 box = 0;
    // The row of the note (spread: of its first facet).
    qint32 rowIndexInBox = 0;
    qint32 indexInBox = 0;
    // The x of the note's first card from the left of its row's content rectangle.
    float offsetInRow = 0;
    // Stacked only: the place of the note in its row.
    qint16 indexInRow = 0;
    // Unknown until asked for: stacked notes stand where they stand whatever their facets.
    // More facets than the field holds are laid out as that many.
    static constexpr qint16 kUnknownNumberOfFacets = -1;
    qint16 numberOfFacets = kUnknownNumberOfFacets;
    static qint16 facetsField(qsizetype facets)
    {
        return qint16(std::min<qsizetype>(facets, std::numeric_limits<qint16>::max()));
    }
    // Spread only: the facets of a note wider than a row continue in this many rows below.
    qint16 wrappedRows = 0;
    qint8 selectionState = 0;
    bool isWrapped = false;

    ns::IndexPath indexPath() const;
    bool isSelected() const { return selectionState != 0; }
    qsizetype lastRowIndexInBox() const { return rowIndexInBox + (isWrapped ? wrappedRows : 0); }
};
static_assert(sizeof(RZNoteCollectionNote) == 32, "a large stack lays out a record for each of its notes");

// One box: a leaf case of the browser, a header over rows of notes.
struct RZNoteCollectionBox {
    qsizetype index = 0;
    // As set by the last layout update.
    qsizetype numberOfRows = 0;
    QList<RZNoteCollectionNote> notes;
    QString title;
    QString infoString;
    // Worked out on first use after every change of the layout.
    mutable std::optional<QRectF> frame;
};

// A row of a box.
struct RZNoteCollectionRowIndex {
    qsizetype box = ns::IndexPath::NotFound;
    qsizetype row = ns::IndexPath::NotFound;
    bool operator==(const RZNoteCollectionRowIndex &) const = default;
};

// Where one card of a note stands: the middle of its left edge, and its depth among the cards
// (higher in front).
struct RZNoteCardPlacement {
    QPointF position;
    qsizetype row = 0;
    double zPosition = 0;
};

// The card index as numbers: the boxes with their notes, where every box, row and card
// stands for a width of the view, and the changes a batch of insertions, deletions and moves
// makes to the notes. It knows nothing of drawing.
class RZNoteCollectionLayout
{
public:
    RZNoteCollectionMetrics metrics;

    RZNoteCollectionViewMode viewMode() const { return m_viewMode; }
    void setViewMode(RZNoteCollectionViewMode mode);
    double width() const { return m_width; }
    // A new width drops the box rectangles and asks for a layout update.
    void setWidth(double width);
    qsizetype maximumNotesPerRow() const { return m_maximumNotesPerRow; }
    void setMaximumNotesPerRow(qsizetype maximum);
    bool automaticallyAdjustNotesPerRow() const { return m_automaticallyAdjustNotesPerRow; }
    void setAutomaticallyAdjustNotesPerRow(bool adjust) { m_automaticallyAdjustNotesPerRow = adjust; }

    // Boxes --------------------------------------------------------------------------------

    const QList<RZNoteCollectionBox> &boxes() const { return m_boxes; }
    qsizetype numberOfBoxes() const { return m_boxes.size(); }
    void removeAllBoxes();
    // A box of that index at that place, its notes without rows yet, each with its facets
    // from `facetCount(note)`; without it, their facets are unknown. Spread notes need them
    // known before the layout is updated.
    void insertBox(qsizetype index, qsizetype numberOfNotes, const std::function<qsizetype(qsizetype)> &facetCount);
    // Replaces the box's notes with new records; answers the identifiers of those it drops.
    QList<quint64> reloadBox(
        qsizetype box, qsizetype numberOfNotes, const std::function<qsizetype(qsizetype)> &facetCount);
    void setHeader(qsizetype box, const QString &title, const QString &infoString);

    // Null for any index out of range.
    const RZNoteCollectionNote *noteAtIndexPath(const ns::IndexPath &indexPath) const;
    RZNoteCollectionNote *noteAtIndexPath(const ns::IndexPath &indexPath);
    // Every note's path, box by box, in note order.
    QList<ns::IndexPath> allNotes() const;

    // Layout data --------------------------------------------------------------------------

    bool layoutDataNeedsUpdate() const { return m_layoutDataNeedsUpdate; }
    void setLayoutDataNeedsUpdate() { m_layoutDataNeedsUpdate = true; }
    // Forgets the box rectangles and asks for a layout update.
    void clearLayoutData();
    // Works out the notes per row (when they follow the width), every note's row and place,
    // and every box's rows; nothing unless asked for. Answers whether the notes per row
    // changed.
    bool updateLayoutData();
    // The notes per row the width gives: stacked at least 2, spread at least 1.
    static qsizetype notesPerRowForWidth(double width, RZNoteCollectionViewMode mode, const RZNoteCollectionMetrics &m);

    // Geometry, in the view's coordinates (y downwards) ------------------------------------

    // The zero rectangle for an index without a box.
    QRectF rectForBox(qsizetype box) const;
    QRectF rectForHeaderInBox(qsizetype box) const;
    QRectF rectForRow(qsizetype row, qsizetype box) const;
    QRectF contentRectForRow(qsizetype row, qsizetype box) const;
    QPointF positionOfNote(qsizetype note, qsizetype box) const;
    // The note's card where the index shows it on top: a card's size, its left middle at positionOfNote.
    QRectF rectForNote(const ns::IndexPath &note) const;
    qsizetype numberOfRowsInBox(qsizetype box) const;
    // The box under the point, and the row of it (NotFound for none, or the header).
    RZNoteCollectionRowIndex boxAndRowForPoint(const QPointF &point) const;
    QList<RZNoteCollectionRowIndex> rowIndexesInRect(const QRectF &rect) const;
    QList<qsizetype> boxHeaderIndexesInRect(const QRectF &rect) const;
    // The notes with a card in a row that meets the rectangle, box by box, each once.
    QList<ns::IndexPath> notesInRect(const QRectF &rect) const;
    // The indexes of the notes of a row, in order; empty for a row the box does not have.
    QList<qsizetype> notesInRow(qsizetype row, qsizetype box) const;
    // With no boxes, the width and a height of 1.
    QSizeF contentSize() const;
    // Where each card of the note stands.
    RZNoteCardPlacement placementOfCard(const ns::IndexPath &note, qsizetype facet) const;
    // The width the notes of a spread row may fill.
    double spreadRowWidth() const;

    // The visible rectangle and one of its heights above and below: where notes have cards.
    static QRectF renderedRect(const QRectF &visible);
    // A scroll farther than this from the last layout lays the cards out again.
    static constexpr double kScrollLayoutDistance = 300;
    static bool scrollNeedsLayout(double lastOffset, double offset);

    // Batches ------------------------------------------------------------------------------
    //
    // Paths for deletion and the sources of a move name existing notes; insertions and
    // destinations a place from 0 to the box's count. A path of a box that does not exist is
    // ignored; so is an insertion beyond the end of its box. Each answers the boxes whose
    // headers change.

    // From the last path to the first; the removed notes' identifiers go to `removed`.
    QList<qsizetype> deleteNotes(QList<ns::IndexPath> indexPaths, QList<quint64> *removed = nullptr);
    // In the order given, each with its facets from `facetCount(path)`.
    QList<qsizetype> insertNotes(
        const QList<ns::IndexPath> &indexPaths, const std::function<qsizetype(const ns::IndexPath &)> &facetCount);
    // Pairs the sources and the destinations in ascending order; the records keep their
    // identifiers. Refused, changing nothing, when the two lists differ in length.
    bool moveNotes(QList<ns::IndexPath> from, QList<ns::IndexPath> to, QList<qsizetype> *changedBoxes = nullptr);

    // Selection ----------------------------------------------------------------------------

    // In allNotes() order.
    QList<ns::IndexPath> selectionIndexPaths() const;
    void clearSelection();
    void setSelectionIndexPaths(const QList<ns::IndexPath> &indexPaths);
    void setSelectionStateOfNote(const ns::IndexPath &indexPath, int state);
    // Selects the run of notes between the two, both included, across box borders; nothing
    // when either is missing.
    void selectNotesFromIndexPath(const ns::IndexPath &from, const ns::IndexPath &to);
    // Answers whether any note is selected afterwards.
    bool toggleSelectionOfNote(const ns::IndexPath &indexPath);
    void selectAll();
    bool hasSelection() const;

    // Dragging -----------------------------------------------------------------------------

    // Where the drop cursor stands for a drop before the note at the path (after the last
    // note for a path past the end); none for an empty or missing box.
    std::optional<QRectF> dropCursorRect(const ns::IndexPath &indexPath) const;
    // How far a drag near the top or bottom of the visible rectangle scrolls the view in one
    // step, and whether the scrolling ends because the content ends there.
    struct AutoScroll {
        double step = 0;
        bool stops = false;
    };
    static constexpr double kAutoScrollZone = 100;
    static constexpr double kAutoScrollSpeed = 300;
    static AutoScroll autoScrollStep(const QRectF &visible, const QRectF &bounds, double dragY);
    // The rectangle the edit menu points at: the selected notes' cards.
    QRectF selectionEnclosingRect() const;

private:
    double rowMarginLeft() const;
    double rowMarginRight() const;
    void placeStacked(RZNoteCollectionBox &box) const;
    void placeSpread(RZNoteCollectionBox &box) const;
    // The first note whose row is at or after `row` (notes stand in row order).
    qsizetype firstNoteAtOrAfterRow(const RZNoteCollectionBox &box, qsizetype row) const;
    RZNoteCollectionNote makeNote(qsizetype box, qsizetype index, qsizetype facets);
    void forgetFrames() const;

    QList<RZNoteCollectionBox> m_boxes;
    RZNoteCollectionViewMode m_viewMode = RZNoteCollectionViewMode::Stacked;
    double m_width = 0;
    qsizetype m_maximumNotesPerRow = 10;
    bool m_automaticallyAdjustNotesPerRow = true;
    bool m_layoutDataNeedsUpdate = true;
    quint64 m_lastIdentifier = 0;
};
