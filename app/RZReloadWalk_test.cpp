/*
 * Runs the whole program against a small library on disk, once for each combination of window
 * idiom, way of reload and choice that reloadCases lets through. SetUp writes the library with the
 * fixture's own copy, lets go of that copy and launches the program on the same folder; the test
 * then makes the choice, performs the reload through the program's own screens and entry points,
 * and compares the window with notes fetched afresh. The expected values come from the library
 * itself, so no reload needs a table of results. The path of the export and the name of the backup
 * are taken in SetUp, before more notes are added, and used up by the reload. Screens left open
 * are checked and closed first, because the later checks read the window beneath them.
 */
#include "app/RZAppDelegate.h"
#include "app/RZFirstLaunchViewController.h"
#include "app/RZMainMenuViewController.h"
#include "app/RZMainWindow.h"
#include "app/RZOpenedURLRouter.h"
#include "app/RZSyncWalkTestSupport.h"
#include "app/RZWalkTestSupport.h"
#include "browse/screens/RZCasesViewController.h"
#include "browse/screens/RZNoteCollectionView.h"
#include "browse/screens/RZNoteCollectionViewCell.h"
#include "browse/screens/RZNotesBrowserViewController.h"
#include "browse/screens/RZNotesViewController.h"
#include "editor/RZNoteEditing.h"
#include "editor/screens/RZNoteEditorViewController.h"
#include "exchange/ExchangeTestSupport.h"
#include "exchange/screens/RZChooseCaseViewController.h"
#include "exchange/screens/RZExportCaseViewController.h"
#include "model/RZCollectionCase.h"
#include "model/RZFacetPermutation.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZSmartCase.h"
#include "model/extensions/RZIndexPathExtensions.h"
#include "platform/foundation/TestFiles.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Platform.h"
#include "platform/ui/PopoverController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/SideDrawerController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TestDriver.h"
#include "store/RZBackupManager.h"
#include "store/RZLibraryExport.h"
#include "store/RZSyncMachinesTestSupport.h"
#include "store/cases/RZCasesController.h"
#include "store/screens/RZSharingViewController.h"
#include "study/screens/RZMobileSlideshowViewController.h"
#include "study/screens/RZStudySessionPresenter.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <optional>
#include <tuple>

// Every way the library is reloaded, replaced or changed wholesale under the window, with every
// choice a user can have made in the cases list: afterwards the window shows the library as it
// is now, every count included, and nothing reads what the library held before (the tests run
// under AddressSanitizer).

namespace
{

// The values index the names in reloadName, so a new one needs its name at the same place there, a
// branch in doReload and an entry in the list of reloadCases.
enum class Reload { Restore, Replace, CloudReset, Join, Merge, Samples, Import, FailedImport };
// The choice in the cases list, and the screens over the stack "Inner" that hold its objects.
enum class Choice {
    AllNotes,
    Group,
    StackInGroup,
    SmartCase,
    Search,
    // From here on a choice opens a screen over what the window shows. opensScreen names these one
    // by one: a new screen missing there would be combined with reloads that the user could not
    // start while it is open.
    NoteOpen,
    StudyChooser,
    Session,
    ShareChooser,
    ExportScreen
};

using ReloadCase = std::tuple<ui::Device::Idiom, Reload, Choice>;

// The enumerator's position picks the name, with no check of the range. The result becomes part of
// the test's name, so it holds letters alone.
const char *reloadName(Reload reload)
{
    static const char *const names[]
        = { "Restore", "Replace", "CloudReset", "Join", "Merge", "Samples", "Import", "FailedImport" };
    return names[int(reload)];
}

const char *choiceName(Choice choice)
{
    static const char *const names[] = { "AllNotes", "Group", "StackInGroup", "SmartCase", "Search", "NoteOpen",
        "StudyChooser", "Session", "ShareChooser", "ExportScreen" };
    return names[int(choice)];
}

// Decides which reloads a choice can be combined with. The choices for which it is false leave
// nothing over the window, so expectOpenScreenFollowsTheLibrary returns early for them.
bool opensScreen(Choice choice)
{
    return choice == Choice::NoteOpen || choice == Choice::StudyChooser || choice == Choice::Session
        || choice == Choice::ShareChooser || choice == Choice::ExportScreen;
}

// What reaches the program whatever shows: a file opened from the desktop, the cloud's push.
bool comesAnyTime(Reload reload)
{
    // These need none of the program's own screens to start them, so they can arrive while a note,
    // a study session or a chooser is open. The others start from the sync settings or from the
    // first launch.
    return reload == Reload::Replace || reload == Reload::Merge || reload == Reload::Import
        || reload == Reload::FailedImport;
}

// True for Join as well, although this machine is outside the cloud at its start: the cloud and
// the other machine must exist before the user joins.
bool usesCloud(Reload reload)
{
    return reload == Reload::CloudReset || reload == Reload::Join || reload == Reload::Merge;
}

// Whether this machine's library is in the cloud when the program starts.
bool joinedAtStart(Reload reload)
{
    return reload == Reload::CloudReset || reload == Reload::Merge;
}

// The searched text, found in the first facet of "Words 1" and "Inner 1" alone.
const QString kSearched = QStringLiteral("1");

// The library of this machine, as the program finds it at its start:
//   "Words" (root stack): "Words 0", "Words 1" (flagged), "Words 2"
//   "Shelf" (group) holding "Inner" (stack): "Inner 0", "Inner 1"
// The backup and the library file that replace it hold what it held before "Words" and
// "Inner 1" came: "Shelf" holding "Inner" with "Inner 0". Another machine's library holds
// "Elsewhere": "Elsewhere 0", "Elsewhere 1". Every note is due.
struct ReloadWalk : walk::Walk, ::testing::WithParamInterface<ReloadCase> {
    // Members are initialised after the base classes, so the constructor cannot use these two for
    // Walk's options and reads the parameter once more.
    const Reload reload = std::get<1>(GetParam());
    const Choice choice = std::get<2>(GetParam());
    // The one memory behind the file systems that the factory makes. It is how this machine and
    // the other see each other's files, and resetCloud looks into it directly to find it empty.
    std::shared_ptr<QLNMemoryCloud> cloud = std::make_shared<QLNMemoryCloud>();
    // Another machine's library, syncing through the same cloud.
    std::unique_ptr<LibraryFixture> other;
    // Set by exportLibrary for Replace alone, and empty for the other reloads.
    QString replacementPath;
    // The date text of the one backup, set by backUp for Restore alone. It is also the title of
    // the button that restore presses to choose that backup.
    QString backupName;

    // The first launch flow is dismissed except for Samples, which is the reload that flow
    // performs; over any other case it would cover the cases list that makeChoice clicks.
    ReloadWalk()
        : Walk({ .idiom = std::get<0>(GetParam()),
            .firstLaunch = std::get<1>(GetParam()) == Reload::Samples ? FirstLaunch::Shown : FirstLaunch::Dismissed })
    {
    }

