/*
 * Turns taps, long presses, drags and keys on the card index into selection, flaps, drops and
 * menus. A point is first resolved to a note, and the outcome goes to the view's selection, the
 * cells' flags, the delegate or the data source. The selection mode, the dragging flag and the
 * last drag point are shared by these paths and decide what the next event means. Delayed work
 * runs on timers held by id: an id is cancelled before it is scheduled again, and its callback
 * sets it to zero first.
 */
#include "browse/screens/RZNoteCollectionGestures.h"

#include "browse/screens/RZNoteCardAnimator.h"
#include "browse/screens/RZNoteCardRendering.h"
#include "browse/screens/RZNoteCollectionEditMenu.h"
#include "browse/screens/RZNoteCollectionViewCell.h"
#include "model/extensions/RZIndexPathExtensions.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/ui/KeyboardFocus.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QMenu>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

namespace
{

// Above a flapped card at rest, which reaches 200 at most, and below the dragged cards at 700 and
// 750, so the cursor covers the row but not what is carried.
constexpr double kDropCursorDepth = 500;

} // namespace

RZNoteCollectionGestures::RZNoteCollectionGestures(RZNoteCollectionView &view)
    : m_view(view)
{
}

RZNoteCollectionGestures::~RZNoteCollectionGestures()
{
    // The callbacks capture this object, so none may stay scheduled after it is gone.
    for (ns::TimerSource::TimerId *timer :
        { &m_pendingDragUpdate, &m_pendingViewForDrag, &m_pendingMenuShow, &m_pendingHiddenCells, &m_pendingFlapTurn })
        cancel(*timer);
    hideDropCursor();
    // The menu is a child of the view, but its actions call back into this object, so it is
    // deleted here and not left to its parent.
    delete m_contextMenu.data();
}

void RZNoteCollectionGestures::cancel(ns::TimerSource::TimerId &timer)
{
    // The id is zeroed before the timer source is called; zero means that nothing is pending,
    // which makes a second cancel harmless.
    if (timer)
        timers().cancel(std::exchange(timer, 0));
}

void RZNoteCollectionGestures::endSelectionMode()
{
    // The notes stay selected; only the mode and the menu end.
    m_inSelectionMode = false;
    hideEditMenu();
}

void RZNoteCollectionGestures::playFlickSound()
{
    if (m_flickSound)
        m_flickSound();
}

// Selection --------------------------------------------------------------------------------

void RZNoteCollectionGestures::notifyDelegateOfSelectionChange()
{
    if (RZNoteCollectionViewDelegate *delegate = m_view.collectionViewDelegate())
        delegate->noteCollectionViewSelectionDidChange(&m_view);
}

void RZNoteCollectionGestures::toggleSelectionOfNote(const ns::IndexPath &note)
{
    const RZNoteCollectionNote *record = m_view.layoutModel().noteAtIndexPath(note);
    if (!record)
        return;
    m_view.setNoteSelectionState(note, record->isSelected() ? 0 : 1);
    // The mode follows the selection, so toggling off the last selected note also ends it.
    m_inSelectionMode = m_view.layoutModel().hasSelection();
    notifyDelegateOfSelectionChange();
}

void RZNoteCollectionGestures::selectAll()
{
    m_view.selectAllNotes();
    m_inSelectionMode = m_view.layoutModel().hasSelection();
    notifyDelegateOfSelectionChange();
    // With no note to select the mode is off, and this call then only hides the menu.
    repositionEditMenu();
}

// Touch ------------------------------------------------------------------------------------

