/*
 * Shows one level of the case library: at the root the standard smart cases followed by the user's
 * top-level cases, in a group that group's children. Rows are built on demand by cases() and kept
 * until dropRows(); reloadView() drops them, refills the table and puts the highlight back. What
 * is chosen lives in the shared cases controller as its root cases, and the highlighted row
 * follows it. Choosing a group pushes another list like this one, while a stack or smart case
 * shows its notes beside the list or on a pushed screen. Notifications keep rows, counts and
 * choice up to date.
 */
#include "browse/screens/RZCasesViewController.h"

#include "browse/screens/RZCasesTableViewCell.h"
#include "browse/screens/RZNewNoteKey.h"
#include "browse/screens/RZNewNoteTarget.h"
#include "browse/screens/RZNotesViewController.h"
#include "model/RZCollectionCase.h"
#include "model/RZManualCase.h"
#include "model/RZNoteTemplate.h"
#include "model/RZScheduleManager.h"
#include "model/RZSmartCase.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/TimerSource.h"
#include "platform/ui/Device.h"
#include "platform/ui/Fade.h"
#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/ProgressOverlay.h"
#include "platform/ui/RZTableView.h"
#include "platform/ui/Storyboard.h"
#include "screenkit/RZBrowseScreenSupport.h"
#include "store/RZLibrary.h"
#include "store/cases/RZCaseCounter.h"
#include "store/cases/RZCasesController.h"

#include <QAction>
#include <QInputDialog>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace
{

const QString kCellIdentifier = QStringLiteral("RZCasesTableViewCell");
// Posted by the move-case screen and the shell; observed here by name alone.
const QString kMoveCaseDidMoveCaseNotification = QStringLiteral("RZMoveCaseViewControllerDidMoveCase");
const QString kFirstLaunchDidCompleteNotification = QStringLiteral("RZFirstLaunchDidCompleteNotification");
constexpr int kStatusPointSize = 12;
constexpr double kExplanationFadeSeconds = 0.3;

} // namespace

RZCasesViewController::RZCasesViewController(QObject *parent)
    : ui::ViewController(parent)
{
}

// The observers go first, so that no notification runs on a half-destroyed list. The table sits in
// the widget tree and could otherwise still call back into this object.
RZCasesViewController::~RZCasesViewController()
{
    m_observations.clear();
    if (m_table) {
        m_table->setDataSource(nullptr);
        m_table->setDelegate(nullptr);
    }
}

// Zero and below give no text, so a row with nothing due stays blank; the threshold itself already
// reads "Lots".
QString RZCasesViewController::countText(qint64 count)
{
    if (count <= 0)
        return {};
    if (count >= kLotsThreshold)
        return RZLocalizedString("Lots");
    return QString::number(count);
}

// The singular text carries its own "1"; in the plural the number replaces %d after translation,
// so a translator can move it. A count of 3 with "%d Stacks" gives "3 Stacks".
QString RZCasesViewController::countedText(qsizetype count, const char *one, const char *many)
{
    return count == 1 ? RZLocalizedString(one)
                      : RZLocalizedString(many).replace(QStringLiteral("%d"), QString::number(count));
}

// Two stacks and one group give "2 Stacks, 1 Group", groups alone give "3 Groups", and an empty
// list gives "No Stacks".
QString RZCasesViewController::statusText(qsizetype stacks, qsizetype groups)
{
    const QString stackText
        = stacks == 0 ? RZLocalizedString("No Stacks") : countedText(stacks, "1 Stack", "%d Stacks");
    const QString groupText
        = groups == 0 ? RZLocalizedString("No Groups") : countedText(groups, "1 Group", "%d Groups");
    if (stacks > 0 && groups > 0)
        return stackText + QStringLiteral(", ") + groupText;
    if (groups > 0)
        return groupText;
    return stackText;
}

void RZCasesViewController::setCasesController(const std::shared_ptr<RZCasesController> &casesController)
{
    // Noted before the swap, because only a first controller is given this list's choice; one that
    // replaces another keeps the root cases it has.
    const bool hadController = m_casesController != nullptr;
    m_casesController = casesController;
    m_counter = m_casesController ? m_casesController->caseCounter() : nullptr;
    // Ends the watch on the former counter even when the new controller brings none.
    m_counterObservation.reset();
    if (m_counter)
        m_counterObservation = ns::NotificationCenter::defaultCenter().addObserver(
            RZCaseCountDidArriveNotification, m_counter, [this](const ns::Notification &) { updateCounts(); });
    dropRows();
    reloadView();
    if (!hadController)
        populateCasesControllersRootCases();
}

ns::ManagedObjectContext *RZCasesViewController::mainContext() const
{
    // A library that is not loaded offers nothing to show: from its reset on, its objects are
    // about to go, and its rows come back once it has loaded again.
    RZLibrary *library = m_casesController ? m_casesController->library() : nullptr;
    return library && library->isLoaded() ? library->managedObjectContext() : nullptr;
}

