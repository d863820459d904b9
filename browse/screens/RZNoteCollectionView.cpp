/*
 * Shows boxes of notes as cards in a scrolling graphics scene and keeps only those near the
 * visible area alive. The layout object holds the boxes, notes, selection and geometry; cards are
 * kept in m_cells under a note's identifier, so they outlast a change of index path. Changes to
 * the data update the layout and then request a pass through setNeedsLayout. That pass,
 * layoutSublayers, reloads if needed, recomputes the geometry, makes and places cards, and drops
 * those no longer wanted. The gestures object and the animator work on the same cards, so both
 * must be told before cards vanish or move.
 */
#include "browse/screens/RZNoteCollectionView.h"

#include "browse/screens/RZNoteCardAnimator.h"
#include "browse/screens/RZNoteCardTransforms.h"
#include "browse/screens/RZNoteCollectionGestures.h"
#include "browse/screens/RZNoteCollectionViewCell.h"
#include "browse/screens/RZNoteCollectionViewLayers.h"
#include "model/extensions/RZIndexPathExtensions.h"
#include "platform/foundation/TimerSource.h"
#include "platform/ui/MouseGestureReader.h"

#include <QGraphicsScene>
#include <QScrollBar>
#include <algorithm>

namespace
{

// Both values put these layers at negative depths; where a header and a tray overlap, the tray at
// -100 is painted over the header at -200.
constexpr double kHeaderDepth = -200;
constexpr double kTrayDepth = -100;

} // namespace

RZNoteCollectionView::RZNoteCollectionView(QWidget *parent)
    : QGraphicsView(parent)
{
    setObjectName(QStringLiteral("noteCollectionView"));
    setFrameShape(QFrame::NoFrame);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A scroll bar that came and went with the content would change the width, and with it
    // the notes per row.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    setRenderHint(QPainter::SmoothPixmapTransform);
    setViewportUpdateMode(QGraphicsView::SmartViewportUpdate);
    m_scene = new QGraphicsScene(this);
    m_scene->setItemIndexMethod(QGraphicsScene::NoIndex);
    setScene(m_scene);
    m_layout.setMaximumNotesPerRow(kMaximumNotesPerRowAtStart);
    // The animator gets a function that looks the timer source up when called, not a fixed
    // reference, so a source given later through setTimerSource is still found.
    m_animator = std::make_unique<RZNoteCardAnimator>(
        [this]() -> ns::TimerSource & { return timerSource(); }, [this](double now) { return tickJiggles(now); });
    m_gestures = std::make_unique<RZNoteCollectionGestures>(*this);
    m_mouse = makeMouseReader();
    // Connected only once the gestures exist, because scrollViewDidScroll uses them without a null
    // check.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scrollViewDidScroll(); });
    updateContentSize();
}

RZNoteCollectionView::~RZNoteCollectionView()
{
    // The order matters: the cards go after the gestures but before the animator, since
    // removeCells calls forget on the animator for each card. The keys are copied first because
    // removeCells takes entries out of m_cells while the loop runs.
    m_mouse.reset();
    m_gestures.reset();
    const QList<quint64> notes = m_cells.keys();
    for (quint64 note : notes)
        removeCells(note);
    m_animator.reset();
}

void RZNoteCollectionView::setTimerSource(std::shared_ptr<ns::TimerSource> timers)
{
    m_timers = std::move(timers);
}

// Without a source of its own the view uses the current one, looked up afresh on each call; the
// reference should therefore not be kept across a setTimerSource.
ns::TimerSource &RZNoteCollectionView::timerSource() const
{
    return m_timers ? *m_timers : ns::TimerSource::current();
}

// Nothing is loaded here. The old cards stay until the next layout pass sees m_needsReload and
// calls reloadData; setting the same source again does not cause a reload.
void RZNoteCollectionView::setDataSource(RZNoteCollectionViewDataSource *dataSource)
{
    if (m_dataSource == dataSource)
        return;
    m_dataSource = dataSource;
    m_needsReload = true;
    m_layout.setLayoutDataNeedsUpdate();
    setNeedsLayout();
}

void RZNoteCollectionView::setViewMode(RZNoteCollectionViewMode mode)
{
    m_layout.setViewMode(mode);
}

// Loading ----------------------------------------------------------------------------------