std::optional<ns::IndexPath> RZNoteCollectionGestures::noteAtPoint(const QPointF &point) const
{
    const RZNoteCollectionLayout &layout = m_view.layoutModel();
    const RZNoteCollectionRowIndex row = layout.boxAndRowForPoint(point);
    if (row.box == ns::IndexPath::NotFound || row.row == ns::IndexPath::NotFound)
        return std::nullopt;
    for (qsizetype index : layout.notesInRow(row.row, row.box)) {
        const ns::IndexPath note = rz::indexPathForNote(index, row.box);
        // During a drag the selected notes are passed over, so the point finds the note beneath
        // the carried cards.
        if (m_dragging && layout.noteAtIndexPath(note)->isSelected())
            continue;
        for (const RZNoteCollectionViewCell *cell : m_view.cellsForNote(note)) {
            // The point is taken into the cell's own coordinates, which undoes the cell's
            // transform. The first hit in row order wins, whatever the depth of the cards.
            if (cell->contains(cell->mapFromScene(point)))
                return note;
        }
    }
    return std::nullopt;
}

void RZNoteCollectionGestures::handleSingleTap(const QPointF &point)
{
    const std::optional<ns::IndexPath> note = noteAtPoint(point);
    if (!note) {
        unflapCells();
        m_inSelectionMode = false;
        m_view.clearSelection();
        hideEditMenu();
        return;
    }
    // This check stands before the one for selection mode: while a card of the note is up, a tap
    // turns the note's next card and selects or opens nothing.
    const QList<RZNoteCollectionViewCell *> cells = m_view.cellsForNote(*note);
    if (std::any_of(
            cells.cbegin(), cells.cend(), [](const RZNoteCollectionViewCell *cell) { return cell->flappedUp(); })) {
        flapNote(*note);
        return;
    }
    if (m_inSelectionMode) {
        toggleSelectionOfNote(*note);
        repositionEditMenu();
        return;
    }
    m_view.clearSelection();
    hideEditMenu();
    unflapCells();
    if (RZNoteCollectionViewDelegate *delegate = m_view.collectionViewDelegate())
        delegate->noteCollectionViewEditNoteAtIndexPath(&m_view, *note);
}

void RZNoteCollectionGestures::handleDoubleTap(const QPointF &point)
{
    m_view.clearSelection();
    hideEditMenu();
    m_inSelectionMode = false;
    const std::optional<ns::IndexPath> note = noteAtPoint(point);
    if (!note)
        return;
    const QList<RZNoteCollectionViewCell *> cells = m_view.cellsForNote(*note);
    // Other notes are lowered only when this one has no card up yet; otherwise the double tap just
    // goes on through its cards.
    if (std::none_of(
            cells.cbegin(), cells.cend(), [](const RZNoteCollectionViewCell *cell) { return cell->flappedUp(); }))
        unflapCells();
    flapNote(*note);
}

void RZNoteCollectionGestures::handleLongPress(GestureState state, const QPointF &point)
{
    // Any later event replaces a delayed start that is still waiting. A move that comes within the
    // delay therefore starts the visible drag itself, through updateDrag.
    cancel(m_pendingDragUpdate);
    const std::optional<ns::IndexPath> note = noteAtPoint(point);
    const RZNoteCollectionNote *record = note ? m_view.layoutModel().noteAtIndexPath(*note) : nullptr;
    // The point is captured by value, as the timer fires after this call has returned.
    const auto scheduleDragUpdate = [this, point](double seconds) {
        m_pendingDragUpdate = timers().schedule(seconds, [this, point] {
            m_pendingDragUpdate = 0;
            updateDrag(GestureState::Began, point);
        });
    };
    if (state == GestureState::Began && record && !record->isSelected()) {
        // The note under the finger becomes the only one selected and is picked up.
        m_view.clearSelection();
        unflapCells();
        // After the clear, the toggle selects the note and also switches the selection mode on.
        toggleSelectionOfNote(*note);
        hideEditMenu();
        // The flag is set at once, while the cards are moved only after the delay; hit tests
        // already pass over the picked note in between.
        setDragging(true);
        scheduleDragUpdate(kDragDelayForNewSelection);
    } else if (state == GestureState::Began && record && !m_dragging) {
        setDragging(true);
        hideEditMenu();
        scheduleDragUpdate(kDragDelayForSelection);
    } else {
        // Moves and ends arrive here, and so does a press on empty space, which finds no note but
        // lets later moves select notes if the selection mode is on.
        updateDrag(state, point);
        // By now updateDrag has cleared the dragging flag, without which the menu would be hidden
        // again instead of shown.
        if (state == GestureState::Ended)
            repositionEditMenu();
    }
}

