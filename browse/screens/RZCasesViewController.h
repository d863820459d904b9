#pragma once

#include "platform/foundation/NotificationCenter.h"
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
class RZCaseCounter;
class RZCasesTableViewCell;
class RZCollectionCase;
class RZManualCase;
class RZNotesViewController;
class RZSmartCase;

namespace ns
{
class ManagedObjectContext;
} // namespace ns

namespace ui
{
class AlertController;
class ProgressOverlay;
} // namespace ui

// Posted when a stack or smart case is chosen while the notes browser shows beside the list
// (object: the cases controller), and when the list comes back from a settings screen
// (object: none).
inline const QString RZCaseSelectionDidChangeNotification = QStringLiteral("RZCaseSelectionDidChangeNotification");
inline const QString RZCaseEditingDidFinishNotification = QStringLiteral("RZCaseEditingDidFinishNotification");

// The library's list of cases: the standard smart cases and the root user cases, or the
// child cases of one group. Choosing a stack or smart case makes it the cases controller's
// one root case and shows its notes; choosing a group lists its children. Adds, reorders,
// deletes and opens the settings of cases.
class RZCasesViewController final : public ui::ViewController,
                                    public RZCasesControllerReceiver,
                                    private ui::TableViewDataSource,
                                    private ui::TableViewDelegate
{
    Q_OBJECT

public:
    static constexpr qint64 kLotsThreshold = 10000;
    // The refresh overlay stays this long after the refresh is done.
    static constexpr double kRefreshOverlaySeconds = 2.0;

    explicit RZCasesViewController(QObject *parent = nullptr);
    ~RZCasesViewController() override;

    // What a count reads: nothing for 0, the number up to 9999, "Lots" from 10,000.
    static QString countText(qint64 count);
    // "No Stacks", "1 Stack", "3 Stacks, 1 Group", "2 Groups" ...
    static QString statusText(qsizetype stacks, qsizetype groups);

    const std::shared_ptr<RZCasesController> &casesController() const { return m_casesController; }
    void setCasesController(const std::shared_ptr<RZCasesController> &casesController) override;
    RZCollectionCase *parentCollectionCase() const { return m_parentCollectionCase; }
    void setParentCollectionCase(RZCollectionCase *group) { m_parentCollectionCase = group; }

    // The rows: built on first read after they were dropped.
    const QList<RZCase *> &cases();
    // How many leading rows are the standard smart cases (none in a group's list).
    qsizetype numberOfStandardRows();
    // The row's count text, and whether it is the total of "All Notes" (bold). A count not
    // known yet is made in the background: the row shows the count it showed before until
    // then, and is drawn again when the count is in.
    QString countTextForCase(RZCase *aCase);
    // Counts asked for by rows that have not come in yet.
    bool isCounting() const;
    QString statusLabelText() const;
    ui::TableView *tableView();

    void reloadView();
    void updateCounts();
    void updateStatusLabel();
    void clearCaches();
    void populateCasesControllersRootCases();

    // Case operations. A new case comes after the last one of the list; nothing is saved.
    RZManualCase *addManualCase();
    RZCollectionCase *addCollectionCase();
    void editCase(RZCase *aCase);
    // Sends every note below the case to the trash, then deletes the case with every case
    // below it; built-in cases below it are put back at the root instead.
    void deleteCaseAtIndexPath(const ns::IndexPath &indexPath);
    // Delete as the user gives it: a case that takes stacks or notes with it goes once the user
    // says so in a question naming them; an empty one goes at once.
    void askToDeleteCaseAtIndexPath(const ns::IndexPath &indexPath);
    // What deleting a case takes with it, for the question: "Its 3 stacks and 12 notes go to
    // the Trash."; empty when it takes nothing.
    static QString deletionMessage(qsizetype stacks, qsizetype groups, qsizetype notes);
    // Empty or blank titles clear the title.
    void renameCase(RZCase *aCase, const QString &title);
    // Chooses the row as a click does.
    void chooseRow(int row);
    // Ctrl+N where the window shows no notes beside the list: asks which of the stacks in the
    // list, or in its groups, takes the note, then shows that stack and adds the note there.
    void addNote();

    // The sheets of the bar items.
    void addCase();
    void showActions();
    void showStudyChooser();
    // Under the progress overlay, from the next turn of the event loop on.
    void updateAllDueNotes();
    // Dots in place of the "Due for Study" count while the due flags are worked out; only
    // when that case is a row on screen.
    void setDueCellActive(bool active);
    bool isDueCellActive() const;
    bool isRefreshingDueNotes() const { return m_refreshingDueNotes; }

    bool isEditingCaseSettings() const { return m_isEditingCaseSettings; }
    bool needsCacheCleared() const { return m_needsCacheCleared; }
    QAction *editButtonItem() const { return m_editItem; }
    QAction *addCaseItem() const { return m_addStackItem; }
    void setEditing(bool editing);
    bool isEditing() const;

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    // A count of one by `one`, of more by `many` with the count in place of %d.
    static QString countedText(qsizetype count, const char *one, const char *many);
    // ui::TableViewDataSource
    int numberOfRows(ui::TableView *table, int section) const override;
    ui::TableViewCell cellForRow(ui::TableView *table, const ns::IndexPath &indexPath) const override;
    bool canMoveRow(ui::TableView *table, const ns::IndexPath &indexPath) const override;
    void moveRow(ui::TableView *table, const ns::IndexPath &from, const ns::IndexPath &to) override;
    // ui::TableViewDelegate
    std::optional<ns::IndexPath> willSelectRow(ui::TableView *table, const ns::IndexPath &indexPath) override;
    void didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath) override;
    QList<ui::TableRowAction> trailingActions(ui::TableView *table, const ns::IndexPath &indexPath) override;
    ns::IndexPath targetIndexPathForMove(
        ui::TableView *table, const ns::IndexPath &from, const ns::IndexPath &proposed) override;

    ns::ManagedObjectContext *mainContext() const;
    // Shows the stack or smart case's notes: beside the list on a wide pad window, else in a
    // notes list pushed over it, which it answers.
    RZNotesViewController *showCase(RZCase *aCase);
    // The stacks of the list's rows and of the groups below them, in the list's order.
    QList<RZManualCase *> stacksInList();
    bool isStandardRow(qsizetype row) const;
    // The stack or smart case of this list whose notes show: the cases controller's one root
    // case, when it is a row here.
    RZCase *chosenCase();
    // Highlights the row of the case chosen, and no row while none is.
    void updateSelectedRow();
    // Opens the lists of the groups the case is in, from the root list on, so that the last of
    // them has the case as a row, with the screens `above` on top of them; answers that list.
    RZCasesViewController *revealCase(RZCase *aCase, const QList<ui::ViewController *> &above = {});
    // A stack or smart case chosen elsewhere, as New Note's question does, shows as the row
    // highlighted in the list on top, or in the list under the notes list that shows it.
    void caseSelectionDidChange();
    RZCase *caseAtRow(qsizetype row) const;
    QList<RZCase *> userCases() const;
    void dropRows();
    void setCollectionOfNewCase(RZCase *aCase);
    void observe();
    void updateBarItems();
    void updateFooter();
    void promptForTitle(RZCase *aCase);
    void presentSheetAtButton(const std::shared_ptr<ui::AlertController> &sheet, const QAction *item);
    bool isOnTop() const;
    void caseDidMove();
    void libraryWillReset();
    void libraryDidMergeChanges();
    void dueNotesDidUpdate();
    // The settings scene of the case's kind; empty for a kind without one.
    static QString settingsSceneForCase(RZCase *aCase);

    std::shared_ptr<RZCasesController> m_casesController;
    // Of the cases controller's library.
    // The cases controller's, which the card index shares.
    RZCaseCounter *m_counter = nullptr;
    ns::NotificationObservation m_counterObservation;
    RZCollectionCase *m_parentCollectionCase = nullptr;
    std::optional<QList<RZCase *>> m_cases;
    QList<RZSmartCase *> m_standardSmartCases;
    bool m_needsCacheCleared = false;
    bool m_isEditingCaseSettings = false;
    bool m_firstAppearance = true;
    bool m_detachedFromGroup = false;
    QAction *m_studyItem = nullptr;
    QAction *m_addStackItem = nullptr;
    QAction *m_actionItem = nullptr;
    QAction *m_editItem = nullptr;
    QPointer<ui::TableView> m_table;
    QPointer<RZCasesTableViewCell> m_cell;
    QPointer<QLabel> m_statusLabel;
    QPointer<QWidget> m_explanation;
    std::vector<ns::NotificationObservation> m_observations;
    std::unique_ptr<ui::ProgressOverlay> m_refreshOverlay;
    // Also without an overlay maker: one refresh at a time.
    bool m_refreshingDueNotes = false;
};
