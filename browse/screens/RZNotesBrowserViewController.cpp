/*
 * Shows the notes of the chosen cases as a card index, with a search bar above and a study or
 * trash bar below. setCasesController brings in the model; from then on notifications, appearing
 * and user commands lead to reloadData, which loads leaf cases one at a time while the visible
 * bottom is near the content's end, and scrolling fetches more. Reloads are skipped while the view
 * is off screen, and viewDidAppear makes up for them. Many callbacks arrive on a later turn, when
 * the controller or the visibility may have changed. Typed search text reaches the controller
 * through changeSearchText after a pause.
 */
#include "browse/screens/RZNotesBrowserViewController.h"

#include "browse/screens/RZCasesViewController.h"
#include "browse/screens/RZMoveNotesViewController.h"
#include "browse/screens/RZNewNoteKey.h"
#include "browse/screens/RZNewNoteTarget.h"
#include "browse/screens/RZNoteCollectionGestures.h"
#include "browse/screens/RZNotesActionViewController.h"
#include "browse/screens/RZStackTemplateApplication.h"
#include "model/RZManualCase.h"
#include "model/RZScheduleManager.h"
#include "model/RZSmartCase.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PopoverController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/ProgressOverlay.h"
#include "platform/ui/SplitViewController.h"
#include "platform/ui/Storyboard.h"
#include "screenkit/RZBrowseScreenSupport.h"
#include "screenkit/RZNoteEditorNotifications.h"
#include "store/RZLibrary.h"
#include "store/cases/RZCaseCounter.h"
#include "store/cases/RZCasesController.h"
#include "store/cases/RZNoteSearchTexts.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{

// The button sits between two equal stretches and so stays centred in the bar. It may come in
// without a parent, and the bar takes it over.
QWidget *makeBar(const QString &name, QAbstractButton *button, QWidget *parent)
{
    auto *bar = new QWidget(parent);
    bar->setObjectName(name);
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(8, 6, 8, 8);
    layout->addStretch(1);
    button->setParent(bar);
    layout->addWidget(button);
    layout->addStretch(1);
    return bar;
}

} // namespace

RZNotesBrowserViewController::RZNotesBrowserViewController(QObject *parent)
    : ui::ViewController(parent)
{
    setTitle(RZLocalizedString("Notes"));
}

RZNotesBrowserViewController::~RZNotesBrowserViewController()
{
    // Handlers registered with the notification center capture this directly, so the observations
    // go before the rest is taken down.
    m_observations.clear();
    m_controllerObservations.clear();
    m_templateApplication.reset();
    if (m_casesController)
        m_casesController->cancelAsynchronousLoading();
    // The card index loses its data source and delegate, since it could otherwise call into this
    // object while the view is being destroyed.
    if (m_noteCollectionView) {
        m_noteCollectionView->setDataSource(nullptr);
        m_noteCollectionView->setCollectionViewDelegate(nullptr);
    }
}

void RZNotesBrowserViewController::setHooks(RZNotesBrowserHooks hooks)
{
    // Hooks may come before or after the view is made. Here they reach an existing card index;
    // viewDidLoad passes the sound on for one made later.
    m_hooks = std::move(hooks);
    if (m_noteCollectionView)
        m_noteCollectionView->gestures().setFlickSound(m_hooks.playFlickSound);
}

RZNoteCollectionView *RZNotesBrowserViewController::noteCollectionView()
{
    // view() has loadView run if need be, so the pointer is set when it is returned.
    view();
    return m_noteCollectionView;
}

QLineEdit *RZNotesBrowserViewController::searchBar()
{
    view();
    return m_searchBar;
}

// The view ---------------------------------------------------------------------------------

QWidget *RZNotesBrowserViewController::loadView()
{
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("notesBrowserView"));
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_searchBar = new QLineEdit(root);
    m_searchBar->setObjectName(QStringLiteral("searchBar"));
    m_searchBar->setPlaceholderText(RZLocalizedString("Search"));
    m_searchBar->setAccessibleName(RZLocalizedString("Search"));
    m_searchBar->setClearButtonEnabled(true);
    auto *searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(12, 8, 12, 4);
    searchRow->addWidget(m_searchBar);
    layout->addLayout(searchRow);

    auto *content = new QWidget(root);
    // The card index and both messages share cell 0, 0 and lie on top of each other. The messages
    // let mouse events through, so the cards below stay usable.
    auto *stack = new QGridLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    m_noteCollectionView = new RZNoteCollectionView(content);
    m_noteCollectionView->setAccessibleName(RZLocalizedString("Notes"));
    stack->addWidget(m_noteCollectionView, 0, 0);
    m_selectStackView = rzbrowse::makeExplanationView(RZLocalizedString("Select a Stack"),
        RZLocalizedString("Choose a stack in the library to see its notes here."), content);
    m_selectStackView->setObjectName(QStringLiteral("selectStackView"));
    m_selectStackView->setAttribute(Qt::WA_TransparentForMouseEvents);
    stack->addWidget(m_selectStackView, 0, 0);
    m_noResultsView = rzbrowse::makeExplanationView(
        RZLocalizedString("No Results"), RZLocalizedString("No notes match the search."), content);
    m_noResultsView->setObjectName(QStringLiteral("noResultsView"));
    m_noResultsView->setAttribute(Qt::WA_TransparentForMouseEvents);
    stack->addWidget(m_noResultsView, 0, 0);
    layout->addWidget(content, 1);

    auto *study = new QPushButton(RZLocalizedString("Study"));
    study->setObjectName(QStringLiteral("studyButton"));
    m_studyButton = study;
    m_setUpSessionBar = makeBar(QStringLiteral("setUpSessionBar"), study, root);
    auto *emptyTrash = new QPushButton(RZLocalizedString("Empty Trash"));
    emptyTrash->setObjectName(QStringLiteral("emptyTrashButton"));
    m_emptyTrashButton = emptyTrash;
    m_emptyTrashBar = makeBar(QStringLiteral("emptyTrashBar"), emptyTrash, root);
    layout->addWidget(m_setUpSessionBar);
    layout->addWidget(m_emptyTrashBar);
    return root;
}

