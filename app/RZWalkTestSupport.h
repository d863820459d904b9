#pragma once

#include "app/AppStoryboard.h"
#include "app/RZAppDelegate.h"
#include "app/RZLibraryServices.h"
#include "app/RZMainMenuViewController.h"
#include "app/RZMainWindowTestSupport.h"
#include "app/RZProgressHUD.h"
#include "browse/screens/RZNoteCollectionView.h"
#include "browse/screens/RZNotesBrowserViewController.h"
#include "browse/screens/RZNotesViewController.h"
#include "editor/screens/RZNoteEditorViewController.h"
#include "model/RZContextSavingExtensions.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/schedulers/RZLongTermStudyScheduler.h"
#include "platform/coredata/StoreSupport.h"
#include "platform/foundation/TestBackground.h"
#include "platform/foundation/TimerSource.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/sqlite/SqlError.h"
#include "platform/sync/QLNMemoryCloudFileSystem.h"
#include "platform/sync/QLNUploadGateTestSupport.h"
#include "platform/ui/Device.h"
#include "platform/ui/IdiomScope.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/SideDrawerController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TestDriver.h"
#include "store/RZBackupManager.h"
#include "store/RZLibraryTestSupport.h"
#include "store/cases/RZCasesController.h"
#include "study/screens/RZMobileSlideshowViewController.h"
#include "study/screens/RZStudySessionPresenter.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

// What the walks through the real window share: time that moves while work on other threads
// ends, and finding and clicking what a user sees.
namespace walk
{

// A walk in one idiom: the fixture a TEST_F names, for a walk that takes the window's idiom.
template <class Fixture, ui::Device::Idiom kIdiom> struct InIdiom : Fixture {
    InIdiom()
        : Fixture(kIdiom)
    {
    }
};

// An empty stack the user made, studied on the long-term schedule, in the library the
// fixture has open; saved with the fixture's next save.
inline RZManualCase *addUserStack(LibraryFixture &files, const QString &title)
{
    auto *stack = files.context()->insertNewObject<RZManualCase>(RZManualCase::kEntityName);
    stack->setTitle(title);
    stack->setUserCreated(true);
    stack->setUserCanEdit(true);
    stack->setStudyScheduler(std::make_shared<RZLongTermStudyScheduler>());
    return stack;
}

// A note of the sides given at `place` in the stack, each side one that a session asks and
// that answers; saved with the fixture's next save.
inline RZNote *addStudyNote(LibraryFixture &files, RZManualCase *stack, const QStringList &sides, int place)
{
    auto *note = files.context()->insertNewObject<RZNote>(QStringLiteral("RZNote"));
    for (const QString &side : sides)
        note->addNoteFacet()->setAllTextWithPlainText(side);
    note->setAppearsInSlideshows(true);
    for (RZNoteFacet *facet : note->noteFacets()) {
        facet->setAppearsInSlideshows(true);
        facet->setIsFactual(true);
        facet->setCanBePrompt(true);
    }
    note->setOrderPriority(float(place));
    note->setManualCase(stack);
    note->updateFacetPermutations();
    return note;
}

// Makes the library in `files` with one stack of the user's, saved and closed, as the user
// left it before starting the program; false when the library cannot be made.
inline bool makeLibraryWithStack(LibraryFixture &files, const QString &title)
{
    RZBackupManager::setSharedDocumentsDirectory(files.folder.path());
    if (!files.make() || files.load() != 1)
        return false;
    addUserStack(files, title);
    files.library->saveAndWait();
    files.library.reset();
    return true;
}

// The size the walk's window has: the one it opens at on a screen that holds it, or the one it
// opens at on the tests' screen.
enum class WindowSize { Desktop, AsOpened };

// The program as main() starts it, on the library at `root` with the cloud service it is
// offered (none by default), its imports carried out by what `imports` makes when given;
// quitting does nothing until the test says otherwise.
inline std::unique_ptr<RZAppDelegate> launch(const QString &root, int cloudService = 0,
    RZAppDelegate::ImportServicesFactory imports = {}, WindowSize size = WindowSize::Desktop)
{
    auto app = std::make_unique<RZAppDelegate>([root, cloudService](RZLibraryDelegate *shell) {
        return std::make_unique<RZLibraryServices>(root, cloudService, shell);
    });
    if (imports)
        app->setImportServicesFactory(std::move(imports));
    app->setQuitAction([] {});
    app->willFinishLaunching();
    app->didFinishLaunching();
    if (size == WindowSize::AsOpened)
        return app;
    // The tests' screen is smaller than a desktop's, and the window opens within it: the walk
    // gives it the size it opens at on a screen that holds it, which the walks are written for.
    app->window()->resize(ui::Device::userInterfaceIdiom() == ui::Device::Idiom::Phone ? RZAppDelegate::kPhoneWindowSize
                                                                                       : RZAppDelegate::kPadWindowSize);
    return app;
}

// The library has loaded and its loading overlay, which lingers a moment, has gone: a click
// reaches the window's screens, and no overlay leaving changes the window under the walk.
inline bool isReady(const RZAppDelegate &app)
{
    return app.isLibraryLoaded() && !(app.loadingHUD() && app.loadingHUD()->isOnScreen());
}

// Steps the clock by 10 ms at a time and runs the queues until `done`; time moves only while
// no work runs on other threads, so that a walk sees the same order of events on any machine.
// Gives up after a generous time, so that a broken walk fails instead of hanging.
inline bool pump(ns::SteppedTimerSource &clock, const std::function<bool()> &done)
{
    const QDeadlineTimer deadline(testbackground::kGenerousWait);
    while (!done()) {
        if (!testbackground::advance(clock, 0.01, deadline))
            return done();
    }
    return true;
}

// Starts the program on the library at `root` into `app` and waits until a user could click
// in its window, which is then the active one.
inline bool launchReady(std::unique_ptr<RZAppDelegate> &app, const QString &root, ns::SteppedTimerSource &clock,
    int cloudService = 0, WindowSize size = WindowSize::Desktop)
{
    app = launch(root, cloudService, {}, size);
    if (!pump(clock, [&] { return isReady(*app); }))
        return false;
    app->window()->activateWindow();
    return true;
}

// Holds the cloud's uploads while closed (see QLNUploadGate).
using UploadGate = QLNUploadGate;

// Clicks a switch on its box, where the mouse switches it.
inline void clickBox(QCheckBox *box)
{
    QStyleOptionButton option;
    option.initFrom(box);
    ui::TestDriver::clickAt(box, box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).center());
    ui::TestDriver::processEvents();
}

