#pragma once

#include "app/RZAppDelegate.h"
#include "app/RZFirstLaunchViewController.h"
#include "app/RZImportServicesTestSupport.h"
#include "app/RZWalkTestSupport.h"
#include "editor/screens/RZNoteEditorViewController.h"
#include "model/RZFacetPermutation.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/SideDrawerController.h"
#include "platform/ui/TestDriver.h"
#include "screenkit/RZBrowseScreenSupport.h"
#include "store/RZLibrary.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

// What the walks of alerts and of the program's keys share: the windows a user can be in, each
// opened as a user opens it, and the alerts the program raises whatever window that is.
namespace alertwalk
{

using Idiom = ui::Device::Idiom;

// What every save that meets the full disk logs.
inline const QString kFullDiskWarnings
    = QStringLiteral("(Saving the library failed; repairing|Tavlora could not save changes\\. Error: .*the disk is "
                     "full|(Error saving unique results|Failed to save schedule changes): .*the disk is full)");

// The stack "Spanish" of four notes, each due, in the library the fixture has loaded, which
// is saved and let go of, as the user left it before starting the program.
inline void makeSpanishStackOfDueNotes(LibraryFixture &files)
{
    RZManualCase *stack = walk::addUserStack(files, QStringLiteral("Spanish"));
    int place = 0;
    for (const auto &[front, back] : std::initializer_list<std::pair<QString, QString>> {
             { "casa", "house" }, { "perro", "dog" }, { "gato", "cat" }, { "pez", "fish" } }) {
        RZNote *note = walk::addStudyNote(files, stack, { front, back }, ++place);
        for (RZFacetPermutation *prompt : note->facetPermutations())
            prompt->setIsDueForStudy(true);
    }
    files.library->saveAndWait();
    files.library.reset();
}

// The windows of the program a user can be in.
enum class Window {
    Main,
    NoteEditor,
    // The text editor, on the note window's stack.
    TextEditor,
    Chooser,
    Session,
    // The sync settings: the pad's Share popover over the window, the phone's Cloud Sync page.
    SyncSettings,
    // A stack's export sheet.
    Share,
    Help,
    FirstLaunch,
    // The window under the progress of an import.
    ImportProgress,
};
inline constexpr Window kEveryWindow[] = { Window::Main, Window::NoteEditor, Window::TextEditor, Window::Chooser,
    Window::Session, Window::SyncSettings, Window::Share, Window::Help, Window::FirstLaunch, Window::ImportProgress };

inline const char *nameOf(Window window)
{
    switch (window) {
    case Window::Main:
        return "the main window";
    case Window::NoteEditor:
        return "the note window";
    case Window::TextEditor:
        return "the text editor";
    case Window::Chooser:
        return "the study chooser";
    case Window::Session:
        return "a session";
    case Window::SyncSettings:
        return "the sync settings";
    case Window::Share:
        return "a stack's export";
    case Window::Help:
        return "the help";
    case Window::FirstLaunch:
        return "the first launch";
    case Window::ImportProgress:
        return "an import's progress";
    }
    return "";
}

// A user of the program in the window of the parameter's idiom, on a library of the stack
// "Spanish" of four notes due; the program's imports are ones that end when the test says.
struct AlertWalk : walk::Walk, ::testing::WithParamInterface<Idiom> {
    FakeImportServices *imports = nullptr;
    int quits = 0;
    // The helpers of the tests' tables walk the program too.
    using Walk::app;
    using Walk::clock;
    using Walk::files;
    using Walk::pump;

    AlertWalk()
        : Walk({ .idiom = GetParam(), .libraryTime = LibraryTime::Stepped })
    {
    }

    void SetUp() override
    {
        Walk::SetUp();
        ASSERT_NO_FATAL_FAILURE(makeLibrary());
        makeSpanishStackOfDueNotes(files);
    }

    // The program afresh, its window active; with the first launch, that flow over it.
    void start(FirstLaunch firstLaunch = FirstLaunch::Dismissed)
    {
        walk::quit(app, clock);
        walk::registerScreens(firstLaunch);
        if (firstLaunch == FirstLaunch::Shown)
            ns::UserDefaults::standardUserDefaults().setBool(RZAppDelegate::kFirstLaunchViewHasBeenDismissedKey, false);
        quits = 0;
        app = walk::launch(files.root(), 0, fakeImportServices(&imports));
        app->setQuitAction([this] { ++quits; });
        ASSERT_TRUE(pump([&] { return walk::isReady(*app); }));
        app->window()->activateWindow();
        walk::settle(clock);
    }