void RZNotesBrowserViewController::viewDidLoad()
{
    m_showCasesItem
        = rzbrowse::makeBarItem(RZLocalizedString("Library"), QStringLiteral("showCasesButton"), this, [this] {
              if (ui::SplitViewController *split = splitViewController())
                  split->setPrimaryHidden(false);
              updateShowCasesItem();
          });
    m_addNoteItem = rzbrowse::makeBarItem(
        RZLocalizedString("New Note"), QStringLiteral("addNoteButton"), this, [this] { addNote(); });
    m_actionsItem = rzbrowse::makeBarItem(
        RZLocalizedString("Actions"), QStringLiteral("notesActionsButton"), this, [this] { showNotesActions(); });
    m_shareItem = rzbrowse::makeBarItem(
        RZLocalizedString("Share"), QStringLiteral("shareButton"), this, [this] { showSharingView(); });
    m_moreItem = rzbrowse::makeBarItem(
        RZLocalizedString("More"), QStringLiteral("moreButton"), this, [this] { showMoreView(); });
    QList<QAction *> right;
    // An entry shows only when the screen behind it is in the program.
    if (ui::Storyboard::named(RZBrowseStoryboardNames::NoteEditing).hasInitialViewController())
        right.append(m_addNoteItem);
    right.append(m_actionsItem);
    const ui::Storyboard sharing = ui::Storyboard::named(RZBrowseStoryboardNames::Sharing);
    if (sharing.hasInitialViewController()
        || sharing.hasViewControllerWithIdentifier(RZBrowseStoryboardNames::ShareCase))
        right.append(m_shareItem);
    if (ui::Storyboard::named(RZBrowseStoryboardNames::More).hasInitialViewController())
        right.append(m_moreItem);
    navigationItem().setRightBarButtonItems(right);

    // Both messages and both bars start hidden; leafCaseDidLoad and updateSubviews show the
    // fitting ones once it is known what is loaded.
    m_noResultsView->hide();
    m_selectStackView->hide();
    m_noteCollectionView->setDataSource(this);
    m_noteCollectionView->setCollectionViewDelegate(this);
    m_noteCollectionView->gestures().setFlickSound(m_hooks.playFlickSound);
    m_setUpSessionBar->hide();
    m_emptyTrashBar->hide();
    connect(m_studyButton, &QAbstractButton::clicked, this, [this] { showSlideshowSetupView(); });
    connect(m_emptyTrashButton, &QAbstractButton::clicked, this, [this] { emptyTrash(); });
    // Delete trashes the selected notes in the card index itself; Ctrl+F flags them.
    auto *flagKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), m_noteCollectionView);
    flagKey->setObjectName(QStringLiteral("flagNotesShortcut"));
    // The key works while the card index itself has the focus, so Ctrl+F in the search bar does
    // not flag notes.
    flagKey->setContext(Qt::WidgetShortcut);
    connect(flagKey, &QShortcut::activated, this, [this] { flagSelectedNotesFromKeyboard(); });

    // textEdited comes from typing and not from setText or clear, so emptying the bar in code does
    // not start a delayed search.
    connect(m_searchBar, &QLineEdit::textEdited, this, [this](const QString &text) { searchTextDidChange(text); });
    connect(m_searchBar, &QLineEdit::returnPressed, this, [this] { searchButtonClicked(); });
    // Leaving the field searches at once instead of waiting out the pause, and cancels the timer
    // so the same text is not searched again later.
    connect(m_searchBar, &QLineEdit::editingFinished, this, [this] {
        cancelPendingSearch();
        changeSearchText(m_searchBar->text());
    });
    // Editing the search dismisses a popover.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now && now == m_searchBar)
            hidePopovers(true);
    });
    m_rootView = view();
    view()->installEventFilter(this);

    // Both segues open the same screen; prepareForSegue reads the identifier to tell copying from
    // moving.
    for (const QString &identifier : { kMoveNotesSegue, kCopyNotesSegue }) {
        addSegue(identifier, SegueKind::Present, [] {
            return ui::Storyboard::named(RZBrowseStoryboardNames::NotesPhone)
                .instantiateViewControllerWithIdentifier(RZBrowseStoryboardNames::MoveNotes);
        });
    }

    ns::NotificationCenter &center = ns::NotificationCenter::defaultCenter();
    const QPointer<RZNotesBrowserViewController> self(this);
    m_observations.push_back(center.addObserver(
        RZNoteEditorViewControllerDidFinishEditingNotification, nullptr, [self](const ns::Notification &) {
            if (self && self->m_noteCollectionView)
                self->m_noteCollectionView->reloadData();
        }));
    // After a merge the reload waits for a later turn, so it does not run inside the merge's own
    // notification.
    m_observations.push_back(center.addObserver(RZLibraryDidMergeChangesNotification, nullptr,
        [this](const ns::Notification &) { afterTurn([this] { reloadData(); }); }));
    m_observations.push_back(center.addObserver(
        RZCaseEditingDidFinishNotification, nullptr, [this](const ns::Notification &) { reloadData(); }));
    // The cases controller lets go of its search with everything else at a reset, and the
    // library loaded again shows unsearched.
    m_observations.push_back(center.addObserver(
        RZLibraryWillResetNotification, nullptr, [this](const ns::Notification &) { clearSearchBar(); }));
    // A study session posts this for each answer it stores, from its window over this one.
    m_observations.push_back(center.addObserver(
        RZDueNotesDidUpdateNotification, nullptr, [this](const ns::Notification &) { notesDidChangeUnderneath(); }));
    // A refresh put off because a modal was open is tried again when one closes; with another
    // still open, refreshAfterChangesUnderneath leaves the flag set for the next time.
    connect(&ui::Presenter::shared(), &ui::Presenter::modalDismissed, this, [this] {
        if (m_refreshWhenUncovered)
            afterTurn([this] { refreshAfterChangesUnderneath(); });
    });
}

