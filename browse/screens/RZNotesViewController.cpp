/*
 * Shows the notes of a cases controller in a table, a section to a leaf case, below a search field
 * and a note count. The controller is to be set before the first appearance, which starts the
 * load. Leaf cases come in one at a time, each step asking for the next while the end of the table
 * is near; scrolling down later resumes. A search changes the controller's filter and starts the
 * load again. Bars, header and footer are derived from the controller and from m_loadingMore, so
 * that flag has to be right before they are updated.
 */
#include "browse/screens/RZNotesViewController.h"

#include "browse/screens/BrowseScreensLogging.h"
#include "browse/screens/RZNewNoteKey.h"
#include "browse/screens/RZNewNoteTarget.h"
#include "browse/screens/RZStackTemplateApplication.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteTemplate.h"
#include "model/RZScheduleManager.h"
#include "model/RZSmartCase.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/KeyValueCoding.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/ui/Fade.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/ProgressOverlay.h"
#include "platform/ui/RZTableView.h"
#include "platform/ui/Storyboard.h"
#include "screenkit/RZBrowseScreenSupport.h"
#include "store/RZLibrary.h"
#include "store/cases/RZCasesController.h"
#include "store/cases/RZNoteSearchTexts.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace
{

// A word, so it cannot coincide with the digits that cellIdentifier gives to rows of notes.
const QString kLoadingCell = QStringLiteral("loading");

// The kind in decimal, "1" to "3". loadView registers the delegates under these strings and
// cellForRow returns them, so both have to get them here.
QString cellIdentifier(int kind)
{
    return QString::number(kind);
}

} // namespace

RZNotesViewController::RZNotesViewController(QObject *parent)
    : ui::ViewController(parent)
{
}

RZNotesViewController::~RZNotesViewController()
{
    // The observers capture this object, so they go before anything else is taken down.
    m_observations.clear();
    // The controller is shared and may live on, so a load started for this list is stopped here.
    if (m_casesController)
        m_casesController->cancelAsynchronousLoading();
    // The table holds this object as its data source and its delegate; both are cleared so that it
    // does not call into a destroyed one.
    if (m_table) {
        m_table->setDataSource(nullptr);
        m_table->setDelegate(nullptr);
    }
}

// Zero gives an empty string, which countText relies on to leave out the due part. Other counts
// above one are written with the digit grouping of the default locale: 1234 with "%d notes"
// becomes "1,234 notes" in US English.
QString RZNotesViewController::noteCountStringForCount(
    qsizetype count, const QString &singular, const QString &pluralFormat)
{
    if (count == 0)
        return {};
    if (count == 1)
        return singular;
    QString text = pluralFormat;
    return text.replace(QStringLiteral("%d"), QLocale().toString(qlonglong(count)));
}

// 12 notes of which 3 are due give "12 notes (3 due)"; one note and none due give "1 note"; no
// notes at all give an empty text.
QString RZNotesViewController::countText(qsizetype notes, qsizetype due)
{
    // These count texts are shown as written.
    const QString notesText = noteCountStringForCount(notes, QStringLiteral("1 note"), QStringLiteral("%d notes"));
    const QString dueText = noteCountStringForCount(due, QStringLiteral("1 due"), QStringLiteral("%d due"));
    if (dueText.isEmpty())
        return notesText;
    return QStringLiteral("%1 (%2)").arg(notesText, dueText);
}

// Starts no load itself. Clearing m_loadingHasBegun brings back the loading row until a pass has
// begun on the new controller, so the table does not ask it for notes before then.
void RZNotesViewController::setCasesController(const std::shared_ptr<RZCasesController> &casesController)
{
    m_casesController = casesController;
    m_loadingHasBegun = false;
}

// The table is made in loadView, so the view is asked for first; without that the result could be
// null before the screen was ever shown.
ui::TableView *RZNotesViewController::tableView()
{
    view();
    return m_table;
}

QLineEdit *RZNotesViewController::searchBar()
{
    view();
    return m_searchBar;
}

// Does not load the view: before there is a label the text is simply empty.
QString RZNotesViewController::noteCountText() const
{
    return m_noteCountLabel ? m_noteCountLabel->text() : QString();
}

RZNotesViewController::Footer RZNotesViewController::footer() const
{
    return m_footer;
}

// The label keeps its last text while hidden, so the footer state decides whether that text
// counts.
QString RZNotesViewController::explanationText() const
{
    return m_footer == Footer::Explanation && m_explanationText ? m_explanationText->text() : QString();
}

// The view ---------------------------------------------------------------------------------

