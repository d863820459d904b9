/*
 * Places the cards of a list of boxes in one scrolling column, either stacked in even rows or
 * spread with their facets side by side. Changes to the boxes, the width or the mode only mark the
 * layout as stale; updateLayoutData then gives each note its row and offset, and has to run before
 * the geometry, hit tests and row lookups are used. Those turn rows and offsets into rectangles,
 * with box frames computed on demand and cached. Each note's record also holds its selection
 * state, and its stored box and index must match its place in the lists.
 */
#include "browse/RZNoteCollectionLayout.h"

#include "model/extensions/RZIndexPathExtensions.h"

#include <QSet>
#include <algorithm>
#include <cmath>

namespace
{

// The right and bottom edges belong to the next rectangle.
bool containsPoint(const QRectF &rect, const QPointF &point)
{
    // QRectF::contains takes in all the edges, so a point at y = 100 would lie both in a box from
    // 0 to 100 and in the next from 100 on.
    return point.x() >= rect.left() && point.x() < rect.right() && point.y() >= rect.top() && point.y() < rect.bottom();
}

// The middle of a row, floored as the cards have always been placed: in single precision.
double middleOf(const QRectF &content)
{
    return std::floor(float(content.y() + content.height() / 2));
}

} // namespace

// Rounds outwards, so the result covers the given rectangle: one from y = 123.33 to 258 becomes
// 123 to 258. The far edges are rounded, not the size, which keeps rectangles with a shared whole
// edge flush.
QRectF RZIntegralRect(const QRectF &rect)
{
    const double left = std::floor(rect.left());
    const double top = std::floor(rect.top());
    return QRectF(left, top, std::ceil(rect.right()) - left, std::ceil(rect.bottom()) - top);
}

// Built from the stored fields and not from the place in the list, so whatever inserts, removes or
// moves records has to keep box and indexInBox in step.
ns::IndexPath RZNoteCollectionNote::indexPath() const
{
    return rz::indexPathForNote(indexInBox, box);
}

void RZNoteCollectionLayout::setViewMode(RZNoteCollectionViewMode mode)
{
    if (m_viewMode == mode)
        return;
    m_viewMode = mode;
    // The number of rows, and with it the height of each box, depends on the mode, so the cached
    // frames go too.
    clearLayoutData();
}

void RZNoteCollectionLayout::setWidth(double width)
{
    if (m_width == width)
        return;
    m_width = width;
    clearLayoutData();
}

// Holds only while the automatic adjustment is off; otherwise the next updateLayoutData replaces
// it with a number derived from the width.
void RZNoteCollectionLayout::setMaximumNotesPerRow(qsizetype maximum)
{
    if (m_maximumNotesPerRow == maximum)
        return;
    m_maximumNotesPerRow = maximum;
    m_layoutDataNeedsUpdate = true;
}

// Boxes ------------------------------------------------------------------------------------

void RZNoteCollectionLayout::removeAllBoxes()
{
    // The identifier counter is left running, so boxes added later don't reuse the identifiers of
    // the notes dropped here.
    m_boxes.clear();
    m_layoutDataNeedsUpdate = true;
}

// Makes a record with a fresh identifier. Its row and offset mean nothing until updateLayoutData
// has placed it.
RZNoteCollectionNote RZNoteCollectionLayout::makeNote(qsizetype box, qsizetype index, qsizetype facets)
{
    RZNoteCollectionNote note;
    note.identifier = ++m_lastIdentifier;
    note.box = box;
    note.indexInBox = index;
    note.numberOfFacets = RZNoteCollectionNote::facetsField(facets);
    return note;
}

void RZNoteCollectionLayout::insertBox(
    qsizetype index, qsizetype numberOfNotes, const std::function<qsizetype(qsizetype)> &facetCount)
{
    // An index out of range is brought to the nearest end: 9 with three boxes appends at 3.
    const qsizetype place = std::clamp<qsizetype>(index, 0, m_boxes.size());
    RZNoteCollectionBox box;
    box.index = place;
    m_boxes.insert(place, box);
    // Boxes behind move back by one, so that every box's index stays its place.
    for (qsizetype behind = place + 1; behind < m_boxes.size(); ++behind) {
        m_boxes[behind].index = behind;
        for (RZNoteCollectionNote &note : m_boxes[behind].notes)
            note.box = behind;
    }
    // The box has to be in the list by now, because reloadBox fills it by index. It also drops the
    // frames and marks the layout stale for the whole insertion.
    reloadBox(place, numberOfNotes, facetCount);
}