void RZNotesBrowserViewController::notesDidChangeUnderneath()
{
    // The flag gathers changes: twenty answers stored under an open study session set it twenty
    // times and lead to one refresh when the session closes.
    m_refreshWhenUncovered = true;
    afterTurn([this] { refreshAfterChangesUnderneath(); });
}

void RZNotesBrowserViewController::refreshAfterChangesUnderneath()
{
    if (!m_refreshWhenUncovered || !ui::Presenter::shared().modals().isEmpty())
        return;
    // Cleared before the work, so calls still queued from earlier notifications find nothing to
    // do.
    m_refreshWhenUncovered = false;
    if (!m_casesController)
        return;
    // The lists kept hold the notes as they were: a smart case's notes, their marks, the counts.
    m_casesController->clearCachedNotes();
    reloadData();
}

bool RZNotesBrowserViewController::eventFilter(QObject *watched, QEvent *event)
{
    // Light and dark cards differ.
    if (watched == m_rootView && event->type() == QEvent::PaletteChange)
        reloadIfNecessary();
    return ui::ViewController::eventFilter(watched, event);
}

void RZNotesBrowserViewController::afterTurn(std::function<void()> block)
{
    // A delay of 0 puts the block on a later turn instead of running it inside the caller.
    ns::TimerSource::current().afterDelay(this, 0, std::move(block));
}

// Appearing --------------------------------------------------------------------------------

void RZNotesBrowserViewController::viewWillAppear(bool)
{
    // The mode is set without a reload here, because viewDidAppear reloads anyway.
    updateViewModeAndReloadData(false);
    updateShowCasesItem();
    ui::SplitViewController *split = splitViewController();
    // Connected once for a splitter: appearing again with the same one must not add a second
    // handler.
    if (split && m_observedSplitter != split->splitter()) {
        m_observedSplitter = split->splitter();
        connect(m_observedSplitter, &QSplitter::splitterMoved, this, [this] { updateShowCasesItem(); });
    }
}

void RZNotesBrowserViewController::viewDidAppear(bool)
{
    // Ctrl+N anywhere in the window adds a note to what this screen shows.
    if (ui::Storyboard::named(RZBrowseStoryboardNames::NoteEditing).hasInitialViewController())
        RZNewNoteKey::attach(view(), RZNewNoteKey::Rank::NotesShown, [this] { addNote(); });
    // Has to be set before reloadData, which would otherwise find reloadIsSkipped true and do
    // nothing but note the reload.
    m_onScreen = true;
    m_reloadWhenShown = false;
    reloadData();
    updateSubviews();
}

void RZNotesBrowserViewController::viewWillDisappear(bool)
{
    m_onScreen = false;
}