QWidget *RZNotesViewController::loadView()
{
    // The header sits on top; the table and the explanation share the space below. Both have
    // stretch 1, and updateFooter shows one of them at a time, so the one shown fills the space.
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("notesView"));
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QWidget(root);
    header->setObjectName(QStringLiteral("notesHeader"));
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(8, 6, 8, 2);
    auto *searchRow = new QHBoxLayout;
    m_searchBar = new QLineEdit(header);
    m_searchBar->setObjectName(QStringLiteral("searchBar"));
    m_searchBar->setPlaceholderText(RZLocalizedString("Search"));
    m_searchBar->setAccessibleName(RZLocalizedString("Search"));
    m_searchBar->setClearButtonEnabled(true);
    m_searchCancel = new QToolButton(header);
    m_searchCancel->setObjectName(QStringLiteral("searchCancelButton"));
    m_searchCancel->setText(RZLocalizedString("Cancel"));
    m_searchCancel->setAutoRaise(true);
    // Hidden until the field has the focus or holds text; the focusChanged handler in viewDidLoad
    // sees to that.
    m_searchCancel->hide();
    searchRow->addWidget(m_searchBar, 1);
    searchRow->addWidget(m_searchCancel);
    headerLayout->addLayout(searchRow);
    m_noteCountLabel = new QLabel(header);
    m_noteCountLabel->setObjectName(QStringLiteral("noteCountLabel"));
    m_noteCountLabel->setAlignment(Qt::AlignCenter);
    m_noteCountLabel->setForegroundRole(QPalette::PlaceholderText);
    headerLayout->addWidget(m_noteCountLabel);
    layout->addWidget(header);

    m_table = new RZLibraryTableView(root);
    m_table->setObjectName(QStringLiteral("notesTable"));
    m_table->setAccessibleName(RZLocalizedString("Notes"));
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Sections are the top-level items and notes their children, so an index without a parent is a
    // section and has no note row. Row 4 under parent row 2 is the fifth note of the third leaf
    // case.
    const auto rows = [this](const QModelIndex &index) -> std::optional<RZNoteRow> {
        if (!index.parent().isValid())
            return std::nullopt;
        return rowAt(ns::IndexPath::indexPathForRow(index.row(), index.parent().row()));
    };
    // Every kind of row has the one measured height.
    m_table->setRowHeight(RZNoteRow::heightForKind(1));
    m_table->setRowHeightsFixed(true);
    // One delegate for each kind, 1 to 3. The opacity is passed as a function and not as a number,
    // so the delegates see later changes of m_badgeOpacity.
    for (int kind = 1; kind <= RZNoteRow::kMaximumColumns; ++kind)
        m_table->registerCellDelegate(
            cellIdentifier(kind), new RZNotesViewCell(rows, [this] { return m_badgeOpacity; }));
    layout->addWidget(m_table, 1);

    m_explanation = rzbrowse::makeExplanationView(RZLocalizedString("No Notes in Stack"), QString(), root);
    m_explanation->setObjectName(QStringLiteral("notesExplanation"));
    // Found by object name, so makeExplanationView has to keep that name for its label;
    // updateFooter writes its text through this pointer.
    m_explanationText = m_explanation->findChild<QLabel *>(QStringLiteral("explanationText"));
    m_explanation->hide();
    layout->addWidget(m_explanation, 1);
    return root;
}

