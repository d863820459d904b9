#pragma once

#include "browse/RZNoteCollectionLayout.h"
#include "browse/screens/RZNoteCollectionViewDataSource.h"

#include <QGraphicsView>
#include <QHash>
#include <QList>
#include <QSet>
#include <memory>
#include <optional>

class RZNoteCardAnimator;
class RZNoteCollectionGestures;
class RZNoteCollectionViewBoxHeaderLayer;
class RZNoteCollectionViewCell;
class RZNoteCollectionViewRowLayer;

namespace ui
{
class MouseGestureReader;
}

namespace ns
{
class TimerSource;
}

// The card index of the notes browser: one box per leaf case, each a header over rows of
// notes, each note a card per facet, stacked one behind the other or spread side by side. It
// scrolls its content itself and keeps cards only for the notes in and near the visible part:
// visible cards are drawn at once, those a screen above and below in the background. Its
// layout is the layout model's; this class makes, places and removes the cards, headers and
// trays, and takes the batches of changes its data source reports. Selection, taps, the flap,
// dragging and the edit menu are its gestures' (RZNoteCollectionGestures).
//
// The desktop forms of the gestures: a click is a tap, a double click a double tap, a press
// held (or dragged) the long press that picks notes up; a right click opens the edit menu;
// Delete trashes the selection, the arrow keys move it, Return opens the selected note.
class RZNoteCollectionView : public QGraphicsView
{
    Q_OBJECT

public:
    enum class GestureState { Began, Changed, Ended, Cancelled };

    static constexpr double kPositionAnimationSeconds = 0.1;
    static constexpr double kTransformAnimationSeconds = 0.2;
    static constexpr int kMaximumNotesPerRowAtStart = 8;
    // A press held this long is a long press.
    static constexpr double kLongPressDuration = 0.5;

    explicit RZNoteCollectionView(QWidget *parent = nullptr);
    ~RZNoteCollectionView() override;

    // Whether the ring that says the keys act on the cards shows: while the view has the focus,
    // except after a click until the next key.
    bool showsKeyboardFocus() const { return hasFocus() && m_focusFromKeys; }

    // Delays and animations; the event loop's unless one is given.
    void setTimerSource(std::shared_ptr<ns::TimerSource> timers);
    ns::TimerSource &timerSource() const;

    // Neither is owned; each outlives the view or is cleared first. A new data source reloads
    // at the next layout.
    RZNoteCollectionViewDataSource *dataSource() const { return m_dataSource; }
    void setDataSource(RZNoteCollectionViewDataSource *dataSource);
    RZNoteCollectionViewDelegate *collectionViewDelegate() const { return m_delegate; }
    void setCollectionViewDelegate(RZNoteCollectionViewDelegate *delegate) { m_delegate = delegate; }

    // Only stored: the caller reloads afterwards.
    RZNoteCollectionViewMode viewMode() const { return m_layout.viewMode(); }
    void setViewMode(RZNoteCollectionViewMode mode);
    qsizetype maximumNotesPerRow() const { return m_layout.maximumNotesPerRow(); }
    const RZNoteCollectionLayout &layoutModel() const { return m_layout; }
    // The note's facets, asked of the data source the first time: stacked, the layout does
    // without them, and only the notes that get cards are asked.
    qsizetype numberOfFacetsOfNote(const ns::IndexPath &note);
    const RZNoteCollectionMetrics &metrics() const { return m_layout.metrics; }

    // Loading and updating, by the data source ---------------------------------------------

    void reloadData();
    // Boxes the data source loaded since, added behind the loaded ones.
    void insertBoxesAtIndexes(QList<qsizetype> indexes);
    qsizetype numberOfBoxes() const { return m_layout.numberOfBoxes(); }
    void reloadBox(qsizetype box);
    void reloadHeaderForBox(qsizetype box);
    // A batch of deletions and insertions; moves go between the two calls too.
    void beginUpdates();
    void endUpdates();
    void deleteNotesAtIndexPaths(const QList<ns::IndexPath> &indexPaths);
    void insertNotesAtIndexPaths(const QList<ns::IndexPath> &indexPaths);
    // Refused when the two lists differ in length.
    bool moveNotesAtIndexPaths(const QList<ns::IndexPath> &from, const QList<ns::IndexPath> &to);

    // Layout -------------------------------------------------------------------------------