    // The order matters: the first part of the library, then the backup or export of it, then the
    // rest, then the cloud, and the launch last. Helpers that assert are wrapped in
    // ASSERT_NO_FATAL_FAILURE here and below, because a failed ASSERT leaves just the function it
    // stands in and the caller would go on with half the work done.
    void SetUp() override
    {
        Walk::SetUp();
        // The factory is set before any library of the test exists, and captures the shared
        // pointer by value, so the memory lives as long as the factory does.
        if (usesCloud(reload)) {
            RZServiceSettings::registerDefaults();
            RZLibrary::setCloudFileSystemFactory(
                [memory = cloud] { return std::make_shared<QLNMemoryCloudFileSystem>(memory); });
        }
        RZBackupManager::setSharedDocumentsDirectory(files.folder.path());
        // backUp asserts that there is exactly one backup, so one left over from another test
        // would fail it.
        SyncWalkFixture::clearSharedBackups();
        ASSERT_TRUE(files.make());
        ASSERT_EQ(files.load(), 1);
        auto *shelf = files.context()->insertNewObject<RZCollectionCase>(RZCollectionCase::kEntityName);
        shelf->setTitle(QStringLiteral("Shelf"));
        shelf->setUserCreated(true);
        shelf->setOrderPriority(2);
        RZManualCase *inner = walk::addUserStack(files, QStringLiteral("Inner"));
        shelf->addCase(inner);
        addDueNote(inner, QStringLiteral("Inner 0"), 1);
        // Saved before the backup or the export is taken, so that either holds "Shelf", "Inner"
        // and "Inner 0". What is added further down is then exactly what a Restore or a Replace
        // has to make disappear from the window.
        files.library->saveAndWait();
        if (reload == Reload::Restore) {
            ASSERT_NO_FATAL_FAILURE(backUp());
        }
        if (reload == Reload::Replace) {
            ASSERT_NO_FATAL_FAILURE(exportLibrary());
        }

        RZManualCase *words = walk::addUserStack(files, QStringLiteral("Words"));
        words->setOrderPriority(1);
        // Places run from 1 to 3 while the titles run from 0 to 2, and the flag goes to i == 1, so
        // the choice "Flagged" shows the single note "Words 1" before the reload.
        for (int i = 0; i < 3; ++i)
            addDueNote(words, QStringLiteral("Words %1").arg(i), i + 1)->setIsFlagged(i == 1);
        addDueNote(inner, QStringLiteral("Inner 1"), 2);
        files.library->saveAndWait();
        // The library joins once its content is complete and saved, so the cloud holds all five
        // notes before the other machine joins it.
        if (joinedAtStart(reload)) {
            ASSERT_NO_FATAL_FAILURE(switchSync(*files.library, true));
        }
        // The fixture's copy goes before the program opens the same folder, so that two copies do
        // not work on one library. From here on the library must be reached through library(), not
        // through files.
        files.library.reset();
        // Comes after this machine's turn. For CloudReset and Merge the other machine joins what
        // this one has put into the cloud; for Join the cloud is still empty and the other machine
        // fills it.
        if (usesCloud(reload)) {
            ASSERT_NO_FATAL_FAILURE(makeOtherMachine());
        }
        ASSERT_TRUE(
            walk::launchReady(app, files.root(), clock, usesCloud(reload) ? int(RZLibrary::kCloudServiceCloudKit) : 0));
        if (reload == Reload::Samples) {
            // The flow still covers the window and the user has chosen nothing, so the title is
            // not checked in this case.
            ASSERT_TRUE(app->firstLaunchViewController());
            return;
        }
        // The first due update of the program's start puts the count of due notes in the title.
        walk::advance(clock, RZAppDelegate::kFirstAutoSaveDelay + RZAppDelegate::kFirstScheduleUpdateDelay + 1);
        // Five is "Words 0" to "Words 2" with "Inner 0" and "Inner 1". The check settles the
        // starting point: a wrong count later on comes from the reload and not from the launch.
        ASSERT_EQ(app->window()->windowTitle().toStdString(), "Tavlora (5)");
    }
    void TearDown() override
    {
        // Walk's teardown runs first, then the other machine's library goes, and the factory is
        // cleared after both. The factory is static and would otherwise hand this test's cloud to
        // the next one.
        Walk::TearDown();
        other.reset();
        RZLibrary::setCloudFileSystemFactory({});
        SyncWalkFixture::clearSharedBackups();
    }

    bool phone() const { return std::get<0>(GetParam()) == ui::Device::Idiom::Phone; }
    // Asked of the program at each call instead of being kept in the fixture, because a reload may
    // put another library in the place of the one seen before. Pointers to notes or cases taken
    // before doReload must not be used after it either.
    RZLibrary *library() const { return app->library()->library(); }
    RZCasesController *controller() const { return app->casesController(); }

    // Marks each prompt of the note as due by hand, so that the counts do not depend on a
    // schedule. It works on the fixture's library and does not save: the caller does, and it must
    // come before SetUp lets that library go.
    RZNote *addDueNote(RZManualCase *stack, const QString &front, int place)
    {
        RZNote *note = walk::addStudyNote(files, stack, { front, front + QStringLiteral(" back") }, place);
        for (RZFacetPermutation *prompt : note->facetPermutations())
            prompt->setIsDueForStudy(true);
        return note;
    }

    void backUp()
    {
        bool backedUp = false;
        RZBackupManager::sharedManager().makeLibraryBackupIfNeeded(files.library.get(), true, [&] { backedUp = true; });
        ASSERT_TRUE(pump([&] { return backedUp; }));
        const QList<RZBackup> backups = RZBackupManager::sharedManager().sortedBackups();
        // Exactly one, so that first() is surely the backup just made and its date names a single
        // button in restore.
        ASSERT_EQ(backups.size(), 1);
        backupName = backups.first().localizedDateString();
    }

    void exportLibrary()
    {
        replacementPath = files.folder.filePath(QStringLiteral("Shelf only.") + RZLibraryExport::kFileExtension);
        // Empty means that the export has not ended; a value that tests false means that it ended
        // without an error. The wait looks at the first and the assertion at the second, so a
        // failure is reported with its text instead of as a wait that ran out.
        std::optional<ns::Error> exported;
        RZLibraryExport::exportLibrary(
            files.library.get(), replacementPath, [&](const ns::Error &error) { exported = error; });
        ASSERT_TRUE(pump([&] { return exported.has_value(); }));
        ASSERT_FALSE(*exported) << exported->debugDescription().toStdString();
    }

