#pragma once

#include "browse/screens/RZNoteCollectionView.h"
#include "platform/foundation/TimerSource.h"

#include <QMenu>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <functional>
#include <optional>

class QGraphicsPixmapItem;
class RZNoteCollectionEditMenu;

// What the user does with the notes of the card index: selecting them, opening one, flapping
// a stacked note's cards up one by one, picking the selected notes up and dropping them
// elsewhere (scrolling when carried near an edge), and the edit menu that follows the
// selection. Every delay runs on the view's timer source.
class RZNoteCollectionGestures
{
public:
    using GestureState = RZNoteCollectionView::GestureState;

    // A press held this long on a note brings the picked-up cards up by themselves.
    static constexpr double kDragDelayForNewSelection = 2.0;
    static constexpr double kDragDelayForSelection = 1.0;
    static constexpr double kAutoScrollInterval = 0.01;
    static constexpr double kEditMenuDelay = 0.2;
    static constexpr double kRemoveHiddenCellsDelay = 0.2;

    explicit RZNoteCollectionGestures(RZNoteCollectionView &view);
    ~RZNoteCollectionGestures();
    RZNoteCollectionGestures(const RZNoteCollectionGestures &) = delete;
    RZNoteCollectionGestures &operator=(const RZNoteCollectionGestures &) = delete;

    bool isInSelectionMode() const { return m_inSelectionMode; }
    bool isDragging() const { return m_dragging; }
    bool isAutoScrolling() const { return m_autoScrolling; }
    QPointF dragPoint() const { return m_dragPoint; }
    // A reload ends selecting.
    void endSelectionMode();
    // Plays when a flap lifts or drops cards; nothing by default.
    void setFlickSound(std::function<void()> play) { m_flickSound = std::move(play); }

    // Selection ----------------------------------------------------------------------------

    void toggleSelectionOfNote(const ns::IndexPath &note);
    void selectAll();
    void notifyDelegateOfSelectionChange();

    // Touch, in the content's coordinates ----------------------------------------------------

    // The note one of whose cards is under the point; while a drag runs, the carried notes
    // are passed over.
    std::optional<ns::IndexPath> noteAtPoint(const QPointF &point) const;
    void handleSingleTap(const QPointF &point);
    void handleDoubleTap(const QPointF &point);
    void handleLongPress(GestureState state, const QPointF &point);
    void updateDrag(GestureState state, const QPointF &point);
    void updateViewForDrag();
    void updatePoppedState();
    bool hasPendingDragUpdate() const { return m_pendingDragUpdate != 0; }

    // The flap: each one lifts the front card still down; with only the back card down, the
    // next drops them all. Stacked mode only.
    void flapNote(const ns::IndexPath &note);
    void unflapCells();
    void removeHiddenCells();

    // Dropping -----------------------------------------------------------------------------

    // Before the note under the point; else after the last card left of it in its row; none
    // outside the content or off the rows.
    std::optional<ns::IndexPath> dropIndexPathForPoint(const QPointF &point) const;
    void showDropCursorForPoint(const QPointF &point);
    void showDropCursorForIndexPath(const std::optional<ns::IndexPath> &indexPath);
    void hideDropCursor();
    QGraphicsPixmapItem *dropCursorLayer() const { return m_dropCursor; }

    // The edit menu and the commands ----------------------------------------------------------

    enum class Action { Move, Copy, SelectAll, Trash };
    bool canPerformAction(Action action) const;
    // Move..., Copy..., Trash where the data source takes them, then as the delegate says.
    QList<RZNoteCollectionMenuItem> menuItems();
    void repositionEditMenu();
    void showEditMenu();
    void hideEditMenu();
    bool isEditMenuVisible() const;
    RZNoteCollectionEditMenu *editMenu() const;
    // The same items at a point of the viewport, as a right click opens them.
    void showContextMenu(const QPoint &viewportPoint);
    // The same items for the chosen notes, below the card the keys are on, as the Menu key
    // opens them; nothing while no note is chosen.
    void showContextMenuForSelection();
    QMenu *contextMenu() const { return m_contextMenu; }
    void move();
    void copyNotes();
    void trash();

    // Keys ---------------------------------------------------------------------------------

    // Left, right, up and down: the note beside the last selected one becomes the selection;
    // Home and End: the first note and the last.
    bool moveSelection(int key);
    // The selected note opens, as a tap outside selection mode opens it.
    bool openSelectedNote();

private:
    ns::TimerSource &timers() const { return m_view.timerSource(); }
    // The note's front card, in the content, brought into view.
    QRectF showFrontCard(const ns::IndexPath &note);
    void popUpContextMenu(const QPoint &viewportPoint);
    void cancel(ns::TimerSource::TimerId &timer);
    void setDragging(bool dragging);
    void playFlickSound();

    RZNoteCollectionView &m_view;
    bool m_inSelectionMode = false;
    bool m_dragging = false;
    bool m_autoScrolling = false;
    QPointF m_dragPoint;
    QGraphicsPixmapItem *m_dropCursor = nullptr;
    QPointer<RZNoteCollectionEditMenu> m_editMenu;
    QPointer<QMenu> m_contextMenu;
    std::function<void()> m_flickSound;

    ns::TimerSource::TimerId m_pendingDragUpdate = 0;
    GestureState m_pendingDragState = GestureState::Began;
    ns::TimerSource::TimerId m_pendingViewForDrag = 0;
    ns::TimerSource::TimerId m_pendingMenuShow = 0;
    ns::TimerSource::TimerId m_pendingHiddenCells = 0;
    ns::TimerSource::TimerId m_pendingFlapTurn = 0;
};