qsizetype RZNoteCollectionView::facetCount(const ns::IndexPath &note)
{
    return m_dataSource ? m_dataSource->noteCollectionViewNumberOfFacetsAtNoteIndexPath(this, note) : 0;
}

// Asks the data source once and stores the answer in the note's record; later calls read the
// record until it is marked unknown again. A path without a note counts as 0.
qsizetype RZNoteCollectionView::numberOfFacetsOfNote(const ns::IndexPath &note)
{
    RZNoteCollectionNote *record = m_layout.noteAtIndexPath(note);
    if (!record)
        return 0;
    if (record->numberOfFacets == RZNoteCollectionNote::kUnknownNumberOfFacets)
        record->numberOfFacets = RZNoteCollectionNote::facetsField(facetCount(note));
    return record->numberOfFacets;
}

// Fills in the counts that are still unknown and leaves the others alone, so a second run over an
// unchanged index asks the data source nothing.
void RZNoteCollectionView::askUnknownFacetCounts()
{
    for (qsizetype box = 0; box < m_layout.numberOfBoxes(); ++box) {
        for (qsizetype note = 0; note < m_layout.boxes().at(box).notes.size(); ++note) {
            if (m_layout.boxes().at(box).notes.at(note).numberOfFacets == RZNoteCollectionNote::kUnknownNumberOfFacets)
                numberOfFacetsOfNote(rz::indexPathForNote(note, box));
        }
    }
}

// Rebuilds everything from the data source. Without one, the index ends up with no boxes.
void RZNoteCollectionView::reloadData()
{
    m_needsReload = false;
    m_gestures->endSelectionMode();
    const QList<quint64> notes = m_cells.keys();
    for (quint64 note : notes)
        removeCells(note);
    // These identifiers belong to notes that are about to go, so the next pass must not compare
    // against them.
    m_lastRenderedNotes.clear();
    m_layout.removeAllBoxes();
    const qsizetype boxes = m_dataSource ? m_dataSource->numberOfBoxesInNoteCollectionView(this) : 0;
    for (qsizetype box = 0; box < boxes; ++box) {
        // The box goes in empty first, because reloadBox ignores an index that the layout does not
        // have yet.
        m_layout.insertBox(box, 0, {});
        reloadBox(box);
    }
    m_layout.setLayoutDataNeedsUpdate();
    setNeedsLayout();
}

void RZNoteCollectionView::reloadBox(qsizetype box)
{
    if (box < 0 || box >= m_layout.numberOfBoxes())
        return;
    // The cards are found through the notes the box holds now, so they must go before the layout
    // loads the box anew.
    removeCellsForBox(box);
    const qsizetype notes = m_dataSource ? m_dataSource->noteCollectionViewNumberOfNotesInBox(this, box) : 0;
    m_layout.reloadBox(box, notes, {});
    reloadHeaderForBox(box);
    setNeedsLayout();
}

// The text is stored in the layout for headers made later, and also put on the header layer if
// this box has one at the moment. Boxes outside the rendered band have none.
void RZNoteCollectionView::reloadHeaderForBox(qsizetype box)
{
    if (box < 0 || box >= m_layout.numberOfBoxes() || !m_dataSource)
        return;
    const QString title = m_dataSource->noteCollectionViewTitleForBox(this, box);
    const QString info = m_dataSource->noteCollectionViewInfoStringForBox(this, box);
    m_layout.setHeader(box, title, info);
    if (RZNoteCollectionViewBoxHeaderLayer *header = boxHeaderLayerForBoxAtIndex(box)) {
        header->setTitle(title);
        header->setInfoString(info);
    }
}

void RZNoteCollectionView::insertBoxesAtIndexes(QList<qsizetype> indexes)
{
    if (!m_dataSource)
        return;
    // Ascending order makes each index count the boxes inserted before it: for 3 and 1, box 1 goes
    // in first and box 3 is then counted with it in place.
    std::sort(indexes.begin(), indexes.end());
    for (qsizetype box : std::as_const(indexes)) {
        m_layout.insertBox(box, 0, {});
        // An index past the end reloads the last box instead: 9 becomes 3 when there are four
        // boxes after the insertion.
        reloadBox(std::clamp<qsizetype>(box, 0, m_layout.numberOfBoxes() - 1));
    }
    m_layout.setLayoutDataNeedsUpdate();
    setNeedsLayout();
}

