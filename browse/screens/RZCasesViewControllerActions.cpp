/*
 * Runs the case list's sheets and refresh of due notes, asks before a deletion, and keeps rows,
 * dots and navigation stack right when the library changes underneath. User choices arrive through
 * action sheets whose handlers call back into the controller, some after a delay, so state read
 * when a sheet opens may have changed by the time a handler runs. The library handlers share the
 * cached rows: they drop them first, and the next read through cases() builds them again. A due
 * refresh passes from the sheet to the schedule manager and ends in a timer that takes down the
 * overlay and the busy flag together.
 */
#include "browse/screens/RZCasesViewController.h"

#include "browse/screens/RZCasesTableViewCell.h"
#include "browse/screens/RZNewNoteTarget.h"
#include "model/RZCollectionCase.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZScheduleManager.h"
#include "model/RZSmartCase.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/TimerSource.h"
#include "platform/ui/Device.h"
#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/ProgressOverlay.h"
#include "platform/ui/Storyboard.h"
#include "screenkit/RZBrowseScreenSupport.h"
#include "store/RZLibrary.h"
#include "store/cases/RZCasesController.h"

#include <QPointer>
#include <QSet>

namespace
{

// Seconds from a choice in the actions sheet to the start of its work, for both sharing and
// refreshing.
constexpr double kSheetActionDelay = 0.5;

} // namespace

// Sheets -----------------------------------------------------------------------------------

void RZCasesViewController::addCase()
{
    // Without a context there is nowhere to create a case, so the sheet is not offered at all.
    if (!mainContext())
        return;
    auto sheet = ui::AlertController::alertControllerWithTitle(
        RZLocalizedString("Add a collection"), QString(), ui::AlertController::Style::ActionSheet);
    sheet->addAction({ RZLocalizedString("Stack of Notes"), ui::AlertAction::Style::Default, [this] {
                          // The case already exists when its settings open, so leaving them
                          // without typing anything does not undo the addition. A null result
                          // means nothing was made and nothing opens.
                          if (RZManualCase *stack = addManualCase())
                              editCase(stack);
                      } });
    sheet->addAction({ RZLocalizedString("Group of Stacks"), ui::AlertAction::Style::Default, [this] {
                          if (RZCollectionCase *group = addCollectionCase())
                              editCase(group);
                      } });
    sheet->addAction({ RZLocalizedString("Cancel"), ui::AlertAction::Style::Cancel, {} });
    presentSheetAtButton(sheet, m_addStackItem);
}

void RZCasesViewController::presentSheetAtButton(const std::shared_ptr<ui::AlertController> &sheet, const QAction *item)
{
    rzbrowse::presentSheetAtItem(sheet, view(), item);
}

void RZCasesViewController::showActions()
{
    auto sheet
        = ui::AlertController::alertControllerWithTitle(QString(), QString(), ui::AlertController::Style::ActionSheet);
    // These titles are shown as they stand.
    sheet->addAction({ QStringLiteral("Cancel"), ui::AlertAction::Style::Cancel, {} });
    // Sharing depends on a screen registered at run time, so it is looked up each time the sheet
    // is built.
    const bool canShare = ui::Storyboard::named(RZBrowseStoryboardNames::Sharing)
                              .hasViewControllerWithIdentifier(RZBrowseStoryboardNames::ShareCase);
    // All three must hold: a group's list, the phone idiom and a registered share screen. The root
    // list has no group to hand over.
    if (m_parentCollectionCase && ui::Device::userInterfaceIdiom() == ui::Device::Idiom::Phone && canShare) {
        sheet->addAction({ QStringLiteral("Share Group"), ui::AlertAction::Style::Default, [this] {
                              ns::TimerSource::current().afterDelay(this, kSheetActionDelay, [this] {
                                  rzbrowse::presentShareScreen(this, m_parentCollectionCase,
                                      m_casesController ? m_casesController->library() : nullptr);
                              });
                          } });
    }
    sheet->addAction({ QStringLiteral("Refresh All Due"), ui::AlertAction::Style::Default,
        [this] { ns::TimerSource::current().afterDelay(this, kSheetActionDelay, [this] { updateAllDueNotes(); }); } });
    presentSheetAtButton(sheet, m_actionItem);
}

