#pragma once

#include "browse/screens/RZNotesViewCell.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TimerSource.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "screenkit/RZBrowseStoryboardNames.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QToolButton;
class QVariantAnimation;
class RZCase;
class RZManualCase;
class RZNote;
class RZSmartCase;
class RZStackTemplateApplication;

namespace ui
{
class ProgressOverlay;
} // namespace ui

// The notes of the chosen cases in one table, one section per leaf case of the cases
// controller, loaded leaf case by leaf case while the user scrolls; a search field and the
// note and due counts above, a toolbar below. Edit mode selects notes to move, copy, flag or
// trash; each row can be trashed or flagged on its own. Showing the trash, the list offers
// Empty Trash instead.
class RZNotesViewController final : public ui::ViewController,
                                    public RZCasesControllerReceiver,
                                    private ui::TableViewDataSource,
                                    private ui::TableViewDelegate
{
    Q_OBJECT

public:
    static constexpr double kSearchPause = 0.5;
    static constexpr double kLoadingFallbackDelay = 2.0;
    static constexpr double kSpinnerDelay = 1.0;
    // A list that takes longer than this to load shows the progress overlay until it has.
    static constexpr double kLoadingOverlayDelay = 0.5;
    // Notes whose due state is read in one turn of the event loop for the count above the list.
    static constexpr qsizetype kDueCountBatch = 2000;
    static constexpr int kNearBottomDistance = 1000;
    static constexpr double kLongActionDelay = 0.1;
    // The overlay of a long action stays this long after the work is done.
    static constexpr double kOverlaySeconds = 1.0;
    // The explanation of an empty stack fades in after a pause.
    static constexpr double kExplanationFadeDelay = 0.5;
    static constexpr double kExplanationFadeSeconds = 0.5;
    // The row badges fade out while editing and back after.
    static constexpr double kEditingFadeSeconds = 0.2;

    enum class Footer { Explanation, Empty, Rule };

    explicit RZNotesViewController(QObject *parent = nullptr);
    ~RZNotesViewController() override;

    // 0: nothing; 1: the singular text; else the plural format with the count.
    static QString noteCountStringForCount(qsizetype count, const QString &singular, const QString &pluralFormat);
    // "12 notes (1 due)", "1 note", "" ...
    static QString countText(qsizetype notes, qsizetype due);

    void setCasesController(const std::shared_ptr<RZCasesController> &casesController) override;
    const std::shared_ptr<RZCasesController> &casesController() const { return m_casesController; }

    // What the screen shows now.
    ui::TableView *tableView();
    QLineEdit *searchBar();
    QString noteCountText() const;
    // How many notes' due state one turn reads; kDueCountBatch unless a test counts in smaller.
    void setDueCountBatch(qsizetype batch) { m_dueCountBatch = batch; }
    Footer footer() const;
    QString explanationText() const;
    bool isLoadingMore() const { return m_loadingMore; }
    bool showLoadingActivityIndicator() const;
    bool isShowingTrash() const;
    // Whether a smart case is among the cases shown.
    bool showsSmartCase() const;
    std::optional<RZNoteRow> rowAt(const ns::IndexPath &indexPath) const;
    QList<QAction *> currentToolbarItems() const { return m_editing ? m_editingToolbarItems : m_toolbarItems; }

    // The toolbar buttons.
    QAction *addNoteItem() const { return m_addNoteItem; }
    QAction *actionItem() const { return m_actionItem; }
    QAction *slideshowsItem() const { return m_slideshowsItem; }
    QAction *emptyTrashItem() const { return m_emptyTrashItem; }
    QAction *moveItem() const { return m_moveItem; }
    QAction *copyItem() const { return m_copyItem; }
    QAction *flagItem() const { return m_flagItem; }
    QAction *trashItem() const { return m_trashItem; }
    QAction *editItem() const { return m_editItem; }

    // Loading.
    void loadTableViewAsynchronously();
    void reloadTableAsynchronouslyAfterPause(bool pause);

    // Actions.
    void setEditing(bool editing);
    bool isEditing() const { return m_editing; }
    // New Note and Ctrl+N: a note in the stack shown; showing several stacks, the list asks
    // which of them takes it, and then shows that one.
    void addNote();
    void addNoteToStack(RZManualCase *stack);
    // Adds a note to the stack shown as soon as its notes are in.
    void addNoteOnceLoaded();
    void toggleFlaggedOnSelectedNotes();
    void deleteSelectedNotes();
    // Asks first; the trash is emptied only on "Empty Trash".
    void emptyTrash();
    void moveSelectedNotes(bool copy);
    // The move screen has moved or copied the selection: the list shows where the notes are now.
    void completedNotesMove();
    void showActions();
    // Both run under the progress overlay, from the next turn of the event loop on.
    void applyCaseTemplateToNotes();
    void updateDueNotes();
    bool isApplyingTemplate() const;
    // The opacity of the rows' badges and column rules, and its fade while one runs.
    double badgeOpacity() const { return m_badgeOpacity; }
    QVariantAnimation *badgeFade() const;
    // The text of the search field changed, or its Cancel button was pressed.
    void searchTextDidChange(const QString &text);
    void cancelSearch();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    void applySearchText(const QString &text);

    // ui::TableViewDataSource
    int numberOfSections(ui::TableView *table) const override;
    int numberOfRows(ui::TableView *table, int section) const override;
    ui::TableViewCell cellForRow(ui::TableView *table, const ns::IndexPath &indexPath) const override;
    QString titleForHeader(ui::TableView *table, int section) const override;
    bool canMoveRow(ui::TableView *table, const ns::IndexPath &indexPath) const override;
    void moveRow(ui::TableView *table, const ns::IndexPath &from, const ns::IndexPath &to) override;
    // ui::TableViewDelegate
    std::optional<ns::IndexPath> willSelectRow(ui::TableView *table, const ns::IndexPath &indexPath) override;
    void didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath) override;
    void didDeselectRow(ui::TableView *table, const ns::IndexPath &indexPath) override;
    QList<ui::TableRowAction> trailingActions(ui::TableView *table, const ns::IndexPath &indexPath) override;

    void continueLoadingTableViewAsynchronously();
    void endLoadingOverlay();
    void countDueNotes(const QList<RZNote *> &notes, qsizetype from, qsizetype due);
    void leafCaseDidLoad(const std::shared_ptr<bool> &calledBack);
    void didFinishLoading();
    bool isNearBottom() const;
    void tableDidScroll();
    void reloadTable();
    void disableControls();
    void updateRightBarButtonItem();
    void updateToolbar();
    void updateEditingToolbar();
    // Fades the badges and column rules of every row to the opacity.
    void fadeBadges(double to);
    void updateHeader();
    void updateFooter();
    void updateTitle();
    void updateForBackgroundChanges();
    void installToolbar();
    void beginEditingNote();
    void trashRow(const ns::IndexPath &indexPath);
    void toggleFlagOfRow(const ns::IndexPath &indexPath);
    // Delete and Ctrl+F: the selection while editing, else the row last chosen.
    void deleteFromKeyboard();
    void flagFromKeyboard();
    bool rowIsInTrash(const ns::IndexPath &indexPath) const;
    RZNote *noteAt(const ns::IndexPath &indexPath) const;
    RZCase *firstUnfilteredLeafCase() const;
    bool rootCasesContainAllNotes() const;

    std::shared_ptr<RZCasesController> m_casesController;
    QPointer<ui::TableView> m_table;
    QPointer<QLineEdit> m_searchBar;
    QPointer<QToolButton> m_searchCancel;
    QPointer<QLabel> m_noteCountLabel;
    QPointer<QWidget> m_explanation;
    QPointer<QLabel> m_explanationText;
    QAction *m_addNoteItem = nullptr;
    QAction *m_actionItem = nullptr;
    QAction *m_slideshowsItem = nullptr;
    QAction *m_emptyTrashItem = nullptr;
    QAction *m_moveItem = nullptr;
    QAction *m_copyItem = nullptr;
    QAction *m_flagItem = nullptr;
    QAction *m_trashItem = nullptr;
    QAction *m_editItem = nullptr;
    QAction *m_loadingItem = nullptr;
    QList<QAction *> m_toolbarItems;
    QList<QAction *> m_editingToolbarItems;
    RZSmartCase *m_trashCase = nullptr;
    RZSmartCase *m_looseNotesCase = nullptr;
    bool m_editing = false;
    bool m_loadingMore = false;
    bool m_loadingHasBegun = false;
    bool m_addNoteWhenLoaded = false;
    bool m_firstAppearance = true;
    Footer m_footer = Footer::Rule;
    // The number of sections the table showed at its last reload.
    int m_shownSections = 0;
    std::optional<ns::IndexPath> m_chosenRow;
    ns::TimerSource::TimerId m_pendingReload = 0;
    // Counts the texts typed, so that a search prepared for an older one is not applied.
    quint64 m_searchPreparations = 0;
    ns::TimerSource::TimerId m_pendingSpinner = 0;
    ns::TimerSource::TimerId m_pendingContinuation = 0;
    std::vector<ns::NotificationObservation> m_observations;
    double m_badgeOpacity = 1.0;
    QPointer<QVariantAnimation> m_badgeFade;
    std::unique_ptr<ui::ProgressOverlay> m_progressOverlay;
    std::unique_ptr<ui::ProgressOverlay> m_loadingOverlay;
    ns::TimerSource::TimerId m_pendingLoadingOverlay = 0;
    ns::TimerSource::TimerId m_pendingDueCount = 0;
    qsizetype m_dueCountBatch = kDueCountBatch;
    std::unique_ptr<RZStackTemplateApplication> m_templateApplication;
};