ui::SplitViewController *RZNotesBrowserViewController::splitViewController() const
{
    // Climbs through the parents, as the split view may hold this screen inside a navigation
    // controller.
    for (ui::ViewController *parent = parentViewController(); parent; parent = parent->parentViewController()) {
        if (auto *split = qobject_cast<ui::SplitViewController *>(parent))
            return split;
    }
    return nullptr;
}

void RZNotesBrowserViewController::updateShowCasesItem()
{
    ui::SplitViewController *split = splitViewController();
    // The library counts as hidden also when the splitter was dragged shut: sizes of 0 and 900
    // give true although isPrimaryHidden may be false.
    const bool hidden = split && (split->isPrimaryHidden() || split->splitter()->sizes().value(0) == 0);
    m_showCasesItem->setEnabled(hidden);
    const QList<QAction *> left = hidden ? QList<QAction *> { m_showCasesItem } : QList<QAction *> {};
    // Called for each movement of the splitter, so it stops here unless the button has to come or
    // go.
    if (navigationItem().leftBarButtonItems() == left)
        return;
    navigationItem().setLeftBarButtonItems(left);
    if (!hidden)
        hidePopovers(false);
    if (ui::NavigationController *navigation = navigationController())
        navigation->updateBarItems();
}

void RZNotesBrowserViewController::showCasesPopoverIfNecessary()
{
    // The item's enabled state, kept by updateShowCasesItem, tells that the library is hidden.
    if (!isViewLoaded() || !view()->isVisible() || !m_showCasesItem->isEnabled())
        return;
    if (m_casesController && m_casesController->rootCases().isEmpty())
        m_showCasesItem->trigger();
}

// The cases controller ---------------------------------------------------------------------

void RZNotesBrowserViewController::setCasesController(const std::shared_ptr<RZCasesController> &casesController)
{
    if (m_casesController == casesController)
        return;
    // The old controller's observers go and its loading is cancelled before the new one takes its
    // place, so its handlers do not act on the new one.
    m_controllerObservations.clear();
    if (m_casesController)
        m_casesController->cancelAsynchronousLoading();
    m_casesController = casesController;
    // The number belongs to the old controller; kept, it could equal the new one's count by chance
    // and suppress a needed reload.
    m_refreshCountAtReload.reset();
    m_counter = m_casesController ? m_casesController->caseCounter() : nullptr;
    reloadIfNecessary();
    if (m_noteCollectionView)
        m_noteCollectionView->setContentOffset(0);
    if (!m_casesController)
        return;
    ns::NotificationCenter &center = ns::NotificationCenter::defaultCenter();
    if (m_counter) {
        m_controllerObservations.push_back(
            center.addObserver(RZCaseCountDidArriveNotification, m_counter, [this](const ns::Notification &) {
                if (!m_noteCollectionView)
                    return;
                // A count changes the text of the headers alone, so the cards are left as they
                // are. Any box may be waiting for it, hence all of them are redone.
                for (qsizetype box = 0; box < m_noteCollectionView->numberOfBoxes(); ++box)
                    m_noteCollectionView->reloadHeaderForBox(box);
            }));
    }
    m_controllerObservations.push_back(center.addObserver(RZCasesControllerDidRefreshNotification,
        m_casesController.get(), [this](const ns::Notification &) { casesControllerDidRefresh(); }));
    m_controllerObservations.push_back(center.addObserver(
        RZCaseSelectionDidChangeNotification, m_casesController.get(), [this](const ns::Notification &) {
            // Another stack chosen meanwhile takes no note that was meant for the one before.
            m_addNoteWhenLoaded = false;
            endFiltering();
        }));
}

bool RZNotesBrowserViewController::isCounting() const
{
    return m_counter && m_counter->isCounting();
}

void RZNotesBrowserViewController::casesControllerDidRefresh()
{
    afterTurn([this] {
        // A refresh announced before the last reload began is in what that reload reads. At the
        // window's start the cases list sets its cases up and the card index loads them at once;
        // reloading again for the announcement would throw away a search of every note.
        if (m_casesController && m_refreshCountAtReload == m_casesController->refreshCount() && m_noteCollectionView
            && m_noteCollectionView->contentOffset() == 0)
            return;
        // With a reload begun at refresh 4 and the controller now at 5, the check fails and the
        // view is read anew from the top.
        reloadIfNecessary();
    });
}

// Loading ----------------------------------------------------------------------------------

bool RZNotesBrowserViewController::reloadIsSkipped() const
{
    // isViewLoaded comes before view(), which would otherwise create the view just to ask about
    // it. The cast is there because view() is not const.
    return !m_onScreen || !isViewLoaded() || !const_cast<RZNotesBrowserViewController *>(this)->view()->isVisible();
}

void RZNotesBrowserViewController::reloadData()
{
    if (!m_casesController)
        return;
    if (reloadIsSkipped()) {
        m_reloadWhenShown = true;
        return;
    }
    // A load under way is stopped first, so that two chains do not run side by side. The refresh
    // count is taken before the new one starts: a refresh during the load then differs from it and
    // is not ignored.
    m_casesController->cancelAsynchronousLoading();
    m_refreshCountAtReload = m_casesController->refreshCount();
    continueLoadingDataAsynchronously();
}