void RZNoteCollectionGestures::setDragging(bool dragging)
{
    // The cards themselves change only when updateViewForDrag next runs.
    m_dragging = dragging;
}

void RZNoteCollectionGestures::updateDrag(GestureState state, const QPointF &point)
{
    m_dragPoint = point;
    if (m_dragging) {
        switch (state) {
        case GestureState::Ended: {
            m_autoScrolling = false;
            // The place is looked up while the dragging flag is still set, so that the hit test
            // ignores the carried cards. With the flag cleared first, the note under the finger
            // could be one of them.
            const std::optional<ns::IndexPath> drop = dropIndexPathForPoint(point);
            setDragging(false);
            hideDropCursor();
            // The data source is told even when the point gives no place; `drop` is then empty.
            if (RZNoteCollectionViewDataSource *dataSource = m_view.dataSource())
                dataSource->noteCollectionViewAcceptDropAtIndexPath(&m_view, drop);
            // Cards the drop left where they were go back to rest; moved ones glide there.
            updateViewForDrag();
            break;
        }
        case GestureState::Began:
        case GestureState::Changed:
            m_autoScrolling = true;
            updateViewForDrag();
            break;
        case GestureState::Cancelled:
            // A drag given up drops nothing.
            m_autoScrolling = false;
            setDragging(false);
            hideDropCursor();
            updateViewForDrag();
            break;
        }
        return;
    }
    if (!m_inSelectionMode || state == GestureState::Cancelled)
        return;
    // Sliding over notes after a press on empty space selects them.
    if (const std::optional<ns::IndexPath> note = noteAtPoint(point)) {
        // Notes are only added here, so sliding back over a note leaves it selected.
        m_view.setNoteSelectionState(*note, 1);
        notifyDelegateOfSelectionChange();
    }
}

void RZNoteCollectionGestures::updatePoppedState()
{
    // The same pass lifts the selected cards when a drag starts and lowers them once the flag is
    // off.
    for (const ns::IndexPath &note : m_view.selectionIndexPaths()) {
        for (RZNoteCollectionViewCell *cell : m_view.cellsForNote(note))
            cell->setIsPoppedForDrag(m_dragging);
    }
}

void RZNoteCollectionGestures::updateViewForDrag()
{
    // This method runs for each move of a drag and, while auto-scrolling goes on, again from its
    // own timer, so scrolling continues under a finger that stands still. Cancelling first keeps a
    // move from starting a second chain beside the running one.
    cancel(m_pendingViewForDrag);
    updatePoppedState();
    const QList<ns::IndexPath> selected = m_view.selectionIndexPaths();
    m_view.updateTransformOfCellsForNotes(selected, true);
    // After a drag the work ends here: the cards have been given their new transforms, and the
    // cursor was hidden by the caller.
    if (!m_dragging)
        return;
    showDropCursorForPoint(m_dragPoint);
    if (!m_autoScrolling)
        return;
    const RZNoteCollectionLayout::AutoScroll scroll
        = RZNoteCollectionLayout::autoScrollStep(m_view.visibleDocumentRect(), m_view.sceneRect(), m_dragPoint.y());
    // No further step is scheduled, but the next move event switches auto-scrolling on again.
    if (scroll.stops) {
        m_autoScrolling = false;
        return;
    }
    const double before = m_view.contentOffset();
    m_view.setContentOffset(before + std::round(scroll.step));
    // The offset is read back because the view may scroll less than it was asked to. From offset
    // 100 a step of 7.6 asks for 108 and moves the point by 8; if the view stopped at 104, the
    // point would move by 4 and still lie under the finger.
    m_dragPoint.ry() += m_view.contentOffset() - before;
    // The carried cards were placed for the point before the scroll, so they are placed once more
    // for the moved one.
    m_view.updateTransformOfCellsForNotes(selected, false);
    m_pendingViewForDrag = timers().schedule(kAutoScrollInterval, [this] {
        m_pendingViewForDrag = 0;
        updateViewForDrag();
    });
}