// Batches do not nest: a second call empties what the first one gathered. Deletions and insertions
// are only collected until endUpdates applies them.
void RZNoteCollectionView::beginUpdates()
{
    m_inBatch = true;
    m_batchDeletions.clear();
    m_batchInsertions.clear();
    m_straighten = false;
}

// Outside a batch the call opens and closes one of its own, so a single deletion takes the same
// path as many.
void RZNoteCollectionView::deleteNotesAtIndexPaths(const QList<ns::IndexPath> &indexPaths)
{
    const bool alone = !m_inBatch;
    if (alone)
        beginUpdates();
    m_batchDeletions += indexPaths;
    m_straighten = true;
    if (alone)
        endUpdates();
}

// Like deletions, insertions are applied at once unless a batch is open. The new notes get no
// cards here; the next layout pass makes them if they are near the visible area.
void RZNoteCollectionView::insertNotesAtIndexPaths(const QList<ns::IndexPath> &indexPaths)
{
    const bool alone = !m_inBatch;
    if (alone)
        beginUpdates();
    m_batchInsertions += indexPaths;
    m_straighten = true;
    if (alone)
        endUpdates();
}

// Applies the batch, deletions before insertions. Insertion paths therefore refer to the index as
// it stands after the deletions: with ten notes in a box and note 2 deleted, an insertion at 2
// goes into the nine that are left.
void RZNoteCollectionView::endUpdates()
{
    if (m_straighten) {
        // Flapped cards are put down while the notes still have their old places and cards.
        m_gestures->unflapCells();
        m_layout.setLayoutDataNeedsUpdate();
    }
    QList<quint64> removed;
    QList<qsizetype> changed = m_layout.deleteNotes(m_batchDeletions, &removed);
    // The layout hands back identifiers because the deleted notes can no longer be reached by
    // path.
    for (quint64 note : std::as_const(removed))
        removeCells(note);
    changed += m_layout.insertNotes(m_batchInsertions, {});
    for (qsizetype box : std::as_const(changed))
        reloadHeaderForBox(box);
    m_layout.clearLayoutData();
    m_inBatch = false;
    m_batchDeletions.clear();
    m_batchInsertions.clear();
    // The selection does not survive a batch, not even an empty one.
    clearSelection();
    setNeedsLayout();
}

// When the layout refuses the move, nothing else is touched and the result is false. Cards are
// stored by identifier, not by path, so a moved note finds its own again without a new request to
// the data source.
bool RZNoteCollectionView::moveNotesAtIndexPaths(const QList<ns::IndexPath> &from, const QList<ns::IndexPath> &to)
{
    QList<qsizetype> changed;
    if (!m_layout.moveNotes(from, to, &changed))
        return false;
    for (qsizetype box : std::as_const(changed))
        reloadHeaderForBox(box);
    // The moved notes keep their cards, which glide to their new places.
    for (const ns::IndexPath &note : m_layout.allNotes()) {
        if (const RZNoteCollectionNote *record = m_layout.noteAtIndexPath(note); m_cells.contains(record->identifier))
            updateCells(*record);
    }
    setNeedsLayout();
    return true;
}

// Layout -----------------------------------------------------------------------------------

void RZNoteCollectionView::setNeedsLayout()
{
    // Any number of requests before the event loop runs again lead to one pass. The call is
    // queued, so callers can go on changing the data before the layout is worked out.
    if (m_layoutRequested)
        return;
    m_layoutRequested = true;
    QMetaObject::invokeMethod(
        this, [this] { layoutIfNeeded(); }, Qt::QueuedConnection);
}

// The queued call may arrive after the request was already served, and then does nothing. The
// second check keeps a pass from starting inside another.
void RZNoteCollectionView::layoutIfNeeded()
{
    if (m_layoutRequested && !m_inLayout)
        layoutSublayers();
}

// The scroll offset is the top edge: at offset 300 in a viewport of 800 by 600, this is x 0, y
// 300, 800 wide and 600 high.
QRectF RZNoteCollectionView::visibleDocumentRect() const
{
    return QRectF(0, contentOffset(), viewport()->width(), viewport()->height());
}

