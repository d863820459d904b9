#include "app/AppLogging.h"
#include "app/RZAppDelegate.h"
#include "app/RZImportServicesTestSupport.h"
#include "app/RZWalkTestSupport.h"
#include "exchange/RZImporter.h"
#include "model/RZFacetPermutation.h"
#include "model/RZSlideSet.h"
#include "model/RZStudyEvent.h"
#include "platform/foundation/TestFiles.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/TestDriver.h"
#include "store/RZLibrary.h"
#include "study/RZSlideController.h"

#include <QApplication>
#include <QMessageBox>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

namespace
{

// A student in a session on the phone, with the program's log in the walk's folder: the disk
// that holds the library fills up while the session window is in front, and is freed later.
struct SaveFailureWalk : walk::Walk {
    SaveFailureWalk()
        : Walk({ .libraryTime = LibraryTime::Stepped })
    {
    }

    void SetUp() override
    {
        Walk::SetUp();
        ASSERT_NO_FATAL_FAILURE(makeLibrary());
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

    // Starts the program and a session of all due notes from the cases list's Study button.
    RZMobileSlideshowViewController *studyAllDueNotes()
    {
        if (!walk::launchReady(app, files.root(), clock) || !pump([&] { return shown<ui::TableView>("casesTable"); }))
            return nullptr;
        return walk::studyFromCasesList(*app, clock, QStringLiteral("All Due Notes"));
    }

    void setDiskFull(bool full) { walk::refuseSaves(app->library()->library(), full); }

    // A key as the keyboard delivers it: to the widget that has the focus.
    static void press(int key)
    {
        QWidget *focus = QApplication::focusWidget();
        ASSERT_TRUE(focus) << "no widget has the keys";
        ui::TestDriver::pressKey(focus, key);
    }

    // The alert boxes on screen, wherever they are.
    static QList<QMessageBox *> alertBoxes()
    {
        QList<QMessageBox *> boxes;
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(window); box && box->isVisible())
                boxes.append(box);
        }
        return boxes;
    }

    int failuresLogged() const { return int(testfiles::readFile(logPath).count("could not save changes")); }

    const QString logPath = files.folder.filePath(QStringLiteral("log/Tavlora.log"));
};