// Replaces all notes of a box and returns the identifiers of the old ones, so that a caller can
// let go of what it keeps under them. The new records take over nothing from the old, neither
// identifier nor selection, even where the count stays the same. A box out of range changes
// nothing and returns an empty list.
QList<quint64> RZNoteCollectionLayout::reloadBox(
    qsizetype box, qsizetype numberOfNotes, const std::function<qsizetype(qsizetype)> &facetCount)
{
    if (box < 0 || box >= m_boxes.size())
        return {};
    QList<quint64> dropped;
    for (const RZNoteCollectionNote &note : std::as_const(m_boxes[box].notes))
        dropped.append(note.identifier);
    QList<RZNoteCollectionNote> notes;
    notes.reserve(numberOfNotes);
    for (qsizetype i = 0; i < numberOfNotes; ++i)
        notes.append(makeNote(box, i, facetCount ? facetCount(i) : RZNoteCollectionNote::kUnknownNumberOfFacets));
    m_boxes[box].notes = std::move(notes);
    forgetFrames();
    m_layoutDataNeedsUpdate = true;
    return dropped;
}

void RZNoteCollectionLayout::setHeader(qsizetype box, const QString &title, const QString &infoString)
{
    if (box < 0 || box >= m_boxes.size())
        return;
    // The header's height comes from the metrics and not from its texts, so the layout stays
    // valid.
    m_boxes[box].title = title;
    m_boxes[box].infoString = infoString;
}

// Returns null for a path outside the boxes or notes. The pointer leads into the box's list, so
// don't keep it across an insertion, removal or reload.
const RZNoteCollectionNote *RZNoteCollectionLayout::noteAtIndexPath(const ns::IndexPath &indexPath) const
{
    const qsizetype box = rz::box(indexPath);
    const qsizetype note = rz::note(indexPath);
    if (box < 0 || box >= m_boxes.size() || note < 0 || note >= m_boxes.at(box).notes.size())
        return nullptr;
    return &m_boxes.at(box).notes.at(note);
}

RZNoteCollectionNote *RZNoteCollectionLayout::noteAtIndexPath(const ns::IndexPath &indexPath)
{
    return const_cast<RZNoteCollectionNote *>(std::as_const(*this).noteAtIndexPath(indexPath));
}

QList<ns::IndexPath> RZNoteCollectionLayout::allNotes() const
{
    QList<ns::IndexPath> paths;
    for (const RZNoteCollectionBox &box : m_boxes) {
        for (const RZNoteCollectionNote &note : box.notes)
            paths.append(note.indexPath());
    }
    return paths;
}

// Layout data ------------------------------------------------------------------------------

void RZNoteCollectionLayout::forgetFrames() const
{
    // The frames are a cache that const geometry calls fill, hence const here as well. All of them
    // go at once, because each box starts where the one before it ends.
    for (const RZNoteCollectionBox &box : m_boxes)
        box.frame.reset();
}

void RZNoteCollectionLayout::clearLayoutData()
{
    forgetFrames();
    m_layoutDataNeedsUpdate = true;
}

// Stacked, a quarter is added before rounding down, so a further card is admitted once three
// quarters of its spacing is there: room for 4.8 spacings gives 5 cards, 4.7 gives 4. placeStacked
// then moves the cards closer together to fit. A stacked row counts at least 2 notes, a spread row
// at least 1.
qsizetype RZNoteCollectionLayout::notesPerRowForWidth(
    double width, RZNoteCollectionViewMode mode, const RZNoteCollectionMetrics &m)
{
    if (mode == RZNoteCollectionViewMode::Spread)
        return qsizetype(std::floor(std::max(width / RZNoteCollectionMetrics::kStackedNoteSpacing, 1.0)));
    const double room = width - m.rowMarginLeftStacked - m.rowMarginRightStacked;
    return qsizetype(std::floor(std::max(room / RZNoteCollectionMetrics::kStackedNoteSpacing + 0.25, 2.0)));
}

// Returns whether the number of notes per row changed, not whether anything was laid out. Without
// a pending change it does nothing, so it can be called before each use of the geometry.
bool RZNoteCollectionLayout::updateLayoutData()
{
    if (!m_layoutDataNeedsUpdate)
        return false;
    m_layoutDataNeedsUpdate = false;
    bool changed = false;
    // Settled before any note is placed, since placeStacked divides the row by this number.
    if (m_automaticallyAdjustNotesPerRow) {
        const qsizetype perRow = notesPerRowForWidth(m_width, m_viewMode, metrics);
        changed = perRow != m_maximumNotesPerRow;
        m_maximumNotesPerRow = perRow;
    }
    for (RZNoteCollectionBox &box : m_boxes) {
        // placeSpread sets the mark only on notes that wrap and placeStacked never touches it, so
        // an old one would survive a change of width or mode.
        for (RZNoteCollectionNote &note : box.notes)
            note.isWrapped = false;
        if (m_viewMode == RZNoteCollectionViewMode::Spread)
            placeSpread(box);
        else
            placeStacked(box);
    }
    // Comes after the placing, because in spread mode the count is read from the row of the last
    // note.
    for (qsizetype box = 0; box < m_boxes.size(); ++box)
        m_boxes[box].numberOfRows = numberOfRowsInBox(box);
    // Rows may have come or gone in any box.
    forgetFrames();
    return changed;
}