// The visible widget of that name under `under`; null when there is none.
template <typename T> T *shown(QWidget *under, const QString &objectName)
{
    for (T *widget : under->findChildren<T *>(objectName)) {
        if (widget->isVisible())
            return widget;
    }
    return nullptr;
}

// The visible button under `under` that shows the bar item named `actionName`; null when none
// shows it.
inline QToolButton *barButton(QWidget *under, const QString &actionName)
{
    for (QToolButton *button : under->findChildren<QToolButton *>()) {
        if (button->isVisible() && button->defaultAction() && button->defaultAction()->objectName() == actionName)
            return button;
    }
    return nullptr;
}

// The texts of the table's rows, section after section.
inline QStringList rows(ui::TableView *table)
{
    QStringList texts;
    for (int section = 0; section < table->numberOfSections(); ++section) {
        for (int row = 0; row < table->numberOfRows(section); ++row)
            texts.append(table->cell(ns::IndexPath::indexPathForRow(row, section)).text);
    }
    return texts;
}

// Clicks the row whose text is `text`, as the mouse does.
inline bool clickRow(ui::TableView *table, const QString &text)
{
    for (int section = 0; section < table->numberOfSections(); ++section) {
        const QModelIndex header = table->model()->index(section, 0);
        for (int row = 0; row < table->numberOfRows(section); ++row) {
            const QModelIndex index = table->model()->index(row, 0, header);
            if (index.data().toString() != text)
                continue;
            table->scrollTo(index);
            ui::TestDriver::clickAt(table->viewport(), table->visualRect(index).center());
            ui::TestDriver::processEvents();
            return true;
        }
    }
    return false;
}

// Chooses the row of that title in the study chooser that a Study button opened: the session
// once its first card shows, or null.
inline RZMobileSlideshowViewController *chooseStudy(
    const RZAppDelegate &app, ns::SteppedTimerSource &clock, const QString &row)
{
    ui::TableView *choices = nullptr;
    if (!pump(clock,
            [&] {
                choices = shown<ui::TableView>(app.window(), QStringLiteral("slideshowChooserTable"));
                return choices != nullptr;
            })
        || !clickRow(choices, row))
        return nullptr;
    auto *session
        = qobject_cast<RZMobileSlideshowViewController *>(dynamic_cast<QObject *>(RZStudySessionPresenter::shared()));
    if (!session || !pump(clock, [&] { return session->isVisible() && session->slideshowView()->currentSlideView(); }))
        return nullptr;
    return session;
}