// Builds the rows once and then returns the kept list. The reference points into that list, so it
// must not be used after dropRows() or anything that calls it, such as reloadView().
const QList<RZCase *> &RZCasesViewController::cases()
{
    if (m_cases)
        return *m_cases;
    QList<RZCase *> rows;
    ns::ManagedObjectContext *context = mainContext();
    if (m_detachedFromGroup) {
        // The group's context was reset under this list: it shows nothing until it goes.
    } else if (context && m_parentCollectionCase) {
        if (!rzbrowse::isGone(m_parentCollectionCase))
            rows = m_parentCollectionCase->orderedCases();
    } else if (context) {
        // The standard cases are looked up once and kept across dropRows(); they are cleared when
        // a library finishes loading, as the old objects no longer count then.
        if (m_standardSmartCases.isEmpty()) {
            for (RZSmartCase *standard : { RZSmartCase::allNotesCaseInManagedObjectContext(context),
                     RZSmartCase::dueForStudyCaseInManagedObjectContext(context),
                     RZSmartCase::flaggedCaseInManagedObjectContext(context),
                     RZSmartCase::lastWrongCaseInManagedObjectContext(context),
                     RZSmartCase::looseNotesCaseInManagedObjectContext(context),
                     RZSmartCase::trashedNotesCaseInManagedObjectContext(context) }) {
                // A standard case the library lacks is skipped, so the rows hold no null and the
                // number of standard rows can be below six.
                if (standard)
                    m_standardSmartCases.append(standard);
            }
        }
        for (RZSmartCase *standard : std::as_const(m_standardSmartCases))
            rows.append(standard);
        rows.append(RZCase::rootUserCasesInManagedObjectContext(context));
    }
    // Stored before the label is updated: updateStatusLabel() comes back to cases() through
    // userCases() and would recurse without end if the rows were not kept yet.
    m_cases = rows;
    updateStatusLabel();
    return *m_cases;
}

qsizetype RZCasesViewController::numberOfStandardRows()
{
    // Building the rows fills the list of standard cases, so it has to happen before that list is
    // counted.
    cases();
    return m_parentCollectionCase ? 0 : m_standardSmartCases.size();
}

// Looks at the standard cases as the last cases() left them and builds nothing itself. In a group
// no row is a standard one.
bool RZCasesViewController::isStandardRow(qsizetype row) const
{
    return !m_parentCollectionCase && row >= 0 && row < m_standardSmartCases.size();
}

// The cast is needed because rows are built on first use, even from a const method. A row outside
// the list, -1 included, gives null, so callers check the result.
RZCase *RZCasesViewController::caseAtRow(qsizetype row) const
{
    auto *self = const_cast<RZCasesViewController *>(this);
    const QList<RZCase *> &rows = self->cases();
    return row >= 0 && row < rows.size() ? rows.at(row) : nullptr;
}

QList<RZCase *> RZCasesViewController::userCases() const
{
    auto *self = const_cast<RZCasesViewController *>(this);
    return self->cases().mid(self->numberOfStandardRows());
}

void RZCasesViewController::dropRows()
{
    m_cases.reset();
}

// "All Notes" shows its total in full, a counted 0 included; the other cases show their due notes
// through countText(), blank at 0 and "Lots" when many. A counter may not have its answer yet; the
// previous count then stands in until the counter's notification repaints the rows. Without a
// counter the case is counted on the spot.
QString RZCasesViewController::countTextForCase(RZCase *aCase)
{
    if (rzbrowse::isGone(aCase))
        return {};
    if (RZCasesTableViewCell::isAllNotesCase(aCase)) {
        const std::optional<qint64> count
            = m_counter ? m_counter->count(aCase, RZCaseCounter::Kind::Notes) : std::optional(aCase->countOfNotes());
        if (count)
            return QString::number(*count);
        return aCase->previousCountOfNotes() > 0 ? QString::number(aCase->previousCountOfNotes()) : QString();
    }
    const std::optional<qint64> due = m_counter ? m_counter->count(aCase, RZCaseCounter::Kind::NotesDueForStudy)
                                                : std::optional(aCase->countOfNotesDueForStudy());
    return countText(due.value_or(aCase->previousCountOfNotesDueForStudy()));
}

bool RZCasesViewController::isCounting() const
{
    return m_counter && m_counter->isCounting();
}

QString RZCasesViewController::statusLabelText() const
{
    return m_statusLabel ? m_statusLabel->text() : QString();
}

ui::TableView *RZCasesViewController::tableView()
{
    view();
    return m_table;
}

QWidget *RZCasesViewController::loadView()
{
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("casesView"));
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_table = new RZLibraryTableView(root);
    m_table->setObjectName(QStringLiteral("casesTable"));
    m_table->setAccessibleName(RZLocalizedString("Library"));
    m_cell = new RZCasesTableViewCell(this);
    m_table->registerCellDelegate(kCellIdentifier, m_cell);
    // The table and the explanation have the same stretch and take turns in the same space;
    // updateFooter() shows one and hides the other.
    layout->addWidget(m_table, 1);
    m_explanation = rzbrowse::makeExplanationView(
        RZLocalizedString("No Stacks in Case"), RZLocalizedString("Add a new stack by tapping the + button."), root);
    m_explanation->setObjectName(QStringLiteral("casesExplanation"));
    m_explanation->hide();
    layout->addWidget(m_explanation, 1);
    m_statusLabel = new QLabel(root);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_statusLabel->setAlignment(Qt::AlignCenter);
    QFont font = m_statusLabel->font();
    font.setPointSize(kStatusPointSize);
    m_statusLabel->setFont(font);
    layout->addWidget(m_statusLabel);
    return root;
}