double RZNoteCollectionLayout::rowMarginLeft() const
{
    return m_viewMode == RZNoteCollectionViewMode::Spread ? metrics.rowMarginLeftSpread : metrics.rowMarginLeftStacked;
}

double RZNoteCollectionLayout::rowMarginRight() const
{
    return m_viewMode == RZNoteCollectionViewMode::Spread ? metrics.rowMarginRightSpread
                                                          : metrics.rowMarginRightStacked;
}

// Spaces the notes evenly by dividing the content width by the steps between them. With a width of
// 600 and 5 per row the spacing is 150, so note 7 goes to row 1, place 2, offset 300. The spacing
// is the same in a row that isn't full, which keeps the columns aligned.
void RZNoteCollectionLayout::placeStacked(RZNoteCollectionBox &box) const
{
    const qsizetype perRow = std::max<qsizetype>(m_maximumNotesPerRow, 1);
    // Every row of a box is as wide as the first; the first note of a row stands at its left
    // edge and the last of a full row at its right edge.
    const float contentWidth = float(contentRectForRow(0, box.index).width());
    // With one note per row there are no steps, and dividing by 1 avoids a division by zero.
    const float spacing = contentWidth / float(std::max<qsizetype>(perRow - 1, 1));
    for (qsizetype j = 0; j < box.notes.size(); ++j) {
        RZNoteCollectionNote &note = box.notes[j];
        const qsizetype indexInRow = j % perRow;
        note.rowIndexInBox = j / perRow;
        note.indexInRow = qint16(indexInRow);
        note.offsetInRow = std::floor(spacing * float(indexInRow));
    }
}

double RZNoteCollectionLayout::spreadRowWidth() const
{
    const double width = m_width
        - (metrics.rowMarginLeftSpread + metrics.rowMarginRightSpread + metrics.noteMarginLeft
            + metrics.noteMarginRight);
    // A row holds one card at least, however narrow the view.
    return std::max(width, RZNoteCollectionMetrics::kFacetSlot);
}

// Fills rows from the left, with each note as wide as its facets. Take a slot of 100, a gap of 20
// and 450 available, for notes of 2, 2, 1 and 6 facets. The first two stand in row 0 at 0 and 220,
// the third would end at 540 and opens row 1, and the fourth is wider than a row, so it starts row
// 2 and wraps into row 3.
void RZNoteCollectionLayout::placeSpread(RZNoteCollectionBox &box) const
{
    constexpr double slot = RZNoteCollectionMetrics::kFacetSlot;
    constexpr double gap = RZNoteCollectionMetrics::kNoteGap;
    const double available = spreadRowWidth();
    double x = 0;
    qsizetype row = 0;
    for (RZNoteCollectionNote &note : box.notes) {
        const double width = slot * double(note.numberOfFacets);
        // Only the note itself has to fit; the gap behind it may run past the end of the row.
        if (x + width <= available) {
            note.rowIndexInBox = row;
            note.offsetInRow = x;
            x += width + gap;
        } else if (width <= available) {
            note.rowIndexInBox = ++row;
            note.offsetInRow = 0;
            x = width + gap;
        } else {
            // A note wider than a row begins at the left edge, in a new row unless the current one
            // is still empty. So its offset is 0.
            if (x > 0) {
                ++row;
                x = 0;
            }
            note.rowIndexInBox = row;
            note.offsetInRow = x;
            note.isWrapped = true;
            note.wrappedRows = 0;
            // Walks the slots to find where the note ends. With 450 available, the fifth slot of
            // 100 would end at 500 and opens the next row; the sixth ends at 200 there, and the
            // following note can go on at 220. placementOfCard has to break the facets at the same
            // places.
            for (qsizetype facet = 0; facet < note.numberOfFacets; ++facet) {
                x += slot;
                if (x > available) {
                    ++note.wrappedRows;
                    ++row;
                    x = slot;
                }
            }
            x += gap;
        }
    }
}

// Geometry ---------------------------------------------------------------------------------