TEST_F(SaveFailureWalk, AFullDiskIsToldOnceOverTheSessionAndTheChangesAreSavedOnceThereIsRoom)
{
    const testwarnings::ExpectedWarnings expected({ QStringLiteral("Saving the library failed; repairing"),
        QStringLiteral("Tavlora could not save changes\\. Error: .*the disk is full") });
    // Saves of the model's own, made as the session goes on, meet the full disk too.
    const testwarnings::ExpectedWarnings alsoFailed(
        QStringLiteral("(Error saving unique results|Failed to save schedule changes): .*the disk is full"),
        testwarnings::ExpectedWarnings::Count::Any);
    const RZAppLog log(logPath);
    RZMobileSlideshowViewController *screen = studyAllDueNotes();
    ASSERT_TRUE(screen);
    QWidget *session = screen->view()->window();
    ASSERT_NE(session, app->window());
    ASSERT_EQ(QApplication::activeWindow(), session);
    RZSlideController *slides = screen->slideController();

    setDiskFull(true);
    // The card is turned, answered right and left behind, which puts the answer in the library.
    const QString answered = slides->currentSlideSet()->note()->noteFacets().first()->plainString();
    const qsizetype firstOccurrence = slides->slideSetOccurrenceIndex();
    press(Qt::Key_Return);
    walk::settle(clock);
    press(Qt::Key_Up);
    walk::settle(clock);
    if (slides->slideSetOccurrenceIndex() == firstOccurrence)
        press(Qt::Key_Right);
    walk::advance(clock, 1);
    ASSERT_NE(slides->slideSetOccurrenceIndex(), firstOccurrence);
    const auto *context = app->library()->library()->managedObjectContext();
    ASSERT_TRUE(context->hasChanges());

    // The autosave fails: the alert says why and where the log is, over the session window.
    walk::advance(clock, RZAppDelegate::kAutoSaveInterval);
    ASSERT_GE(failuresLogged(), 1);
    ASSERT_EQ(ui::Presenter::shared().alerts().size(), 1);
    const std::shared_ptr<ui::AlertController> alert = ui::Presenter::shared().topAlert();
    EXPECT_EQ(alert->title(), QStringLiteral("Tavlora could not save your changes."));
    EXPECT_TRUE(alert->message().contains(QStringLiteral("the disk is full"))) << alert->message().toStdString();
    EXPECT_TRUE(alert->message().contains(QDir::toNativeSeparators(logPath))) << alert->message().toStdString();
    EXPECT_FALSE(alert->message().contains(QStringLiteral("Console"))) << alert->message().toStdString();
    EXPECT_TRUE(testfiles::readFile(logPath).contains("the disk is full"));
    QList<QMessageBox *> boxes = alertBoxes();
    ASSERT_EQ(boxes.size(), 1);
    ASSERT_TRUE(boxes.first()->parentWidget());
    EXPECT_EQ(boxes.first()->parentWidget()->window(), session);
    EXPECT_EQ(QApplication::activeModalWidget(), boxes.first());

    // A minute later the autosave fails again, and the alert that is up says it already.
    int failures = failuresLogged();
    walk::advance(clock, RZAppDelegate::kAutoSaveInterval);
    ASSERT_GT(failuresLogged(), failures);
    EXPECT_EQ(ui::Presenter::shared().alerts(), QList { alert });
    EXPECT_EQ(alertBoxes().size(), 1);

    // Answered, the alert gives the keys back to the session: Right turns the next card.
    ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("OK")));
    walk::settle(clock);
    EXPECT_EQ(QApplication::activeWindow(), session);
    const auto place = [slides] { return std::pair(slides->slideSetOccurrenceIndex(), slides->slideInSetIndex()); };
    const auto before = place();
    press(Qt::Key_Right);
    walk::advance(clock, 1);
    EXPECT_NE(place(), before);

    // A failure after the answer is told again, once.
    failures = failuresLogged();
    walk::advance(clock, RZAppDelegate::kAutoSaveInterval);
    ASSERT_GT(failuresLogged(), failures);
    ASSERT_EQ(ui::Presenter::shared().alerts().size(), 1);
    EXPECT_NE(ui::Presenter::shared().topAlert(), alert);
    ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("OK")));

    // With room on the disk, the next autosave writes everything the failed ones kept.
    setDiskFull(false);
    failures = failuresLogged();
    walk::advance(clock, RZAppDelegate::kAutoSaveInterval);
    EXPECT_EQ(failuresLogged(), failures);
    EXPECT_FALSE(context->hasChanges());
    EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty());
    auto *close = walk::shown<QToolButton>(screen->view(), QStringLiteral("exitButton"));
    ASSERT_TRUE(close);
    close->click();
    ASSERT_TRUE(pump([&] { return !screen->isVisible(); }));
    walk::reopenLibrary(app, clock, files);
    const RZNote *note = walk::noteReading(files.context(), answered);
    ASSERT_TRUE(note);
    QList<bool> answers;
    for (const RZStudyEvent *event : note->studyEvents())
        answers.append(event->answeredCorrectly());
    EXPECT_EQ(answers, QList { true });
}

// A user who quits with Ctrl+Q, in the window of the parameter's idiom, after an edit that the
// disk may have had no room for: at the last autosave, or only since then.
struct QuitWithUnsavedChangesWalk : walk::Walk, ::testing::WithParamInterface<ui::Device::Idiom> {
    int quits = 0;
    int questionsAsked = 0;
    QMetaObject::Connection questionCount;

    QuitWithUnsavedChangesWalk()
        : Walk({ .idiom = GetParam() })
    {
    }

    void SetUp() override
    {
        Walk::SetUp();
        RZBackupManager::setSharedDocumentsDirectory(files.folder.path());
        ASSERT_TRUE(walk::makeLibraryWithVerbs(files));
        questionCount
            = QObject::connect(&ui::Presenter::shared(), &ui::Presenter::alertPresented, [this](const QString &title) {
                  if (title == kQuestion)
                      ++questionsAsked;
              });
    }
    void TearDown() override
    {
        QObject::disconnect(questionCount);
        Walk::TearDown();
    }

    // The program afresh on the library as the last case left it, its window active.
    void start(RZAppDelegate::ImportServicesFactory imports = {})
    {
        walk::quit(app, clock);
        walk::registerScreens(FirstLaunch::Dismissed);
        quits = 0;
        questionsAsked = 0;
        app = walk::launch(files.root(), 0, std::move(imports));
        app->setQuitAction([this] { ++quits; });
        ASSERT_TRUE(pump([&] { return walk::isReady(*app); }));
        app->window()->activateWindow();
        walk::settle(clock);
    }
    // A new note in the stack, as the note editor leaves it in the library.
    void addNote(const QString &front)
    {
        RZLibrary *library = app->library()->library();
        auto *stack = dynamic_cast<RZManualCase *>(
            RZCase::allUserCasesInManagedObjectContext(library->managedObjectContext()).value(0));
        ASSERT_TRUE(stack);
        auto *note = library->managedObjectContext()->insertNewObject<RZNote>(QStringLiteral("RZNote"));
        note->addNoteFacet()->setAllTextWithPlainText(front);
        note->addNoteFacet()->setAllTextWithPlainText(QStringLiteral("back"));
        note->addToManualCase(stack);
    }
    void setDiskFull(bool full) { walk::refuseSaves(app->library()->library(), full); }
    void pressQuit()
    {
        ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Q, Qt::ControlModifier));
        walk::settle(clock);
    }
    std::shared_ptr<ui::AlertController> question() const
    {
        const auto alerts = ui::Presenter::shared().alerts();
        return alerts.size() == 1 && alerts.first()->title() == kQuestion ? alerts.first() : nullptr;
    }

    static inline const QString kQuestion = QStringLiteral("Your changes could not be saved.");
};