void RZCasesViewController::viewDidLoad()
{
    m_studyItem = rzbrowse::makeBarItem(
        RZLocalizedString("Study"), QStringLiteral("studyButton"), this, [this] { showStudyChooser(); });
    m_addStackItem
        = rzbrowse::makeBarItem(RZLocalizedString("Add"), QStringLiteral("addCaseButton"), this, [this] { addCase(); });
    // Ctrl+N is the new note's, in every screen of the window.
    m_addStackItem->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    m_actionItem = rzbrowse::makeBarItem(
        RZLocalizedString("Actions"), QStringLiteral("actionsButton"), this, [this] { showActions(); });
    m_editItem = rzbrowse::makeBarItem(
        RZLocalizedString("Edit"), QStringLiteral("editButton"), this, [this] { setEditing(!isEditing()); });
    navigationItem().setRightBarButtonItem(m_editItem);
    // The action is added to the view as well as to the bar, since a shortcut limited to a widget
    // and its children needs an action on that widget. It works while the focus is inside this
    // list.
    view()->addActions({ m_addStackItem });
    m_addStackItem->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    m_table->setDataSource(this);
    m_table->setDelegate(this);
    observe();
}

// Called once, from viewDidLoad(). The callbacks capture this, so their observations are kept in a
// member that the destructor clears.
void RZCasesViewController::observe()
{
    ns::NotificationCenter &center = ns::NotificationCenter::defaultCenter();
    // A list that is loaded but hidden skips the reload, which spares lists covered by another
    // screen the work.
    const auto reloadWhenShown = [this](const ns::Notification &) {
        if (isViewLoaded() && view()->isVisible())
            reloadView();
    };
    m_observations.push_back(center.addObserver(
        kMoveCaseDidMoveCaseNotification, nullptr, [this](const ns::Notification &) { caseDidMove(); }));
    m_observations.push_back(center.addObserver(
        RZLibraryWillResetNotification, nullptr, [this](const ns::Notification &) { libraryWillReset(); }));
    m_observations.push_back(
        center.addObserver(RZLibraryDidFinishLoadingNotification, nullptr, [this](const ns::Notification &) {
            dropRows();
            // The kept standard cases belong to the library as it was before loading, so they must
            // be looked up again.
            m_standardSmartCases.clear();
            // Lists under another screen just drop their rows. If they went on, each would set the
            // root cases and the last one would win over the list the user sees.
            if (!isOnTop())
                return;
            // A library loaded again, after a restore say, shows as at the start.
            populateCasesControllersRootCases();
            reloadView();
        }));
    m_observations.push_back(center.addObserver(
        RZLibraryDidMergeChangesNotification, nullptr, [this](const ns::Notification &) { libraryDidMergeChanges(); }));
    for (const QString &name : { kFirstLaunchDidCompleteNotification, RZCasesControllerDidRefreshNotification,
             RZCasesControllerDidRefreshSmartCasesNotification })
        m_observations.push_back(center.addObserver(name, nullptr, reloadWhenShown));
    m_observations.push_back(
        center.addObserver(RZCaseSelectionDidChangeNotification, nullptr, [this](const ns::Notification &notification) {
            // Other controllers post this notification too; only a choice made in this list's own
            // controller may move its screens.
            if (m_casesController && notification.object == m_casesController.get())
                caseSelectionDidChange();
        }));
    m_observations.push_back(center.addObserver(
        RZDueNotesWillUpdateNotification, nullptr, [this](const ns::Notification &) { setDueCellActive(true); }));
    m_observations.push_back(center.addObserver(
        RZDueNotesDidUpdateNotification, nullptr, [this](const ns::Notification &) { dueNotesDidUpdate(); }));
}

void RZCasesViewController::viewWillAppear(bool)
{
    // Cleared before anything below reads a count, so the rows do not show figures from the old
    // caches.
    if (m_needsCacheCleared) {
        clearCaches();
        m_needsCacheCleared = false;
    }
    if (m_firstAppearance) {
        m_firstAppearance = false;
        // The title and the first choice are set once. The flag is already down at this point, so
        // coming back to the list later leaves both alone here.
        if (m_parentCollectionCase) {
            const QString title
                = rzbrowse::isGone(m_parentCollectionCase) ? QString() : m_parentCollectionCase->title();
            setTitle(rzbrowse::shownTitle(title));
        } else {
            setTitle(RZLocalizedString("Library"));
        }
        // A stack of this list that is chosen already, as when the list opens to show where
        // that stack is, stays chosen.
        if (m_casesController && !chosenCase()) {
            m_casesController->setRootCases(
                m_parentCollectionCase ? QList<RZCase *> { m_parentCollectionCase } : QList<RZCase *> {});
        }
    }
    // Back from a settings screen the title or the group of a case may have changed, so the rows
    // are built anew and the end of the editing is announced. On other returns a repaint of the
    // counts is enough.
    if (m_isEditingCaseSettings) {
        reloadView();
        ns::NotificationCenter::defaultCenter().post(RZCaseEditingDidFinishNotification);
        m_isEditingCaseSettings = false;
    } else {
        updateCounts();
    }
    updateBarItems();
    updateStatusLabel();
}