// The flap ---------------------------------------------------------------------------------

void RZNoteCollectionGestures::flapNote(const ns::IndexPath &note)
{
    // The resting pose of a spread card takes no account of a flap, so there is nothing to turn.
    if (m_view.viewMode() == RZNoteCollectionViewMode::Spread)
        return;
    // removeHiddenCells may have left the note with its front cell alone, so its cells are asked
    // for again before the search below.
    m_view.makeCellsForNotes({ note }, true, true);
    const QList<RZNoteCollectionViewCell *> cells = m_view.cellsForNote(note);
    const auto down = std::find_if(
        cells.cbegin(), cells.cend(), [](const RZNoteCollectionViewCell *cell) { return !cell->flappedUp(); });
    // Each call raises the first card that is still down, except the last one. With three cards
    // the first call raises card 0, the second card 1, and the third finds only the last card down
    // and lowers them all. A note with a single card has none to raise.
    if (down != cells.cend() && down != cells.cend() - 1) {
        (*down)->setFlappedUp(true);
    } else {
        for (RZNoteCollectionViewCell *cell : cells)
            cell->setFlappedUp(false);
    }
    m_view.displayCellsIfNeeded();
    playFlickSound();
    cancel(m_pendingFlapTurn);
    // The note is copied into the callback, since the caller's reference may be gone when the
    // timer fires.
    m_pendingFlapTurn = timers().schedule(0, [this, note] {
        m_pendingFlapTurn = 0;
        m_view.updateTransformOfCellsForNotes({ note }, true);
    });
}

void RZNoteCollectionGestures::unflapCells()
{
    QList<ns::IndexPath> lowered;
    // Only notes in the visible part of the document are lowered.
    for (const ns::IndexPath &note : m_view.layoutModel().notesInRect(m_view.visibleDocumentRect())) {
        bool any = false;
        for (RZNoteCollectionViewCell *cell : m_view.cellsForNote(note)) {
            // The flag has to be read before it is cleared, as only notes that had a card up are
            // given a new transform.
            any = any || cell->flappedUp();
            cell->setFlappedUp(false);
        }
        if (any)
            lowered.append(note);
    }
    m_view.updateTransformOfCellsForNotes(lowered, true);
    cancel(m_pendingHiddenCells);
    // The delay leaves lowered cards time to settle before the cells behind the front one are
    // deleted. Another call starts the wait anew.
    m_pendingHiddenCells = timers().schedule(kRemoveHiddenCellsDelay, [this] {
        m_pendingHiddenCells = 0;
        removeHiddenCells();
    });
}

void RZNoteCollectionGestures::removeHiddenCells()
{
    if (m_view.viewMode() != RZNoteCollectionViewMode::Stacked)
        return;
    for (auto found = m_view.m_cells.begin(); found != m_view.m_cells.end(); ++found) {
        QList<RZNoteCollectionViewCell *> &cells = found.value();
        const bool flapped = std::any_of(
            cells.cbegin(), cells.cend(), [](const RZNoteCollectionViewCell *cell) { return cell->flappedUp(); });
        // A note with a card up keeps its cells, because the cards behind the raised one are in
        // use.
        if (flapped || cells.size() <= 1)
            continue;
        while (cells.size() > 1) {
            // The cell leaves the list and the animator before it is deleted, so that neither goes
            // on using a deleted cell.
            RZNoteCollectionViewCell *hidden = cells.takeLast();
            m_view.m_animator->forget(hidden);
            hidden->removeFromSuperlayer();
            delete hidden;
        }
        // The front card is now the only one of its stack, and so also the one at the back.
        cells.first()->setIsAtBack(true);
    }
}

