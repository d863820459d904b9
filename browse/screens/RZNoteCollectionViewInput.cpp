/*
 * Turns mouse, keyboard and context menu events into calls on the gestures object, and draws the
 * rings around selected notes. Mouse events pass in scene coordinates through a reader that tells
 * taps, double taps and long presses apart, while keys call the gestures directly. The two routes
 * share m_dragGivenUp, by which Escape silences the rest of a press, and m_focusFromKeys, which
 * clicks clear and handled keys set.
 */
#include "browse/screens/RZNoteCollectionGestures.h"
#include "browse/screens/RZNoteCollectionView.h"

#include "model/extensions/RZIndexPathExtensions.h"
#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/MouseGestureReader.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

// The mouse as the card index reads it: a click is a tap (once a double click is ruled out),
// a double click a double tap, and a press held, or dragged, the long press that selects and
// carries notes.
std::unique_ptr<ui::MouseGestureReader> RZNoteCollectionView::makeMouseReader()
{
    using Read = ui::MouseGestureReader::State;
    // Has no outcome for Cancelled: a state other than Began or Changed counts as Ended.
    // Cancelling comes from the Escape key instead.
    const auto state = [](Read read) {
        return read == Read::Began  ? GestureState::Began
            : read == Read::Changed ? GestureState::Changed
                                    : GestureState::Ended;
    };
    ui::MouseGestureReader::Handlers handlers;
    handlers.tap = [this](const QPointF &point) { m_gestures->handleSingleTap(point); };
    handlers.doubleTap = [this](const QPointF &point) { m_gestures->handleDoubleTap(point); };
    handlers.waitsForDoubleTap = [](const QPointF &) { return true; };
    handlers.longPress = [this, state](Read read, const QPointF &point) {
        // The flag is tested before it is cleared below, so the end of a given-up press is
        // swallowed too and the next press starts afresh.
        if (!m_dragGivenUp)
            m_gestures->handleLongPress(state(read), point);
        if (read == Read::Ended)
            m_dragGivenUp = false;
    };
    // Dragging with the mouse needs no wait: the press becomes a long press at once.
    handlers.drag = [this, state](Read read, const QPointF &start, const QPointF &point) {
        if (!m_dragGivenUp) {
            // A drag begins where the button went down, not where the pointer has got to, so the
            // note picked up is the one that was pressed. Later steps follow the pointer.
            if (read == Read::Began)
                m_gestures->handleLongPress(GestureState::Began, start);
            else
                m_gestures->handleLongPress(state(read), point);
        }
        if (read == Read::Ended)
            m_dragGivenUp = false;
    };
    // The timer source is handed over as a function, so the reader can ask the view for the
    // current one.
    return std::make_unique<ui::MouseGestureReader>(
        kLongPressDuration, handlers, [this]() -> ns::TimerSource & { return timerSource(); });
}

void RZNoteCollectionView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_mouse->press(mapToScene(event->position().toPoint()));
    // Cleared before setFocus(), whose focus event leaves the flag alone for a mouse reason. The
    // explicit repaint is needed because a view that already has the focus gets no such event.
    m_focusFromKeys = false;
    viewport()->update();
    setFocus(Qt::MouseFocusReason);
    event->accept();
}

void RZNoteCollectionView::mouseMoveEvent(QMouseEvent *event)
{
    m_mouse->move(mapToScene(event->position().toPoint()));
    event->accept();
}

void RZNoteCollectionView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_mouse->release(mapToScene(event->position().toPoint()));
    event->accept();
}

void RZNoteCollectionView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt sends the second press of a double click here instead of to mousePressEvent(), so the
    // reader has to be told of it separately.
    if (event->button() == Qt::LeftButton)
        m_mouse->doublePress(mapToScene(event->position().toPoint()));
    event->accept();
}

void RZNoteCollectionView::contextMenuEvent(QContextMenuEvent *event)
{
    // From the Menu key or Shift+F10: for the cards the keys chose, whatever card lies where
    // the event points.
    if (event->reason() == QContextMenuEvent::Keyboard)
        m_gestures->showContextMenuForSelection();
    else
        m_gestures->showContextMenu(event->pos());
    event->accept();
}

void RZNoteCollectionView::keyPressEvent(QKeyEvent *event)
{
    RZNoteCollectionGestures &gestures = *m_gestures;
    bool handled = false;
    switch (event->key()) {
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        // When trashing is not possible the key stays unhandled and goes on to QGraphicsView.
        handled = gestures.canPerformAction(RZNoteCollectionGestures::Action::Trash);
        if (handled)
            gestures.trash();
        break;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
        // With a modifier held, or when the selection cannot move, the key falls through to
        // QGraphicsView.
        handled = event->modifiers() == Qt::NoModifier && gestures.moveSelection(event->key());
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        handled = gestures.openSelectedNote();
        break;
    case Qt::Key_Escape:
        // Escape undoes one thing at a time: a drag first, and the selection with its mode on a
        // further press. The button is still down after the drag is cancelled, so m_dragGivenUp
        // holds back the reader's remaining calls until the release.
        if (gestures.isDragging()) {
            gestures.handleLongPress(GestureState::Cancelled, gestures.dragPoint());
            m_dragGivenUp = true;
            handled = true;
        } else if (gestures.isInSelectionMode()) {
            clearSelection();
            gestures.endSelectionMode();
            handled = true;
        }
        break;
    default:
        // Select All is a platform shortcut made of a key and modifiers, so it is matched as a
        // sequence and not as a case.
        if (event->matches(QKeySequence::SelectAll)) {
            gestures.selectAll();
            handled = true;
        }
        break;
    }
    if (handled) {
        event->accept();
        // Repaints only if the rings were hidden until now. A key that is not handled here leaves
        // the flag as it was.
        if (!std::exchange(m_focusFromKeys, true))
            viewport()->update();
    } else {
        QGraphicsView::keyPressEvent(event);
    }
}

void RZNoteCollectionView::focusInEvent(QFocusEvent *event)
{
    QGraphicsView::focusInEvent(event);
    // Coming back from another window or a closed popup is not a move by key, so the flag keeps
    // the value it had; Tab, for one, sets it.
    if (event->reason() != Qt::MouseFocusReason && event->reason() != Qt::ActiveWindowFocusReason
        && event->reason() != Qt::PopupFocusReason)
        m_focusFromKeys = true;
    viewport()->update();
}

void RZNoteCollectionView::focusOutEvent(QFocusEvent *event)
{
    QGraphicsView::focusOutEvent(event);
    // showsKeyboardFocus() is false without the focus, so this repaint takes the rings away.
    viewport()->update();
}

void RZNoteCollectionView::paintEvent(QPaintEvent *event)
{
    // The cards are painted first, so that the rings lie over them.
    QGraphicsView::paintEvent(event);
    if (!showsKeyboardFocus())
        return;
    // Every chosen card is ringed where this paint reaches it; the kit rings the index itself.
    QPainter painter(viewport());
    const QColor background = palette().color(viewport()->backgroundRole());
    for (const ns::IndexPath &chosen : m_layout.selectionIndexPaths()) {
        // Mapped to viewport pixels before it is widened, which keeps the margin at 6 pixels: a
        // note at (100, 50) sized 80 by 120 gets a ring at (94, 44) sized 92 by 132.
        const QRectF ring = QRectF(mapFromScene(m_layout.rectForNote(chosen)).boundingRect()).adjusted(-6, -6, 6, 6);
        if (ring.toAlignedRect().intersects(event->rect()))
            ui::drawFocusRing(&painter, ring, palette(), background);
    }
}