void RZCasesViewController::viewDidAppear(bool)
{
    // Where the window shows no notes beside the list, Ctrl+N asks which stack takes the note.
    if (ui::Storyboard::named(RZBrowseStoryboardNames::NoteEditing).hasInitialViewController())
        RZNewNoteKey::attach(view(), RZNewNoteKey::Rank::LibraryList, [this] { addNote(); });
    updateBarItems();
    // A group's list sets the root cases to its own group. When the user comes back from it, this
    // list claims the choice again, unless one of its own rows is chosen.
    populateCasesControllersRootCases();
    updateSelectedRow();
}

void RZCasesViewController::viewDidDisappear(bool)
{
    setEditing(false);
}

// Without a navigation controller nothing can cover the list, so a loaded view counts as on top.
bool RZCasesViewController::isOnTop() const
{
    ui::NavigationController *navigation = navigationController();
    return navigation ? navigation->topViewController() == this : isViewLoaded();
}

// Gives the stack or smart case of this list that is the controller's one root case. Several
// roots, a deleted case, a case of another list or a group give null; a group as root stands for a
// list shown as a whole, not for a row.
RZCase *RZCasesViewController::chosenCase()
{
    if (!m_casesController)
        return nullptr;
    const QList<RZCase *> &roots = m_casesController->rootCases();
    RZCase *chosen = roots.size() == 1 ? roots.first() : nullptr;
    if (!chosen || rzbrowse::isGone(chosen) || !cases().contains(chosen))
        return nullptr;
    return dynamic_cast<RZManualCase *>(chosen) || dynamic_cast<RZSmartCase *>(chosen) ? chosen : nullptr;
}

void RZCasesViewController::updateSelectedRow()
{
    if (!isViewLoaded())
        return;
    // With nothing chosen the search is for null, which no row holds, so the index is -1 and an
    // existing highlight is taken away.
    const qsizetype row = cases().indexOf(chosenCase());
    const std::optional<ns::IndexPath> selected = m_table->indexPathForSelectedRow();
    if (row >= 0 && (!selected || selected->row() != row))
        m_table->selectRow(ns::IndexPath::indexPathForRow(int(row), 0));
    else if (row < 0 && selected)
        m_table->deselectRow(*selected);
}

// Rebuilds the navigation stack so that it leads from the root list through each parent group to
// the list that holds the case, with the given screens on top, and returns that list. If the case
// is gone or the bottom screen is not the root list, nothing changes and this list is returned.
RZCasesViewController *RZCasesViewController::revealCase(RZCase *aCase, const QList<ui::ViewController *> &above)
{
    ui::NavigationController *navigation = navigationController();
    const QList<ui::ViewController *> stack
        = navigation ? navigation->viewControllers() : QList<ui::ViewController *> {};
    auto *root = qobject_cast<RZCasesViewController *>(stack.value(0));
    if (rzbrowse::isGone(aCase) || !root || root->m_parentCollectionCase)
        return this;
    QList<RZCollectionCase *> groups;
    // Walking upwards and prepending puts the outermost group first. The check for a group already
    // met ends the walk if groups should contain each other.
    for (RZCollectionCase *group = aCase->collection(); group && !groups.contains(group); group = group->collection())
        groups.prepend(group);
    QList<ui::ViewController *> lists { root };
    for (RZCollectionCase *group : std::as_const(groups)) {
        auto *open = qobject_cast<RZCasesViewController *>(stack.value(lists.size()));
        // An open list is kept as long as all below it are kept too. With root and A open and a
        // case in B inside A, A is reused and a list for B is made; after a newly made list no
        // open one matches again.
        if (open && open->m_parentCollectionCase == group && stack.mid(0, lists.size()) == lists) {
            lists.append(open);
            continue;
        }
        auto *list = qobject_cast<RZCasesViewController *>(
            ui::Storyboard::named(RZBrowseStoryboardNames::Cases)
                .instantiateViewControllerWithIdentifier(RZBrowseStoryboardNames::CasesViewController));
        if (!list)
            return this;
        list->setParentCollectionCase(group);
        list->setCasesController(m_casesController);
        lists.append(list);
    }
    auto *holder = static_cast<RZCasesViewController *>(lists.last());
    // Skipped when the stack is already right, so that no screen is taken off and put back for
    // nothing.
    if (lists + above != stack)
        navigation->setViewControllers(lists + above, false);
    holder->reloadView();
    return holder;
}