QRectF RZNoteCollectionView::renderedRect() const
{
    return RZNoteCollectionLayout::renderedRect(visibleDocumentRect());
}

double RZNoteCollectionView::contentOffset() const
{
    return verticalScrollBar()->value();
}

// The fraction is cut off, so 120.7 scrolls to 120, and the scroll bar holds the value within its
// range. A changed value also runs scrollViewDidScroll before this returns.
void RZNoteCollectionView::setContentOffset(double offset)
{
    verticalScrollBar()->setValue(int(offset));
}

// Returns whether the geometry was worked out again; when nothing is stale it does no work.
bool RZNoteCollectionView::updateLayoutData()
{
    if (!m_layout.layoutDataNeedsUpdate())
        return false;
    // Spread mode shows all cards of a note, so the counts must be known before the geometry is
    // computed. In stacked mode they are asked for only as cards are made.
    if (m_layout.viewMode() == RZNoteCollectionViewMode::Spread)
        askUnknownFacetCounts();
    const bool notesPerRowChanged = m_layout.updateLayoutData();
    if (notesPerRowChanged)
        m_gestures->unflapCells();
    updateContentSize();
    // Only cards that already exist glide to their new places; the notes without cards are handled
    // later in the pass.
    updatePositionsOfCellsForNotes(notesWithCells(), true);
    return true;
}

void RZNoteCollectionView::updateContentSize()
{
    const qsizetype reported = m_dataSource ? m_dataSource->numberOfBoxesInNoteCollectionView(this) : 0;
    // Until every box the data source has is loaded, the content keeps its size.
    if (reported != m_layout.numberOfBoxes())
        return;
    const QSizeF size = m_layout.contentSize();
    // The scene's rectangle sets the scroll bar's range, so shrinking it in the middle of loading
    // would pull the scroll position up. The width is at least that of the viewport.
    m_scene->setSceneRect(0, 0, std::max(size.width(), double(viewport()->width())), size.height());
}

// One full pass. The geometry must be current before notes are looked up by rectangle, and cards
// must have their positions before their transforms, which read them.
void RZNoteCollectionView::layoutSublayers()
{
    m_inLayout = true;
    m_layoutRequested = false;
    if (m_needsReload)
        reloadData();
    // reloadData requests a layout itself, but this pass already does that work, so the request is
    // dropped and its queued call finds nothing to do. Requests made from here on stay set and
    // bring another pass.
    m_layoutRequested = false;
    updateLayoutData();

    const bool spread = m_layout.viewMode() == RZNoteCollectionViewMode::Spread;
    const QRectF visible = visibleDocumentRect();
    const QList<ns::IndexPath> visibleNotes = m_layout.notesInRect(visible);
    const QList<ns::IndexPath> madeVisible = makeCellsForNotes(visibleNotes, spread, true);
    updatePositionsOfCellsForNotes(madeVisible, true);
    updateTransformOfCellsForNotes(madeVisible, true);

    // One screenful above and one below are prepared ahead: with 600 to 1200 visible, these are 0
    // to 600 and 1200 to 1800. A note on the border can be in both lists; makeCellsForNotes then
    // finds its cards already there.
    const QList<ns::IndexPath> nearby
        = m_layout.notesInRect(QRectF(visible.x(), visible.y() - visible.height(), visible.width(), visible.height()))
        + m_layout.notesInRect(QRectF(visible.x(), visible.bottom(), visible.width(), visible.height()));
    const QList<ns::IndexPath> madeNearby = makeCellsForNotes(nearby, spread, false);
    updatePositionsOfCellsForNotes(madeNearby, false);
    updateTransformOfCellsForNotes(madeNearby, false);

    QSet<quint64> rendered;
    for (const QList<ns::IndexPath> *notes : { &visibleNotes, &nearby }) {
        for (const ns::IndexPath &note : *notes)
            rendered.insert(m_layout.noteAtIndexPath(note)->identifier);
    }
    // Notes being carried keep their cards even when scrolling has left their own places far
    // behind; otherwise they would vanish from under the pointer.
    const bool carrying = m_gestures->isDragging() && m_gestures->isInSelectionMode();
    QSet<quint64> carried;
    if (carrying) {
        for (const ns::IndexPath &note : m_layout.selectionIndexPaths())
            carried.insert(m_layout.noteAtIndexPath(note)->identifier);
    }
    for (quint64 note : std::as_const(m_lastRenderedNotes)) {
        if (!rendered.contains(note) && !carried.contains(note))
            removeCells(note);
    }
    // Carried notes are remembered too, so that the first pass after the drag can remove their
    // cards if they are out of range.
    m_lastRenderedNotes = rendered + carried;

    const QRectF band = renderedRect();
    layoutBoxHeaderLayers(band);
    layoutRowLayers(band);
    displayCellsIfNeeded();
    // Cleared before the signal, so that a receiver may run layoutIfNeeded itself.
    m_inLayout = false;
    Q_EMIT didLayout();
}