// Wires the widgets that loadView made, so it has to run after it. The bar items are made before
// the toolbar lists that hold them.
void RZNotesViewController::viewDidLoad()
{
    m_addNoteItem = rzbrowse::makeBarItem(
        RZLocalizedString("New Note"), QStringLiteral("addNoteButton"), this, [this] { addNote(); });
    m_actionItem = rzbrowse::makeBarItem(
        RZLocalizedString("Actions"), QStringLiteral("actionsButton"), this, [this] { showActions(); });
    m_slideshowsItem = rzbrowse::makeBarItem(RZLocalizedString("Study"), QStringLiteral("studyButton"), this,
        [this] { rzbrowse::presentStudyChooser(this, m_casesController); });
    m_emptyTrashItem = rzbrowse::makeBarItem(
        RZLocalizedString("Empty Trash"), QStringLiteral("emptyTrashButton"), this, [this] { emptyTrash(); });
    // Move and Copy run the same method; the argument is true for a copy.
    m_moveItem = rzbrowse::makeBarItem(
        RZLocalizedString("Move"), QStringLiteral("moveButton"), this, [this] { moveSelectedNotes(false); });
    m_copyItem = rzbrowse::makeBarItem(
        RZLocalizedString("Copy"), QStringLiteral("copyButton"), this, [this] { moveSelectedNotes(true); });
    m_flagItem = rzbrowse::makeBarItem(
        RZLocalizedString("Flag"), QStringLiteral("flagButton"), this, [this] { toggleFlaggedOnSelectedNotes(); });
    m_trashItem = rzbrowse::makeBarItem(
        RZLocalizedString("Trash"), QStringLiteral("trashButton"), this, [this] { deleteSelectedNotes(); });
    m_editItem = rzbrowse::makeBarItem(
        RZLocalizedString("Edit"), QStringLiteral("editButton"), this, [this] { setEditing(!m_editing); });
    // Shown in place of the Edit button while loading takes longer than a moment.
    m_loadingItem = rzbrowse::makeBarItem(QStringLiteral("\u22EF"), QStringLiteral("loadingItem"), this, [] {});
    // An indicator only: its action does nothing, and it cannot be pressed.
    m_loadingItem->setEnabled(false);
    m_loadingItem->setToolTip(RZLocalizedString("Loading"));

    // Move and Copy are offered only where the storyboard has the screen for choosing where notes
    // go.
    const bool canMove = ui::Storyboard::named(RZBrowseStoryboardNames::NotesPhone)
                             .hasViewControllerWithIdentifier(RZBrowseStoryboardNames::MoveNotes);
    m_moveItem->setVisible(canMove);
    m_copyItem->setVisible(canMove);
    // The sets for viewing and for editing. viewWillAppear replaces both when the list shows the
    // trash.
    m_toolbarItems = { m_addNoteItem, rzbrowse::flexibleSpace(this), m_slideshowsItem, rzbrowse::flexibleSpace(this),
        m_actionItem };
    m_editingToolbarItems = { m_moveItem, rzbrowse::flexibleSpace(this), m_copyItem, rzbrowse::flexibleSpace(this),
        m_flagItem, rzbrowse::flexibleSpace(this), m_trashItem };

    m_table->setDataSource(this);
    m_table->setDelegate(this);
    connect(m_table->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { tableDidScroll(); });
    // textEdited comes from the user's edits, not from setText or clear, so filling the field in
    // viewWillAppear or emptying it in cancelSearch does not start another search.
    connect(m_searchBar, &QLineEdit::textEdited, this, [this](const QString &text) { searchTextDidChange(text); });
    connect(m_searchCancel, &QToolButton::clicked, this, [this] { cancelSearch(); });
    // The shortcut works while the focus is in this view or any child of it, and being a child of
    // the view it is destroyed with it.
    const auto shortcut = [this](const QKeySequence &keys, std::function<void()> run) {
        auto *key = new QShortcut(keys, view());
        key->setContext(Qt::WidgetWithChildrenShortcut);
        connect(key, &QShortcut::activated, this, [run = std::move(run)] { run(); });
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_F), [this] { flagFromKeyboard(); });
    // In the search field the Delete key edits the text; on the table it trashes.
    auto *trashKey = new QShortcut(QKeySequence::Delete, m_table);
    trashKey->setContext(Qt::WidgetShortcut);
    connect(trashKey, &QShortcut::activated, this, [this] { deleteFromKeyboard(); });
    auto *cancelKey = new QShortcut(QKeySequence::Cancel, m_searchBar);
    // Escape ends the search only while the field itself has the focus; elsewhere the key stays
    // free for others.
    cancelKey->setContext(Qt::WidgetShortcut);
    connect(cancelKey, &QShortcut::activated, this, [this] { cancelSearch(); });
    // The Cancel button stays while there is text, even after the focus has moved to the table, so
    // that a filter in force can still be cleared.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (m_searchCancel)
            m_searchCancel->setVisible(now == m_searchBar || !m_searchBar->text().isEmpty());
    });

    ns::NotificationCenter &center = ns::NotificationCenter::defaultCenter();
    for (const QString &name : { RZLibraryDidMergeChangesNotification, RZDueNotesDidUpdateNotification }) {
        m_observations.push_back(
            center.addObserver(name, nullptr, [this](const ns::Notification &) { updateForBackgroundChanges(); }));
    }
    // The notes still to count go with the library's contexts at a reset; the count of the
    // library loaded again is made when its cases come.
    m_observations.push_back(
        center.addObserver(RZLibraryWillResetNotification, nullptr, [this](const ns::Notification &) {
            // The waiting batch holds plain pointers to notes, which it would read after their
            // context had gone. The id is set to zero along with the cancel, as zero in the
            // m_pending fields means that no timer is waiting.
            if (m_pendingDueCount)
                ns::TimerSource::current().cancel(std::exchange(m_pendingDueCount, 0));
        }));
    // A smart case shown finds other notes once a note changed anywhere, a flag set in a
    // session say: its rows and count follow.
    m_observations.push_back(center.addObserver(
        RZCasesControllerDidRefreshSmartCasesNotification, nullptr, [this](const ns::Notification &notification) {
            // Other controllers post this too, so the sender is compared. With a reload waiting or
            // a load running the rows are renewed anyway. showsSmartCase uses the controller
            // unchecked, so it stays behind the null test.
            if (m_casesController && notification.object == m_casesController.get() && !m_pendingReload
                && !m_loadingMore && showsSmartCase())
                updateForBackgroundChanges();
        }));
    // A note the editor saved (its window over this one) changes the rows and the count
    // while this list stays on screen. A refresh that a new search or filter started is the
    // list's own load, which shows its rows when it ends.
    m_observations.push_back(center.addObserver(
        RZCasesControllerDidRefreshNotification, nullptr, [this](const ns::Notification &notification) {
            if (m_casesController && notification.object == m_casesController.get() && !m_pendingReload
                && !m_loadingMore && m_casesController->isFullyLoaded())
                updateForBackgroundChanges();
        }));
}

// Null without a controller or without leaves. The trash test and the lookup of the context start
// from this case.
RZCase *RZNotesViewController::firstUnfilteredLeafCase() const
{
    if (!m_casesController)
        return nullptr;
    const QList<RZCase *> &leaves = m_casesController->unfilteredLeafCases();
    return leaves.isEmpty() ? nullptr : leaves.first();
}