    // Switches sync of a library the program does not show, and waits until the engine is idle.
    void switchSync(RZLibrary &syncing, bool on)
    {
        std::optional<ns::Error> switched;
        syncing.setUsingCloudStorage(on, [&](const ns::Error &error) { switched = error; });
        ASSERT_TRUE(pump([&] { return switched.has_value(); }));
        ASSERT_FALSE(*switched) << switched->debugDescription().toStdString();
        // The answer to the switch is not taken as the end of the work. The caller goes on to
        // close this library or to let another one join, so the engine must have nothing under
        // way.
        ASSERT_TRUE(pump([&] { return engineIsIdle(syncing); }));
    }
    // A library without an engine counts as not idle. A wait on this therefore fails when sync was
    // never switched on, instead of passing at once.
    static bool engineIsIdle(const RZLibrary &syncing)
    {
        const QLNPersistentStoreTollivane *engine = syncing.tollivane();
        return engine && !engine->isLeeching() && !engine->isMerging()
            && engine->currentActivity() == QLNTollivaneActivityNone;
    }
    // Saves and syncs the other machine, then waits for its engine as well, so that its changes
    // are in the cloud before the program is told to fetch.
    void syncOther()
    {
        std::optional<ns::Error> synced;
        other->library->saveAndSyncWithCompletionBlock([&](const ns::Error &error) { synced = error; });
        ASSERT_TRUE(pump([&] { return synced.has_value(); }));
        ASSERT_FALSE(*synced) << synced->debugDescription().toStdString();
        ASSERT_TRUE(pump([&] { return engineIsIdle(*other->library); }));
    }

    // The other machine: for a join, a library of its own already in the cloud; otherwise one
    // that joined this machine's.
    void makeOtherMachine()
    {
        other = std::make_unique<LibraryFixture>();
        // One user's settings serve both machines, so that the program's stay as the walk set them.
        ns::UserDefaults::setStandardFileLocation(files.folder.filePath("defaults.ini"));
        ASSERT_TRUE(other->make());
        ASSERT_EQ(other->load(), 1);
        // Only a join needs content of its own here: its two notes, "Elsewhere 0" and "Elsewhere
        // 1", are how join knows that the other library has arrived. In the other cloud cases the
        // machine starts empty and receives this machine's notes.
        if (reload == Reload::Join) {
            RZManualCase *elsewhere = walk::addUserStack(*other, QStringLiteral("Elsewhere"));
            elsewhere->setOrderPriority(3);
            for (int i = 0; i < 2; ++i) {
                RZNote *note = walk::addStudyNote(*other, elsewhere,
                    { QStringLiteral("Elsewhere %1").arg(i), QStringLiteral("Elsewhere %1 back").arg(i) }, i + 1);
                for (RZFacetPermutation *prompt : note->facetPermutations())
                    prompt->setIsDueForStudy(true);
            }
            other->library->saveAndWait();
        }
        ASSERT_NO_FATAL_FAILURE(switchSync(*other->library, true));
    }

    // Lists ----------------------------------------------------------------------------------

    ui::TableView *casesList() const { return shown<ui::TableView>(QStringLiteral("casesTable")); }
    RZCasesViewController *topList() const
    {
        return qobject_cast<RZCasesViewController *>(app->casesNavigationController()->topViewController());
    }
    // The list is looked up anew for each click, since choosing a group brings up the list of that
    // group: "Shelf" and then "Inner" are rows of two different lists.
    void choose(const QString &title)
    {
        ASSERT_TRUE(pump([&] { return casesList(); }));
        ASSERT_TRUE(walk::clickRow(casesList(), title)) << title.toStdString();
        walk::settle(clock);
    }
    // What there is to wait for depends on what shows: the pad's browser, the phone's notes list,
    // or, on a phone that shows a list of cases, just the loads of the cases controller.
    bool notesShownLoaded()
    {
        if (!phone())
            return walk::browserLoaded(*app, clock);
        if (!walk::notesList(*app))
            return pump([&] { return !controller()->hasActiveLoads(); });
        return walk::notesLoaded(*app, clock);
    }
    void search(const QString &text)
    {
        QLineEdit *field = shown<QLineEdit>(QStringLiteral("searchBar"));
        ASSERT_TRUE(field);
        walk::typeInto(field, text);
        // The search starts after a pause in the typing, so the clock is moved past that pause
        // first; waiting for the loads straight away could see the notes from before the search.
        walk::advance(clock, RZNotesBrowserViewController::kSearchPause + 0.5);
        ASSERT_TRUE(notesShownLoaded());
    }

    // Works in two steps: first the rows in the cases list, then, with the notes loaded, the
    // screen that the choice opens over them. Opening a screen sooner could find no note or stack
    // to act on.
    void makeChoice()
    {
        switch (choice) {
        case Choice::AllNotes:
            ASSERT_NO_FATAL_FAILURE(choose(QStringLiteral("All Notes")));
            break;
        case Choice::Group:
            ASSERT_NO_FATAL_FAILURE(choose(QStringLiteral("Shelf")));
            break;
        case Choice::StackInGroup:
            ASSERT_NO_FATAL_FAILURE(choose(QStringLiteral("Shelf")));
            ASSERT_NO_FATAL_FAILURE(choose(QStringLiteral("Inner")));
            break;
        case Choice::SmartCase:
            ASSERT_NO_FATAL_FAILURE(choose(QStringLiteral("Flagged")));
            break;
        // The search runs over "All Notes", where "1" leaves "Inner 1" and "Words 1" of the five.
        // After a Restore or a Replace neither is left, so the window must then show no note at
        // all under the same search.
        case Choice::Search:
            ASSERT_NO_FATAL_FAILURE(choose(QStringLiteral("All Notes")));
            ASSERT_TRUE(notesShownLoaded());
            ASSERT_NO_FATAL_FAILURE(search(kSearched));
            break;
        case Choice::NoteOpen:
        case Choice::StudyChooser:
        case Choice::Session:
            ASSERT_NO_FATAL_FAILURE(choose(QStringLiteral("Shelf")));
            ASSERT_NO_FATAL_FAILURE(choose(QStringLiteral("Inner")));
            break;
        case Choice::ShareChooser:
        case Choice::ExportScreen:
            // Chosen apart from the cases list, which shows as the program starts.
            break;
        }
        ASSERT_TRUE(notesShownLoaded());
        if (choice == Choice::NoteOpen) {
            ASSERT_NO_FATAL_FAILURE(openFirstNote());
        }
        if (choice == Choice::StudyChooser) {
            ASSERT_TRUE(openStudyChooser());
        }
        if (choice == Choice::Session) {
            // A session is started from the chooser, so the chooser is opened here as well; the
            // row taken studies the chosen stack whole.
            ASSERT_TRUE(openStudyChooser());
            ASSERT_TRUE(walk::chooseStudy(*app, clock, QStringLiteral("All Notes in Chosen Stacks")));
        }
        if (choice == Choice::ShareChooser) {
            ASSERT_NO_FATAL_FAILURE(openShareChooser());
        }
        if (choice == Choice::ExportScreen) {
            ASSERT_NO_FATAL_FAILURE(openExportScreen());
        }
    }