// Headers outside the band are deleted, and missing ones are made. Deleting a graphics item also
// takes it out of the scene.
void RZNoteCollectionView::layoutBoxHeaderLayers(const QRectF &rendered)
{
    const QList<qsizetype> wanted = m_layout.boxHeaderIndexesInRect(rendered);
    QList<RZNoteCollectionViewBoxHeaderLayer *> kept;
    for (RZNoteCollectionViewBoxHeaderLayer *header : std::as_const(m_headers)) {
        if (wanted.contains(header->box()))
            kept.append(header);
        else
            delete header;
    }
    for (qsizetype box : wanted) {
        const auto found = std::find_if(kept.cbegin(), kept.cend(),
            [box](const RZNoteCollectionViewBoxHeaderLayer *header) { return header->box() == box; });
        RZNoteCollectionViewBoxHeaderLayer *header = found == kept.cend() ? nullptr : *found;
        if (!header) {
            header = new RZNoteCollectionViewBoxHeaderLayer;
            header->setBox(box);
            header->setZValue(kHeaderDepth);
            m_scene->addItem(header);
            kept.append(header);
        }
        const RZNoteCollectionBox &record = m_layout.boxes().at(box);
        // Frame and text are set on kept headers as well, because the box at this index or its
        // place may have changed since the last pass.
        header->setFrame(m_layout.rectForHeaderInBox(box));
        header->setTitle(record.title);
        header->setInfoString(record.infoString);
    }
    m_headers = kept;
}

void RZNoteCollectionView::layoutRowLayers(const QRectF &rendered)
{
    const QList<RZNoteCollectionRowIndex> wanted = m_layout.rowIndexesInRect(rendered);
    QList<RZNoteCollectionViewRowLayer *> unwanted;
    QList<RZNoteCollectionViewRowLayer *> kept;
    // A tray is known by its box and row. Those that no longer match are set aside, not deleted,
    // so they can serve for rows that have just come into the band.
    for (RZNoteCollectionViewRowLayer *tray : std::as_const(m_rows)) {
        if (wanted.contains(RZNoteCollectionRowIndex { tray->box(), tray->row() }))
            kept.append(tray);
        else
            unwanted.append(tray);
    }
    const RZNoteCollectionMetrics &m = m_layout.metrics;
    for (const RZNoteCollectionRowIndex &pair : wanted) {
        const auto found = std::find_if(kept.cbegin(), kept.cend(), [&pair](const RZNoteCollectionViewRowLayer *tray) {
            return tray->box() == pair.box && tray->row() == pair.row;
        });
        RZNoteCollectionViewRowLayer *tray = found == kept.cend() ? nullptr : *found;
        if (!tray) {
            // Trays of rows no longer wanted serve again before new ones are made.
            if (!unwanted.isEmpty()) {
                tray = unwanted.takeLast();
            } else {
                tray = new RZNoteCollectionViewRowLayer;
                tray->setZValue(kTrayDepth);
                m_scene->addItem(tray);
            }
            tray->setBoxAndRow(pair.box, pair.row);
            kept.append(tray);
        }
        // The outer edges of a box take the margins, edges between rows the padding; a box with a
        // single row takes both margins.
        const bool first = pair.row == 0;
        const bool last = pair.row == m_layout.boxes().at(pair.box).numberOfRows - 1;
        const QRectF row = m_layout.rectForRow(pair.row, pair.box);
        const double top = first ? m.rowMarginTop : m.rowPadding;
        const double bottom = last ? m.rowMarginBottom : m.rowPadding;
        const double width = viewport()->width();
        // Top and height are rounded to whole units: a row at 100.5 with 20 above starts at 80,
        // and a row height of 150.2 with 20 above and 10 below gives 181.
        const QRectF frame(0, std::floor(row.y() - top), width, std::ceil(m.rowHeight() + top + bottom));
        tray->setFrame(frame);
    }
    // What is left here found no row to serve.
    qDeleteAll(unwanted);
    m_rows = kept;
}