void RZCasesViewController::caseSelectionDidChange()
{
    ui::NavigationController *navigation = navigationController();
    // Each open list receives the notification, but only the one at the bottom of the stack acts;
    // otherwise several would rearrange the same stack.
    if (m_parentCollectionCase || !navigation || navigation->viewControllers().value(0) != this)
        return;
    const QList<RZCase *> &roots = m_casesController->rootCases();
    RZCase *chosen = roots.size() == 1 ? roots.first() : nullptr;
    if (!dynamic_cast<RZManualCase *>(chosen) && !dynamic_cast<RZSmartCase *>(chosen))
        return;
    const QList<ui::ViewController *> stack = navigation->viewControllers();
    ui::ViewController *top = stack.last();
    // With a list on top, the lists move only if the chosen case is not among its rows. Any top
    // list is judged by its own rows, not by those of the root.
    if (auto *list = qobject_cast<RZCasesViewController *>(top)) {
        if (!list->cases().contains(chosen))
            revealCase(chosen);
        return;
    }
    // A notes list over the lists that came to show another stack, by New Note's question,
    // stays on top of the lists of that stack's groups: Back comes to the stack's row. Any
    // other screen on top of the lists is left where the user is.
    auto *under = qobject_cast<RZCasesViewController *>(stack.value(stack.size() - 2));
    if (qobject_cast<RZNotesViewController *>(top) && under && !under->cases().contains(chosen))
        revealCase(chosen, { top });
}

void RZCasesViewController::populateCasesControllersRootCases()
{
    if (!m_casesController || !mainContext())
        return;
    // A stack or smart case of this list stays chosen; anything else, a case chosen elsewhere
    // too, gives way to what this list shows as a whole.
    if (chosenCase())
        return;
    if (m_parentCollectionCase) {
        if (!rzbrowse::isGone(m_parentCollectionCase))
            m_casesController->setRootCases({ m_parentCollectionCase });
        return;
    }
    // Every note, as a row of the list that shows highlighted: the notes beside the list are
    // always those of the row highlighted.
    if (RZSmartCase *allNotes = RZSmartCase::allNotesCaseInManagedObjectContext(mainContext()))
        m_casesController->setRootCases({ allNotes });
    else
        m_casesController->setRootCases(RZCase::rootUserCasesInManagedObjectContext(mainContext()));
    updateSelectedRow();
}

// Drops the rows first, because reloadData() makes the table ask for them again. Before the view
// is loaded it does nothing at all, which is why setCasesController() drops the rows itself.
void RZCasesViewController::reloadView()
{
    if (!isViewLoaded())
        return;
    dropRows();
    m_table->reloadData();
    updateFooter();
    // The row highlighted is the case whose notes show, whatever was highlighted before.
    updateSelectedRow();
}

void RZCasesViewController::updateCounts()
{
    // The cell delegate asks countTextForCase() on each paint, so new counts need a repaint and no
    // new rows.
    if (isViewLoaded())
        m_table->viewport()->update();
}

void RZCasesViewController::updateStatusLabel()
{
    if (!m_statusLabel)
        return;
    qsizetype stacks = 0;
    qsizetype groups = 0;
    for (RZCase *aCase : userCases()) {
        // Built-in cases are left out of the totals. Whatever else is not a group counts as a
        // stack, smart cases the user made included.
        if (!aCase->userCreated())
            continue;
        if (dynamic_cast<RZCollectionCase *>(aCase))
            ++groups;
        else
            ++stacks;
    }
    m_statusLabel->setText(statusText(stacks, groups));
}

void RZCasesViewController::updateFooter()
{
    if (!m_explanation)
        return;
    const bool empty = cases().isEmpty();
    // Fades in only when the explanation was hidden; a reload of a list that stays empty must not
    // start the fade again.
    if (empty && m_explanation->isHidden())
        ui::fade(m_explanation, 0, 1, kExplanationFadeSeconds);
    m_explanation->setVisible(empty);
    ui::setVisibleKeepingFocus(m_table, !empty);
}

void RZCasesViewController::updateBarItems()
{
    if (!m_addStackItem)
        return;
    // Without a registered slideshow chooser there is nothing for the button to open.
    m_studyItem->setEnabled(
        ui::Storyboard::named(RZBrowseStoryboardNames::SlideshowChooser).hasInitialViewController());
    const bool phone = ui::Device::userInterfaceIdiom() == ui::Device::Idiom::Phone;
    QList<QAction *> items { m_addStackItem, rzbrowse::flexibleSpace(this) };
    // On a phone the bar also holds Study and Actions; on other devices it has the Add button
    // alone.
    if (phone)
        items << m_studyItem << rzbrowse::flexibleSpace(this) << m_actionItem;
    setToolbarItems(items);
    if (ui::NavigationController *navigation = navigationController()) {
        navigation->setToolbarHidden(false);
        navigation->updateBarItems();
    }
}

// The controller's notes go first, then the counts and caches of the cases themselves. Without a
// loaded library there are no cases to clear.
void RZCasesViewController::clearCaches()
{
    if (m_casesController)
        m_casesController->clearCachedNotes();
    if (ns::ManagedObjectContext *context = mainContext()) {
        RZCase::clearCountsOfAllCasesInManagedObjectContext(context);
        RZManualCase::clearAllCachesInManagedObjectContext(context);
    }
}

// Choosing rows ----------------------------------------------------------------------------

int RZCasesViewController::numberOfRows(ui::TableView *, int) const
{
    return int(const_cast<RZCasesViewController *>(this)->cases().size());
}