    // The stacks to share, from the phone menu's Send and Receive or the pad's Share panel.
    ui::TableView *shareChooser() const { return shown<ui::TableView>(QStringLiteral("chooseCaseTable")); }
    // The phone reaches the button on a page of its menu inside the window, the pad in the panel
    // that holds the sync settings. The last wait is for the row "Inner" and not just for the
    // table, because the callers go on to click or compare rows.
    void openShareChooser()
    {
        QWidget *page = nullptr;
        if (phone()) {
            ASSERT_NO_FATAL_FAILURE(goToMenuRow(QStringLiteral("Send and Receive")));
            page = app->window();
        } else {
            RZSharingViewController *sharing = openSyncSettings();
            ASSERT_TRUE(sharing);
            page = sharing->view();
        }
        ASSERT_TRUE(pump([&] { return walk::clickButton(page, QStringLiteral("shareCaseButton")); }));
        ASSERT_TRUE(pump([&] { return shareChooser() && walk::rows(shareChooser()).contains("Inner"); }));
    }
    // The screens shown in the navigations over the window: presented, or in a popover.
    template <typename Screen> static Screen *shownOnTop()
    {
        // Presented screens are searched before popovers. A cast that does not fit gives null,
        // which is appended and skipped in the loop, and a navigation counts only with the screen
        // on its top, so one covered by a further page is not found. Null when no such screen is
        // visible.
        QList<ui::NavigationController *> navigations;
        for (ui::ViewController *modal : ui::Presenter::shared().modals())
            navigations.append(qobject_cast<ui::NavigationController *>(modal));
        for (ui::PopoverController *popover : ui::Presenter::shared().popovers())
            navigations.append(qobject_cast<ui::NavigationController *>(popover->contentViewController()));
        for (ui::NavigationController *navigation : navigations) {
            auto *screen = navigation ? qobject_cast<Screen *>(navigation->topViewController()) : nullptr;
            if (screen && screen->isVisible())
                return screen;
        }
        return nullptr;
    }
    RZExportCaseViewController *exportScreen() const { return shownOnTop<RZExportCaseViewController>(); }
    // The stack "Inner" chosen to share, and the chooser's Share button.
    void openExportScreen()
    {
        ASSERT_NO_FATAL_FAILURE(openShareChooser());
        ASSERT_TRUE(walk::clickRow(shareChooser(), QStringLiteral("Inner")));
        // The chooser can be a child of the program or sit in a presented navigation or popover,
        // so both places are searched. shownOnTop may add a null, which the loop tests for.
        QList<RZChooseCaseViewController *> choosers = app->findChildren<RZChooseCaseViewController *>();
        choosers.append(shownOnTop<RZChooseCaseViewController>());
        QToolButton *share = nullptr;
        for (RZChooseCaseViewController *chooser : choosers) {
            if (chooser && chooser->isVisible() && chooser->navigationController())
                share = walk::barButton(chooser->navigationController()->navigationBar(), "shareButton");
            if (share)
                break;
        }
        ASSERT_TRUE(share);
        // Checked before the click because Qt ignores click() on a disabled button; the failure
        // would otherwise appear later, as an export screen that never came.
        ASSERT_TRUE(share->isEnabled());
        share->click();
        ASSERT_TRUE(pump([&] { return exportScreen(); }));
        ASSERT_EQ(exportScreen()->kase()->title(), QStringLiteral("Inner"));
    }

    static RZNoteEditorViewController *editor() { return walk::presentedEditor(); }
    // The first note of what shows, opened as the mouse opens it.
    void openFirstNote()
    {
        if (phone()) {
            RZNotesViewController *list = walk::notesList(*app);
            ASSERT_TRUE(list);
            ASSERT_TRUE(walk::clickRow(list->tableView(), QStringLiteral("Inner 0")));
        } else {
            walk::clickCards(cards(), clock, walk::onNote(cards(), 0, 0));
        }
        ASSERT_TRUE(pump([&] { return editor() && editor()->isVisible(); }));
        // On the pad the note is picked by its place, the first of the first box, so this confirms
        // that the card clicked was "Inner 0". The check after the reload relies on that title.
        ASSERT_EQ(front(editor()->editing()->note()), QStringLiteral("Inner 0"));
    }
    // The Study button of the idiom, and the chooser it opens.
    ui::TableView *studyChooser() const
    {
        // The chooser may be in a window of its own, so the search goes through the top-level
        // widgets of the program instead of the main window alone.
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (auto *table = walk::shown<ui::TableView>(window, QStringLiteral("slideshowChooserTable")))
                return table;
        }
        return nullptr;
    }
    // Returns false, rather than asserting, when the phone's toolbar has no Study button or the
    // chooser does not come; the callers assert on the result.
    bool openStudyChooser()
    {
        if (phone()) {
            QToolButton *study = walk::barButton(app->casesNavigationController()->toolbar(), "studyButton");
            if (!study)
                return false;
            study->click();
        } else {
            app->notesBrowserViewController()->studyButton()->click();
        }
        return pump([&] { return studyChooser() != nullptr; });
    }
    RZMobileSlideshowViewController *session() const
    {
        // The presenter is not handed out as a QObject, so dynamic_cast crosses over to that base
        // before qobject_cast finds the screen. A null presenter stays null through both casts and
        // reads as no session.
        auto *shown = qobject_cast<RZMobileSlideshowViewController *>(
            dynamic_cast<QObject *>(RZStudySessionPresenter::shared()));
        return shown && shown->isVisible() ? shown : nullptr;
    }

