#include "browse/screens/RZNoteCollectionGestures.h"
#include "browse/screens/RZNoteCollectionView.h"
#include "browse/screens/RZNoteCollectionViewMouseReader.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>

std::unique_ptr<RZNoteCollectionView::MouseReader> RZNoteCollectionView::makeMouseReader()
{
    return std::make_unique<MouseReader>(*this);
}

void RZNoteCollectionView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_mouse->press(mapToScene(event->position().toPoint()));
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
    if (event->button() == Qt::LeftButton)
        m_mouse->doublePress(mapToScene(event->position().toPoint()));
    event->accept();
}

void RZNoteCollectionView::contextMenuEvent(QContextMenuEvent *event)
{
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
        handled = gestures.canPerformAction(RZNoteCollectionGestures::Action::Trash);
        if (handled)
            gestures.trash();
        break;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        handled = event->modifiers() == Qt::NoModifier && gestures.moveSelection(event->key());
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        handled = gestures.openSelectedNote();
        break;
    case Qt::Key_Escape:
        handled = m_mouse->cancelDrag();
        if (!handled && gestures.isInSelectionMode()) {
            clearSelection();
            gestures.endSelectionMode();
            handled = true;
        }
        break;
    default:
        if (event->matches(QKeySequence::SelectAll)) {
            gestures.selectAll();
            handled = true;
        }
        break;
    }
    if (handled)
        event->accept();
    else
        QGraphicsView::keyPressEvent(event);
}