// Needs a controller. One smart case among several leaves is enough.
bool RZNotesViewController::showsSmartCase() const
{
    const QList<RZCase *> &leaves = m_casesController->unfilteredLeafCases();
    return std::any_of(
        leaves.cbegin(), leaves.cend(), [](RZCase *leaf) { return dynamic_cast<RZSmartCase *>(leaf) != nullptr; });
}

// m_trashCase is set in viewWillAppear. The test of first matters: with no leaves both pointers
// are null, and comparing them alone would report the trash.
bool RZNotesViewController::isShowingTrash() const
{
    RZCase *first = firstUnfilteredLeafCase();
    return first && first == m_trashCase;
}

void RZNotesViewController::updateTitle()
{
    const QList<RZCase *> leaves = m_casesController ? m_casesController->unfilteredLeafCases() : QList<RZCase *> {};
    if (leaves.size() == 1)
        setTitle(leaves.first()->title());
    else if (leaves.size() > 1)
        setTitle(RZLocalizedString("Multiple Stacks"));
    else
        setTitle(RZLocalizedString("No Stacks"));
}

void RZNotesViewController::viewWillAppear(bool)
{
    updateTitle();
    // The search box shows the search the notes are filtered by, wherever it was set.
    if (m_casesController && m_searchBar->text() != m_casesController->noteFilterString()) {
        // This only brings the field in line with the filter; the filter is in force already and
        // is not applied again.
        m_searchBar->setText(m_casesController->noteFilterString());
        m_searchCancel->setVisible(!m_searchBar->text().isEmpty());
    }
    navigationItem().setRightBarButtonItem(nullptr);
    RZCase *first = firstUnfilteredLeafCase();
    ns::ManagedObjectContext *context = first ? first->managedObjectContext() : nullptr;
    // Both special cases are looked up in the context of the first leaf, and later code recognises
    // them by comparing pointers. They have to be set before isShowingTrash is asked; with no
    // leaves both are null.
    m_trashCase = context ? RZSmartCase::trashedNotesCaseInManagedObjectContext(context) : nullptr;
    m_looseNotesCase = context ? RZSmartCase::looseNotesCaseInManagedObjectContext(context) : nullptr;
    updateRightBarButtonItem();
    if (isShowingTrash()) {
        // Notes leave the trash only by moving.
        m_toolbarItems = { rzbrowse::flexibleSpace(this), m_emptyTrashItem, rzbrowse::flexibleSpace(this) };
        m_editingToolbarItems = { rzbrowse::flexibleSpace(this), m_moveItem, rzbrowse::flexibleSpace(this) };
    }
    installToolbar();
    // The first appearance starts the load. Coming back from another screen keeps what is loaded
    // and only redraws it, as notes may have changed meanwhile.
    if (m_firstAppearance) {
        m_firstAppearance = false;
        loadTableViewAsynchronously();
    } else {
        reloadTable();
        updateFooter();
        updateToolbar();
        updateRightBarButtonItem();
        updateHeader();
    }
}

void RZNotesViewController::viewDidAppear(bool)
{
    // Ctrl+N anywhere in the window adds a note to the stack shown.
    RZNewNoteKey::attach(view(), RZNewNoteKey::Rank::NotesShown, [this] { addNote(); });
}

void RZNotesViewController::viewDidDisappear(bool)
{
    // The view also disappears when another screen is pushed over it. Then this controller is
    // still among the navigation's controllers, and its load and search go on; only real leaving
    // tidies up.
    ui::NavigationController *navigation = navigationController();
    const bool leaving = !navigation || !navigation->viewControllers().contains(this);
    if (!leaving)
        return;
    if (m_casesController)
        m_casesController->cancelAsynchronousLoading();
    // The overlay is shown on the window and not in this view, so it has to be ended here.
    endLoadingOverlay();
    m_searchBar->clearFocus();
    if (presentedViewController())
        dismissViewController(false);
}

// The navigation controller is told to update its bars after the items were set, so that it shows
// the new ones.
void RZNotesViewController::installToolbar()
{
    setToolbarItems(currentToolbarItems());
    if (ui::NavigationController *navigation = navigationController()) {
        navigation->setToolbarHidden(false);
        navigation->updateBarItems();
    }
}

// Loading ----------------------------------------------------------------------------------

bool RZNotesViewController::showLoadingActivityIndicator() const
{
    // Until the first loading pass has begun, the cases controller would find the notes on
    // the spot, on the main thread: for a long stack the window would stand still.
    return m_casesController && !m_casesController->isFullyLoaded()
        && (!m_loadingHasBegun || m_casesController->leafCases().isEmpty());
}