QRectF RZNoteCollectionLayout::rectForBox(qsizetype box) const
{
    if (box < 0 || box >= m_boxes.size())
        return QRectF();
    if (m_boxes.at(box).frame)
        return *m_boxes.at(box).frame;
    // Goes back to the nearest box with a known frame and fills in all from there on. With frames
    // for boxes 0 to 2, asking for 5 computes 3, 4 and 5.
    qsizetype start = box;
    while (start > 0 && !m_boxes.at(start - 1).frame)
        --start;
    double y = start == 0 ? 0 : m_boxes.at(start - 1).frame->bottom();
    const double rowHeight = metrics.rowHeight();
    for (qsizetype i = start; i <= box; ++i) {
        const double rows = double(numberOfRowsInBox(i));
        // Three rows take four paddings, two between each pair and none at the outer ends. This
        // has to agree with the distance between rows in rectForRow.
        const double height = metrics.heightOfBoxHeader + rows * rowHeight + (2 * rows - 2) * metrics.rowPadding
            + metrics.rowMarginTop + metrics.rowMarginBottom;
        m_boxes.at(i).frame = RZIntegralRect(QRectF(0, y, m_width, height));
        // Going on from the rounded bottom leaves neither gap nor overlap between boxes.
        y = m_boxes.at(i).frame->bottom();
    }
    return *m_boxes.at(box).frame;
}

QRectF RZNoteCollectionLayout::rectForHeaderInBox(qsizetype box) const
{
    if (!metrics.showBoxHeaders || box < 0 || box >= m_boxes.size())
        return QRectF();
    const QRectF boxRect = rectForBox(box);
    return RZIntegralRect(QRectF(boxRect.x(), boxRect.y(), boxRect.width(), metrics.heightOfBoxHeader));
}

// The row isn't checked: one past the end gets the place it would have if the rows went on.
QRectF RZNoteCollectionLayout::rectForRow(qsizetype row, qsizetype box) const
{
    const QRectF boxRect = rectForBox(box);
    const double left = rowMarginLeft();
    return RZIntegralRect(QRectF(boxRect.x() + left,
        boxRect.y() + metrics.heightOfBoxHeader + metrics.rowMarginTop
            + double(row) * (metrics.rowHeight() + 2 * metrics.rowPadding),
        boxRect.width() - left - rowMarginRight(), metrics.rowHeight()));
}

QRectF RZNoteCollectionLayout::contentRectForRow(qsizetype row, qsizetype box) const
{
    return RZIntegralRect(rectForRow(row, box).adjusted(
        metrics.noteMarginLeft, metrics.noteMarginTopBottom, -metrics.noteMarginRight, -metrics.noteMarginTopBottom));
}

// Gives the middle of the left edge of the note's first card, not its corner. A path without a
// note gives (0, 0), which can't be told from a real position, so check the path beforehand where
// that matters.
QPointF RZNoteCollectionLayout::positionOfNote(qsizetype note, qsizetype box) const
{
    const RZNoteCollectionNote *found = noteAtIndexPath(rz::indexPathForNote(note, box));
    if (!found)
        return {};
    const QRectF content = contentRectForRow(found->rowIndexInBox, box);
    return QPointF(content.x() + found->offsetInRow, middleOf(content));
}

QRectF RZNoteCollectionLayout::rectForNote(const ns::IndexPath &note) const
{
    const QPointF at = positionOfNote(rz::note(note), rz::box(note));
    // Moves up by half the height, because the position is the vertical middle.
    return QRectF(
        at.x(), at.y() - metrics.onScreenNoteHeight / 2, metrics.onScreenNoteWidth, metrics.onScreenNoteHeight);
}

// An empty box counts one row, so it keeps its height. Stacked, 10 notes at 5 per row make (10 -
// 1) / 5 + 1 = 2 rows and 11 make 3. In spread mode the answer depends on the last placing, as the
// last note ends in the last row.
qsizetype RZNoteCollectionLayout::numberOfRowsInBox(qsizetype box) const
{
    if (box < 0 || box >= m_boxes.size() || m_boxes.at(box).notes.isEmpty())
        return 1;
    const QList<RZNoteCollectionNote> &notes = m_boxes.at(box).notes;
    if (m_viewMode == RZNoteCollectionViewMode::Spread)
        return notes.last().lastRowIndexInBox() + 1;
    return (notes.size() - 1) / std::max<qsizetype>(m_maximumNotesPerRow, 1) + 1;
}

// Finds the box under the point and, if the point is also within the height of a row, that row. On
// a header, a margin or the padding between rows only the box is set. The side margins count as
// part of the row, since the band spans the box's full width.
RZNoteCollectionRowIndex RZNoteCollectionLayout::boxAndRowForPoint(const QPointF &point) const
{
    RZNoteCollectionRowIndex found;
    for (qsizetype box = 0; box < m_boxes.size(); ++box) {
        const QRectF boxRect = rectForBox(box);
        if (!containsPoint(boxRect, point))
            continue;
        found.box = box;
        const double top = rectForRow(0, box).top();
        const double pitch = metrics.rowHeight() + 2 * metrics.rowPadding;
        // Rounding down sends a point just above the first row to -1, where a plain conversion
        // would make it row 0.
        const auto row = qsizetype(std::floor((point.y() - top) / pitch));
        if (row >= 0 && row < m_boxes.at(box).numberOfRows) {
            const QRectF band(boxRect.x(), rectForRow(row, box).y(), boxRect.width(), metrics.rowHeight());
            if (containsPoint(band, point))
                found.row = row;
        }
        // Boxes don't overlap, so no later one can hold the point.
        break;
    }
    return found;
}