    // Starts the program and opens the window as a user does; answers the window the user is
    // in then, over which the program's alerts stand.
    QWidget *open(Window window)
    {
        if (window == Window::FirstLaunch) {
            start(FirstLaunch::Shown);
            RZFirstLaunchViewController *flow = app->firstLaunchViewController();
            return flow && flow->isViewLoaded() && flow->view()->isVisible() ? flow->view()->window() : nullptr;
        }
        start();
        switch (window) {
        case Window::Main:
        case Window::FirstLaunch:
            return app->window();
        case Window::NoteEditor:
        case Window::TextEditor: {
            ui::ViewController *editor = openNote();
            // Typing on the first facet's text opens the text editor with what is typed.
            if (editor && window == Window::TextEditor) {
                ui::TestDriver::typeKey(Qt::Key_X);
                walk::settle(clock);
                if (!qobject_cast<QPlainTextEdit *>(ui::TestDriver::keyReceiver()))
                    return nullptr;
            }
            return editor ? editor->view()->window() : nullptr;
        }
        case Window::Chooser: {
            ui::TableView *choices = openChooser();
            return choices ? choices->window() : nullptr;
        }
        case Window::Session: {
            RZMobileSlideshowViewController *session = startSession();
            return session ? session->view()->window() : nullptr;
        }
        case Window::SyncSettings:
            if (GetParam() == Idiom::Pad) {
                QToolButton *share = walk::barButton(app->window(), QStringLiteral("shareButton"));
                if (!share)
                    return nullptr;
                share->click();
                pump([] { return !ui::Presenter::shared().popovers().isEmpty(); });
            } else {
                ui::TestDriver::typeKey(Qt::Key_M, Qt::ControlModifier);
                walk::settle(clock);
                auto *menu = walk::shown<ui::TableView>(app->window(), QStringLiteral("mainMenuTable"));
                if (!menu || !walk::clickRow(menu, QStringLiteral("Cloud Sync")))
                    return nullptr;
                pump([&] { return !app->sideDrawerController()->isAnySidePanelOpen(); });
            }
            return app->window();
        case Window::Share:
            // As a stack's Share does.
            rzbrowse::presentShareScreen(app->rootViewController(), spanish(), app->library()->library());
            return newestPresentedWindow();
        case Window::Help:
            // As Help Pages does.
            app->showHelp(nullptr);
            return newestPresentedWindow();
        case Window::ImportProgress:
            app->handleOpenURL(QUrl::fromLocalFile(files.folder.filePath(QStringLiteral("cards.csv"))));
            pump([&] { return !imports->pendingDocuments.empty(); });
            return imports->pendingDocuments.empty() ? nullptr : app->window();
        }
        return nullptr;
    }