// Starts the load over: the waiting next step of an earlier run and the controller's own loading
// are stopped first, so that two runs do not mix. Editing ends too, as the rows are about to
// change.
void RZNotesViewController::loadTableViewAsynchronously()
{
    if (!m_casesController)
        return;
    if (m_pendingContinuation)
        ns::TimerSource::current().cancel(std::exchange(m_pendingContinuation, 0));
    m_casesController->cancelAsynchronousLoading();
    setEditing(false);
    continueLoadingTableViewAsynchronously();
    // A long list is told by the overlay; a short one is loaded before it would show.
    ns::TimerSource &clock = ns::TimerSource::current();
    // A run started while the overlay is waiting or showing keeps that one, so quick restarts
    // neither stack overlays nor put off the first.
    if (!m_pendingLoadingOverlay && !m_loadingOverlay) {
        m_pendingLoadingOverlay = clock.afterDelay(this, kLoadingOverlayDelay, [this] {
            m_pendingLoadingOverlay = 0;
            // Asked when the timer fires, not when it is set: a load that ended within the call
            // above, before the timer existed, has left m_loadingMore false and shows no overlay.
            if (m_loadingMore && isViewLoaded() && view()->isVisible())
                m_loadingOverlay = ui::ProgressOverlay::show(view()->window(), RZLocalizedString("Loading Notes..."));
        });
    }
}

// Ends the overlay in either state, still waiting for its delay or already on screen.
void RZNotesViewController::endLoadingOverlay()
{
    if (m_pendingLoadingOverlay)
        ns::TimerSource::current().cancel(std::exchange(m_pendingLoadingOverlay, 0));
    m_loadingOverlay.reset();
}

// One step of the load: it asks for a single leaf case, and leafCaseDidLoad decides whether
// another step follows.
void RZNotesViewController::continueLoadingTableViewAsynchronously()
{
    if (!m_casesController)
        return;
    // Set before the bar button is updated, which reads m_loadingMore to decide whether to wait
    // for the spinner. With m_loadingHasBegun set, the loading row stays only until the first leaf
    // case is in.
    m_loadingMore = true;
    m_loadingHasBegun = true;
    disableControls();
    updateRightBarButtonItem();
    // A new flag for each step, shared by the timer and the callback since both outlive this call.
    // A late timer of an earlier step thus sees whether its own step was answered, not a later
    // one.
    auto calledBack = std::make_shared<bool>(false);
    // Ends a step in which the controller had nothing left to load and so never calls back.
    ns::TimerSource::current().afterDelay(this, kLoadingFallbackDelay, [this, calledBack] {
        // Ends the run only if no callback came, the controller is idle or done, and the run has
        // not ended otherwise; a slow load is left to go on.
        if (!*calledBack && (!m_casesController->isLoading() || m_casesController->isFullyLoaded()) && m_loadingMore)
            didFinishLoading();
    });
    // The controller may call back after this screen is gone; the guarded pointer is null by then.
    QPointer<RZNotesViewController> self(this);
    m_casesController->loadNextLeafCaseAsynchronouslyWithRefreshCallback([self, calledBack] {
        if (self)
            self->leafCaseDidLoad(calledBack);
    });
}

void RZNotesViewController::leafCaseDidLoad(const std::shared_ptr<bool> &calledBack)
{
    *calledBack = true;
    // Reloading may move the scroll bar, so its position is kept here and put back at the end.
    const int offset = m_table->verticalScrollBar()->value();
    const QList<RZCase *> leaves = m_casesController->leafCases();
    if (leaves.isEmpty()) {
        reloadTable();
        updateFooter();
        updateHeader();
    }
    // Allowed during the load already if there is a manual case to insert into; updateToolbar
    // decides again by the notes once the run ends.
    m_actionItem->setEnabled(m_casesController->manualCaseForInsertion() != nullptr);
    // Reloads only for leaves beyond the sections shown. With one section shown, holding the
    // loading row, the first leaf does not reload here (1 is not more than 1), but the second
    // does.
    if (leaves.size() > m_shownSections)
        reloadTable();
    // Goes on only while the end of the table is near, so leaves far below are not loaded before
    // they are needed; tableDidScroll takes up the rest.
    if (m_casesController->isFullyLoaded() || !isNearBottom()) {
        didFinishLoading();
    } else if (!m_pendingContinuation) {
        // The next step waits for a timer, even with no delay, so that the window handles its
        // events between leaves and the steps do not nest inside the callback.
        m_pendingContinuation = ns::TimerSource::current().afterDelay(this, 0, [this] {
            m_pendingContinuation = 0;
            // The last leaf case may have come in meanwhile: nothing is left to ask for.
            if (!m_casesController->isFullyLoaded())
                continueLoadingTableViewAsynchronously();
        });
    }
    // The scroll bar keeps the value within its range. The change may call tableDidScroll, which
    // asks for nothing while m_loadingMore is set.
    m_table->verticalScrollBar()->setValue(offset);
}

// Ends a run, which need not mean that all leaves are loaded: it also stops when the end of the
// table is far off.
void RZNotesViewController::didFinishLoading()
{
    if (m_pendingContinuation)
        ns::TimerSource::current().cancel(std::exchange(m_pendingContinuation, 0));
    // Cleared before the updates below, which all depend on it: with it still set the header would
    // stay blank and the Edit button away.
    m_loadingMore = false;
    updateRightBarButtonItem();
    updateToolbar();
    updateFooter();
    updateHeader();
    reloadTable();
    endLoadingOverlay();
    // The request is cleared as it is read, so a later load does not add a second note.
    if (std::exchange(m_addNoteWhenLoaded, false))
        addNoteOnceLoaded();
}