    // Asks for a layout pass on the next turn of the event loop.
    void setNeedsLayout();
    bool needsLayout() const { return m_layoutRequested; }
    void layoutIfNeeded();
    // The rows of the notes and the content's size, as the next layout has them, without
    // making or moving any card; true when anything was worked out.
    bool updateLayoutData();
    // The pass: reload and lay out when asked for, make the cards of the visible notes and of
    // those near them, drop the others', and reconcile the headers and trays.
    void layoutSublayers();
    void updateContentSize();
    // The part of the content on screen, and it with a screen above and below.
    QRectF visibleDocumentRect() const;
    QRectF renderedRect() const;
    double contentOffset() const;
    void setContentOffset(double offset);

    // Cards --------------------------------------------------------------------------------

    // The note's cards, facet by facet; empty when it has none.
    QList<RZNoteCollectionViewCell *> cellsForNote(const ns::IndexPath &note) const;
    // Answers the notes that got cards. Every facet, or the first only.
    QList<ns::IndexPath> makeCellsForNotes(const QList<ns::IndexPath> &notes, bool allFacets, bool highPriority);
    void removeCellsForBox(qsizetype box);
    void updatePositionsOfCellsForNotes(const QList<ns::IndexPath> &notes, bool animated);
    void updateTransformOfCellsForNotes(const QList<ns::IndexPath> &notes, bool animated);
    // Every note that has cards.
    QList<ns::IndexPath> notesWithCells() const;
    qsizetype numberOfCells() const;
    RZNoteCollectionViewBoxHeaderLayer *boxHeaderLayerForBoxAtIndex(qsizetype box) const;
    QList<RZNoteCollectionViewRowLayer *> rowLayers() const { return m_rows; }
    // Runs every pending drawing of a card now.
    void displayCellsIfNeeded();

    // Selection and gestures ---------------------------------------------------------------

    RZNoteCollectionGestures &gestures() const { return *m_gestures; }
    QList<ns::IndexPath> selectionIndexPaths() const { return m_layout.selectionIndexPaths(); }
    // Mirrors the data source's selection; tells nobody.
    void setSelectionIndexPaths(const QList<ns::IndexPath> &indexPaths);
    void clearSelection();
    void setNotesSelected(const ns::IndexPath &from, const ns::IndexPath &to);
    // Sets one note's selection and its cards'.
    void setNoteSelectionState(const ns::IndexPath &note, int state);
    void selectAllNotes();

Q_SIGNALS:
    // After every layout pass.
    void didLayout();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    friend class RZNoteCollectionGestures;

    std::unique_ptr<ui::MouseGestureReader> makeMouseReader();
    void scrollViewDidScroll();
    void layoutBoxHeaderLayers(const QRectF &rendered);
    void layoutRowLayers(const QRectF &rendered);
    void removeCells(quint64 note);
    // The last card at the back, and every card in the note's selection.
    void updateCells(const RZNoteCollectionNote &note);
    qsizetype facetCount(const ns::IndexPath &note);
    // Spread notes stand by their facets: every note's is asked for before the layout.
    void askUnknownFacetCounts();
    void placeNewCell(RZNoteCollectionViewCell *cell, const ns::IndexPath &note, qsizetype facet);
    bool tickJiggles(double now);

    RZNoteCollectionLayout m_layout;
    RZNoteCollectionViewDataSource *m_dataSource = nullptr;
    RZNoteCollectionViewDelegate *m_delegate = nullptr;
    std::shared_ptr<ns::TimerSource> m_timers;
    QGraphicsScene *m_scene = nullptr;
    // By the note's identifier, which outlives renumbering and moves.
    QHash<quint64, QList<RZNoteCollectionViewCell *>> m_cells;
    QList<RZNoteCollectionViewBoxHeaderLayer *> m_headers;
    QList<RZNoteCollectionViewRowLayer *> m_rows;
    QSet<quint64> m_lastRenderedNotes;
    double m_lastScrollOffset = 0;
    bool m_needsReload = true;
    bool m_layoutRequested = false;
    bool m_inLayout = false;

    bool m_inBatch = false;
    QList<ns::IndexPath> m_batchDeletions;
    QList<ns::IndexPath> m_batchInsertions;
    bool m_straighten = false;

    std::unique_ptr<RZNoteCardAnimator> m_animator;
    std::unique_ptr<RZNoteCollectionGestures> m_gestures;
    std::unique_ptr<ui::MouseGestureReader> m_mouse;
    // A drag given up with Escape: the rest of that press is passed over.
    bool m_dragGivenUp = false;
    // Whether the focus ring shows: unless a click gave the view the focus, and no key has
    // been pressed since.
    bool m_focusFromKeys = true;
};