// Estimates the range of rows from the distance between them, then tests each candidate exactly.
// The result ascends by box and then by row, which notesInRect relies on.
QList<RZNoteCollectionRowIndex> RZNoteCollectionLayout::rowIndexesInRect(const QRectF &rect) const
{
    QList<RZNoteCollectionRowIndex> rows;
    const double pitch = metrics.rowHeight() + 2 * metrics.rowPadding;
    for (qsizetype box = 0; box < m_boxes.size(); ++box) {
        if (!rectForBox(box).intersects(rect))
            continue;
        // Only the rows near the rectangle can meet it.
        const double top = rectForRow(0, box).top();
        // With the first row at 100, a distance of 100 and a rectangle from 350 to 520, rows 1 to
        // 5 are tested. The spare rows make up for the rounding of the row rectangles.
        const auto first = std::max<qsizetype>(0, qsizetype(std::floor((rect.top() - top) / pitch)) - 1);
        const auto last = std::min<qsizetype>(
            m_boxes.at(box).numberOfRows - 1, qsizetype(std::ceil((rect.bottom() - top) / pitch)));
        for (qsizetype row = first; row <= last; ++row) {
            if (rectForRow(row, box).intersects(rect))
                rows.append({ box, row });
        }
    }
    return rows;
}

QList<qsizetype> RZNoteCollectionLayout::boxHeaderIndexesInRect(const QRectF &rect) const
{
    QList<qsizetype> boxes;
    for (qsizetype box = 0; box < m_boxes.size(); ++box) {
        // A hidden header has a null rectangle, which intersects nothing, so with headers off the
        // list stays empty.
        if (rectForHeaderInBox(box).intersects(rect))
            boxes.append(box);
    }
    return boxes;
}

// A binary search, which needs rows that never decrease along the list. Both placing methods
// ensure that, but records added since then break it until the next updateLayoutData. Returns the
// number of notes if none qualifies.
qsizetype RZNoteCollectionLayout::firstNoteAtOrAfterRow(const RZNoteCollectionBox &box, qsizetype row) const
{
    const auto found = std::lower_bound(box.notes.cbegin(), box.notes.cend(), row,
        [](const RZNoteCollectionNote &note, qsizetype wanted) { return note.rowIndexInBox < wanted; });
    return qsizetype(found - box.notes.cbegin());
}

QList<qsizetype> RZNoteCollectionLayout::notesInRow(qsizetype row, qsizetype box) const
{
    if (box < 0 || box >= m_boxes.size() || row < 0 || row >= m_boxes.at(box).numberOfRows)
        return {};
    const RZNoteCollectionBox &found = m_boxes.at(box);
    QList<qsizetype> notes;
    // One note back is enough: a wrapped note's successor starts no earlier than the row in which
    // it ends, so just one note can reach into this row from above.
    qsizetype first = firstNoteAtOrAfterRow(found, row);
    // A wrapped spread note that began in an earlier row stands in this one too.
    if (m_viewMode == RZNoteCollectionViewMode::Spread && first > 0) {
        const RZNoteCollectionNote &before = found.notes.at(first - 1);
        if (before.isWrapped && before.rowIndexInBox < row && row <= before.lastRowIndexInBox())
            notes.append(first - 1);
    }
    for (; first < found.notes.size() && found.notes.at(first).rowIndexInBox == row; ++first)
        notes.append(first);
    return notes;
}

// Returns all the notes of the rows that meet the rectangle, even those standing to the left or
// right of it.
QList<ns::IndexPath> RZNoteCollectionLayout::notesInRect(const QRectF &rect) const
{
    QList<ns::IndexPath> notes;
    qsizetype lastBox = -1;
    qsizetype lastNote = -1;
    for (const RZNoteCollectionRowIndex &row : rowIndexesInRect(rect)) {
        if (row.box != lastBox) {
            lastBox = row.box;
            lastNote = -1;
        }
        for (qsizetype note : notesInRow(row.row, row.box)) {
            // A wrapped note turns up in each row it covers. Rows and notes both ascend within a
            // box, so comparing with the last one added is enough to list it once.
            if (note > lastNote) {
                notes.append(rz::indexPathForNote(note, row.box));
                lastNote = note;
            }
        }
    }
    return notes;
}

// Leaves 50 points free below the last box. The height is 1 without boxes, so the size is never
// flat.
QSizeF RZNoteCollectionLayout::contentSize() const
{
    if (m_boxes.isEmpty())
        return QSizeF(m_width, 1);
    const QRectF all = rectForBox(0).united(rectForBox(m_boxes.size() - 1));
    return QSizeF(std::max(all.width(), m_width), all.height() + 50);
}

