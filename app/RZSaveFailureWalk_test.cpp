#include "app/AppLogging.h"
#include "app/RZAppDelegate.h"
#include "app/RZWalkTestSupport.h"
#include "model/RZFacetPermutation.h"
#include "model/RZSlideSet.h"
#include "model/RZStudyEvent.h"
#include "platform/coredata/StoreSupport.h"
#include "platform/foundation/TestFiles.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/sqlite/SqlError.h"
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

// SQLite's answer when the disk has no room for what a save writes.
constexpr int kSqliteFull = 13;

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
        RZBackupManager::setSharedDocumentsDirectory(files.folder.path());
        ASSERT_TRUE(files.make());
        ASSERT_EQ(files.load(), 1);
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
        for (QToolButton *button : app->casesNavigationController()->toolbar()->findChildren<QToolButton *>()) {
            if (button->isVisible() && button->defaultAction()
                && button->defaultAction()->objectName() == QStringLiteral("studyButton")) {
                button->click();
                return walk::chooseStudy(*app, clock, QStringLiteral("All Due Notes"));
            }
        }
        return nullptr;
    }

    // Every store of the library refuses its saves as SQLite does on a full disk, or, with
    // `full` false, takes them again.
    void setDiskFull(bool full)
    {
        RZLibrary *library = app->library()->library();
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

} // namespace