void RZNoteCollectionView::scrollViewDidScroll()
{
    const double offset = contentOffset();
    // The comparison is with the offset of the last requested layout, not of the last scroll
    // event, so many small steps add up until they call for a pass. The edit menu and the delegate
    // follow every change.
    if (RZNoteCollectionLayout::scrollNeedsLayout(m_lastScrollOffset, offset)) {
        setNeedsLayout();
        m_gestures->unflapCells();
        m_lastScrollOffset = offset;
    }
    m_gestures->repositionEditMenu();
    if (m_delegate)
        m_delegate->noteCollectionViewDidScrollInScrollView(this, verticalScrollBar());
}

void RZNoteCollectionView::resizeEvent(QResizeEvent *event)
{
    QGraphicsView::resizeEvent(event);
    // The layout learns the width at once, but cards move only in the queued pass, where
    // updateLayoutData also puts flapped cards down if the notes per row changed.
    m_layout.setWidth(viewport()->width());
    updateContentSize();
    setNeedsLayout();
}

// Cards ------------------------------------------------------------------------------------

QList<RZNoteCollectionViewCell *> RZNoteCollectionView::cellsForNote(const ns::IndexPath &note) const
{
    // The cards come in facet order, front card first. A path without a note and a note without
    // cards both give an empty list.
    const RZNoteCollectionNote *record = m_layout.noteAtIndexPath(note);
    return record ? m_cells.value(record->identifier) : QList<RZNoteCollectionViewCell *> {};
}

// Goes through the layout instead of m_cells, so the paths are the present ones and in index
// order.
QList<ns::IndexPath> RZNoteCollectionView::notesWithCells() const
{
    QList<ns::IndexPath> notes;
    for (const RZNoteCollectionBox &box : m_layout.boxes()) {
        for (const RZNoteCollectionNote &note : box.notes) {
            if (m_cells.contains(note.identifier))
                notes.append(note.indexPath());
        }
    }
    return notes;
}

qsizetype RZNoteCollectionView::numberOfCells() const
{
    qsizetype count = 0;
    for (const QList<RZNoteCollectionViewCell *> &cells : m_cells)
        count += cells.size();
    return count;
}

RZNoteCollectionViewBoxHeaderLayer *RZNoteCollectionView::boxHeaderLayerForBoxAtIndex(qsizetype box) const
{
    const auto found = std::find_if(m_headers.cbegin(), m_headers.cend(),
        [box](const RZNoteCollectionViewBoxHeaderLayer *header) { return header->box() == box; });
    return found == m_headers.cend() ? nullptr : *found;
}

// The back card is the last one made so far, not the last facet: a stacked note with four facets
// but one card has that card at the back. A selected note also starts the animator, whose tick
// drives the jiggling through tickJiggles.
void RZNoteCollectionView::updateCells(const RZNoteCollectionNote &note)
{
    const QList<RZNoteCollectionViewCell *> cells = m_cells.value(note.identifier);
    for (qsizetype i = 0; i < cells.size(); ++i) {
        cells.at(i)->setIsAtBack(i == cells.size() - 1);
        cells.at(i)->setSelectionState(note.selectionState);
    }
    if (note.isSelected() && !cells.isEmpty())
        m_animator->ensureTicking();
}