// A table too short to scroll has both values at 0, so it counts as near the bottom and loading
// goes on until the rows fill the view or no leaves are left.
bool RZNotesViewController::isNearBottom() const
{
    const QScrollBar *bar = m_table->verticalScrollBar();
    return qAbs(bar->maximum() - bar->value()) < kNearBottomDistance;
}

// Called for every change of the scroll bar, those made by code included; m_loadingMore and the
// controller's active loads keep a second step from starting beside a running one.
void RZNotesViewController::tableDidScroll()
{
    if (m_casesController && isNearBottom() && !m_casesController->isFullyLoaded()
        && !m_casesController->hasActiveLoads() && !m_loadingMore)
        continueLoadingTableViewAsynchronously();
}

void RZNotesViewController::reloadTable()
{
    // Noted with each reload, so that leafCaseDidLoad compares with what the table really shows.
    // Reloading the table directly would leave this count stale.
    m_shownSections = numberOfSections(m_table);
    m_table->reloadData();
}

// Each call replaces the reload still waiting, so several quick keystrokes end in one load. While
// m_pendingReload is set, the refresh observers leave the table alone.
void RZNotesViewController::reloadTableAsynchronouslyAfterPause(bool pause)
{
    ns::TimerSource &clock = ns::TimerSource::current();
    if (m_pendingReload)
        clock.cancel(std::exchange(m_pendingReload, 0));
    // A load under way was started for the earlier filter, so it is stopped now and not after the
    // pause.
    if (m_casesController)
        m_casesController->cancelAsynchronousLoading();
    m_pendingReload = clock.afterDelay(this, pause ? kSearchPause : 0, [this] {
        // Zeroed first; from here m_loadingMore, set within the call below, keeps the observers
        // quiet.
        m_pendingReload = 0;
        loadTableViewAsynchronously();
    });
}

void RZNotesViewController::searchTextDidChange(const QString &text)
{
    if (!m_casesController)
        return;
    // Filtering by the text folds every text it reads on this thread; long ones are folded in
    // the background first, and the notes filtered once they are.
    const quint64 search = ++m_searchPreparations;
    // The callback may come after this screen has closed, or after more typing. If the first edit
    // took number 1 and the next number 2, the callback for 1 finds 2 and does nothing, so an
    // older text never replaces a newer one.
    const QPointer<RZNotesViewController> self(this);
    const bool preparing
        = RZNoteSearchTexts::prepareSearch(text, m_casesController->unfilteredLeafCases(), [self, search, text] {
              if (self && self->m_casesController && self->m_searchPreparations == search)
                  self->applySearchText(text);
          });
    // With nothing to prepare there is no callback to wait for, so the text is applied at once.
    if (!preparing)
        applySearchText(text);
}

// Callers have checked the controller. The filter changes at once, but the table is loaded only
// after the pause, which the next keystroke starts anew.
void RZNotesViewController::applySearchText(const QString &text)
{
    m_casesController->setNoteFilterString(text);
    reloadTableAsynchronouslyAfterPause(true);
}

void RZNotesViewController::cancelSearch()
{
    // Makes a preparation still running out of date; otherwise its callback would set the old text
    // as the filter again after the search was cancelled.
    ++m_searchPreparations;
    m_searchBar->clear();
    m_searchBar->clearFocus();
    m_searchCancel->hide();
    if (!m_casesController)
        return;
    m_casesController->clearFilter();
    // No pause here, as no further typing is expected.
    reloadTableAsynchronouslyAfterPause(false);
}

void RZNotesViewController::updateForBackgroundChanges()
{
    // Put off until the sender of the notification has finished, so the table does not read the
    // cases in the middle of their change.
    ns::TimerSource::current().afterDelay(this, 0, [this] {
        if (!isViewLoaded())
            return;
        reloadTable();
        updateFooter();
        updateToolbar();
        updateRightBarButtonItem();
        updateHeader();
    });
}

// Table contents ---------------------------------------------------------------------------

int RZNotesViewController::numberOfSections(ui::TableView *) const
{
    if (!m_casesController)
        return 0;
    const qsizetype leaves = m_casesController->leafCases().size();
    // Before all is loaded, none or one leaf gives one section, so the loading row has a place. No
    // leaves while loading give 1, three give 3, and no leaves once fully loaded give 0.
    if (m_casesController->isFullyLoaded() || leaves > 1)
        return int(leaves);
    return 1;
}

int RZNotesViewController::numberOfRows(ui::TableView *, int section) const
{
    if (!m_casesController)
        return 0;
    // Has to come before the count below, which could make the controller find the notes on the
    // main thread.
    if (showLoadingActivityIndicator())
        return 1;
    return int(m_casesController->numberOfFilteredNotesInLeafCaseAtIndex(section));
}

// Null for the loading row too, whose index path stands for no note; rowAt and canMoveRow rely on
// that.
RZNote *RZNotesViewController::noteAt(const ns::IndexPath &indexPath) const
{
    if (!m_casesController || showLoadingActivityIndicator())
        return nullptr;
    return m_casesController->filteredNoteAtIndex(indexPath.row(), indexPath.section());
}