    // The study chooser, by the Study button of the stack's notes; answers its list.
    ui::TableView *openChooser()
    {
        auto *cases = walk::shown<ui::TableView>(app->window(), QStringLiteral("casesTable"));
        if (!cases || !walk::clickRow(cases, QStringLiteral("Spanish")))
            return nullptr;
        if (GetParam() == Idiom::Pad) {
            auto *study = walk::shown<QAbstractButton>(app->window(), QStringLiteral("studyButton"));
            if (!walk::browserLoaded(*app, clock) || !study)
                return nullptr;
            study->click();
        } else {
            if (!walk::notesLoaded(*app, clock))
                return nullptr;
            QToolButton *study
                = walk::barButton(app->casesNavigationController()->toolbar(), QStringLiteral("studyButton"));
            if (!study)
                return nullptr;
            study->click();
        }
        ui::TableView *choices = nullptr;
        pump([&] {
            choices = walk::shown<ui::TableView>(app->window(), QStringLiteral("slideshowChooserTable"));
            return choices != nullptr;
        });
        walk::settle(clock);
        return choices;
    }
    // A session of the notes due, chosen in the study chooser; answers it once its first card shows.
    RZMobileSlideshowViewController *startSession()
    {
        return openChooser() ? walk::chooseStudy(*app, clock, QStringLiteral("All Due Notes")) : nullptr;
    }
    // A new note by Ctrl+N, as its window opens.
    ui::ViewController *openNote()
    {
        ui::TestDriver::typeKey(Qt::Key_N, Qt::ControlModifier);
        pump([&] { return editor() && editor()->isVisible() && !editor()->isReloadingTable(); });
        return editor() ? ui::Presenter::shared().modals().last() : nullptr;
    }
    RZNoteEditorViewController *editor() const
    {
        const QList<ui::ViewController *> modals = ui::Presenter::shared().modals();
        return modals.isEmpty() ? nullptr : qobject_cast<RZNoteEditorViewController *>(ui::topOf(modals.last()));
    }
    QWidget *newestPresentedWindow()
    {
        walk::settle(clock);
        const QList<ui::ViewController *> modals = ui::Presenter::shared().modals();
        return modals.isEmpty() ? nullptr : modals.last()->view()->window();
    }
    RZManualCase *spanish() const
    {
        RZLibrary *library = app->library()->library();
        return dynamic_cast<RZManualCase *>(
            RZCase::allUserCasesInManagedObjectContext(library->managedObjectContext()).value(0));
    }
    // A change to the library that only a save keeps.
    void changeTheLibrary(const QString &front)
    {
        auto *note
            = app->library()->library()->managedObjectContext()->insertNewObject<RZNote>(QStringLiteral("RZNote"));
        note->addNoteFacet()->setAllTextWithPlainText(front);
        note->addToManualCase(spanish());
    }
    void setDiskFull(bool full) { walk::refuseSaves(app->library()->library(), full); }
    // The autosave a minute on, on a disk full or not.
    void autosave() { walk::advance(clock, RZAppDelegate::kAutoSaveInterval); }
    // An opened file, imported by the fake imports, which end as `succeeded` says.
    void importAFile(bool succeeded)
    {
        app->handleOpenURL(QUrl::fromLocalFile(files.folder.filePath(QStringLiteral("cards.csv"))));
        ASSERT_TRUE(pump([&] { return !imports->pendingDocuments.empty(); }));
        ASSERT_TRUE(finishFirst(imports->pendingDocuments, succeeded,
            succeeded ? ns::Error() : ns::Error(RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported)));
        imports->endImportWork();
    }
    // The alert of that title, once it is up and the window system has shown it.
    std::shared_ptr<ui::AlertController> alertTitled(const QString &title)
    {
        std::shared_ptr<ui::AlertController> found;
        pump([&] {
            for (const auto &alert : ui::Presenter::shared().alerts()) {
                if (alert->title() == title)
                    found = alert;
            }
            return found != nullptr;
        });
        walk::settle(clock);
        return found;
    }
    // Out of the text editor, which keeps what was typed, the window manager closes the note
    // window; answers the question the note asks.
    std::shared_ptr<ui::AlertController> closeAfterTyping(QWidget *noteWindow)
    {
        ui::TestDriver::typeKey(Qt::Key_Left, Qt::AltModifier);
        walk::settle(clock);
        ui::TestDriver::closeWindow(noteWindow);
        return alertTitled(RZNoteEditorViewController::kLeaveWhileEditingTitle);
    }
    static QWidget *windowUnder(const std::shared_ptr<ui::AlertController> &alert)
    {
        QWidget *box = alert ? ui::Presenter::shared().widgetOf(alert) : nullptr;
        return box ? box->parentWidget() : nullptr;
    }
    // No alert box shows over a window that has gone, or under another window.
    static void expectEveryAlertInSight()
    {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(window);
            if (!box || !box->isVisible())
                continue;
            EXPECT_TRUE(box->parentWidget() && box->parentWidget()->isVisible())
                << "\"" << box->text().toStdString() << "\" stands over a window that has gone";
        }
    }
    void pressQuit()
    {
        ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Q, Qt::ControlModifier)) << "no window of the program is active";
        walk::settle(clock);
    }
};

inline std::string nameOfIdiom(const ::testing::TestParamInfo<Idiom> &info)
{
    return info.param == Idiom::Phone ? "Phone" : "Pad";
}

} // namespace alertwalk