ui::TableViewCell RZCasesViewController::cellForRow(ui::TableView *, const ns::IndexPath &indexPath) const
{
    ui::TableViewCell cell;
    cell.reuseIdentifier = kCellIdentifier;
    RZCase *aCase = caseAtRow(indexPath.row());
    // A case deleted since the rows were built gives a blank cell; reading its title or icon would
    // touch an object that is gone.
    if (rzbrowse::isGone(aCase))
        return cell;
    cell.text = rzbrowse::shownTitle(aCase->title());
    const QImage icon = aCase->icon();
    if (!icon.isNull())
        cell.image = QIcon(QPixmap::fromImage(icon));
    cell.detailText = const_cast<RZCasesViewController *>(this)->countTextForCase(aCase);
    return cell;
}

std::optional<ns::IndexPath> RZCasesViewController::willSelectRow(ui::TableView *, const ns::IndexPath &indexPath)
{
    // While editing, a tap opens a case's settings. The standard cases have none to change here,
    // so their rows refuse the selection.
    if (isEditing() && isStandardRow(indexPath.row()))
        return std::nullopt;
    return indexPath;
}

void RZCasesViewController::didSelectRow(ui::TableView *, const ns::IndexPath &indexPath)
{
    RZCase *aCase = caseAtRow(indexPath.row());
    if (rzbrowse::isGone(aCase) || !m_casesController)
        return;
    if (isEditing()) {
        editCase(aCase);
        return;
    }
    if (auto *group = dynamic_cast<RZCollectionCase *>(aCase)) {
        ui::ViewController *child
            = ui::Storyboard::named(RZBrowseStoryboardNames::Cases)
                  .instantiateViewControllerWithIdentifier(RZBrowseStoryboardNames::CasesViewController);
        auto *list = qobject_cast<RZCasesViewController *>(child);
        if (!list || !navigationController()) {
            // The new list has no owner until it is pushed, so it is deleted here; deleting null
            // is harmless if the scene gave nothing.
            delete child;
            return;
        }
        list->setParentCollectionCase(group);
        list->setCasesController(m_casesController);
        navigationController()->pushViewController(list, true);
        return;
    }
    showCase(aCase);
}

// Returns the notes list it pushed, or null when none was: beside a list on a wide iPad the
// notification is enough, and elsewhere the scene or the navigation controller may be absent.
RZNotesViewController *RZCasesViewController::showCase(RZCase *aCase)
{
    // A case chosen shows all of its notes, also when it was the one searched before.
    m_casesController->setNoteFilterString(QString());
    m_casesController->setRootCases({ aCase });
    if (ui::Device::userInterfaceIdiom() == ui::Device::Idiom::Pad
        && ui::Device::horizontalSizeClass(view()->window()) != ui::Device::SizeClass::Compact) {
        ns::NotificationCenter::defaultCenter().post(RZCaseSelectionDidChangeNotification, m_casesController.get());
        return nullptr;
    }
    ui::ViewController *notes
        = ui::Storyboard::named(RZBrowseStoryboardNames::NotesPhone).instantiateInitialViewController();
    if (!notes)
        return nullptr;
    if (auto *receiver = dynamic_cast<RZCasesControllerReceiver *>(rzbrowse::topOf(notes)))
        receiver->setCasesController(m_casesController);
    ui::NavigationController *navigation = navigationController();
    if (!navigation) {
        // Nothing took the screen over, so it has to be deleted here.
        delete notes;
        return nullptr;
    }
    navigation->pushViewController(notes, true);
    return qobject_cast<RZNotesViewController *>(rzbrowse::topOf(notes));
}

// Goes through the user's cases depth first, so the stacks come in the order the lists show them,
// with a group's stacks in the group's place. A stack met twice is kept once.
QList<RZManualCase *> RZCasesViewController::stacksInList()
{
    QList<RZManualCase *> stacks;
    // A std::function, because the lambda calls itself for the children of a group.
    std::function<void(RZCase *)> add = [&](RZCase *aCase) {
        if (auto *stack = dynamic_cast<RZManualCase *>(aCase)) {
            if (!stacks.contains(stack))
                stacks.append(stack);
        } else if (auto *group = dynamic_cast<RZCollectionCase *>(aCase)) {
            for (RZCase *child : group->orderedCases())
                add(child);
        }
    };
    for (RZCase *aCase : userCases()) {
        if (!rzbrowse::isGone(aCase))
            add(aCase);
    }
    return stacks;
}

void RZCasesViewController::addNote()
{
    if (!m_casesController)
        return;
    const QList<RZManualCase *> stacks = stacksInList();
    // The question for a stack may be answered after this list is gone; the guarded pointer is
    // then null and the answer is dropped.
    const QPointer<RZCasesViewController> self(this);
    const auto addTo = [self](RZManualCase *stack) {
        if (!self)
            return;
        // As a click on the stack's row shows it, from the list of its group; its notes list
        // then adds the note.
        if (RZNotesViewController *notes = self->revealCase(stack)->showCase(stack))
            notes->addNoteOnceLoaded();
    };
    // No stack gives an explanation, a single one takes the note without a question, and two or
    // more ask the user.
    if (stacks.isEmpty())
        rzbrowse::explainNoNewNote(view(), RZLocalizedString("Notes are added to stacks, and this list has none."));
    else if (stacks.size() == 1)
        addTo(stacks.first());
    else
        rzbrowse::askForStackOfNewNote(view(), nullptr, m_casesController, stacks, addTo);
}