void RZNotesBrowserViewController::reloadIfNecessary()
{
    if (!m_casesController)
        return;
    if (reloadIsSkipped()) {
        m_reloadWhenShown = true;
        return;
    }
    // Unlike reloadData this returns to the top. It happens after the check, so a skipped reload
    // leaves the position alone.
    m_noteCollectionView->setContentOffset(0);
    reloadData();
}

void RZNotesBrowserViewController::continueLoadingDataAsynchronously()
{
    m_loadingMore = true;
    const QPointer<RZNotesBrowserViewController> self(this);
    // Loads one leaf case; leafCaseDidLoad decides whether to call this again. The callback holds
    // a QPointer and does nothing once this controller is gone.
    m_casesController->loadNextLeafCaseAsynchronouslyWithRefreshCallback([self] {
        if (self)
            self->leafCaseDidLoad();
    });
}

void RZNotesBrowserViewController::leafCaseDidLoad()
{
    // The view was left during the load: the chain ends here, and viewDidAppear starts a new one.
    if (reloadIsSkipped()) {
        m_loadingMore = false;
        m_reloadWhenShown = true;
        return;
    }
    const qsizetype leafCases = m_casesController->leafCases().size();
    RZNoteCollectionView *cards = m_noteCollectionView;
    if (leafCases > 0) {
        // Boxes the view already has stay as they are. With 2 shown and 5 loaded, boxes 2, 3 and 4
        // are inserted.
        if (leafCases > cards->numberOfBoxes()) {
            QList<qsizetype> added;
            for (qsizetype box = cards->numberOfBoxes(); box < leafCases; ++box)
                added.append(box);
            cards->insertBoxesAtIndexes(added);
        }
        // Whether more should load depends on the content's new height. The cards follow with
        // the layout on a later turn, so that the window answers in between.
        cards->updateLayoutData();
        m_selectStackView->hide();
        m_noResultsView->hide();
        updateSubviews();
    } else {
        cards->reloadData();
        // An empty list means something only when loading is finished. Then a search gives the no
        // results message, and without a search no stack is chosen.
        if (m_casesController->isFullyLoaded()) {
            const bool filtered = m_casesController->notesAreFiltered();
            m_noResultsView->setVisible(filtered);
            m_selectStackView->setVisible(!filtered);
            updateSubviews();
        }
    }
    // Near the bottom the next leaf case is fetched; otherwise loading pauses until
    // noteCollectionViewDidScrollInScrollView finds the bottom near again.
    if (!m_casesController->isFullyLoaded() && isNearBottom()) {
        // Still loading until the next leaf case has come: a pass that started while the
        // content had the height of what it showed before may find itself near the bottom
        // only now.
        m_loadingMore = true;
        // One continuation waits at a time, so another pass through here before its turn does not
        // queue a second.
        if (!m_continuationPending) {
            m_continuationPending = true;
            afterTurn([this] {
                m_continuationPending = false;
                // Asked again, because the controller may have been replaced or finished before
                // this turn came.
                if (m_casesController && !m_casesController->isFullyLoaded())
                    continueLoadingDataAsynchronously();
                else
                    m_loadingMore = false;
            });
        }
    } else {
        m_loadingMore = false;
    }
    // Set by addNoteToStack. It is cleared even where no note can be added, so that a later reload
    // does not open the editor unasked.
    if (m_addNoteWhenLoaded && !m_casesController->leafCases().isEmpty()) {
        m_addNoteWhenLoaded = false;
        if (m_casesController->canAddNote()) {
            // With no index path the controller is not left on the note edited last, and the
            // editor opens for a new one.
            m_casesController->setEditingNoteIndexPath(std::nullopt);
            beginEditingNote();
        }
    }
}

bool RZNotesBrowserViewController::isNearBottom() const
{
    const RZNoteCollectionView *cards = m_noteCollectionView;
    // Offset 400 and a viewport 600 high put the bottom edge at 1000; with content 1050 high the
    // distance is 50, which is compared with kNearBottomDistance.
    const double bottom = cards->contentOffset() + cards->viewport()->height();
    return std::abs(bottom - cards->sceneRect().height()) < kNearBottomDistance;
}

void RZNotesBrowserViewController::noteCollectionViewDidScrollInScrollView(RZNoteCollectionView *, QScrollBar *)
{
    // Scrolling sends many calls, so a load that is running or already waiting for its turn keeps
    // another from being started.
    if (m_casesController && isNearBottom() && !m_casesController->isFullyLoaded()
        && !m_casesController->hasActiveLoads() && !m_continuationPending && !reloadIsSkipped())
        continueLoadingDataAsynchronously();
}

// Bars -------------------------------------------------------------------------------------