// Adds the cards a note still lacks and never removes any. A note with four facets and one card
// gets facets 1, 2 and 3 when allFacets is set, and nothing otherwise. The result lists the notes
// that were short of cards, so callers can place just those.
QList<ns::IndexPath> RZNoteCollectionView::makeCellsForNotes(
    const QList<ns::IndexPath> &notes, bool allFacets, bool highPriority)
{
    QList<ns::IndexPath> made;
    if (!m_dataSource)
        return made;
    const bool spread = m_layout.viewMode() == RZNoteCollectionViewMode::Spread;
    const RZNoteCollectionMetrics &m = m_layout.metrics;
    for (const ns::IndexPath &path : notes) {
        const RZNoteCollectionNote *note = m_layout.noteAtIndexPath(path);
        if (!note)
            continue;
        QList<RZNoteCollectionViewCell *> cells = m_cells.value(note->identifier);
        const qsizetype facets = numberOfFacetsOfNote(path);
        const qsizetype wanted = allFacets ? facets : std::min<qsizetype>(facets, 1);
        if (cells.size() >= wanted)
            continue;
        // The former last card is about to get others behind it; updateCells marks the new last
        // one below.
        if (!cells.isEmpty())
            cells.last()->setIsAtBack(false);
        for (qsizetype facet = cells.size(); facet < wanted; ++facet) {
            RZNoteCollectionViewCell *cell = m_dataSource->noteCollectionViewCellAtIndexPath(
                this, rz::indexPathForFacet(facet, note->indexInBox, note->box));
            // A missing card ends this note's loop, since the list index must stay equal to the
            // facet number.
            if (!cell)
                break;
            cell->setIsOnScreen(highPriority);
            // The cards a flap brings are drawn at once.
            cell->setCanDrawInBackground(!(allFacets && !spread));
            cell->setSelectionState(note->selectionState);
            // Only the front card carries this mark; in spread mode it is set even for a single
            // facet.
            cell->setNoteHasMultipleFacets(facet == 0 && (facets > 1 || spread));
            cell->setIsInSpreadMode(spread);
            cell->setBounds(QSizeF(m.noteWidth, m.noteHeight));
            // A display with a pixel ratio of 2 needs twice the pixels in each direction for the
            // card to look sharp.
            cell->setRenderScale(RZNoteCardTransforms::kShownScale * devicePixelRatioF());
            cells.append(cell);
            m_cells[note->identifier] = cells;
            placeNewCell(cell, path, facet);
        }
        m_cells[note->identifier] = cells;
        updateCells(*note);
        made.append(path);
    }
    return made;
}

void RZNoteCollectionView::placeNewCell(RZNoteCollectionViewCell *cell, const ns::IndexPath &note, qsizetype facet)
{
    // A new card starts where it belongs; only later changes move it.
    const RZNoteCardPlacement placement = m_layout.placementOfCard(note, facet);
    // This is the resting pose even for a note being carried; the layout pass calls
    // updateTransformOfCellsForNotes afterwards, which gives such cards their drag pose.
    const RZNoteCardPose pose = RZNoteCardTransforms::resting(
        m_layout.viewMode(), facet, cell->flappedUp(), cell->bounds(), m_layout.metrics);
    cell->setCardPosition(placement.position);
    cell->setPlacementDepth(placement.zPosition);
    cell->setPoseDepth(pose.depth);
    cell->setPresentation(placement.position, pose.transform);
    m_scene->addItem(cell);
}

// The view owns the cards it got from the data source and deletes them here. The animator must
// forget a card first, or it would keep a pointer to a deleted one. An identifier without cards is
// harmless.
void RZNoteCollectionView::removeCells(quint64 note)
{
    const QList<RZNoteCollectionViewCell *> cells = m_cells.take(note);
    for (RZNoteCollectionViewCell *cell : cells) {
        m_animator->forget(cell);
        cell->removeFromSuperlayer();
        delete cell;
    }
}

void RZNoteCollectionView::removeCellsForBox(qsizetype box)
{
    if (box < 0 || box >= m_layout.numberOfBoxes())
        return;
    for (const RZNoteCollectionNote &note : m_layout.boxes().at(box).notes)
        removeCells(note.identifier);
}

void RZNoteCollectionView::updatePositionsOfCellsForNotes(const QList<ns::IndexPath> &notes, bool animated)
{
    for (const ns::IndexPath &note : notes) {
        const QList<RZNoteCollectionViewCell *> cells = cellsForNote(note);
        for (qsizetype facet = 0; facet < cells.size(); ++facet) {
            RZNoteCollectionViewCell *cell = cells.at(facet);
            const RZNoteCardPlacement placement = m_layout.placementOfCard(note, facet);
            // The card's own position jumps to the target at once, while the shown position gets
            // there through the animator. Code that reads cardPosition thus sees the final place,
            // not one on the way.
            cell->setCardPosition(placement.position);
            cell->setPlacementDepth(placement.zPosition);
            if (!cell->scene())
                m_scene->addItem(cell);
            m_animator->movePosition(cell, placement.position, animated ? kPositionAnimationSeconds : 0);
        }
    }
}