void RZCasesViewController::chooseRow(int row)
{
    tableView()->tapRow(ns::IndexPath::indexPathForRow(row, 0));
}

QList<ui::TableRowAction> RZCasesViewController::trailingActions(ui::TableView *, const ns::IndexPath &indexPath)
{
    RZCase *aCase = caseAtRow(indexPath.row());
    if (rzbrowse::isGone(aCase) || isStandardRow(indexPath.row()))
        return {};
    QList<ui::TableRowAction> actions;
    // Settings are offered only where a scene for this kind of case is registered. Rename and
    // Delete need none and are always there for a user row.
    if (!settingsSceneForCase(aCase).isEmpty()
        && ui::Storyboard::named(RZBrowseStoryboardNames::Cases)
               .hasViewControllerWithIdentifier(settingsSceneForCase(aCase)))
        actions.append({ RZLocalizedString("Settings"), ui::TableRowAction::Style::Normal,
            [this, aCase](const ns::IndexPath &) { editCase(aCase); } });
    actions.append({ RZLocalizedString("Rename"), ui::TableRowAction::Style::Normal,
        [this, aCase](const ns::IndexPath &) { promptForTitle(aCase); }, QKeySequence(Qt::Key_F2) });
    actions.append({ RZLocalizedString("Delete"), ui::TableRowAction::Style::Destructive,
        [this](const ns::IndexPath &path) { askToDeleteCaseAtIndexPath(path); } });
    return actions;
}

// Editing the list -------------------------------------------------------------------------

void RZCasesViewController::setEditing(bool editing)
{
    // The table exists from loadView() on; before that there is no editing state to change.
    if (!m_table)
        return;
    m_table->setEditing(editing);
    if (m_editItem)
        m_editItem->setText(editing ? RZLocalizedString("Done") : RZLocalizedString("Edit"));
    if (ui::NavigationController *navigation = navigationController())
        navigation->updateBarItems();
}

bool RZCasesViewController::isEditing() const
{
    return m_table && m_table->isEditing();
}

bool RZCasesViewController::canMoveRow(ui::TableView *, const ns::IndexPath &indexPath) const
{
    return !isStandardRow(indexPath.row()) && caseAtRow(indexPath.row());
}

ns::IndexPath RZCasesViewController::targetIndexPathForMove(
    ui::TableView *, const ns::IndexPath &, const ns::IndexPath &proposed)
{
    const qsizetype standard = numberOfStandardRows();
    // Keeps the user's cases below the standard ones: with six standard rows, a drop proposed at
    // row 2 lands on row 6, the first free to take it.
    if (proposed.row() < standard)
        return ns::IndexPath::indexPathForRow(standard, proposed.section());
    return proposed;
}

void RZCasesViewController::moveRow(ui::TableView *, const ns::IndexPath &from, const ns::IndexPath &to)
{
    RZCase *moved = caseAtRow(from.row());
    if (!moved)
        return;
    QList<RZCase *> others = userCases();
    // The position counts among the other cases, so the moved one must not be in the list it is
    // placed into.
    others.removeAll(moved);
    // Table rows include the standard ones: with six of them, a drop on row 8 is position 2 among
    // the user's cases.
    RZManagedObject::setOrderPriorityOfObjects(
        QList<RZCase *> { moved }, qMax<qsizetype>(0, to.row() - numberOfStandardRows()), others);
    dropRows();
}

// Makes an untitled stack at the end of this list and returns it, or null while no library is
// loaded. The new object is assigned to a store before anything else is set on it. Nothing is
// saved here.
RZManualCase *RZCasesViewController::addManualCase()
{
    ns::ManagedObjectContext *context = mainContext();
    if (!context)
        return nullptr;
    RZLibrary *library = m_casesController->library();
    auto *stack = context->insertNewObject<RZManualCase>(RZManualCase::kEntityName);
    context->assignObject(stack, library->persistentStoreForNewUserContent());
    stack->setIncludeInSync(library->assignNewUserCreatedObjectsToSyncStore());
    stack->setNoteTemplate(RZNoteTemplate::defaultNoteTemplateInManagedObjectContext(context));
    stack->setTitle(QString());
    stack->setUserCanEdit(true);
    setCollectionOfNewCase(stack);
    return stack;
}

RZCollectionCase *RZCasesViewController::addCollectionCase()
{
    ns::ManagedObjectContext *context = mainContext();
    if (!context)
        return nullptr;
    RZLibrary *library = m_casesController->library();
    auto *group = context->insertNewObject<RZCollectionCase>(RZCollectionCase::kEntityName);
    context->assignObject(group, library->persistentStoreForNewUserContent());
    group->setIncludeInSync(library->assignNewUserCreatedObjectsToSyncStore());
    // The empty title is what makes the settings screen put the cursor in its title field when it
    // appears.
    group->setTitle(QString());
    setCollectionOfNewCase(group);
    return group;
}