RZCase *RZNotesBrowserViewController::firstLeafCase() const
{
    if (!m_casesController)
        return nullptr;
    // Taken from the unfiltered cases, so a search without results does not change which case
    // counts as first.
    const QList<RZCase *> &leaves = m_casesController->unfilteredLeafCases();
    return leaves.isEmpty() ? nullptr : leaves.first();
}

bool RZNotesBrowserViewController::isShowingTrash() const
{
    RZCase *first = firstLeafCase();
    // The trash is recognised by identity with the one case its context returns for trashed notes,
    // not by title.
    return first && first == RZSmartCase::trashedNotesCaseInManagedObjectContext(first->managedObjectContext());
}

void RZNotesBrowserViewController::updateSubviews()
{
    if (!isViewLoaded() || !m_casesController)
        return;
    const RZNewNoteTarget newNote = RZNewNoteTarget::forCasesController(m_casesController.get());
    m_addNoteItem->setEnabled(newNote.kind != RZNewNoteTarget::Kind::None);
    m_addNoteItem->setToolTip(newNote.toolTip);
    m_actionsItem->setEnabled(true);
    // Trash bar and study bar exclude each other, both following this one value.
    const bool trash = isShowingTrash();
    m_emptyTrashButton->setEnabled(trash && m_casesController->canDeleteTrashedNotes());
    m_emptyTrashBar->setVisible(trash);
    m_setUpSessionBar->setVisible(!trash);
    m_studyButton->setEnabled(!m_casesController->rootCases().isEmpty()
        && ui::Storyboard::named(RZBrowseStoryboardNames::SlideshowChooser).hasInitialViewController());
}

bool RZNotesBrowserViewController::isShowingSelectStackMessage() const
{
    // isHidden tells whether the message itself was hidden, whereas isVisible would also be false
    // while the window is not shown.
    return m_selectStackView && !m_selectStackView->isHidden();
}

bool RZNotesBrowserViewController::isShowingNoResultsMessage() const
{
    return m_noResultsView && !m_noResultsView->isHidden();
}

bool RZNotesBrowserViewController::isShowingEmptyTrashBar() const
{
    return m_emptyTrashBar && !m_emptyTrashBar->isHidden();
}

// Search -----------------------------------------------------------------------------------

void RZNotesBrowserViewController::cancelPendingSearch()
{
    // 0 stands for no timer. The number is zeroed in the same step, so it cannot be cancelled
    // twice.
    if (m_pendingSearch)
        ns::TimerSource::current().cancel(std::exchange(m_pendingSearch, 0));
}

void RZNotesBrowserViewController::searchTextDidChange(const QString &text)
{
    // Typing restarts the pause with each change, so the search runs kSearchPause after the last
    // one.
    cancelPendingSearch();
    m_delayedSearchText = text;
    m_pendingSearch = ns::TimerSource::current().afterDelay(this, kSearchPause, [this] {
        m_pendingSearch = 0;
        changeSearchText(m_delayedSearchText);
    });
}

void RZNotesBrowserViewController::searchButtonClicked()
{
    cancelPendingSearch();
    m_searchBar->clearFocus();
    changeSearchText(m_searchBar->text());
}

void RZNotesBrowserViewController::setSearchBarText(const QString &text)
{
    // QString compares null and empty as equal, so isNull is compared as well: null here means no
    // search.
    if (text == m_searchBarText && text.isNull() == m_searchBarText.isNull())
        return;
    m_searchBarText = text;
    if (m_casesController)
        m_casesController->setNoteFilterString(text);
}

void RZNotesBrowserViewController::changeSearchText(const QString &text)
{
    // Empty text becomes null, the form that setSearchBarText and applySearchText take as no
    // search.
    const QString given = text.isEmpty() ? QString() : text;
    // Filtering by the text folds every text it reads on this thread; long ones are folded in
    // the background first, and the notes filtered once they are.
    const quint64 search = ++m_searchPreparations;
    const QPointer<RZNotesBrowserViewController> self(this);
    // If the texts need preparing, the search is applied in the callback, otherwise right below.
    // The number lets the latest search win: when the one numbered 1 is ready after 2 was begun, 1
    // no longer matches m_searchPreparations and is dropped.
    const bool preparing = m_casesController
        && RZNoteSearchTexts::prepareSearch(given, m_casesController->unfilteredLeafCases(), [self, search, given] {
               if (self && self->m_searchPreparations == search)
                   self->applySearchText(given);
           });
    if (!preparing)
        applySearchText(given);
}

void RZNotesBrowserViewController::applySearchText(const QString &given)
{
    // Has to be read before setSearchBarText, which overwrites the text it looks at.
    const bool wasSearching = !m_searchBarText.isNull();
    setSearchBarText(given);
    // A cleared search shows every note at once; a new one reloads when the controller says
    // it has refreshed.
    if (given.isNull() && wasSearching)
        reloadIfNecessary();
}

