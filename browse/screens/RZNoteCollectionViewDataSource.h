#pragma once

#include "platform/foundation/IndexPath.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

class QScrollBar;
class RZNoteCollectionView;
class RZNoteCollectionViewCell;

// An item of the card index's edit menu.
struct RZNoteCollectionMenuItem {
    QString title;
    // Names the item's button, for tests and accessibility.
    QString objectName;
    std::function<void()> action;
};

// Where the card index gets its boxes, notes and cards, and whom it asks about drops and the
// edit menu's commands. Paths are [box, note] and [box, note, facet]; the answers describe
// the content as it is when the view asks, also during a batch.
class RZNoteCollectionViewDataSource
{
public:
    virtual ~RZNoteCollectionViewDataSource() = default;

    virtual qsizetype noteCollectionViewNumberOfNotesInBox(RZNoteCollectionView *view, qsizetype box) = 0;
    virtual qsizetype noteCollectionViewNumberOfFacetsAtNoteIndexPath(
        RZNoteCollectionView *view, const ns::IndexPath &indexPath)
        = 0;
    // A new card for the facet, filled with its content; the view owns it.
    virtual RZNoteCollectionViewCell *noteCollectionViewCellAtIndexPath(
        RZNoteCollectionView *view, const ns::IndexPath &indexPath)
        = 0;

    virtual qsizetype numberOfBoxesInNoteCollectionView(RZNoteCollectionView *view)
    {
        Q_UNUSED(view);
        return 0;
    }
    virtual QString noteCollectionViewTitleForBox(RZNoteCollectionView *view, qsizetype box)
    {
        Q_UNUSED(view);
        Q_UNUSED(box);
        return {};
    }
    virtual QString noteCollectionViewInfoStringForBox(RZNoteCollectionView *view, qsizetype box)
    {
        Q_UNUSED(view);
        Q_UNUSED(box);
        return {};
    }
    // Whether the drop cursor shows in the box.
    virtual bool noteCollectionViewCanReorderNotesInBox(RZNoteCollectionView *view, qsizetype box)
    {
        Q_UNUSED(view);
        Q_UNUSED(box);
        return true;
    }
    // The end of a drag of the selected notes at the path (none: nowhere to drop).
    virtual bool noteCollectionViewAcceptDropAtIndexPath(
        RZNoteCollectionView *view, const std::optional<ns::IndexPath> &indexPath)
    {
        Q_UNUSED(view);
        Q_UNUSED(indexPath);
        return false;
    }

    // The edit menu offers a command only when the data source takes it.
    virtual bool respondsToMoveSelectedNotes() const { return false; }
    virtual void noteCollectionViewMoveSelectedNotes(RZNoteCollectionView *view) { Q_UNUSED(view); }
    virtual bool respondsToCopySelectedNotes() const { return false; }
    virtual void noteCollectionViewCopySelectedNotes(RZNoteCollectionView *view) { Q_UNUSED(view); }
    virtual bool respondsToDeleteSelectedNotes() const { return false; }
    virtual bool noteCollectionViewCanDeleteSelectedNotes(RZNoteCollectionView *view)
    {
        Q_UNUSED(view);
        return false;
    }
    virtual void noteCollectionViewDeleteSelectedNotes(RZNoteCollectionView *view) { Q_UNUSED(view); }
};

// Hears what the user does in the card index.
class RZNoteCollectionViewDelegate
{
public:
    virtual ~RZNoteCollectionViewDelegate() = default;

    // The user selected or deselected notes (not when the view clears its selection itself).
    virtual void noteCollectionViewSelectionDidChange(RZNoteCollectionView *view) { Q_UNUSED(view); }
    virtual void noteCollectionViewEditNoteAtIndexPath(RZNoteCollectionView *view, const ns::IndexPath &indexPath)
    {
        Q_UNUSED(view);
        Q_UNUSED(indexPath);
    }
    // Answers the items the edit menu shows, given its own.
    virtual QList<RZNoteCollectionMenuItem> noteCollectionViewWillDisplayMenuItemsForSelectedNotes(
        RZNoteCollectionView *view, const QList<RZNoteCollectionMenuItem> &items)
    {
        Q_UNUSED(view);
        return items;
    }
    virtual void noteCollectionViewDidScrollInScrollView(RZNoteCollectionView *view, QScrollBar *scrollBar)
    {
        Q_UNUSED(view);
        Q_UNUSED(scrollBar);
    }
};