// The busy flag spans the whole run, from before the overlay shows until the timer that removes
// it, so a second request in the closing two seconds is ignored too.
void RZCasesViewController::updateAllDueNotes()
{
    if (!mainContext() || m_refreshingDueNotes)
        return;
    m_refreshingDueNotes = true;
    // The navigation controller's view is preferred as host, so the overlay covers the whole
    // navigation area and not just this list.
    QWidget *host = navigationController() ? navigationController()->view() : view();
    m_refreshOverlay = ui::ProgressOverlay::show(host, RZLocalizedString("Refreshing Due Notes..."));
    // A zero delay gives the event loop a turn, in which the overlay can be drawn before the
    // update starts.
    ns::TimerSource::current().afterDelay(this, 0, [this] {
        // The completion may come after this controller is destroyed; the guarded pointer then
        // turns it into a no-op.
        const QPointer<RZCasesViewController> self(this);
        auto hideLater = [self] {
            if (self) {
                ns::TimerSource::current().afterDelay(self, kRefreshOverlaySeconds, [self] {
                    self->m_refreshOverlay.reset();
                    self->m_refreshingDueNotes = false;
                });
            }
        };
        // The context is read again because this runs on a later turn. If it or the manager is
        // missing, hideLater still has to run, or the busy flag would stay set and block later
        // refreshes.
        ns::ManagedObjectContext *context = mainContext();
        RZScheduleManager *manager
            = context ? RZScheduleManager::sharedDueNotesManagerInManagedObjectContext(context) : nullptr;
        if (manager)
            manager->updateDueStatusOfAllNotesInBackgroundWithCompletion(hideLater);
        else
            hideLater();
    });
}

void RZCasesViewController::showStudyChooser()
{
    rzbrowse::presentStudyChooser(this, m_casesController);
}

// Deleting ---------------------------------------------------------------------------------

QString RZCasesViewController::deletionMessage(qsizetype stacks, qsizetype groups, qsizetype notes)
{
    // Parts go from groups to stacks to notes, and zero counts are left out. For 3 stacks, 1 group
    // and 5 notes the last part, "5 notes", is taken off and joined with "and", giving "1 group, 3
    // stacks and 5 notes".
    QStringList parts;
    if (groups > 0)
        parts.append(countedText(groups, "1 group", "%d groups"));
    if (stacks > 0)
        parts.append(countedText(stacks, "1 stack", "%d stacks"));
    if (notes > 0)
        parts.append(countedText(notes, "1 note", "%d notes"));
    if (parts.isEmpty())
        return {};
    const QString last = parts.takeLast();
    const QString named = parts.isEmpty() ? last : parts.join(QStringLiteral(", ")) + RZLocalizedString(" and ") + last;
    // After takeLast an empty list means a single kind was named. One stack alone reads "goes";
    // twelve notes, or one group and one stack, read "go".
    const bool one = parts.isEmpty() && (groups + stacks + notes) == 1;
    return (one ? RZLocalizedString("Its %@ goes to the Trash.") : RZLocalizedString("Its %@ go to the Trash."))
        .replace(QStringLiteral("%@"), named);
}

// Counts what would go, then either deletes at once or leaves the deletion to the alert's button.
// Standard rows and cases already gone are refused before anything is counted.
void RZCasesViewController::askToDeleteCaseAtIndexPath(const ns::IndexPath &indexPath)
{
    RZCase *aCase = caseAtRow(indexPath.row());
    ns::ManagedObjectContext *context = mainContext();
    if (rzbrowse::isGone(aCase) || isStandardRow(indexPath.row()) || !context)
        return;
    qsizetype stacks = 0;
    qsizetype groups = 0;
    // A set, so that a note reached through more than one case counts once.
    QSet<RZNote *> notes;
    for (RZCase *member : aCase->orderedDescendentCases()) {
        // Notes are gathered before the check below skips a member, so the notes of the case
        // itself and of built-in cases below it are included. Cases that do not own their notes
        // add none.
        if (member->ownsContainedNotes()) {
            const QList<RZNote *> owned = member->notes();
            notes.unite(QSet<RZNote *>(owned.cbegin(), owned.cend()));
        }
        // Only what the user made goes; a built-in case below returns to the root.
        if (member == aCase || !member->userCreated())
            continue;
        // Whatever is not a group counts as a stack, smart cases included. A group holding stack
        // D, smart case S and group H with stack E gives 1 group and 3 stacks.
        if (dynamic_cast<RZCollectionCase *>(member))
            ++groups;
        else
            ++stacks;
    }
    const QString message = deletionMessage(stacks, groups, notes.size());
    // The question can stay open while the library merges or resets, so the handler keeps the
    // object ID instead of the pointer or the row. It finds the case and its present row afresh,
    // and does nothing if the list, the case or its row has gone.
    const auto deleteIfStillThere = [self = QPointer<RZCasesViewController>(this), id = aCase->objectID()] {
        ns::ManagedObjectContext *now = self ? self->mainContext() : nullptr;
        auto *deleted = now ? dynamic_cast<RZCase *>(now->objectRegisteredForID(id)) : nullptr;
        const qsizetype row = deleted && !rzbrowse::isGone(deleted) ? self->cases().indexOf(deleted) : -1;
        if (row < 0)
            return;
        self->deleteCaseAtIndexPath(ns::IndexPath::indexPathForRow(int(row), 0));
        self->updateStatusLabel();
    };
    if (message.isEmpty()) {
        deleteIfStillThere();
        return;
    }
    const QString title = rzbrowse::shownTitle(aCase->title());
    auto alert = ui::AlertController::alertControllerWithTitle(
        RZLocalizedString("Move \u201c%@\u201d to the Trash?").replace(QStringLiteral("%@"), title), message);
    alert->addAction({ RZLocalizedString("Move to Trash"), ui::AlertAction::Style::Destructive, deleteIfStillThere });
    alert->addAction({ RZLocalizedString("Cancel"), ui::AlertAction::Style::Cancel, {} });
    ui::Presenter::shared().presentAlert(alert, view());
}