// Dropping ---------------------------------------------------------------------------------

std::optional<ns::IndexPath> RZNoteCollectionGestures::dropIndexPathForPoint(const QPointF &point) const
{
    const QRectF bounds = m_view.sceneRect();
    // The left and top edges belong to the scene, the right and bottom edges do not.
    if (point.x() < bounds.left() || point.x() >= bounds.right() || point.y() < bounds.top()
        || point.y() >= bounds.bottom())
        return std::nullopt;
    // On a card, the place is that of the card's note, so the drop goes in front of it.
    if (const std::optional<ns::IndexPath> note = noteAtPoint(point))
        return note;
    const RZNoteCollectionLayout &layout = m_view.layoutModel();
    const RZNoteCollectionRowIndex row = layout.boxAndRowForPoint(point);
    if (row.box == ns::IndexPath::NotFound || row.row == ns::IndexPath::NotFound)
        return std::nullopt;
    const QList<qsizetype> notes = layout.notesInRow(row.row, row.box);
    // A row without notes still gives a place, the first of its box, so an empty box can take a
    // drop.
    if (notes.isEmpty())
        return rz::indexPathForNote(0, row.box);
    // Between cards, the place is before the first note whose last card lies right of the point.
    // With last cards at 100, 250 and 400, a point at 300 gives the third note, and one at 450 the
    // index after the row's last note.
    for (qsizetype index : notes) {
        const ns::IndexPath note = rz::indexPathForNote(index, row.box);
        const QList<RZNoteCollectionViewCell *> cells = m_view.cellsForNote(note);
        // Used when the note has no cells and the layout must say where its last card lies; the
        // max keeps the index at 0 for a note without facets.
        const qsizetype lastFacet = std::max<qsizetype>(m_view.numberOfFacetsOfNote(note) - 1, 0);
        const double lastCardX
            = cells.isEmpty() ? layout.placementOfCard(note, lastFacet).position.x() : cells.last()->cardPosition().x();
        if (lastCardX > point.x())
            return note;
    }
    return rz::indexPathForNote(notes.last() + 1, row.box);
}

void RZNoteCollectionGestures::showDropCursorForPoint(const QPointF &point)
{
    showDropCursorForIndexPath(dropIndexPathForPoint(point));
}

void RZNoteCollectionGestures::showDropCursorForIndexPath(const std::optional<ns::IndexPath> &indexPath)
{
    RZNoteCollectionViewDataSource *dataSource = m_view.dataSource();
    // Without a data source reordering is allowed; with one, it decides for each box.
    const bool reorders = indexPath
        && (!dataSource || dataSource->noteCollectionViewCanReorderNotesInBox(&m_view, rz::box(*indexPath)));
    const std::optional<QRectF> frame
        = reorders ? m_view.layoutModel().dropCursorRect(*indexPath) : std::optional<QRectF>();
    // A missing place, a box that refuses and a place without a rectangle all end here.
    if (!frame) {
        hideDropCursor();
        return;
    }
    // The item is made on first need and kept until hideDropCursor, so in between only its
    // position changes.
    if (!m_dropCursor) {
        m_dropCursor = new QGraphicsPixmapItem(QPixmap::fromImage(RZNoteCardImages::shared().dropCursor));
        m_dropCursor->setZValue(kDropCursorDepth);
        m_dropCursor->setTransformationMode(Qt::SmoothTransformation);
        m_view.scene()->addItem(m_dropCursor);
    }
    m_dropCursor->setPos(frame->topLeft());
}