// Gives a facet's card its point, row and depth. Stacked cards lie on each other, each one point
// further right than the one before. Spread cards take a slot each, plus the same point per facet.
// The facet number is not checked against the note.
RZNoteCardPlacement RZNoteCollectionLayout::placementOfCard(const ns::IndexPath &notePath, qsizetype facet) const
{
    const RZNoteCollectionNote *note = noteAtIndexPath(notePath);
    if (!note)
        return {};
    const qsizetype box = note->box;
    if (m_viewMode != RZNoteCollectionViewMode::Spread) {
        const QPointF position = positionOfNote(note->indexInBox, box);
        return { QPointF(position.x() + double(facet), position.y()), note->rowIndexInBox, 0 };
    }
    constexpr double slot = RZNoteCollectionMetrics::kFacetSlot;
    const double available = spreadRowWidth();
    const auto perRow = std::max<qsizetype>(1, qsizetype(std::floor(available / slot)));
    double x = note->offsetInRow + slot * double(facet);
    qsizetype row = note->rowIndexInBox;
    qsizetype place = facet;
    // A card fits if its slot starts no later than one slot before the row's end. With a slot of
    // 100 and 450 available, that means up to 350.
    if (note->isWrapped && x > available - slot) {
        // The facets whose slots end within the first row stay there; the others fill the
        // rows below, perRow to a row.
        const qsizetype inFirstRow = note->offsetInRow > available - slot
            ? 0
            : qsizetype(std::floor((available - slot - note->offsetInRow) / slot)) + 1;
        // Continuing with those numbers and offset 0, four facets stay in the first row. Facet 5
        // has ordinal 2, goes (2 + 4 - 1) / 4 = 1 row down and takes place 1, so x is 100, the
        // slot placeSpread counted for it.
        const qsizetype ordinal = facet - inFirstRow + 1;
        const qsizetype rowsDown = (ordinal + perRow - 1) / perRow;
        row += rowsDown;
        place = ordinal - (rowsDown - 1) * perRow - 1;
        x = slot * double(place);
    }
    const QRectF content = contentRectForRow(row, box);
    // A card lies behind its left neighbour, and every card above the trays.
    const double z = float(perRow - 100 - place);
    return { QPointF(content.x() + x + double(facet), middleOf(content)), row, z };
}

QRectF RZNoteCollectionLayout::renderedRect(const QRectF &visible)
{
    // Adds one view height above and one below: a view at 500, 400 high, gives 100 to 1300.
    return QRectF(visible.x(), visible.y() - visible.height(), visible.width(), 3 * visible.height());
}

bool RZNoteCollectionLayout::scrollNeedsLayout(double lastOffset, double offset)
{
    return std::abs(offset - lastOffset) > kScrollLayoutDistance;
}

// Batches ----------------------------------------------------------------------------------

QList<qsizetype> RZNoteCollectionLayout::deleteNotes(QList<ns::IndexPath> indexPaths, QList<quint64> *removed)
{
    // Sorted so that the loop can run from the back. Deleting 2 before 5 would turn 5 into 4, and
    // the wrong note would go.
    std::sort(indexPaths.begin(), indexPaths.end());
    // A path given twice would otherwise take the note behind it as well.
    indexPaths.erase(std::unique(indexPaths.begin(), indexPaths.end()), indexPaths.end());
    QList<qsizetype> changed;
    for (auto path = indexPaths.crbegin(); path != indexPaths.crend(); ++path) {
        const qsizetype box = rz::box(*path);
        const qsizetype index = rz::note(*path);
        if (box < 0 || box >= m_boxes.size() || index < 0 || index >= m_boxes.at(box).notes.size())
            continue;
        QList<RZNoteCollectionNote> &notes = m_boxes[box].notes;
        for (qsizetype behind = index + 1; behind < notes.size(); ++behind)
            --notes[behind].indexInBox;
        // Because of the backward loop, the identifiers come out from the last path to the first.
        // They must be read before the record is removed.
        if (removed)
            removed->append(notes.at(index).identifier);
        notes.removeAt(index);
        if (!changed.contains(box))
            changed.append(box);
    }
    clearLayoutData();
    return changed;
}

// Inserts in the order given, without sorting: each index refers to the list as the earlier
// insertions left it. In a box of 3, the paths 3 and 4 both append, but given as 4 and 3 the first
// is out of range and adds nothing. The box is reported as changed either way.
QList<qsizetype> RZNoteCollectionLayout::insertNotes(
    const QList<ns::IndexPath> &indexPaths, const std::function<qsizetype(const ns::IndexPath &)> &facetCount)
{
    QList<qsizetype> changed;
    for (const ns::IndexPath &path : indexPaths) {
        const qsizetype box = rz::box(path);
        const qsizetype index = rz::note(path);
        if (box < 0 || box >= m_boxes.size())
            continue;
        QList<RZNoteCollectionNote> &notes = m_boxes[box].notes;
        if (index >= 0 && index <= notes.size()) {
            for (qsizetype behind = index; behind < notes.size(); ++behind)
                ++notes[behind].indexInBox;
            notes.insert(index,
                makeNote(box, index, facetCount ? facetCount(path) : RZNoteCollectionNote::kUnknownNumberOfFacets));
        }
        if (!changed.contains(box))
            changed.append(box);
    }
    clearLayoutData();
    return changed;
}