// Presses the Study button of the cases list's toolbar and chooses the row of that title: the
// session once its first card shows, or null.
inline RZMobileSlideshowViewController *studyFromCasesList(
    const RZAppDelegate &app, ns::SteppedTimerSource &clock, const QString &row)
{
    QToolButton *study = barButton(app.casesNavigationController()->toolbar(), QStringLiteral("studyButton"));
    if (!study)
        return nullptr;
    study->click();
    return chooseStudy(app, clock, row);
}

// Ends the program of a walk, also one that stopped halfway: answers the alerts left open,
// takes a session screen off the screen before the library goes, and deletes it before the
// test's clock goes, since it waits on that clock.
inline void quit(std::unique_ptr<RZAppDelegate> &app, ns::SteppedTimerSource &clock)
{
    while (ui::Presenter::shared().cancelTopAlert()) { }
    const auto sessions = [] {
        return QCoreApplication::instance()->findChildren<RZMobileSlideshowViewController *>(
            QString(), Qt::FindDirectChildrenOnly);
    };
    for (RZMobileSlideshowViewController *screen : sessions()) {
        if (screen->presentingViewController())
            screen->dismissViewController(false);
    }
    if (app && app->casesController()) {
        app->casesController()->cancelAsynchronousLoading();
        pump(clock, [&] { return !app->casesController()->hasActiveLoads(); });
    }
    app.reset();
    qDeleteAll(sessions());
    ui::Storyboard::removeAll();
}

// Ends the program of a walk once its lists stopped loading, and reads its library afresh.
inline void reopenLibrary(std::unique_ptr<RZAppDelegate> &app, ns::SteppedTimerSource &clock, LibraryFixture &files)
{
    app->casesController()->cancelAsynchronousLoading();
    ASSERT_TRUE(pump(clock, [&] { return !app->casesController()->hasActiveLoads(); }));
    app.reset();
    ASSERT_TRUE(files.make());
    ASSERT_EQ(files.load(), 1);
}

// The phone's notes list, when it is the top of the cases stack.
inline RZNotesViewController *notesList(const RZAppDelegate &app)
{
    return qobject_cast<RZNotesViewController *>(app.casesNavigationController()->topViewController());
}

// Waits until the notes list is on screen with its notes loaded.
inline bool notesLoaded(const RZAppDelegate &app, ns::SteppedTimerSource &clock)
{
    return pump(clock, [&] {
        RZNotesViewController *list = notesList(app);
        return list && list->isVisible() && !list->isLoadingMore() && !app.casesController()->hasActiveLoads();
    });
}

// Moves the clock on once the work under way on other threads has ended, and lets what falls
// due meanwhile run, each block after the work that the one before it started.
inline void advance(ns::SteppedTimerSource &clock, double seconds)
{
    EXPECT_TRUE(testbackground::advance(clock, seconds)) << "work on other threads never ended";
}

// Lets the notifications of a change be posted and heard.
inline void settle(ns::SteppedTimerSource &clock)
{
    advance(clock, 0.1);
}

// The phone's side menu by its key, from any screen of the window, and its row of that title;
// false when a step of the way did not come.
inline bool goToMenuRow(RZAppDelegate &app, ns::SteppedTimerSource &clock, const QString &row)
{
    app.window()->activateWindow();
    if (!pump(clock, [&] { return QApplication::activeWindow() == app.window(); }))
        return false;
    ui::TestDriver::pressKey(app.window(), Qt::Key_M, Qt::ControlModifier);
    if (!pump(clock, [&] { return app.sideDrawerController()->isAnySidePanelOpen(); })
        || !clickRow(app.mainMenuViewController()->tableView(), row)
        || !pump(clock, [&] { return !app.sideDrawerController()->isAnySidePanelOpen(); }))
        return false;
    settle(clock);
    return true;
}

// The action of that name that a widget's menu offers; null when it offers none such.
inline QAction *menuAction(QWidget *widget, const QString &objectName)
{
    for (QAction *action : widget->actions()) {
        if (action->objectName() == objectName)
            return action;
    }
    return nullptr;
}

