#pragma once

#include "browse/screens/RZNoteCollectionView.h"
#include "browse/screens/RZNoteCollectionViewDataSource.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TimerSource.h"
#include "platform/ui/PopoverController.h"
#include "platform/ui/ViewController.h"
#include "screenkit/RZBrowseStoryboardNames.h"

#include <QAbstractButton>
#include <QPointer>
#include <QSplitter>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLineEdit;
class RZCase;
class RZCaseCounter;
class RZManualCase;
class RZNote;
class RZStackTemplateApplication;

namespace ui
{
class ProgressOverlay;
class SplitViewController;
} // namespace ui

// What the program lends the notes browser, which knows nothing of the program around it.
struct RZNotesBrowserHooks {
    // Readies the More screen the browser is about to show and makes it the program's.
    std::function<void(ui::ViewController *more)> setMoreViewController;
    // Readies the sharing screen the browser is about to show as the program readies its own.
    std::function<void(ui::ViewController *sharing)> prepareSharingViewController;
    // The sound of a card lifted or dropped by a flap.
    std::function<void()> playFlickSound;
};

// The right side of the pad's window: the notes of the cases chosen in the cases list as a card
// index (RZNoteCollectionView), one box per leaf case, loaded box by box while the user
// scrolls. Above it the search field; in its bar the buttons that add a note, open the notes
// actions, share and open More; below it the button that starts a study session, or, showing
// the trash, the one that empties it. The browser is the card index's data source and
// delegate: it hands the card index's selection, drops, moves, copies and trashing to the
// cases controller.
class RZNotesBrowserViewController final : public ui::ViewController,
                                           public RZCasesControllerReceiver,
                                           public RZNoteCollectionViewDataSource,
                                           public RZNoteCollectionViewDelegate
{
    Q_OBJECT

public:
    // Whether the notes show spread; never registered, so it reads false until written.
    static inline const QString kNotesAreSpreadKey = QStringLiteral("RZNoteBrowserNotesAreSpreadDefault");
    // From the last key typed in the search field to the search.
    static constexpr double kSearchPause = 1.0;
    // Scrolled this near the end of the content, the next box loads.
    static constexpr double kNearBottomDistance = 2000;
    static constexpr double kTemplateOverlaySeconds = 1.0;
    static constexpr double kDueOverlaySeconds = 2.0;
    static constexpr int kChooserWidth = 320;
    static constexpr int kChooserHeight = 600;
    static inline const QString kMoveNotesSegue = QStringLiteral("ToMoveNotes");
    static inline const QString kCopyNotesSegue = QStringLiteral("ToCopyNotes");

    explicit RZNotesBrowserViewController(QObject *parent = nullptr);
    ~RZNotesBrowserViewController() override;

    void setHooks(RZNotesBrowserHooks hooks);
    void setCasesController(const std::shared_ptr<RZCasesController> &casesController) override;
    const std::shared_ptr<RZCasesController> &casesController() const { return m_casesController; }

    // What the screen shows.
    RZNoteCollectionView *noteCollectionView();
    QLineEdit *searchBar();
    const QString &searchBarText() const { return m_searchBarText; }
    bool isLoadingMore() const { return m_loadingMore; }
    // Counts of the box headers asked for that have not come in yet.
    bool isCounting() const;
    bool isOnScreen() const { return m_onScreen; }
    bool isShowingSelectStackMessage() const;
    bool isShowingNoResultsMessage() const;
    bool isShowingEmptyTrashBar() const;
    QAction *addNoteItem() const { return m_addNoteItem; }
    QAction *actionsItem() const { return m_actionsItem; }
    QAction *shareItem() const { return m_shareItem; }
    QAction *moreItem() const { return m_moreItem; }
    QAction *showCasesItem() const { return m_showCasesItem; }
    QAbstractButton *studyButton() const { return m_studyButton; }
    QAbstractButton *emptyTrashButton() const { return m_emptyTrashButton; }
    // The popover on screen, if any.
    ui::PopoverController *popover() const { return m_popover; }
    bool isApplyingTemplate() const;

    // Called by the program.
    void hidePopovers(bool animated);
    void showCasesPopoverIfNecessary();
    // Cancels the loading under way and loads box by box again; waits while the screen is
    // not shown.
    void reloadData();
    void reloadIfNecessary();

    // "%d %@ (%d Due)": the box's notes, all of them, and how many are due.
    static QString infoString(qint64 notes, qint64 due);
    // "%1 of %2 Notes": the box's notes that a search shows, of all of them.
    static QString searchInfoString(qint64 shown, qint64 notes);

    // The notes actions.
    void updateViewModeAndReloadData(bool reload);
    void updateDueNotes();
    void applyCaseTemplateToNotes();
    void updateAllDueNotes();

    // The buttons. New Note adds a note to the stack shown; showing several stacks, it asks
    // which of them takes it, and then shows that one.
    void addNote();
    void addNoteToStack(RZManualCase *stack);
    // Ctrl+F on the card index: flags the selected notes, or unflags them when all are flagged.
    void flagSelectedNotesFromKeyboard();
    void showNotesActions();
    void showSharingView();
    void showMoreView();
    void showSlideshowSetupView();
    // Asks first; the trash is emptied only on "Empty Trash".
    void emptyTrash();
    // The move screen has moved or copied the selection.
    void completedNotesMove();
    void toggleFlaggedOnSelectedNotes();

    // The search field.
    void searchTextDidChange(const QString &text);
    void searchButtonClicked();
    void changeSearchText(const QString &text);

    // RZNoteCollectionViewDataSource
    qsizetype numberOfBoxesInNoteCollectionView(RZNoteCollectionView *view) override;
    qsizetype noteCollectionViewNumberOfNotesInBox(RZNoteCollectionView *view, qsizetype box) override;
    qsizetype noteCollectionViewNumberOfFacetsAtNoteIndexPath(
        RZNoteCollectionView *view, const ns::IndexPath &indexPath) override;
    RZNoteCollectionViewCell *noteCollectionViewCellAtIndexPath(
        RZNoteCollectionView *view, const ns::IndexPath &indexPath) override;
    QString noteCollectionViewTitleForBox(RZNoteCollectionView *view, qsizetype box) override;
    QString noteCollectionViewInfoStringForBox(RZNoteCollectionView *view, qsizetype box) override;
    bool noteCollectionViewCanReorderNotesInBox(RZNoteCollectionView *view, qsizetype box) override;
    bool noteCollectionViewAcceptDropAtIndexPath(
        RZNoteCollectionView *view, const std::optional<ns::IndexPath> &indexPath) override;
    bool respondsToMoveSelectedNotes() const override;
    void noteCollectionViewMoveSelectedNotes(RZNoteCollectionView *view) override;
    bool respondsToCopySelectedNotes() const override;
    void noteCollectionViewCopySelectedNotes(RZNoteCollectionView *view) override;
    bool respondsToDeleteSelectedNotes() const override { return true; }
    bool noteCollectionViewCanDeleteSelectedNotes(RZNoteCollectionView *view) override;
    void noteCollectionViewDeleteSelectedNotes(RZNoteCollectionView *view) override;

    // RZNoteCollectionViewDelegate
    void noteCollectionViewSelectionDidChange(RZNoteCollectionView *view) override;
    void noteCollectionViewEditNoteAtIndexPath(RZNoteCollectionView *view, const ns::IndexPath &indexPath) override;
    QList<RZNoteCollectionMenuItem> noteCollectionViewWillDisplayMenuItemsForSelectedNotes(
        RZNoteCollectionView *view, const QList<RZNoteCollectionMenuItem> &items) override;
    void noteCollectionViewDidScrollInScrollView(RZNoteCollectionView *view, QScrollBar *scrollBar) override;

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void prepareForSegue(const ui::StoryboardSegue &segue, QObject *sender) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool reloadIsSkipped() const;
    void continueLoadingDataAsynchronously();
    void leafCaseDidLoad();
    bool isNearBottom() const;
    void casesControllerDidRefresh();
    // Answers whether the bar held a search.
    bool clearSearchBar();
    void endFiltering();
    void setSearchBarText(const QString &text);
    void applySearchText(const QString &given);
    void cancelPendingSearch();
    void updateSubviews();
    void updateShowCasesItem();
    ui::SplitViewController *splitViewController() const;
    RZCase *firstLeafCase() const;
    bool isShowingTrash() const;
    void beginEditingNote();
    void presentPopover(ui::ViewController *content, QAction *from);
    // Boxes whose notes changed beyond what a batch told the card index load anew.
    void reloadBoxesThatDiffer();
    // Notes changed by something other than this screen (the answers of a study session, a
    // due update): once no screen is presented over the window, every list and count is read
    // again and every card drawn anew.
    void notesDidChangeUnderneath();
    void refreshAfterChangesUnderneath();
    void afterTurn(std::function<void()> block);

    std::shared_ptr<RZCasesController> m_casesController;
    // The due counts of the box headers: the cases controller's, which the cases list shares.
    RZCaseCounter *m_counter = nullptr;
    RZNotesBrowserHooks m_hooks;
    // Compared with, never used: the view may be on its way out when it sends its last events.
    QObject *m_rootView = nullptr;
    QPointer<QSplitter> m_observedSplitter;
    QPointer<RZNoteCollectionView> m_noteCollectionView;
    QPointer<QLineEdit> m_searchBar;
    QPointer<QWidget> m_selectStackView;
    QPointer<QWidget> m_noResultsView;
    QPointer<QWidget> m_setUpSessionBar;
    QPointer<QWidget> m_emptyTrashBar;
    QPointer<QAbstractButton> m_studyButton;
    QPointer<QAbstractButton> m_emptyTrashButton;
    QAction *m_showCasesItem = nullptr;
    QAction *m_addNoteItem = nullptr;
    QAction *m_actionsItem = nullptr;
    QAction *m_shareItem = nullptr;
    QAction *m_moreItem = nullptr;
    QPointer<ui::PopoverController> m_popover;

    QString m_searchBarText;
    QString m_delayedSearchText;
    ns::TimerSource::TimerId m_pendingSearch = 0;
    // Counts the searches asked for, so that one prepared for an older text is not applied.
    quint64 m_searchPreparations = 0;
    bool m_loadingMore = false;
    bool m_onScreen = false;
    // A reload was asked for while the screen was not shown; it runs when it is.
    bool m_reloadWhenShown = false;
    // The cases controller's refresh count when this screen last reloaded from it.
    std::optional<quint64> m_refreshCountAtReload;
    bool m_continuationPending = false;
    // A stack was chosen for a new note: the note is added once the stack's notes are in.
    bool m_addNoteWhenLoaded = false;
    // Notes changed underneath while a screen was presented over the window.
    bool m_refreshWhenUncovered = false;
    std::vector<ns::NotificationObservation> m_observations;
    std::vector<ns::NotificationObservation> m_controllerObservations;
    std::unique_ptr<ui::ProgressOverlay> m_progressOverlay;
    std::unique_ptr<RZStackTemplateApplication> m_templateApplication;
};