// Moves the records themselves, so identifiers and facet counts survive. Both lists are sorted and
// paired by position, which keeps the moved notes in their order. The targets count places after
// all sources are gone: from A B C D E, moving 0 and 1 to 3 and 4 gives C D E A B.
bool RZNoteCollectionLayout::moveNotes(QList<ns::IndexPath> from, QList<ns::IndexPath> to, QList<qsizetype> *changed)
{
    std::sort(from.begin(), from.end());
    std::sort(to.begin(), to.end());
    const bool distinct = std::adjacent_find(from.cbegin(), from.cend()) == from.cend();
    const bool sourcesExist = std::all_of(
        from.cbegin(), from.cend(), [this](const ns::IndexPath &path) { return noteAtIndexPath(path) != nullptr; });
    const bool boxesExist = std::all_of(to.cbegin(), to.cend(),
        [this](const ns::IndexPath &path) { return rz::box(path) >= 0 && rz::box(path) < m_boxes.size(); });
    // Everything is checked before the first change, so false means that the layout is untouched.
    if (from.size() != to.size() || !distinct || !sourcesExist || !boxesExist)
        return false;
    const auto noteChanged = [changed](qsizetype box) {
        if (changed && !changed->contains(box))
            changed->append(box);
    };

    // Copied before any removal, which shifts the indexes and clears the selection of the notes
    // behind. The copies keep the state the notes had.
    QList<RZNoteCollectionNote> moving;
    for (const ns::IndexPath &path : std::as_const(from))
        moving.append(*noteAtIndexPath(path));
    for (auto path = from.crbegin(); path != from.crend(); ++path) {
        QList<RZNoteCollectionNote> &notes = m_boxes[rz::box(*path)].notes;
        const qsizetype index = rz::note(*path);
        for (qsizetype behind = index + 1; behind < notes.size(); ++behind) {
            --notes[behind].indexInBox;
            notes[behind].selectionState = 0;
        }
        notes.removeAt(index);
        noteChanged(rz::box(*path));
    }
    // In ascending order, so that each target index already counts the notes put in before it.
    for (qsizetype i = 0; i < to.size(); ++i) {
        const qsizetype box = rz::box(to.at(i));
        QList<RZNoteCollectionNote> &notes = m_boxes[box].notes;
        const qsizetype index = std::clamp<qsizetype>(rz::note(to.at(i)), 0, notes.size());
        for (qsizetype behind = index; behind < notes.size(); ++behind) {
            ++notes[behind].indexInBox;
            notes[behind].selectionState = 0;
        }
        RZNoteCollectionNote record = moving.at(i);
        record.box = box;
        record.indexInBox = index;
        notes.insert(index, record);
        noteChanged(box);
    }
    clearLayoutData();
    return true;
}

// Selection --------------------------------------------------------------------------------

QList<ns::IndexPath> RZNoteCollectionLayout::selectionIndexPaths() const
{
    QList<ns::IndexPath> selected;
    for (const RZNoteCollectionBox &box : m_boxes) {
        for (const RZNoteCollectionNote &note : box.notes) {
            if (note.isSelected())
                selected.append(note.indexPath());
        }
    }
    return selected;
}

bool RZNoteCollectionLayout::hasSelection() const
{
    return std::any_of(m_boxes.cbegin(), m_boxes.cend(), [](const RZNoteCollectionBox &box) {
        return std::any_of(
            box.notes.cbegin(), box.notes.cend(), [](const RZNoteCollectionNote &note) { return note.isSelected(); });
    });
}

void RZNoteCollectionLayout::clearSelection()
{
    for (RZNoteCollectionBox &box : m_boxes) {
        for (RZNoteCollectionNote &note : box.notes)
            note.selectionState = 0;
    }
}

// Replaces the whole selection; paths without a note are passed over.
void RZNoteCollectionLayout::setSelectionIndexPaths(const QList<ns::IndexPath> &indexPaths)
{
    clearSelection();
    for (const ns::IndexPath &path : indexPaths) {
        if (RZNoteCollectionNote *note = noteAtIndexPath(path))
            note->selectionState = 1;
    }
}

void RZNoteCollectionLayout::setSelectionStateOfNote(const ns::IndexPath &indexPath, int state)
{
    if (RZNoteCollectionNote *note = noteAtIndexPath(indexPath))
        note->selectionState = state;
}