void RZNoteCollectionGestures::hideDropCursor()
{
    // Deleting the item also takes it out of its scene. The pointer must be cleared, as null is
    // what makes the next show create a new item.
    delete m_dropCursor;
    m_dropCursor = nullptr;
}

// The edit menu ----------------------------------------------------------------------------

bool RZNoteCollectionGestures::canPerformAction(Action action) const
{
    // Without a data source only SelectAll is possible. Trash needs two answers: that deleting is
    // supported at all, and that the present selection may be deleted.
    RZNoteCollectionViewDataSource *dataSource = m_view.dataSource();
    switch (action) {
    case Action::Move:
        return dataSource && dataSource->respondsToMoveSelectedNotes();
    case Action::Copy:
        return dataSource && dataSource->respondsToCopySelectedNotes();
    case Action::SelectAll:
        return true;
    case Action::Trash:
        return dataSource && dataSource->respondsToDeleteSelectedNotes()
            && dataSource->noteCollectionViewCanDeleteSelectedNotes(&m_view);
    }
    return false;
}

QList<RZNoteCollectionMenuItem> RZNoteCollectionGestures::menuItems()
{
    const QList<RZNoteCollectionMenuItem> own = {
        { RZLocalizedString("Move..."), QStringLiteral("moveNotesMenuItem"), [this] { move(); } },
        { RZLocalizedString("Copy..."), QStringLiteral("copyNotesMenuItem"), [this] { copyNotes(); } },
        { RZLocalizedString("Trash"), QStringLiteral("trashNotesMenuItem"), [this] { trash(); } },
    };
    // Must keep the order of `own`, since the filter below uses one index for both lists. A new
    // command goes into both at the same position.
    const Action actions[] = { Action::Move, Action::Copy, Action::Trash };
    QList<RZNoteCollectionMenuItem> items = own;
    if (RZNoteCollectionViewDelegate *delegate = m_view.collectionViewDelegate())
        items = delegate->noteCollectionViewWillDisplayMenuItemsForSelectedNotes(&m_view, items);
    // The view's own commands show only where the data source takes them.
    items.removeIf([&](const RZNoteCollectionMenuItem &item) {
        for (qsizetype i = 0; i < own.size(); ++i) {
            // Matching goes by object name, so a command is still checked after the delegate has
            // moved or retitled it. Items under other names pass unchecked.
            if (item.objectName == own.at(i).objectName)
                return !canPerformAction(actions[i]);
        }
        return false;
    });
    return items;
}

RZNoteCollectionEditMenu *RZNoteCollectionGestures::editMenu() const
{
    return m_editMenu;
}

bool RZNoteCollectionGestures::isEditMenuVisible() const
{
    // isHidden tells the menu's own state, so the answer does not depend on whether the window
    // around it is shown.
    return m_editMenu && !m_editMenu->isHidden();
}

void RZNoteCollectionGestures::repositionEditMenu()
{
    cancel(m_pendingMenuShow);
    if (!m_inSelectionMode || m_dragging) {
        hideEditMenu();
        return;
    }
    if (isEditMenuVisible())
        hideEditMenu();
    // Quick changes of the selection each restart the wait, so the menu comes up once, placed for
    // the last of them.
    m_pendingMenuShow = timers().schedule(kEditMenuDelay, [this] {
        m_pendingMenuShow = 0;
        showEditMenu();
    });
}

void RZNoteCollectionGestures::showEditMenu()
{
    // Checked again because this runs from a timer, some time after the menu was asked for.
    if (!m_inSelectionMode)
        return;
    // The menu and its buttons take no focus, so the keys go on reaching the view.
    m_view.setFocus();
    // As a child of the viewport, the menu shares the coordinates that mapFromScene returns below
    // and that pointAt expects.
    if (!m_editMenu)
        m_editMenu = new RZNoteCollectionEditMenu(m_view.viewport());
    m_editMenu->setItems(menuItems());
    const QRect target = m_view.mapFromScene(m_view.layoutModel().selectionEnclosingRect()).boundingRect();
    m_editMenu->pointAt(target);
    m_editMenu->show();
    m_editMenu->raise();
}