    // Whether the open screen still shows over the window, with what the library holds now; a
    // library put in the place of the one it showed closes the screens that held its objects.
    // Closed either way afterwards, as the user closes it.
    void expectOpenScreenFollowsTheLibrary()
    {
        // Restore changes what the library holds but does not count as a replacement here, and it
        // is combined with just one screen, the phone's stacks to share.
        const bool replaced = reload == Reload::Replace;
        switch (choice) {
        case Choice::NoteOpen:
            if (replaced) {
                EXPECT_FALSE(editor());
            } else {
                // After a Merge, an Import or a FailedImport the editor must still hold a living
                // note. Title and deletion are both checked, since an editor could stay open over
                // a note that the reload has removed.
                ASSERT_TRUE(editor());
                RZNote *note = editor()->editing()->note();
                ASSERT_TRUE(note);
                EXPECT_EQ(front(note), QStringLiteral("Inner 0"));
                EXPECT_FALSE(note->isDeleted());
            }
            break;
        case Choice::StudyChooser:
            // It keeps nothing of the library: what it offers it reads from the cases controller
            // whenever it is asked. The phone's goes with the notes list it was opened over.
            EXPECT_EQ(studyChooser() == nullptr, replaced && phone());
            break;
        case Choice::Session:
            // The comparison works both ways: the session must be gone after a Replace, and must
            // still be on screen after a Merge, an Import or a FailedImport.
            EXPECT_EQ(session() == nullptr, replaced);
            break;
        case Choice::ShareChooser:
            // The phone's stays on its page of the menu while the user is elsewhere, and shows
            // again as the user comes back to it.
            if (phone() && !shareChooser()) {
                ASSERT_NO_FATAL_FAILURE(goToMenuRow(QStringLiteral("Send and Receive")));
                ASSERT_TRUE(shareChooser());
            }
            // The pad's chooser may have closed with its panel, and then there is nothing to
            // compare. Where it shows, both lists are sorted, so the test is about which stacks
            // and groups are offered and not about their order.
            if (shareChooser()) {
                QStringList shownCases = walk::rows(shareChooser());
                shownCases.sort();
                QStringList userCases;
                for (RZCase *aCase : RZCase::allUserCasesInManagedObjectContext(library()->managedObjectContext()))
                    userCases.append(aCase->title());
                userCases.sort();
                EXPECT_EQ(shownCases.join(", ").toStdString(), userCases.join(", ").toStdString());
            }
            if (phone()) {
                // The checks that follow read the cases list and the notes, which the phone does
                // not show while a page of its menu is in front.
                ASSERT_NO_FATAL_FAILURE(goToMenuRow(QStringLiteral("Library")));
            }
            break;
        case Choice::ExportScreen:
            // The case it was to share went with the library it was in. The pad's panel closes
            // as a file is opened, whatever it holds.
            if (replaced) {
                // On the pad this leaves Merge as the one case where the screen must still be
                // there, since it comes as a push and not as a file. After an Import or a
                // FailedImport the pad's screen is not checked either way; the phone's is checked
                // after all three.
                EXPECT_FALSE(exportScreen());
            } else if (phone() || !comesAnyTime(reload) || reload == Reload::Merge) {
                ASSERT_TRUE(exportScreen());
                EXPECT_TRUE(exportScreen()->canExport());
                EXPECT_EQ(exportScreen()->kase()->title(), QStringLiteral("Inner"));
            }
            break;
        default:
            // The remaining choices opened no screen, so there is nothing to close.
            return;
        }
        // Alerts go first, then presented screens from the last one down, then popovers. The
        // rounds for presented screens are limited to three, so one that refuses to close ends in
        // a failed check later instead of a test that never ends.
        while (ui::Presenter::shared().cancelTopAlert()) { }
        for (int dismissed = 0; dismissed < 3 && !ui::Presenter::shared().modals().isEmpty(); ++dismissed) {
            ui::Presenter::shared().modals().last()->dismissViewController(false);
            walk::settle(clock);
        }
        for (ui::PopoverController *popover : ui::Presenter::shared().popovers())
            popover->dismiss();
        walk::settle(clock);
        if (choice == Choice::ExportScreen && phone()) {
            ASSERT_NO_FATAL_FAILURE(goToMenuRow(QStringLiteral("Library")));
        }
    }

    // Reloads ----------------------------------------------------------------------------------

    bool alertOnTop(const QString &title)
    {
        // Waits for the title and not for just any alert. Where several follow one another, as in
        // restore, the next press is then sure to meet the alert it is meant for.
        return pump([&] {
            const auto alert = ui::Presenter::shared().topAlert();
            return alert && alert->title() == title;
        });
    }
    // The phone's side menu by its key, and its row of that title.
    void goToMenuRow(const QString &row) { ASSERT_TRUE(walk::goToMenuRow(*app, clock, row)) << row.toStdString(); }
    // The sync settings as the idiom shows them: the pad's Share panel, the phone menu's Cloud Sync.
    RZSharingViewController *openSyncSettings()
    {
        if (phone()) {
            goToMenuRow(QStringLiteral("Cloud Sync"));
        } else {
            auto *share = shown<QToolButton>(QStringLiteral("shareButton"));
            if (!share)
                return nullptr;
            ui::TestDriver::clickAt(share, share->rect().center());
        }
        RZSharingViewController *sharing = nullptr;
        // The result of the wait is left aside because sharing carries it: null when no such
        // screen became visible. The phone's screen is found among the program's children and the
        // pad's in a popover, where the cast may give null. A screen is asked for its view only
        // once that view is loaded.
        pump([&] {
            QList<RZSharingViewController *> candidates = app->findChildren<RZSharingViewController *>();
            for (ui::PopoverController *popover : ui::Presenter::shared().popovers()) {
                if (auto *panel = qobject_cast<ui::NavigationController *>(popover->contentViewController()))
                    candidates.append(qobject_cast<RZSharingViewController *>(panel->topViewController()));
            }
            for (RZSharingViewController *each : candidates) {
                if (each && each->isViewLoaded() && each->view()->isVisible())
                    sharing = each;
            }
            return sharing != nullptr;
        });
        return sharing;
    }
    // Back to the library from the sync settings: the pad's panel closes, the phone's menu goes
    // to the library.
    void closeSyncSettings()
    {
        if (phone()) {
            ASSERT_NO_FATAL_FAILURE(goToMenuRow(QStringLiteral("Library")));
            return;
        }
        // Dismisses the last popover first and lets the window settle between rounds, asking for
        // the list again each time, since closing one changes it.
        while (!ui::Presenter::shared().popovers().isEmpty()) {
            ui::Presenter::shared().popovers().last()->dismiss();
            walk::settle(clock);
        }
    }