// Types the text into the field a key at a time, with the focus on it.
inline void typeInto(QWidget *field, const QString &text)
{
    field->setFocus();
    for (const QChar letter : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(letter));
        QCoreApplication::sendEvent(field, &press);
    }
}

// Clicks the push button of that name under `under`; false when none shows enabled.
inline bool clickButton(QWidget *under, const QString &objectName)
{
    auto *button = shown<QPushButton>(under, objectName);
    if (!button || !button->isEnabled())
        return false;
    ui::TestDriver::clickAt(button, button->rect().center());
    ui::TestDriver::processEvents();
    return true;
}

// The note editor on screen, in the navigation presented over the window.
inline RZNoteEditorViewController *presentedEditor()
{
    const QList<ui::ViewController *> modals = ui::Presenter::shared().modals();
    auto *navigation = modals.isEmpty() ? nullptr : qobject_cast<ui::NavigationController *>(modals.last());
    return navigation ? qobject_cast<RZNoteEditorViewController *>(navigation->viewControllers().value(0)) : nullptr;
}

// Waits until the pad's card index shows what the cases list chose, every visible card drawn.
inline bool browserLoaded(const RZAppDelegate &app, ns::SteppedTimerSource &clock)
{
    settle(clock);
    RZNotesBrowserViewController *browser = app.notesBrowserViewController();
    return pump(clock, [&] {
        return browser->isOnScreen() && !browser->isLoadingMore() && !app.casesController()->hasActiveLoads()
            && !browser->noteCollectionView()->needsLayout();
    });
}

// How many notes each box of the card index holds.
inline QList<qsizetype> boxSizes(const RZNoteCollectionView *cards)
{
    QList<qsizetype> sizes;
    for (const RZNoteCollectionBox &box : cards->layoutModel().boxes())
        sizes.append(box.notes.size());
    return sizes;
}

// A point on the front card of the box's note, in the card index's content.
inline QPointF onNote(const RZNoteCollectionView *cards, qsizetype box, qsizetype note)
{
    return cards->layoutModel().positionOfNote(note, box) + QPointF(30, 0);
}