void RZNoteCollectionGestures::hideEditMenu()
{
    // A show that is still waiting is dropped too; otherwise the menu would come up after it was
    // hidden.
    cancel(m_pendingMenuShow);
    if (m_editMenu)
        m_editMenu->hide();
}

void RZNoteCollectionGestures::showContextMenu(const QPoint &viewportPoint)
{
    const QPointF point = m_view.mapToScene(viewportPoint);
    const std::optional<ns::IndexPath> note = noteAtPoint(point);
    // A note outside the selection becomes the only one selected. On a selected note the selection
    // stays whole, so the commands act on all of it.
    if (note && !m_view.layoutModel().noteAtIndexPath(*note)->isSelected()) {
        m_view.clearSelection();
        unflapCells();
        toggleSelectionOfNote(*note);
    }
    // On empty space the menu opens only if the selection mode was already on.
    if (!m_inSelectionMode)
        return;
    popUpContextMenu(viewportPoint);
}

void RZNoteCollectionGestures::showContextMenuForSelection()
{
    const QList<ns::IndexPath> selected = m_view.selectionIndexPaths();
    if (!m_inSelectionMode || selected.isEmpty())
        return;
    // showFrontCard scrolls before the card is mapped, so the rectangle fits the scrolled view. If
    // no part of the card lies in the viewport, the menu opens at the viewport's top left corner.
    const QRect shown
        = m_view.mapFromScene(showFrontCard(selected.last())).boundingRect().intersected(m_view.viewport()->rect());
    popUpContextMenu(shown.isEmpty() ? QPoint() : shown.bottomLeft());
}

void RZNoteCollectionGestures::popUpContextMenu(const QPoint &viewportPoint)
{
    hideEditMenu();
    // The menu is built anew each time, because its items depend on the delegate and data source
    // of the moment.
    delete m_contextMenu.data();
    m_contextMenu = new QMenu(&m_view);
    m_contextMenu->setObjectName(QStringLiteral("noteContextMenu"));
    for (const RZNoteCollectionMenuItem &item : menuItems()) {
        QAction *action = m_contextMenu->addAction(item.title);
        action->setObjectName(item.objectName);
        const std::function<void()> run = item.action;
        QObject::connect(action, &QAction::triggered, &m_view, [run] {
            if (run)
                run();
        });
    }
    ui::popUpMenu(m_contextMenu, m_view.viewport()->mapToGlobal(viewportPoint));
}

void RZNoteCollectionGestures::move()
{
    // The condition that filtered the menu is asked again, as its answer may have changed since
    // the menu was built.
    if (RZNoteCollectionViewDataSource *dataSource = m_view.dataSource(); dataSource && canPerformAction(Action::Move))
        dataSource->noteCollectionViewMoveSelectedNotes(&m_view);
}

void RZNoteCollectionGestures::copyNotes()
{
    if (RZNoteCollectionViewDataSource *dataSource = m_view.dataSource(); dataSource && canPerformAction(Action::Copy))
        dataSource->noteCollectionViewCopySelectedNotes(&m_view);
}

void RZNoteCollectionGestures::trash()
{
    RZNoteCollectionViewDataSource *dataSource = m_view.dataSource();
    if (!dataSource || !dataSource->respondsToDeleteSelectedNotes())
        return;
    // The call passes the view and no list of notes, so the selection must still stand here and is
    // cleared only afterwards.
    dataSource->noteCollectionViewDeleteSelectedNotes(&m_view);
    m_view.clearSelection();
    m_inSelectionMode = false;
    hideEditMenu();
}

// Keys -------------------------------------------------------------------------------------