void RZCasesViewController::setCollectionOfNewCase(RZCase *aCase)
{
    if (m_parentCollectionCase && !rzbrowse::isGone(m_parentCollectionCase)) {
        m_parentCollectionCase->addCase(aCase);
    } else {
        QList<RZCase *> existing = RZCase::rootUserCasesInManagedObjectContext(mainContext());
        // The new case is already in the context and may come back with the fetch. Taken out, it
        // does not count itself: with four others its position is 4, the end of the list.
        existing.removeAll(aCase);
        RZManagedObject::setOrderPriorityOfObjects(QList<RZCase *> { aCase }, existing.size(), existing);
    }
    // A list that showed all of its cases shows the new one too.
    populateCasesControllersRootCases();
    reloadView();
}

void RZCasesViewController::deleteCaseAtIndexPath(const ns::IndexPath &indexPath)
{
    RZCase *aCase = caseAtRow(indexPath.row());
    ns::ManagedObjectContext *context = mainContext();
    if (rzbrowse::isGone(aCase) || isStandardRow(indexPath.row()) || !context)
        return;
    // Comes before any deletion, while the case and its subtree can still lead to their notes.
    m_casesController->trashNotesInCase(aCase);
    // The whole subtree goes with the group, so that no case is left naming a parent that
    // no longer exists; a built-in case below it returns to the root, where lists find it.
    const QList<RZCase *> subtree = aCase->orderedDescendentCases();
    for (auto it = subtree.crbegin(); it != subtree.crend(); ++it) {
        // The comparison with the case itself lets the chosen row go even if it is not marked as
        // made by the user; the exception is for built-in cases below it.
        if ((*it)->userCreated() || *it == aCase)
            context->deleteObject(*it);
        else
            (*it)->setCollection(nullptr);
    }
    // Puts the deletions into effect before the controller looks for deleted cases and the rows
    // are fetched again.
    context->processPendingChanges();
    // Whatever showed the cases that went moves on, as the list does when it first shows.
    m_casesController->dropDeletedCases();
    populateCasesControllersRootCases();
    reloadView();
}

void RZCasesViewController::renameCase(RZCase *aCase, const QString &title)
{
    if (rzbrowse::isGone(aCase))
        return;
    // Spaces at both ends are cut, unlike in the settings screen's field, so a title of blanks
    // becomes an empty one.
    aCase->setTitle(title.trimmed());
    // Renaming the group this list shows has to change the list's own heading, since that group is
    // not one of its rows.
    if (aCase == m_parentCollectionCase)
        setTitle(rzbrowse::shownTitle(title.trimmed()));
    reloadView();
}

void RZCasesViewController::promptForTitle(RZCase *aCase)
{
    auto *dialog = new QInputDialog(view());
    dialog->setObjectName(QStringLiteral("caseTitleDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(RZLocalizedString("Title"));
    dialog->setLabelText(RZLocalizedString("Title"));
    dialog->setTextValue(aCase->title());
    // The dialog does not block, so the case may be deleted before the answer comes. Its pointer
    // is therefore only compared with the present rows and the parent group, and used once it is
    // found there.
    connect(dialog, &QInputDialog::textValueSelected, this, [this, aCase](const QString &title) {
        if (m_cases && m_cases->contains(aCase))
            renameCase(aCase, title);
        else if (aCase == m_parentCollectionCase)
            renameCase(aCase, title);
    });
    dialog->open();
}

// Gives the name of the settings scene by the case's dynamic type. Null or another type gives an
// empty name, which callers take as having no settings.
QString RZCasesViewController::settingsSceneForCase(RZCase *aCase)
{
    if (dynamic_cast<RZManualCase *>(aCase))
        return RZBrowseStoryboardNames::ManualCaseSettings;
    if (dynamic_cast<RZCollectionCase *>(aCase))
        return RZBrowseStoryboardNames::CollectionCaseSettings;
    if (dynamic_cast<RZSmartCase *>(aCase))
        return RZBrowseStoryboardNames::SmartCaseSettings;
    return {};
}

void RZCasesViewController::editCase(RZCase *aCase)
{
    const QString scene = settingsSceneForCase(aCase);
    ui::ViewController *settings = scene.isEmpty()
        ? nullptr
        : ui::Storyboard::named(RZBrowseStoryboardNames::Cases).instantiateViewControllerWithIdentifier(scene);
    if (!settings) {
        m_isEditingCaseSettings = false;
        // Without a settings screen the list still lets a user name what they made.
        if (aCase && aCase->userCreated())
            promptForTitle(aCase);
        return;
    }
    // Set before the push, because viewWillAppear() reads it on the way back to decide on a full
    // reload.
    m_isEditingCaseSettings = true;
    if (auto *receiver = dynamic_cast<RZCaseSettingsReceiver *>(rzbrowse::topOf(settings))) {
        // The case and the controller are handed over before the push, so the screen has both when
        // it first fills its rows.
        receiver->setEditedCase(aCase);
        receiver->setCasesController(m_casesController);
    }
    if (ui::NavigationController *navigation = navigationController())
        navigation->pushViewController(settings, true);
    else
        delete settings;
}