// Every save that meets the full disk says so in the log.
const QString kFullDiskWarnings
    = QStringLiteral("(Saving the library failed; repairing|Tavlora could not save changes\\. Error: .*the disk is "
                     "full|(Error saving unique results|Failed to save schedule changes): .*the disk is full)");

TEST_P(QuitWithUnsavedChangesWalk, QuittingAsksWhileTheChangesCannotBeSaved)
{
    enum class Quit { Key, Signal };
    enum class Answer { Cancel, TryAgain, MendAndTryAgain, QuitWithoutSaving };
    const struct {
        const char *name;
        Quit quit;
        // The disk is full at the autosave before the quit, and at the quit.
        bool fullAtAutosave;
        bool fullAtQuit;
        std::vector<Answer> answers;
        int questions;
        bool quits;
        bool saved;
        bool lossLogged;
    } cases[] = {
        { "a working save quits without asking", Quit::Key, false, false, {}, 0, true, true, false },
        { "Cancel stays", Quit::Key, true, true, { Answer::Cancel }, 1, false, false, false },
        { "Try Again on a full disk asks again", Quit::Key, true, true, { Answer::TryAgain }, 2, false, false, false },
        { "Try Again once there is room saves and quits", Quit::Key, true, true,
            { Answer::TryAgain, Answer::MendAndTryAgain }, 2, true, true, false },
        { "Quit Without Saving quits", Quit::Key, true, true, { Answer::QuitWithoutSaving }, 1, true, false, true },
        { "a disk that filled after the last autosave asks too", Quit::Key, false, true, { Answer::MendAndTryAgain }, 1,
            true, true, false },
        { "a quit by a signal asks nothing and logs the loss", Quit::Signal, true, true, {}, 0, true, false, true },
    };
    const testwarnings::ExpectedWarnings failures(kFullDiskWarnings, testwarnings::ExpectedWarnings::Count::Any);
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start());
        const testwarnings::ExpectedWarnings lost(QStringLiteral("changes that could not be saved; they are lost"),
            testwarnings::ExpectedWarnings::Count::Any);
        ++index;
        ASSERT_NO_FATAL_FAILURE(addNote(QStringLiteral("before autosave %1").arg(index)));
        setDiskFull(c.fullAtAutosave);
        walk::advance(clock, RZAppDelegate::kAutoSaveInterval);
        if (c.fullAtAutosave) {
            ASSERT_TRUE(ui::Presenter::shared().topAlert());
            EXPECT_EQ(
                ui::Presenter::shared().topAlert()->title(), QStringLiteral("Tavlora could not save your changes."));
            EXPECT_TRUE(ui::Presenter::shared().topAlert()->message().contains(QStringLiteral("Tavlora asks first")));
            ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("OK")));
            walk::settle(clock);
        }
        // The edit that only the quit can save, whatever the autosave did.
        const QString edit = QStringLiteral("after autosave %1").arg(index);
        ASSERT_NO_FATAL_FAILURE(addNote(edit));
        setDiskFull(c.fullAtQuit);

        if (c.quit == Quit::Signal) {
            app->applicationWillTerminate();
            walk::settle(clock);
        } else {
            ASSERT_NO_FATAL_FAILURE(pressQuit());
        }
        if (c.questions > 0) {
            ASSERT_TRUE(question());
            EXPECT_TRUE(question()->message().contains(QStringLiteral("the disk is full")))
                << question()->message().toStdString();
            EXPECT_TRUE(question()->message().contains(QStringLiteral("If you quit now, your changes are lost.")));
            QStringList buttons;
            for (const ui::AlertAction &action : question()->actions())
                buttons.append(action.title);
            EXPECT_EQ(buttons, QStringList({ "Try Again", "Quit Without Saving", "Cancel" }));
            // Asked once: another Ctrl+Q, a close of the window, and the autosave's failure a minute
            // later add nothing.
            ASSERT_NO_FATAL_FAILURE(pressQuit());
            ui::TestDriver::closeWindow(app->window());
            walk::advance(clock, RZAppDelegate::kAutoSaveInterval);
            EXPECT_TRUE(question());
            EXPECT_EQ(questionsAsked, 1);
        }
        for (const Answer answer : c.answers) {
            if (answer == Answer::MendAndTryAgain)
                setDiskFull(false);
            const std::shared_ptr<ui::AlertController> asked = question();
            ASSERT_TRUE(asked);
            ASSERT_TRUE(ui::Presenter::shared().press(answer == Answer::Cancel ? QStringLiteral("Cancel")
                    : answer == Answer::QuitWithoutSaving                      ? QStringLiteral("Quit Without Saving")
                                                                               : QStringLiteral("Try Again")));
            walk::settle(clock);
            if (answer == Answer::TryAgain) {
                ASSERT_TRUE(question());
                EXPECT_NE(question(), asked);
                EXPECT_TRUE(question()->message().contains(QStringLiteral("the disk is full")));
            }
        }
        EXPECT_EQ(questionsAsked, c.questions);

        if (!c.quits) {
            EXPECT_EQ(quits, 0);
            EXPECT_FALSE(app->isTerminating());
            EXPECT_TRUE(app->window()->isVisible());
            EXPECT_TRUE(app->window()->isEnabled());
            if (!question()) {
                EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty());
                EXPECT_EQ(QApplication::activeWindow(), app->window());
                ASSERT_TRUE(QApplication::focusWidget());
                EXPECT_EQ(QApplication::focusWidget()->window(), app->window());
            }
            continue;
        }
        ASSERT_TRUE(pump([&] { return quits == 1; }));
        // Nothing is told over a program that is going.
        EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty());
        EXPECT_EQ(lost.matched(), c.lossLogged ? 1 : 0);
        ASSERT_NO_FATAL_FAILURE(walk::reopenLibrary(app, clock, files));
        EXPECT_EQ(walk::noteReading(files.context(), edit) != nullptr, c.saved);
        files.library.reset();
    }
}