bool RZNotesBrowserViewController::clearSearchBar()
{
    ++m_searchPreparations;
    const bool wasSearching = !m_searchBarText.isNull();
    cancelPendingSearch();
    m_searchBar->clearFocus();
    // Sets the member directly and leaves the controller's filter alone; endFiltering clears that
    // itself when the result is true.
    m_searchBarText = QString();
    m_searchBar->clear();
    return wasSearching;
}

void RZNotesBrowserViewController::endFiltering()
{
    // The notes shown are those of no search either, also when the case chosen is the one
    // that was searched.
    if (clearSearchBar() && m_casesController) {
        // Reached if a search was in force; otherwise choosing a case would reload here for
        // nothing.
        m_casesController->setNoteFilterString(QString());
        reloadData();
    }
}

// Popovers and the screens the bar opens ---------------------------------------------------

void RZNotesBrowserViewController::hidePopovers(bool)
{
    if (!m_popover)
        return;
    // The member is cleared before dismiss, so didDismiss does not find this popover in it, and a
    // nested call returns at the top. A second deleteLater on the same object does no harm.
    ui::PopoverController *popover = m_popover;
    m_popover = nullptr;
    popover->dismiss();
    popover->deleteLater();
}

void RZNotesBrowserViewController::presentPopover(ui::ViewController *content, QAction *from)
{
    hidePopovers(true);
    auto *popover = new ui::PopoverController(content, this);
    popover->didDismiss = [this, popover] {
        // A newer popover may have taken the place, and its pointer must stay.
        if (m_popover == popover)
            m_popover = nullptr;
        popover->deleteLater();
    };
    m_popover = popover;
    QWidget *anchor = view();
    // Where no button is found, the popover points at the top right corner of the view, one pixel
    // wide. A bar button whose default action is the given one replaces that.
    QRect rect(view()->width() - 1, 0, 1, 1);
    if (ui::NavigationController *navigation = navigationController()) {
        for (auto *button : navigation->navigationBar()->findChildren<QToolButton *>()) {
            if (button->defaultAction() == from) {
                anchor = button;
                rect = button->rect();
            }
        }
    }
    popover->presentFromRect(rect, anchor);
}

void RZNotesBrowserViewController::showSharingView()
{
    hidePopovers(true);
    if (!m_casesController)
        return;
    const ui::Storyboard sharing = ui::Storyboard::named(RZBrowseStoryboardNames::Sharing);
    if (sharing.hasInitialViewController()) {
        ui::ViewController *share = sharing.instantiateInitialViewController();
        // The storyboard decides the screen's type, so the cases controller is handed over only if
        // the screen implements the receiver interface.
        if (auto *receiver = dynamic_cast<RZCasesControllerReceiver *>(rzbrowse::topOf(share)))
            receiver->setCasesController(m_casesController);
        if (m_hooks.prepareSharingViewController)
            m_hooks.prepareSharingViewController(rzbrowse::topOf(share));
        presentPopover(share, m_shareItem);
        return;
    }
    // Without the sharing screen, the one case shown is exported directly.
    const QList<RZCase *> &leaves = m_casesController->unfilteredLeafCases();
    // One chosen case goes out as it is, even if it has several leaves; failing that, a single
    // leaf does. Otherwise nothing is exported.
    RZCase *shown = m_casesController->rootCases().size() == 1 ? m_casesController->rootCases().first()
        : leaves.size() == 1                                   ? leaves.first()
                                                               : nullptr;
    if (shown)
        rzbrowse::presentShareScreen(this, shown, m_casesController->library());
}

void RZNotesBrowserViewController::showMoreView()
{
    hidePopovers(true);
    ui::ViewController *more = ui::Storyboard::named(RZBrowseStoryboardNames::More).instantiateInitialViewController();
    if (!more)
        return;
    if (m_hooks.setMoreViewController)
        m_hooks.setMoreViewController(rzbrowse::topOf(more));
    presentPopover(more, m_moreItem);
}

void RZNotesBrowserViewController::showSlideshowSetupView()
{
    hidePopovers(true);
    if (m_casesController)
        rzbrowse::presentStudyChooser(this, m_casesController);
}

void RZNotesBrowserViewController::showNotesActions()
{
    hidePopovers(true);
    ui::ViewController *actions
        = ui::Storyboard::named(RZBrowseStoryboardNames::NotesBrowserPad)
              .instantiateViewControllerWithIdentifier(RZBrowseStoryboardNames::NotesActionsNavigationController);
    if (!actions)
        return;
    // The list works on the browser given here; without it chooseRow does nothing.
    if (auto *list = qobject_cast<RZNotesActionViewController *>(rzbrowse::topOf(actions)))
        list->setNotesBrowserViewController(this);
    presentPopover(actions, m_actionsItem);
}

void RZNotesBrowserViewController::prepareForSegue(const ui::StoryboardSegue &segue, QObject *)
{
    hidePopovers(true);
    if (auto *receiver = dynamic_cast<RZMoveNotesReceiver *>(rzbrowse::topOf(segue.destination))) {
        receiver->setCasesController(m_casesController);
        receiver->setCopyNotes(segue.identifier == kCopyNotesSegue);
    }
    if (auto *move = qobject_cast<RZMoveNotesViewController *>(rzbrowse::topOf(segue.destination)))
        connect(move, &RZMoveNotesViewController::completedNotesMove, this, [this] { completedNotesMove(); });
}