// Run this after updatePositionsOfCellsForNotes, because the drag pose is worked out from the drag
// point and the card's position.
void RZNoteCollectionView::updateTransformOfCellsForNotes(const QList<ns::IndexPath> &notes, bool animated)
{
    const bool carrying = m_gestures->isDragging() && m_gestures->isInSelectionMode();
    const QList<ns::IndexPath> selected = carrying ? m_layout.selectionIndexPaths() : QList<ns::IndexPath> {};
    for (const ns::IndexPath &note : notes) {
        const RZNoteCollectionNote *record = m_layout.noteAtIndexPath(note);
        if (!record)
            continue;
        const QList<RZNoteCollectionViewCell *> cells = m_cells.value(record->identifier);
        for (qsizetype index = 0; index < cells.size(); ++index) {
            RZNoteCollectionViewCell *cell = cells.at(index);
            // Among all carried cards, only the front card of the first selected note is passed as
            // the leading one. The list of selected notes is read only for a selected note during
            // a drag, so first() has an element.
            const RZNoteCardPose pose = carrying && record->isSelected()
                ? RZNoteCardTransforms::dragged(
                    m_gestures->dragPoint(), cell->cardPosition(), index == 0 && note == selected.first())
                : RZNoteCardTransforms::resting(
                    m_layout.viewMode(), index, cell->flappedUp(), cell->bounds(), m_layout.metrics);
            cell->setPoseDepth(pose.depth);
            m_animator->moveTransform(cell, pose.transform, animated ? kTransformAnimationSeconds : 0);
        }
    }
}

void RZNoteCollectionView::displayCellsIfNeeded()
{
    for (const QList<RZNoteCollectionViewCell *> &cells : std::as_const(m_cells)) {
        for (RZNoteCollectionViewCell *cell : cells)
            cell->displayIfNeeded();
    }
}

// Runs on the animator's tick and reports whether at least one card is still jiggling.
bool RZNoteCollectionView::tickJiggles(double now)
{
    bool jiggling = false;
    for (const QList<RZNoteCollectionViewCell *> &cells : std::as_const(m_cells)) {
        for (RZNoteCollectionViewCell *cell : cells) {
            if (cell->isJiggling()) {
                cell->updateJiggle(now);
                jiggling = true;
            }
        }
    }
    return jiggling;
}

// Selection --------------------------------------------------------------------------------

void RZNoteCollectionView::setNoteSelectionState(const ns::IndexPath &note, int state)
{
    // Changes one note and leaves the others selected as they were; a note without cards just has
    // its state stored for when they are made.
    m_layout.setSelectionStateOfNote(note, state);
    if (const RZNoteCollectionNote *record = m_layout.noteAtIndexPath(note))
        updateCells(*record);
}

void RZNoteCollectionView::setSelectionIndexPaths(const QList<ns::IndexPath> &indexPaths)
{
    m_layout.setSelectionIndexPaths(indexPaths);
    // All notes with cards are refreshed, not just the given ones, so those that lost the
    // selection change too.
    for (const ns::IndexPath &note : notesWithCells())
        updateCells(*m_layout.noteAtIndexPath(note));
    // The keys' ring stands around a card, outside what the cards repaint: the old one goes and
    // the new one shows whole only when the view is painted again.
    if (showsKeyboardFocus())
        viewport()->update();
}

void RZNoteCollectionView::clearSelection()
{
    setSelectionIndexPaths({});
}

void RZNoteCollectionView::setNotesSelected(const ns::IndexPath &from, const ns::IndexPath &to)
{
    m_layout.selectNotesFromIndexPath(from, to);
    // The layout has already made the selection; setting it again from its own list brings the
    // cards and the keyboard ring into line through the one common path.
    setSelectionIndexPaths(m_layout.selectionIndexPaths());
}

void RZNoteCollectionView::selectAllNotes()
{
    m_layout.selectAll();
    // Notes without cards are selected in the layout as well, and makeCellsForNotes passes that
    // state on when their cards appear.
    setSelectionIndexPaths(m_layout.selectionIndexPaths());
}