// The mouse on the card index, at a point of its content.
inline void mouseOnCards(RZNoteCollectionView *cards, QEvent::Type type, const QPointF &point, Qt::MouseButtons buttons)
{
    QWidget *viewport = cards->viewport();
    const QPointF at = cards->mapFromScene(point);
    QMouseEvent event(type, at, viewport->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

// A click on the card index, and the time for a double click gone by.
inline void clickCards(RZNoteCollectionView *cards, ns::SteppedTimerSource &clock, const QPointF &point)
{
    mouseOnCards(cards, QEvent::MouseButtonPress, point, Qt::LeftButton);
    mouseOnCards(cards, QEvent::MouseButtonRelease, point, Qt::NoButton);
    advance(clock, QApplication::doubleClickInterval() / 1000.0 + 0.05);
}

// Makes the library of `files` with the stack "Verbs" of three notes, each an English verb and
// its German one, and lets go of it for the program to open; false when it cannot be made.
inline bool makeLibraryWithVerbs(LibraryFixture &files)
{
    if (!files.make() || files.load() != 1)
        return false;
    auto *stack = files.context()->insertNewObject<RZManualCase>(RZManualCase::kEntityName);
    stack->setTitle(QStringLiteral("Verbs"));
    for (const auto &[front, back] : std::initializer_list<std::pair<QString, QString>> {
             { "run", "laufen" }, { "walk", "gehen" }, { "swim", "schwimmen" } }) {
        auto *note = files.context()->insertNewObject<RZNote>(QStringLiteral("RZNote"));
        note->addNoteFacet()->setAllTextWithPlainText(front);
        note->addNoteFacet()->setAllTextWithPlainText(back);
        note->addToManualCase(stack);
    }
    files.library->saveAndWait();
    files.library.reset();
    return true;
}

// The notes of each user stack of the library, front and back.
inline QStringList stackContents(RZLibrary *library)
{
    QStringList contents;
    for (RZCase *aCase : RZCase::allUserCasesInManagedObjectContext(library->managedObjectContext())) {
        for (RZNote *note : aCase->orderedNotes()) {
            QStringList facets;
            for (RZNoteFacet *facet : note->noteFacets())
                facets.append(facet->plainString());
            contents.append(aCase->title() + ": " + facets.join('/'));
        }
    }
    return contents;
}

// The note of the context whose first facet reads `front`; null when there is none.
inline RZNote *noteReading(ns::ManagedObjectContext *context, const QString &front)
{
    for (ns::ManagedObject *object : rz::fetchObjectsForEntityWithName(*context, QStringLiteral("RZNote"))) {
        auto *note = dynamic_cast<RZNote *>(object);
        if (note && !note->isDeleted() && !note->noteFacets().isEmpty()
            && note->noteFacets().first()->plainString() == front)
            return note;
    }
    return nullptr;
}

// Every store of the library refuses its saves as SQLite does on a full disk, or, with
// `full` false, takes them again.
inline void refuseSaves(RZLibrary *library, bool full)
{
    // SQLite's answer when the disk has no room for what a save writes.
    constexpr int kSqliteFull = 13;
    for (ns::PersistentStore *store : { library->syncedStore(), library->localStore() }) {
        if (!full) {
            store->setCommitHook({});
            continue;
        }
        store->setCommitHook(
            [path = store->path()](const ns::StoreTransactionChanges &, sql::Database &, ns::Error *error) {
                ns::setError(error,
                    ns::storesupport::saveError(
                        sql::makeError(kSqliteFull, QStringLiteral("database or disk is full")), path));
                return false;
            });
    }
}

// Whether stepping the walk's clock also moves the library's "now", fixed otherwise.
enum class LibraryTime { Fixed, Stepped };
// Whether the program starts as on a first launch, or as for a user who has been through it.
enum class FirstLaunch { Dismissed, Shown };
// Every storyboard, registered as main() registers them; with the first launch dismissed, the
// program starts as for a user who has been through it.
inline void registerScreens(FirstLaunch firstLaunch)
{
    ui::Storyboard::removeAll();
    RZRegisterStoryboards();
    if (firstLaunch == FirstLaunch::Dismissed)
        ns::UserDefaults::standardUserDefaults().setBool(RZAppDelegate::kFirstLaunchViewHasBeenDismissedKey, true);
}

struct WalkOptions {
    ui::Device::Idiom idiom = ui::Device::Idiom::Phone;
    LibraryTime libraryTime = LibraryTime::Fixed;
    FirstLaunch firstLaunch = FirstLaunch::Dismissed;
};

// A walk through the real window: the window at its idiom's size, a library of the walk's own,
// every storyboard registered as main() registers them, and time that moves only as the walk
// steps it. Each walk fills the library in its SetUp after this one's and starts the program;
// the program ends with the walk.
class Walk : public ::testing::Test
{
protected:
    using LibraryTime = walk::LibraryTime;
    using FirstLaunch = walk::FirstLaunch;

    explicit Walk(WalkOptions options = {})
        : idiom(options.idiom)
        , clock(options.libraryTime == LibraryTime::Stepped ? &files.clock : nullptr)
        , m_firstLaunch(options.firstLaunch)
    {
    }

    void SetUp() override { walk::registerScreens(m_firstLaunch); }
    void TearDown() override { walk::quit(app, clock); }

    bool pump(const std::function<bool()> &done) { return walk::pump(clock, done); }
    // Makes the walk's library in its documents folder, where backups go too, and loads it
    // once, as the program finds it at its start.
    void makeLibrary()
    {
        RZBackupManager::setSharedDocumentsDirectory(files.folder.path());
        ASSERT_TRUE(files.make());
        ASSERT_EQ(files.load(), 1);
    }
    template <typename T> T *shown(const QString &objectName) const
    {
        return walk::shown<T>(app->window(), objectName);
    }
    // The list with the keys.
    static ui::TableView *focusedTable() { return qobject_cast<ui::TableView *>(ui::TestDriver::keyReceiver()); }
    // The text of the row the list with the keys is on; empty when there is none.
    static QString focusedRow()
    {
        ui::TableView *table = focusedTable();
        const std::optional<ns::IndexPath> row = table ? table->indexPathForFocusedRow() : std::nullopt;
        return row ? table->cell(*row).text : QString();
    }

    const MainWindowScope mainWindow;
    const ui::IdiomScope idiom;
    LibraryFixture files;
    ns::SteppedTimerSource clock;
    const ns::CurrentTimerSource currentClock { clock };
    std::unique_ptr<RZAppDelegate> app;

private:
    FirstLaunch m_firstLaunch;
};

} // namespace walk