    // Takes the user's whole way: pick the backup by its date, confirm, acknowledge. The library
    // has to be loaded again before the settings close, or the checks would start while the window
    // has none to show.
    void restore()
    {
        RZSharingViewController *sharing = openSyncSettings();
        ASSERT_TRUE(sharing);
        // The sync row's menu offers the backups, as Ctrl+Shift+B does.
        QWidget *syncRow = walk::shown<QWidget>(sharing->view(), QStringLiteral("cloudSyncCell"));
        ASSERT_TRUE(syncRow);
        QAction *restoreAction = walk::menuAction(syncRow, QStringLiteral("restoreBackupAction"));
        ASSERT_TRUE(restoreAction);
        restoreAction->trigger();
        ASSERT_TRUE(alertOnTop(QStringLiteral("Restore Backup")));
        ASSERT_TRUE(ui::Presenter::shared().press(backupName));
        ASSERT_TRUE(alertOnTop(QStringLiteral("Restore Backup?")));
        ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("Restore")));
        ASSERT_TRUE(alertOnTop(QStringLiteral("Backup Restored")));
        ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("OK")));
        ASSERT_TRUE(pump([&] { return app->isLibraryLoaded(); }));
        ASSERT_NO_FATAL_FAILURE(closeSyncSettings());
    }
    void replace()
    {
        app->handleOpenURL(QUrl::fromLocalFile(replacementPath));
        ASSERT_TRUE(alertOnTop(QStringLiteral("Replace your Library?")));
        ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("Replace")));
        // Two conditions, because the router can be done with the file while the program is still
        // opening the library that came from it.
        ASSERT_TRUE(pump([&] { return !app->openedURLRouter()->isBusy() && walk::isReady(*app); }));
    }
    void resetCloud()
    {
        RZSharingViewController *sharing = openSyncSettings();
        ASSERT_TRUE(sharing);
        bool clicked = false;
        // The flag keeps a click that has succeeded from being made again if the condition is
        // asked once more; a second click could open the question twice.
        ASSERT_TRUE(pump([&] { return clicked || (clicked = walk::clickButton(sharing->view(), "resetButton")); }));
        ASSERT_TRUE(alertOnTop(QStringLiteral("A cloud data reset must be performed on all machines.")));
        ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("Reset Cloud")));
        ASSERT_TRUE(alertOnTop(QStringLiteral("Remember to reset other machines.")));
        ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("OK")));
        // Checked before the settings close: the reset must have emptied the cloud itself, beyond
        // what this machine shows.
        ASSERT_TRUE(cloud->filePaths().isEmpty());
        ASSERT_NO_FATAL_FAILURE(closeSyncSettings());
    }
    void join()
    {
        RZSharingViewController *sharing = openSyncSettings();
        ASSERT_TRUE(sharing);
        QCheckBox *cloudSwitch = nullptr;
        // The switch must be enabled as well as visible, as a click on a disabled box changes
        // nothing. The pointer is set inside the condition and used right after it.
        ASSERT_TRUE(pump([&] {
            cloudSwitch = walk::shown<QCheckBox>(sharing->view(), QStringLiteral("cloudSwitch"));
            return cloudSwitch && cloudSwitch->isEnabled();
        }));
        walk::clickBox(cloudSwitch);
        // Joined and idle are both needed: the engine is also idle before it starts to join. The
        // next line then makes sure that the other machine's notes have arrived, so that the
        // counts are checked against the joined library.
        ASSERT_TRUE(pump([&] { return library()->tollivane()->isLeeched() && engineIsIdle(*library()); }));
        ASSERT_TRUE(walk::noteReading(library()->managedObjectContext(), QStringLiteral("Elsewhere 1")));
        ASSERT_NO_FATAL_FAILURE(closeSyncSettings());
    }
    // Another machine adds a note to "Inner" and flags "Words 0"; the cloud's push brings them.
    void merge()
    {
        // The other machine takes in what the cloud holds by now before any object is looked up in
        // its context; the second sync further down sends its changes.
        ASSERT_NO_FATAL_FAILURE(syncOther());
        RZManagedObjectContext *context = other->context();
        // The stack is found by its unique id, read from the program's library, because the two
        // machines hold separate objects for the same stack and share the id.
        auto *inner = dynamic_cast<RZManualCase *>(
            RZManagedObject::objectWithUniqueId(RZManualCase::kEntityName, innerUniqueId(), context));
        ASSERT_TRUE(inner);
        RZNote *note
            = walk::addStudyNote(*other, inner, { QStringLiteral("Inner 2"), QStringLiteral("Inner 2 back") }, 3);
        for (RZFacetPermutation *prompt : note->facetPermutations())
            prompt->setIsDueForStudy(true);
        RZNote *words0 = walk::noteReading(context, QStringLiteral("Words 0"));
        ASSERT_TRUE(words0);
        words0->setIsFlagged(true);
        ASSERT_NO_FATAL_FAILURE(syncOther());
        std::optional<RZAppDelegate::FetchResult> fetched;
        app->didReceiveRemoteNotification([&](RZAppDelegate::FetchResult result) { fetched = result; });
        // The answer to the push and an idle engine are both awaited. After that the library holds
        // six notes, with "Inner 2" among them, and two flagged ones, "Words 0" and "Words 1".
        ASSERT_TRUE(pump([&] { return fetched.has_value() && engineIsIdle(*library()); }));
        ASSERT_NE(*fetched, RZAppDelegate::FetchResult::Failed);
        ASSERT_TRUE(walk::noteReading(library()->managedObjectContext(), QStringLiteral("Inner 2")));
    }
    QString innerUniqueId() const
    {
        for (RZCase *aCase : RZCase::allUserCasesInManagedObjectContext(library()->managedObjectContext())) {
            if (aCase->title() == QLatin1String("Inner"))
                return aCase->uniqueId();
        }
        return {};
    }
    void addSamples()
    {
        RZFirstLaunchViewController *flow = app->firstLaunchViewController();
        ASSERT_TRUE(flow);
        // Goes through the pages until no Next button shows. That is the last page, where the
        // button that starts the program must be.
        while (QPushButton *next = walk::shown<QPushButton>(flow->view(), "nextPageButton"))
            next->click();
        QPushButton *getStarted = walk::shown<QPushButton>(flow->view(), "getStartedButton");
        ASSERT_TRUE(getStarted);
        getStarted->click();
        ASSERT_TRUE(pump([&] { return flow->isFinished(); }));
    }
    void import()
    {
        const QString path = files.folder.filePath(QStringLiteral("Capitals.csv"));
        testfiles::writeFile(path, "France,Paris\nPeru,Lima\n");
        app->handleOpenURL(QUrl::fromLocalFile(path));
        ASSERT_TRUE(alertOnTop(QStringLiteral("Import Successful")));
        ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("OK")));
    }
    // A file whose second batch of notes cannot be saved: what the first saved is removed.
    void failedImport()
    {
        QByteArray rows;
        // Enough rows that the import saves in more than one batch. With too few the second save
        // would never come, the fault would not fire and the import would succeed.
        for (int i = 1; i <= 1200; ++i)
            rows += QStringLiteral("question %1,answer %1\n").arg(i).toUtf8();
        const QString path = files.folder.filePath(QStringLiteral("Rows.csv"));
        testfiles::writeFile(path, rows);
        // Both guards last until the end of the function, so they cover the import and the removal
        // of what it saved. The 2 makes the second save of the store fail, and the first one goes
        // through.
        const testwarnings::ExpectedWarnings expected(QStringLiteral("Could not import .*Rows.csv"));
        const exchangetest::StoreSaveFault fault(library()->syncedStore(), 2);
        app->handleOpenURL(QUrl::fromLocalFile(path));
        // Accepts any alert but the one for success, so the wording of the failure is not fixed
        // here; fired() then proves that the alert came from a save that failed.
        ASSERT_TRUE(pump([] {
            const auto alert = ui::Presenter::shared().topAlert();
            return alert && alert->title() != QLatin1String("Import Successful");
        }));
        EXPECT_TRUE(fault.fired());
        ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("OK")));
    }

    void doReload()
    {
        // No default branch, so that a compiler that warns about switches can point out a reload
        // that was added to the enum and not here.
        switch (reload) {
        case Reload::Restore:
            return restore();
        case Reload::Replace:
            return replace();
        case Reload::CloudReset:
            return resetCloud();
        case Reload::Join:
            return join();
        case Reload::Merge:
            return merge();
        case Reload::Samples:
            return addSamples();
        case Reload::Import:
            return import();
        case Reload::FailedImport:
            return failedImport();
        }
    }

    // What the window shows ------------------------------------------------------------------

    // The notes of the library now, front facets, not in the trash.
    QList<RZNote *> libraryNotes() const
    {
        QList<RZNote *> notes;
        for (ns::ManagedObject *object :
            rz::fetchObjectsForEntityWithName(*library()->managedObjectContext(), QStringLiteral("RZNote"))) {
            auto *note = dynamic_cast<RZNote *>(object);
            if (note && !note->isDeleted() && !note->isTrash())
                notes.append(note);
        }
        return notes;
    }
    static QString front(const RZNote *note)
    {
        return note->noteFacets().isEmpty() ? QString() : note->noteFacets().first()->plainString();
    }
    // One due prompt is enough, and a note with several due ones still counts once. The badge, the
    // rows and the section titles are all checked against this rule.
    static bool isDue(const RZNote *note)
    {
        for (const RZFacetPermutation *prompt : note->facetPermutations()) {
            if (prompt->isDueForStudy())
                return true;
        }
        return false;
    }
    RZCase *caseTitled(const QString &title) const
    {
        // The user's own stacks and groups come before the three built-in cases, and null means
        // that the library now has no case of that title. Other built-in rows, such as the trash,
        // are not looked up.
        for (RZCase *aCase : RZCase::allUserCasesInManagedObjectContext(library()->managedObjectContext())) {
            if (aCase->title() == title)
                return aCase;
        }
        for (RZSmartCase *smart : { RZSmartCase::allNotesCaseInManagedObjectContext(library()->managedObjectContext()),
                 RZSmartCase::flaggedCaseInManagedObjectContext(library()->managedObjectContext()),
                 RZSmartCase::dueForStudyCaseInManagedObjectContext(library()->managedObjectContext()) }) {
            if (smart && smart->title() == title)
                return smart;
        }
        return nullptr;
    }
    // Whether the note belongs to what the case of that title shows.
    bool holds(const QString &title, const RZNote *note) const
    {
        // States the rule for each title by itself instead of asking the smart cases, so the
        // expected notes do not come from the code under test. A title without a rule here is
        // taken for a stack or a group.
        if (title == QLatin1String("All Notes"))
            return true;
        if (title == QLatin1String("Flagged"))
            return note->isFlagged();
        if (title == QLatin1String("Due for Study"))
            return isDue(note);
        // Climbs from the note's stack through the groups above it: "Inner 0" is found under
        // "Inner" and then under "Shelf", so it counts for both. A note without a stack ends the
        // loop at once and belongs to neither.
        for (const RZCase *aCase = note->manualCase(); aCase; aCase = aCase->collection()) {
            if (aCase->title() == title)
                return true;
        }
        return false;
    }
    // What the library holds of the case of that title under the search, front facets sorted.
    QStringList expectedNotes(const QString &title, const QString &searched) const
    {
        QStringList fronts;
        for (RZNote *note : libraryNotes()) {
            // Matches the search against the front alone, without regard to case, because the
            // window's notes are compared by their fronts too. An empty search lets all the notes
            // of the case through.
            if (holds(title, note) && (searched.isEmpty() || front(note).contains(searched, Qt::CaseInsensitive)))
                fronts.append(front(note));
        }
        fronts.sort();
        return fronts;
    }
    QString searchedText() const
    {
        QLineEdit *field = shown<QLineEdit>(QStringLiteral("searchBar"));
        return field ? field->text() : QString();
    }
    RZNoteCollectionView *cards() const { return app->notesBrowserViewController()->noteCollectionView(); }
    // The front facets of the notes the window shows, sorted.
    QStringList shownNotes() const
    {
        QStringList fronts;
        if (phone()) {
            RZNotesViewController *list = walk::notesList(*app);
            if (list)
                fronts = walk::rows(list->tableView());
        } else {
            // Walks the layout and not the visible cards. A note that has a place but no card adds
            // the text "(not on screen)", so it shows up as a difference instead of being left out
            // in silence.
            for (const RZNoteCollectionBox &box : cards()->layoutModel().boxes()) {
                for (qsizetype note = 0; note < box.notes.size(); ++note) {
                    const QList<RZNoteCollectionViewCell *> cells
                        = cards()->cellsForNote(rz::indexPathForNote(note, box.index));
                    fronts.append(cells.isEmpty() ? QStringLiteral("(not on screen)") : cells.first()->text());
                }
            }
        }
        fronts.sort();
        return fronts;
    }
    // The list of cases whose choice shows: the one on top, or the one under the phone's notes
    // list.
    RZCasesViewController *choosingList() const
    {
        const QList<ui::ViewController *> stack = app->casesNavigationController()->viewControllers();
        // Counts from the end of the navigation: with the phone showing first list, "Shelf" and
        // notes, 3 - 2 gives index 1, the list of "Shelf". Without a notes list the last one is
        // taken. value() gives null outside the range, so a short stack is no error here.
        const qsizetype under = phone() && walk::notesList(*app) ? 2 : 1;
        return qobject_cast<RZCasesViewController *>(stack.value(stack.size() - under));
    }
    // The title of what shows: the row highlighted in the list that chose it, or the group whose
    // list shows with nothing highlighted.
    QString shownTitle() const
    {
        RZCasesViewController *list = choosingList();
        if (!list)
            return {};
        ui::TableView *table = list->tableView();
        // A highlighted row wins over the group whose list it stands in: with "Inner" highlighted
        // in the list of "Shelf" the answer is "Inner". The first list with nothing highlighted
        // gives an empty text, which the caller treats as a failure.
        if (const std::optional<ns::IndexPath> selected = table->indexPathForSelectedRow())
            return table->cell(*selected).text;
        return list->parentCollectionCase() ? list->parentCollectionCase()->title() : QString();
    }

    void expectWindowShowsTheLibrary()
    {
        ASSERT_TRUE(notesShownLoaded());
        // The test does not say which choice must stand after the reload, as the chosen case may
        // be gone. It asks that whatever shows is a case the library has now, and that its notes
        // are the ones listed.
        const QString title = shownTitle();
        ASSERT_FALSE(title.isEmpty());
        ASSERT_TRUE(caseTitled(title)) << "shown: " << title.toStdString();
        // The cases controller shows what is chosen, alone.
        QStringList roots;
        for (RZCase *root : controller()->rootCases())
            roots.append(root->title());
        EXPECT_EQ(roots.join(", ").toStdString(), title.toStdString());
        // A phone that shows a list of cases has no notes on screen to compare, and the rows of
        // that list are checked with the counts.
        if (phone() && !walk::notesList(*app))
            return;
        EXPECT_EQ(shownNotes().join(", ").toStdString(), expectedNotes(title, searchedText()).join(", ").toStdString());
    }

    // Every count the window shows is what the library holds now.
    void expectCountsOfTheLibrary()
    {
        // Counts arrive after the notes do, so both the first list and the pad's browser must have
        // finished counting; reading earlier could meet the numbers from before the reload.
        ASSERT_TRUE(pump([&] {
            RZCasesViewController *list
                = qobject_cast<RZCasesViewController *>(app->casesNavigationController()->viewControllers().value(0));
            return list && !list->isCounting() && (phone() || !app->notesBrowserViewController()->isCounting());
        }));
        walk::settle(clock);
        const QList<RZNote *> notes = libraryNotes();
        const auto due = std::count_if(notes.cbegin(), notes.cend(), isDue);
        EXPECT_EQ(ui::Platform::shared().badgeNumber(), due);
        // With no note due the number and its brackets go altogether, rather than showing a zero.
        EXPECT_EQ(app->window()->windowTitle().toStdString(),
            (due > 0 ? QStringLiteral("Tavlora (%1)").arg(due) : QStringLiteral("Tavlora")).toStdString());

        // The counts beside the rows of the list on top.
        if (ui::TableView *list = casesList()) {
            for (int row = 0; row < list->numberOfRows(0); ++row) {
                const ui::TableViewCell cell = list->cell(ns::IndexPath::indexPathForRow(row, 0));
                qint64 count = 0;
                for (const RZNote *note : notes) {
                    // "All Notes" counts all its notes and the other rows just the due ones. On
                    // the library as it starts that makes 5 for "All Notes", 3 for "Words", 2 for
                    // "Shelf" and 1 for "Flagged".
                    if (holds(cell.text, note) && (cell.text == QLatin1String("All Notes") || isDue(note)))
                        ++count;
                }
                // holds has no rule of its own for these three titles, so their expected count is
                // set to zero outright.
                if (cell.text == QLatin1String("Loose Notes") || cell.text == QLatin1String("Trash")
                    || cell.text == QLatin1String("Recently Incorrect"))
                    count = 0;
                EXPECT_EQ(cell.detailText.toStdString(), RZCasesViewController::countText(count).toStdString())
                    << cell.text.toStdString();
            }
        }

        // The pad's section titles: each box's notes, due ones among them.
        if (phone())
            return;
        const QString searched = searchedText();
        for (const RZNoteCollectionBox &box : cards()->layoutModel().boxes()) {
            // Three tallies for each box, of which the title uses two. On the library as it
            // starts, a box titled "All Notes" gives infoString(5, 5), and under the search "1" it
            // gives searchInfoString(2, 5).
            qint64 all = 0;
            qint64 shownHere = 0;
            qint64 dueHere = 0;
            for (const RZNote *note : notes) {
                if (!holds(box.title, note))
                    continue;
                ++all;
                shownHere += searched.isEmpty() || front(note).contains(searched, Qt::CaseInsensitive) ? 1 : 0;
                dueHere += isDue(note) ? 1 : 0;
            }
            EXPECT_EQ(box.infoString.toStdString(),
                (searched.isEmpty() ? RZNotesBrowserViewController::infoString(all, dueHere)
                                    : RZNotesBrowserViewController::searchInfoString(shownHere, all))
                    .toStdString())
                << box.title.toStdString();
        }
    }
};