// Selects everything between the two notes, both included, whichever comes first: from 7 to 3 in a
// box gives 3 to 7. What was selected before stays selected. If either end doesn't exist, nothing
// changes.
void RZNoteCollectionLayout::selectNotesFromIndexPath(const ns::IndexPath &from, const ns::IndexPath &to)
{
    if (!noteAtIndexPath(from) || !noteAtIndexPath(to))
        return;
    const ns::IndexPath first = std::min(from, to);
    const ns::IndexPath last = std::max(from, to);
    for (RZNoteCollectionBox &box : m_boxes) {
        for (RZNoteCollectionNote &note : box.notes) {
            const ns::IndexPath path = note.indexPath();
            if (first <= path && path <= last)
                note.selectionState = 1;
        }
    }
}

bool RZNoteCollectionLayout::toggleSelectionOfNote(const ns::IndexPath &indexPath)
{
    if (RZNoteCollectionNote *note = noteAtIndexPath(indexPath))
        note->selectionState = note->isSelected() ? 0 : 1;
    // Tells whether anything is selected now, not the new state of this note.
    return hasSelection();
}

void RZNoteCollectionLayout::selectAll()
{
    for (RZNoteCollectionBox &box : m_boxes) {
        for (RZNoteCollectionNote &note : box.notes)
            note.selectionState = 1;
    }
}

// Dragging ---------------------------------------------------------------------------------

std::optional<QRectF> RZNoteCollectionLayout::dropCursorRect(const ns::IndexPath &indexPath) const
{
    // An empty box has no card to stand beside, so it has no cursor, just like a box out of range.
    const qsizetype box = rz::box(indexPath);
    if (box < 0 || box >= m_boxes.size() || m_boxes.at(box).notes.isEmpty())
        return std::nullopt;
    const QList<RZNoteCollectionNote> &notes = m_boxes.at(box).notes;
    const qsizetype index = rz::note(indexPath);
    // Any index without a note, negative ones included, means the place after the last note.
    const bool afterLast = index >= notes.size() || index < 0;
    const RZNoteCollectionNote &reference = afterLast ? notes.last() : notes.at(index);
    const double side = afterLast ? 1 : -1;
    const QRectF content = contentRectForRow(reference.rowIndexInBox, box);
    // However few notes a row holds, the spacing divides by at least 1.
    const double spacing = content.width() / double(std::max<qsizetype>(m_maximumNotesPerRow - 1, 1));
    const double referenceX = positionOfNote(reference.indexInBox, box).x();
    // Before a note the cursor goes 0.7 of a spacing to the left, after the last one 0.3 to the
    // right. For a note at 300 and a spacing of 100 that is 230 or 330.
    const double x = std::floor(float(referenceX + (0.5 * side - 0.2) * spacing));
    const double y = content.y() + content.height() / 2;
    // The cursor is a card's size on screen, its anchor the middle of its left edge.
    const double height = metrics.noteHeight / 2;
    return RZIntegralRect(QRectF(x, y - height / 2, metrics.noteWidth / 2, height));
}

// Gives the step for a drag near the upper or lower edge, negative for upwards. The speed falls
// with the distance: 4 points from the edge it is a quarter of the full speed. The flag is true
// when the drag is in a zone but the view already stands at that end. The bottom is tested first,
// so it wins if both zones overlap.
RZNoteCollectionLayout::AutoScroll RZNoteCollectionLayout::autoScrollStep(
    const QRectF &visible, const QRectF &bounds, double dragY)
{
    const auto speed = [](double distance) {
        // At or beyond the edge the drag scrolls as fast as it ever does.
        return distance <= 0 ? kAutoScrollSpeed : std::min(kAutoScrollSpeed / distance, kAutoScrollSpeed);
    };
    const double belowBottom = visible.bottom() - dragY;
    if (belowBottom < kAutoScrollZone) {
        if (visible.bottom() >= bounds.bottom())
            return { 0, true };
        return { speed(belowBottom), false };
    }
    const double belowTop = dragY - visible.top();
    if (belowTop < kAutoScrollZone) {
        if (visible.top() <= bounds.top())
            return { 0, true };
        return { -speed(belowTop), false };
    }
    return {};
}

QRectF RZNoteCollectionLayout::selectionEnclosingRect() const
{
    std::optional<QRectF> enclosing;
    const double width = m_viewMode == RZNoteCollectionViewMode::Spread ? 150 : 100;
    for (const ns::IndexPath &path : selectionIndexPaths()) {
        const QPointF position = positionOfNote(rz::note(path), rz::box(path));
        // The position is the middle of the left edge, so the rectangle reaches 100 up and 100
        // down. Its size is fixed here and doesn't follow the metrics.
        const QRectF rect(position.x(), position.y() - 100, width, 200);
        enclosing = enclosing ? enclosing->united(rect) : rect;
    }
    return enclosing.value_or(QRectF());
}