std::optional<RZNoteRow> RZNotesViewController::rowAt(const ns::IndexPath &indexPath) const
{
    RZNote *note = noteAt(indexPath);
    if (!note)
        return std::nullopt;
    return RZNoteRow::forNote(note);
}

ui::TableViewCell RZNotesViewController::cellForRow(ui::TableView *, const ns::IndexPath &indexPath) const
{
    ui::TableViewCell cell;
    if (showLoadingActivityIndicator()) {
        cell.reuseIdentifier = kLoadingCell;
        cell.text = RZLocalizedString("Loading...");
        cell.selectable = false;
        return cell;
    }
    const std::optional<RZNoteRow> row = rowAt(indexPath);
    if (!row)
        return cell;
    // The identifier selects the delegate for this number of columns. That delegate asks rowAt for
    // the whole row, while the cell carries only the text of the first column, empty if there are
    // no columns.
    cell.reuseIdentifier = cellIdentifier(row->kind);
    cell.text = row->columns.value(0).text;
    // Rows of the trash are chosen only to be moved out of it.
    cell.selectable = m_editing || !rowIsInTrash(indexPath);
    return cell;
}

QString RZNotesViewController::titleForHeader(ui::TableView *, int section) const
{
    if (!m_casesController || showLoadingActivityIndicator())
        return {};
    const QList<RZCase *> leaves = m_casesController->leafCases();
    // A single stack fully loaded needs no header, as updateTitle already names it. While more
    // leaves may follow, even the first gets one.
    if (leaves.size() == 1 && m_casesController->isFullyLoaded())
        return {};
    // value gives null for a section past the loaded leaves, which then has no title.
    RZCase *leaf = leaves.value(section);
    return leaf ? QStringLiteral("   %1").arg(leaf->title()) : QString();
}

bool RZNotesViewController::rowIsInTrash(const ns::IndexPath &indexPath) const
{
    // The test of m_trashCase is needed: a section past the leaves gives null, which would equal a
    // trash case not yet looked up.
    return m_casesController && m_trashCase && m_casesController->leafCases().value(indexPath.section()) == m_trashCase;
}

// Rows can be reordered only in a single stack that owns its notes, and only unfiltered: moveRow
// passes the row number as the position in the stack, and with notes hidden by a search the two
// would differ.
bool RZNotesViewController::canMoveRow(ui::TableView *, const ns::IndexPath &indexPath) const
{
    if (!m_casesController || !noteAt(indexPath))
        return false;
    const QList<RZCase *> leaves = m_casesController->leafCases();
    if (leaves.size() != 1)
        return false;
    RZCase *leaf = leaves.first();
    return leaf != m_trashCase && leaf != m_looseNotesCase && leaf->ownsContainedNotes()
        && !m_casesController->notesAreFiltered();
}

void RZNotesViewController::moveRow(ui::TableView *, const ns::IndexPath &from, const ns::IndexPath &to)
{
    // The cast gives null for a case that is not manual and for a missing leaf alike; neither has
    // an order to change.
    auto *stack = dynamic_cast<RZManualCase *>(m_casesController->leafCases().value(from.section()));
    if (!stack)
        return;
    m_casesController->moveNotesFromIndexPaths({ from }, stack, to.row());
}

// Bars, header and footer ------------------------------------------------------------------

void RZNotesViewController::disableControls()
{
    // updateToolbar enables them again, as far as the notes allow, when the run ends.
    for (QAction *item : { m_editItem, m_addNoteItem, m_actionItem, m_slideshowsItem })
        item->setEnabled(false);
}

void RZNotesViewController::updateRightBarButtonItem()
{
    if (!m_editItem)
        return;
    ns::TimerSource &clock = ns::TimerSource::current();
    // Outside a load the Edit button is shown only for exactly one leaf case; a waiting spinner is
    // dropped first so that it cannot replace the button later.
    if (!m_loadingMore) {
        if (m_pendingSpinner)
            clock.cancel(std::exchange(m_pendingSpinner, 0));
        const bool oneLeaf = m_casesController && m_casesController->leafCases().size() == 1;
        navigationItem().setRightBarButtonItem(oneLeaf ? m_editItem : nullptr);
    } else if (!m_pendingSpinner) {
        // A load that ends within the first second never shows the spinner.
        m_pendingSpinner = clock.afterDelay(this, kSpinnerDelay, [this] {
            m_pendingSpinner = 0;
            if (m_loadingMore)
                navigationItem().setRightBarButtonItem(m_loadingItem);
            // While the load lasts this sets the timer again; once it has ended, the Edit button
            // is put back.
            updateRightBarButtonItem();
        });
    }
    if (ui::NavigationController *navigation = navigationController())
        navigation->updateBarItems();
}