void RZNotesBrowserViewController::completedNotesMove()
{
    // Moved notes may now match other smart cases, so these are refreshed before the view reads
    // them.
    if (m_casesController)
        m_casesController->refreshLeafSmartCases();
    reloadData();
}

// Notes ------------------------------------------------------------------------------------

void RZNotesBrowserViewController::beginEditingNote()
{
    rzbrowse::presentNoteEditor(this, m_casesController);
}

void RZNotesBrowserViewController::emptyTrash()
{
    auto sheet
        = ui::AlertController::alertControllerWithTitle(QString(), QString(), ui::AlertController::Style::ActionSheet);
    sheet->addAction({ RZLocalizedString("Keep Notes"), ui::AlertAction::Style::Cancel, {} });
    const QPointer<RZNotesBrowserViewController> self(this);
    // Nothing is deleted until this action is chosen. The sheet can outlast the controller, hence
    // the QPointer.
    sheet->addAction({ RZLocalizedString("Empty Trash"), ui::AlertAction::Style::Destructive, [self] {
                          if (!self || !self->m_casesController)
                              return;
                          self->m_casesController->deleteTrashedNotes();
                          self->reloadIfNecessary();
                      } });
    QWidget *anchor = m_emptyTrashButton;
    ui::Presenter::shared().presentAlert(sheet, anchor, anchor->rect());
}

// The notes actions ------------------------------------------------------------------------

void RZNotesBrowserViewController::updateViewModeAndReloadData(bool reload)
{
    // The setting is written by RZNotesActionViewController before it calls this method with true.
    const RZNoteCollectionViewMode mode = ns::UserDefaults::standardUserDefaults().boolForKey(kNotesAreSpreadKey)
        ? RZNoteCollectionViewMode::Spread
        : RZNoteCollectionViewMode::Stacked;
    RZNoteCollectionView *cards = noteCollectionView();
    const bool changed = cards->viewMode() != mode;
    cards->setViewMode(mode);
    if (changed && reload)
        reloadData();
}

void RZNotesBrowserViewController::updateDueNotes()
{
    hidePopovers(true);
    RZManualCase *stack = m_casesController ? m_casesController->manualCaseForInsertion() : nullptr;
    if (!stack)
        return;
    if (RZScheduleManager *manager
        = RZScheduleManager::sharedDueNotesManagerInManagedObjectContext(stack->managedObjectContext()))
        manager->updateDueStatusOfNotesInManualCase(stack, true);
}

bool RZNotesBrowserViewController::isApplyingTemplate() const
{
    return m_templateApplication && m_templateApplication->isRunning();
}

void RZNotesBrowserViewController::applyCaseTemplateToNotes()
{
    hidePopovers(true);
    RZManualCase *stack = m_casesController ? m_casesController->manualCaseForInsertion() : nullptr;
    RZLibrary *library = m_casesController ? m_casesController->library() : nullptr;
    // m_templateApplication stays set until the overlay goes, so a second start is refused during
    // that time too, although isApplyingTemplate may already say false.
    if (!stack || !library || m_templateApplication)
        return;
    m_progressOverlay = ui::ProgressOverlay::show(view()->window(), RZLocalizedString("Applying Template..."));
    m_templateApplication = std::make_unique<RZStackTemplateApplication>(library, stack);
    m_templateApplication->start([this] {
        reloadData();
        // The application is destroyed by a timer and not in here, because this handler is called
        // by the very object it would destroy.
        ns::TimerSource::current().afterDelay(this, kTemplateOverlaySeconds, [this] {
            m_progressOverlay.reset();
            m_templateApplication.reset();
        });
    });
}

void RZNotesBrowserViewController::updateAllDueNotes()
{
    hidePopovers(true);
    if (!m_casesController || !m_casesController->library())
        return;
    m_progressOverlay = ui::ProgressOverlay::show(view()->window(), RZLocalizedString("Refreshing Due Notes..."));
    // The overlay gets a turn to be painted before the update starts.
    afterTurn([this] {
        const QPointer<RZNotesBrowserViewController> self(this);
        // Serves as completion and as the way out without a manager, so the overlay is taken down
        // in both cases.
        auto hideLater = [self] {
            if (self)
                ns::TimerSource::current().afterDelay(
                    self, kDueOverlaySeconds, [self] { self->m_progressOverlay.reset(); });
        };
        RZScheduleManager *manager = RZScheduleManager::sharedDueNotesManagerInManagedObjectContext(
            m_casesController->library()->managedObjectContext());
        if (manager)
            manager->updateDueStatusOfAllNotesInBackgroundWithCompletion(hideLater);
        else
            hideLater();
    });
}