bool RZNoteCollectionGestures::moveSelection(int key)
{
    const RZNoteCollectionLayout &layout = m_view.layoutModel();
    const QList<ns::IndexPath> all = layout.allNotes();
    if (all.isEmpty())
        return false;
    const QList<ns::IndexPath> selected = layout.selectionIndexPaths();
    std::optional<ns::IndexPath> target;
    if (key == Qt::Key_Home || key == Qt::Key_End) {
        target = key == Qt::Key_Home ? all.first() : all.last();
    } else if (selected.isEmpty()) {
        // With nothing selected, Left and Up enter at the last note, the other keys at the first.
        target = key == Qt::Key_Left || key == Qt::Key_Up ? all.last() : all.first();
    } else if (key == Qt::Key_Left || key == Qt::Key_Right) {
        // The notes of all boxes count as one list here. Left from index 4 gives 3; Left from
        // index 0 gives -1, which leaves no target, and the call returns false with the selection
        // unchanged.
        const qsizetype at = all.indexOf(selected.last()) + (key == Qt::Key_Left ? -1 : 1);
        if (at >= 0 && at < all.size())
            target = all.at(at);
    } else {
        // The nearest note of the row above or below, across box borders.
        const ns::IndexPath from = selected.last();
        const RZNoteCollectionNote *record = layout.noteAtIndexPath(from);
        const double x = layout.positionOfNote(record->indexInBox, record->box).x();
        qsizetype box = record->box;
        qsizetype row = record->rowIndexInBox + (key == Qt::Key_Up ? -1 : 1);
        QList<qsizetype> notes = layout.notesInRow(row, box);
        // Up from row 0 asks for row -1, and Down from the last row for the one after it; the loop
        // relies on an empty list for both. It then moves box by box, taking the last row on the
        // way up and row 0 on the way down, and passes over empty boxes until none is left.
        while (notes.isEmpty()) {
            box += key == Qt::Key_Up ? -1 : 1;
            if (box < 0 || box >= layout.numberOfBoxes())
                return false;
            row = key == Qt::Key_Up ? layout.boxes().at(box).numberOfRows - 1 : 0;
            notes = layout.notesInRow(row, box);
        }
        // On a tie the earlier note wins: from x 200, with notes at 150 and then 250, the one at
        // 150 is taken. The loop above guarantees that the list is not empty.
        const auto nearest = std::min_element(notes.cbegin(), notes.cend(), [&](qsizetype a, qsizetype b) {
            return std::abs(layout.positionOfNote(a, box).x() - x) < std::abs(layout.positionOfNote(b, box).x() - x);
        });
        target = rz::indexPathForNote(*nearest, box);
    }
    if (!target)
        return false;
    unflapCells();
    m_view.setSelectionIndexPaths({ *target });
    m_inSelectionMode = true;
    notifyDelegateOfSelectionChange();
    // Scrolling comes before the menu is asked for, so the menu is placed by the view as it stands
    // afterwards.
    showFrontCard(*target);
    repositionEditMenu();
    return true;
}

QRectF RZNoteCollectionGestures::showFrontCard(const ns::IndexPath &note)
{
    const QRectF card = m_view.layoutModel().rectForNote(note);
    // Keeps 20 pixels free above and below the card and none at its sides.
    m_view.ensureVisible(card, 0, 20);
    return card;
}

bool RZNoteCollectionGestures::openSelectedNote()
{
    const QList<ns::IndexPath> selected = m_view.selectionIndexPaths();
    if (selected.isEmpty())
        return false;
    // Of several selected notes the last one opens. Selection, menu and flaps are reset before the
    // delegate is called, so the path is taken out first.
    const ns::IndexPath note = selected.last();
    m_view.clearSelection();
    m_inSelectionMode = false;
    hideEditMenu();
    unflapCells();
    if (RZNoteCollectionViewDelegate *delegate = m_view.collectionViewDelegate())
        delegate->noteCollectionViewEditNoteAtIndexPath(&m_view, note);
    return true;
}