// Notifications ----------------------------------------------------------------------------

void RZCasesViewController::caseDidMove()
{
    // The rows are dropped even when another screen is on top; the list then rebuilds them on its
    // next read instead of redrawing now.
    dropRows();
    if (isOnTop())
        reloadView();
}

void RZCasesViewController::libraryWillReset()
{
    // The rows and the standard cases belong to the context being reset: none may be read
    // until the library has loaded again.
    dropRows();
    m_standardSmartCases.clear();
    if (m_parentCollectionCase) {
        // A null group otherwise marks the root list, so the flag records that this list did
        // belong to a group.
        m_parentCollectionCase = nullptr;
        m_detachedFromGroup = true;
    }
    // A group's list, or the notes of a case over the root list, showed what goes: the root
    // list comes back, and shows the library loaded again as at the start.
    ui::NavigationController *navigation = navigationController();
    if (!navigation || navigation->topViewController() == navigation->viewControllers().value(0))
        return;
    // With a screen presented, the pop beneath it goes without animation and the dismissal is the
    // one movement seen.
    if (navigation->presentedViewController()) {
        navigation->popToRootViewController(false);
        navigation->dismissViewController(true);
    } else {
        navigation->popToRootViewController(true);
    }
}

// The navigation stack and the note being edited are looked after by the list without a group, so
// the group lists above it do not repeat that work.
void RZCasesViewController::libraryDidMergeChanges()
{
    dropRows();
    ui::NavigationController *navigation = navigationController();
    if (!m_parentCollectionCase && m_casesController)
        m_casesController->refreshEditingNote();
    if (!m_parentCollectionCase && navigation) {
        const QList<ui::ViewController *> stack = navigation->viewControllers();
        // Starts above the root and stops at the lowest list whose group is gone. With root, G's
        // list, H's list and a notes list, losing H cuts at index 2 and leaves the root and G's
        // list.
        for (qsizetype i = 1; i < stack.size(); ++i) {
            auto *list = qobject_cast<RZCasesViewController *>(stack.at(i));
            if (!list || !list->m_parentCollectionCase || !rzbrowse::isGone(list->m_parentCollectionCase))
                continue;
            if (navigation->presentedViewController())
                navigation->dismissViewController(false);
            // The vanished group's parent comes on top.
            navigation->setViewControllers(stack.mid(0, i), false);
            break;
        }
    }
    reloadView();
}

void RZCasesViewController::setDueCellActive(bool active)
{
    if (!m_cell)
        return;
    // Row -1 means no dots. It also results when the table is hidden or when the due case is not a
    // row here, as in a group's list, so asking for dots in those cases clears them.
    int row = -1;
    if (active && m_table->isVisible()) {
        ns::ManagedObjectContext *context = mainContext();
        RZSmartCase *due = context ? RZSmartCase::dueForStudyCaseInManagedObjectContext(context) : nullptr;
        row = due ? int(cases().indexOf(due)) : -1;
    }
    m_cell->setActiveRow(row);
}

bool RZCasesViewController::isDueCellActive() const
{
    return m_cell && m_cell->activeRow() >= 0;
}

// The dots stop whether or not the list shows. On screen the counts are dropped before the reload,
// which would otherwise draw the old ones; off screen the flag notes that the caches are stale.
void RZCasesViewController::dueNotesDidUpdate()
{
    setDueCellActive(false);
    if (isViewLoaded() && view()->isVisible()) {
        clearCaches();
        reloadView();
    } else {
        m_needsCacheCleared = true;
    }
}