TEST_P(ReloadWalk, TheWindowShowsTheLibraryAsItIsNow)
{
    // The samples are added from the first launch flow, which lies over the window, so there is no
    // choice to make beforehand.
    if (reload != Reload::Samples) {
        ASSERT_NO_FATAL_FAILURE(makeChoice());
    }
    ASSERT_NO_FATAL_FAILURE(doReload());
    walk::settle(clock);
    // Comes before the other two checks because it also closes what is open and brings the phone
    // back to the library, which they read.
    ASSERT_NO_FATAL_FAILURE(expectOpenScreenFollowsTheLibrary());
    ASSERT_NO_FATAL_FAILURE(expectWindowShowsTheLibrary());
    ASSERT_NO_FATAL_FAILURE(expectCountsOfTheLibrary());
}

// Leaves out the combinations a user could not bring about. That makes 56 for the pad: five plain
// choices with seven reloads, the samples once, and five screens with the four reloads that come
// at any time. The phone has three more, its stacks to share with Restore, CloudReset and Join, so
// 115 in all.
std::vector<ReloadCase> reloadCases()
{
    std::vector<ReloadCase> cases;
    for (const ui::Device::Idiom idiom : { ui::Device::Idiom::Pad, ui::Device::Idiom::Phone }) {
        for (const Reload reload : { Reload::Restore, Reload::Replace, Reload::CloudReset, Reload::Join, Reload::Merge,
                 Reload::Samples, Reload::Import, Reload::FailedImport }) {
            // The samples come with the first launch, over the window as it starts. A screen is
            // open as a reload comes from elsewhere; the phone's stacks to share stay on their
            // page of the menu while the user goes to the sync settings.
            for (const Choice choice : { Choice::AllNotes, Choice::Group, Choice::StackInGroup, Choice::SmartCase,
                     Choice::Search, Choice::NoteOpen, Choice::StudyChooser, Choice::Session, Choice::ShareChooser,
                     Choice::ExportScreen }) {
                const bool sharingPage = choice == Choice::ShareChooser && idiom == ui::Device::Idiom::Phone;
                // The first part keeps Samples to "All Notes" alone. The second lets plain choices
                // through, and a screen just when the reload can arrive over it: NoteOpen with
                // Merge passes, NoteOpen with Restore does not, and ShareChooser with Restore
                // passes on the phone alone.
                if ((reload != Reload::Samples || choice == Choice::AllNotes)
                    && (!opensScreen(choice) || comesAnyTime(reload) || (sharingPage && reload != Reload::Samples)))
                    cases.emplace_back(idiom, reload, choice);
            }
        }
    }
    return cases;
}

std::string reloadCaseName(const ::testing::TestParamInfo<ReloadCase> &info)
{
    const ui::Device::Idiom idiom = std::get<0>(info.param);
    // Gives names such as Phone_Merge_NoteOpen, by which a single case can be run. GoogleTest
    // needs them unique and made of letters, digits and underscores, so two reloads or choices
    // must not share a name.
    return std::string(idiom == ui::Device::Idiom::Pad ? "Pad_" : "Phone_") + reloadName(std::get<1>(info.param)) + "_"
        + choiceName(std::get<2>(info.param));
}

INSTANTIATE_TEST_SUITE_P(PathsAndChoices, ReloadWalk, ::testing::ValuesIn(reloadCases()), reloadCaseName);

} // namespace