// While a file is being imported the import is asked about first; stopping it for the quit then
// asks about the changes, and staying keeps the import running too. Once there is room, the
// same answers quit with the changes saved.
TEST_P(QuitWithUnsavedChangesWalk, DuringAnImportTheImportIsAskedAboutFirst)
{
    const testwarnings::ExpectedWarnings failures(kFullDiskWarnings, testwarnings::ExpectedWarnings::Count::Any);
    FakeImportServices *imports = nullptr;
    ASSERT_NO_FATAL_FAILURE(start(fakeImportServices(&imports)));
    const QString edit = QStringLiteral("edited during the import");
    ASSERT_NO_FATAL_FAILURE(addNote(edit));
    setDiskFull(true);
    app->handleOpenURL(QUrl::fromLocalFile(files.folder.filePath("cards.csv")));
    ASSERT_TRUE(pump([&] { return !imports->pendingDocuments.empty(); }));
    app->window()->activateWindow();
    walk::settle(clock);

    const auto quitStoppingTheImport = [&] {
        ASSERT_NO_FATAL_FAILURE(pressQuit());
        ASSERT_TRUE(ui::Presenter::shared().topAlert());
        EXPECT_EQ(ui::Presenter::shared().topAlert()->title(), QStringLiteral("The import has not finished."));
        ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("Stop the Import and Quit")));
        walk::settle(clock);
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(quitStoppingTheImport());
        ASSERT_TRUE(question());
        EXPECT_FALSE(app->isTerminating());
        ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("Cancel")));
        walk::settle(clock);
        EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty());
        EXPECT_FALSE(app->isTerminating());
        EXPECT_FALSE(imports->pendingDocuments.empty());
        EXPECT_TRUE(imports->journal.filter(QStringLiteral("stop")).isEmpty());
        EXPECT_EQ(quits, 0);
    }

    setDiskFull(false);
    ASSERT_NO_FATAL_FAILURE(quitStoppingTheImport());
    EXPECT_FALSE(question());
    EXPECT_TRUE(app->isTerminating());
    ASSERT_TRUE(finishFirst(imports->pendingDocuments, false, RZImporter::cancelledError()));
    imports->endImportWork();
    ASSERT_TRUE(pump([&] { return quits == 1; }));
    ASSERT_NO_FATAL_FAILURE(walk::reopenLibrary(app, clock, files));
    EXPECT_TRUE(walk::noteReading(files.context(), edit));
}

INSTANTIATE_TEST_SUITE_P(BothIdioms, QuitWithUnsavedChangesWalk,
    ::testing::Values(ui::Device::Idiom::Pad, ui::Device::Idiom::Phone),
    [](const ::testing::TestParamInfo<ui::Device::Idiom> &info) {
        return info.param == ui::Device::Idiom::Phone ? "Phone" : "Pad";
    });

} // namespace