void RZNotesViewController::updateToolbar()
{
    if (!m_casesController || !m_addNoteItem)
        return;
    const QList<RZCase *> leaves = m_casesController->leafCases();
    // The trash has its own toolbar, so only its two items are set and the rest stay as they are.
    if (!leaves.isEmpty() && leaves.first() == m_trashCase) {
        const bool trashHasNotes = m_casesController->numberOfFilteredNotesInLeafCaseAtIndex(0) > 0;
        m_emptyTrashItem->setEnabled(trashHasNotes);
        m_editItem->setEnabled(trashHasNotes);
        return;
    }
    const RZNewNoteTarget newNote = RZNewNoteTarget::forCasesController(m_casesController.get());
    // Adding needs both a stack to take the note and a screen to edit it in.
    m_addNoteItem->setEnabled(newNote.kind != RZNewNoteTarget::Kind::None
        && ui::Storyboard::named(RZBrowseStoryboardNames::NoteEditing).hasInitialViewController());
    m_addNoteItem->setToolTip(newNote.toolTip);
    bool anyNotes = false;
    // Stops at the first leaf with a note, so the remaining leaves are not asked.
    for (qsizetype box = 0; box < leaves.size() && !anyNotes; ++box)
        anyNotes = m_casesController->numberOfFilteredNotesInLeafCaseAtIndex(box) > 0;
    m_actionItem->setEnabled(anyNotes);
    m_slideshowsItem->setEnabled(
        anyNotes && ui::Storyboard::named(RZBrowseStoryboardNames::SlideshowChooser).hasInitialViewController());
    m_editItem->setEnabled(anyNotes && !m_casesController->isLoading());
}

void RZNotesViewController::updateHeader()
{
    if (!m_noteCountLabel || !m_casesController)
        return;
    // A count still running belongs to the earlier notes; left alone, its last batch would
    // overwrite the new text.
    if (m_pendingDueCount)
        ns::TimerSource::current().cancel(std::exchange(m_pendingDueCount, 0));
    if (m_loadingMore) {
        m_noteCountLabel->setText(QString());
        return;
    }
    // Blank during a run, dots while leaves remain to be loaded: a number here would cover only
    // part of the notes.
    if (!m_casesController->isFullyLoaded()) {
        m_noteCountLabel->setText(QStringLiteral("..."));
        return;
    }
    QList<RZNote *> notes;
    const qsizetype leaves = m_casesController->leafCases().size();
    for (qsizetype box = 0; box < leaves; ++box)
        notes += m_casesController->filteredNotesInLeafCaseAtIndex(box);
    // Dots stand in only if the count takes more than one batch; a shorter list has its number
    // before this method returns.
    if (notes.size() > m_dueCountBatch)
        m_noteCountLabel->setText(QStringLiteral("..."));
    countDueNotes(notes, 0, 0);
}

// Counts the notes from one index on and carries the sum to the next batch. With 250 notes and a
// batch of 100 it covers 0 to 99, 100 to 199 and 200 to 249, and sets the label only after the
// last. An empty list ends at once with an empty text.
void RZNotesViewController::countDueNotes(const QList<RZNote *> &notes, qsizetype from, qsizetype due)
{
    // Telling whether a note is due reads its prompts: a long list is counted a batch at a
    // time, so that the window keeps answering meanwhile.
    const qsizetype end = std::min(notes.size(), from + m_dueCountBatch);
    for (qsizetype index = from; index < end; ++index) {
        // A note may have gone since the count began.
        const RZNote *note = notes.at(index);
        if (note && note->managedObjectContext() && !note->isDeleted() && note->isDueForStudy())
            ++due;
    }
    if (end == notes.size()) {
        if (m_noteCountLabel)
            m_noteCountLabel->setText(countText(notes.size(), due));
        return;
    }
    // The list is captured by value, so the batches all walk the same notes even if the
    // controller's list changes; the id is kept so that updateHeader and a library reset can stop
    // the count.
    m_pendingDueCount = ns::TimerSource::current().afterDelay(this, 0, [this, notes, end, due] {
        m_pendingDueCount = 0;
        countDueNotes(notes, end, due);
    });
}

void RZNotesViewController::updateFooter()
{
    if (!m_explanation || !m_casesController)
        return;
    const QList<RZCase *> leaves = m_casesController->leafCases();
    // Explains only a stack that is really empty: one leaf, no load running and no filter. A
    // search without hits keeps the table.
    if (!m_loadingMore && leaves.size() == 1 && m_casesController->numberOfFilteredNotesInLeafCaseAtIndex(0) == 0
        && !m_casesController->notesAreFiltered()) {
        m_footer = Footer::Explanation;
        // New notes can go into a case that owns its notes or into the loose notes, so these two
        // get the hint about the button.
        RZCase *leaf = leaves.first();
        m_explanationText->setText(leaf->ownsContainedNotes() || leaf == m_looseNotesCase
                ? RZLocalizedString("Use the new note button in the toolbar to add a new note")
                : RZLocalizedString("You cannot add new notes to this stack"));
    } else if (leaves.isEmpty() && m_loadingMore) {
        m_footer = Footer::Empty;
    } else {
        m_footer = Footer::Rule;
    }
    // Asked before the visibility is set below, so the fade runs only when the explanation newly
    // appears and not at every refresh.
    if (m_footer == Footer::Explanation && m_explanation->isHidden())
        ui::fade(m_explanation, 0, 1, kExplanationFadeSeconds, kExplanationFadeDelay);
    m_explanation->setVisible(m_footer == Footer::Explanation);
    m_table->setVisible(m_footer != Footer::Explanation);
}
