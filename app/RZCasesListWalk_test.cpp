#include "app/RZAppDelegate.h"
#include "app/RZMainMenuViewController.h"
#include "app/RZMainWindow.h"
#include "app/RZWalkTestSupport.h"
#include "browse/screens/RZCasesViewController.h"
#include "browse/screens/RZNoteCollectionViewCell.h"
#include "browse/screens/RZNotesBrowserViewController.h"
#include "browse/screens/RZNotesViewController.h"
#include "model/RZCollectionCase.h"
#include "model/RZFacetPermutation.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZScheduleManager.h"
#include "model/RZSlideSet.h"
#include "model/RZSmartCase.h"
#include "model/extensions/RZIndexPathExtensions.h"
#include "platform/ui/Device.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Platform.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/SideDrawerController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TestDriver.h"
#include "store/RZBackupManager.h"
#include "store/RZLibraryTestSupport.h"
#include "store/cases/RZCasesController.h"
#include "study/RZSlideController.h"
#include "study/screens/RZMobileSlideshowViewController.h"
#include "study/screens/RZSlideshowView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

namespace
{

// The program on a library of the stacks "Words" (six notes) and "Other" (two), and the group
// "Shelf" holding the stack "Inner" (one note).
struct CasesWalk : walk::Walk {
    explicit CasesWalk(ui::Device::Idiom idiom)
        : Walk({ .idiom = idiom, .libraryTime = LibraryTime::Stepped })
        , m_idiom(idiom)
    {
    }

    void SetUp() override
    {
        Walk::SetUp();
        ASSERT_NO_FATAL_FAILURE(makeLibrary());
        const auto fill = [this](RZManualCase *stack, int count) {
            for (int i = 0; i < count; ++i) {
                walk::addStudyNote(files, stack,
                    { QStringLiteral("%1 %2").arg(stack->title()).arg(i), QStringLiteral("back %1").arg(i) }, i + 1);
            }
        };
        fill(walk::addUserStack(files, QStringLiteral("Words")), 6);
        fill(walk::addUserStack(files, QStringLiteral("Other")), 2);
        auto *shelf = files.context()->insertNewObject<RZCollectionCase>(RZCollectionCase::kEntityName);
        shelf->setTitle(QStringLiteral("Shelf"));
        shelf->setUserCreated(true);
        RZManualCase *inner = walk::addUserStack(files, QStringLiteral("Inner"));
        shelf->addCase(inner);
        fill(inner, 1);
        files.library->saveAndWait();
        files.library.reset();
        ASSERT_TRUE(walk::launchReady(app, files.root(), clock));
    }

    bool phone() const { return m_idiom == ui::Device::Idiom::Phone; }
    RZCasesController *controller() const { return app->casesController(); }
    ui::TableView *casesList() { return shown<ui::TableView>(QStringLiteral("casesTable")); }

    // The titles of the cases whose notes show: the cases controller's root cases.
    QStringList shownCases() const
    {
        QStringList titles;
        for (RZCase *aCase : controller()->rootCases())
            titles.append(aCase->isDeleted() ? QStringLiteral("(deleted) ") + aCase->title() : aCase->title());
        titles.sort();
        return titles;
    }
    // The text of the library list's highlighted row; empty for none.
    QString highlighted()
    {
        ui::TableView *list = casesList();
        const std::optional<ns::IndexPath> selected = list ? list->indexPathForSelectedRow() : std::nullopt;
        return selected ? list->cell(*selected).text : QString();
    }
    // The row highlighted in the list on top is the one case shown; only a group's own list,
    // showing that group, has no row highlighted.
    void expectHighlightIsWhatShows(const char *when)
    {
        SCOPED_TRACE(when);
        walk::settle(clock);
        const QStringList shown = shownCases();
        auto *top = qobject_cast<RZCasesViewController *>(app->casesNavigationController()->topViewController());
        ASSERT_TRUE(top);
        if (top->parentCollectionCase() && shown == QStringList { top->parentCollectionCase()->title() }) {
            EXPECT_EQ(highlighted(), QString());
            return;
        }
        ASSERT_EQ(shown.size(), 1) << shown.join(", ").toStdString();
        EXPECT_EQ(highlighted(), shown.first());
    }
    // Chooses the case's row as the mouse does; the phone's notes list it opens waits for Back.
    void choose(const QString &title)
    {
        ASSERT_TRUE(pump([&] { return casesList(); }));
        ASSERT_TRUE(walk::clickRow(casesList(), title));
        walk::settle(clock);
    }
    void back()
    {
        ASSERT_TRUE(pump([&] { return shown<QToolButton>(QStringLiteral("backButton")); }));
        shown<QToolButton>(QStringLiteral("backButton"))->click();
        walk::advance(clock, 0.5);
    }
    // Clicks the cases list's bar button of the action of that name.
    bool clickCasesToolbar(const QString &objectName)
    {
        ui::NavigationController *cases = app->casesNavigationController();
        ui::TestDriver::processEvents();
        for (QAction *action : cases->toolbar()->actions()) {
            auto *button = qobject_cast<QToolButton *>(cases->toolbar()->widgetForAction(action));
            if (action->objectName() == objectName && button && button->isVisible() && button->isEnabled()) {
                button->click();
                return true;
            }
        }
        return false;
    }
    // Opens the study chooser from the Study button of the idiom: its list.
    ui::TableView *openStudyChooser()
    {
        if (phone())
            EXPECT_TRUE(clickCasesToolbar(QStringLiteral("studyButton")));
        else
            app->notesBrowserViewController()->studyButton()->click();
        walk::settle(clock);
        ui::TableView *table = nullptr;
        pump([&] {
            for (QWidget *window : QApplication::topLevelWidgets()) {
                if ((table = walk::shown<ui::TableView>(window, QStringLiteral("slideshowChooserTable"))))
                    return true;
            }
            return false;
        });
        return table;
    }
    // The texts and details of the custom session's rows once it shows.
    QStringList customSessionRows()
    {
        ui::TableView *table = nullptr;
        if (!pump([&] {
                for (QWidget *window : QApplication::topLevelWidgets()) {
                    if ((table = walk::shown<ui::TableView>(window, QStringLiteral("customSlideshowTable"))))
                        return true;
                }
                return false;
            }))
            return {};
        QStringList texts;
        for (int section = 0; section < table->numberOfSections(); ++section) {
            for (int row = 0; row < table->numberOfRows(section); ++row) {
                const ui::TableViewCell cell = table->cell(ns::IndexPath::indexPathForRow(row, section));
                texts.append(cell.text + QStringLiteral(": ") + cell.detailText);
            }
        }
        return texts;
    }
    // The button of the window of that name, or of its bar item of that name, on screen.
    QToolButton *button(const QString &name)
    {
        if (auto *named = shown<QToolButton>(name))
            return named;
        return walk::barButton(app->window(), name);
    }
    // The New Note button of the notes shown: below the pad's card index, in the phone's notes
    // list's bar.
    QToolButton *newNoteButton() { return button(QStringLiteral("addNoteButton")); }
    // The phone's side menu by its key, from any screen of the window, and its row of that
    // title.
    void goToMenuRow(const QString &row) { ASSERT_TRUE(walk::goToMenuRow(*app, clock, row)) << row.toStdString(); }
    // A file of notes opened with the program, as from the desktop, taken in as a stack of its own.
    void openFileOfNotes(const QString &name, const QByteArray &lines)
    {
        const QString path = files.folder.filePath(name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(lines);
        file.close();
        app->handleOpenURL(QUrl::fromLocalFile(path));
        ASSERT_TRUE(pump([] {
            const auto alert = ui::Presenter::shared().topAlert();
            return alert && alert->title() == QLatin1String("Import Successful");
        }));
        ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("OK")));
        walk::settle(clock);
    }
    // A session of every note shown, begun from the Study button, whose first card Ctrl+F
    // flags or unflags; left at once by its Close.
    void toggleFlagInSession()
    {
        if (phone())
            ASSERT_TRUE(clickCasesToolbar(QStringLiteral("studyButton")));
        else
            app->notesBrowserViewController()->studyButton()->click();
        RZMobileSlideshowViewController *session
            = walk::chooseStudy(*app, clock, QStringLiteral("All Notes in Chosen Stacks"));
        ASSERT_TRUE(session);
        ASSERT_TRUE(QApplication::focusWidget());
        ui::TestDriver::pressKey(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
        auto *close = walk::shown<QToolButton>(session->view(), "exitButton");
        ASSERT_TRUE(close);
        close->click();
        ASSERT_TRUE(pump([&] { return !session->isVisible(); }));
        walk::settle(clock);
    }
    // The first facets of the library's flagged notes, sorted.
    QStringList flaggedNotes() const
    {
        QStringList fronts;
        for (RZCase *stack :
            RZCase::allUserCasesInManagedObjectContext(app->library()->library()->managedObjectContext())) {
            for (RZNote *note : stack->ownsContainedNotes() ? stack->notes() : QList<RZNote *> {}) {
                if (note->isFlagged() && !note->isTrash())
                    fronts.append(note->noteFacets().first()->plainString());
            }
        }
        fronts.sort();
        return fronts;
    }
    // The Cancel of the note editor that New Note opened.
    void cancelNewNote()
    {
        auto *editor = qobject_cast<ui::NavigationController *>(ui::Presenter::shared().modals().last());
        ASSERT_TRUE(editor);
        ASSERT_TRUE(pump([&] { return editor->isVisible(); }));
        bool cancelled = false;
        for (QToolButton *button : editor->navigationBar()->findChildren<QToolButton *>()) {
            if (!cancelled && button->isVisible() && button->text() == QStringLiteral("Cancel")) {
                button->click();
                cancelled = true;
            }
        }
        ASSERT_TRUE(cancelled);
        ASSERT_TRUE(pump([] { return ui::Presenter::shared().modals().isEmpty(); }));
    }
    // The window active and the library list with the keys, as after a click into it.
    void keysToList()
    {
        app->window()->activateWindow();
        ASSERT_TRUE(pump([&] { return QApplication::activeWindow() == app->window(); }));
        ASSERT_TRUE(pump([&] { return casesList(); }));
        casesList()->setFocus(Qt::TabFocusReason);
    }
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        ui::TestDriver::pressKey(casesList(), key, modifiers);
        walk::settle(clock);
    }
    // Rings the list's row of that title by the arrows, from the top.
    void ring(const QString &title)
    {
        ASSERT_NO_FATAL_FAILURE(keysToList());
        press(Qt::Key_Home);
        for (int i = 0; i < 20 && focusedRow() != title; ++i)
            press(Qt::Key_Down);
        ASSERT_EQ(focusedRow(), title);
    }
    QString focusedRow()
    {
        const std::optional<ns::IndexPath> row = casesList()->indexPathForFocusedRow();
        return row ? casesList()->cell(*row).text : QString();
    }
    // Chooses the row by the keys; the phone's notes list it opens goes back at once.
    void chooseByKeys(const QString &title)
    {
        ASSERT_NO_FATAL_FAILURE(ring(title));
        press(Qt::Key_Return);
        if (phone()) {
            ASSERT_TRUE(walk::notesLoaded(*app, clock));
            back();
        }
        ASSERT_EQ(highlighted(), title);
    }
    // The rows after the standard ones of the list on top.
    // Sorted: the order of cases made together is not the point here.
    QStringList userRows()
    {
        QStringList rows = walk::rows(casesList()).mid(casesList() == rootList() ? 6 : 0);
        rows.sort();
        return rows;
    }
    ui::TableView *rootList() const
    {
        auto *root
            = qobject_cast<RZCasesViewController *>(app->casesNavigationController()->viewControllers().value(0));
        return root ? root->tableView() : nullptr;
    }
    RZCase *caseTitled(const QString &title) const
    {
        for (RZCase *aCase :
            RZCase::allUserCasesInManagedObjectContext(app->library()->library()->managedObjectContext())) {
            if (aCase->title() == title)
                return aCase;
        }
        return nullptr;
    }
    RZNote *noteReading(const QString &front) const
    {
        return walk::noteReading(app->library()->library()->managedObjectContext(), front);
    }
    static ns::IndexPath rowTitled(ui::TableView *table, const QString &title)
    {
        for (int section = 0; section < table->numberOfSections(); ++section) {
            for (int row = 0; row < table->numberOfRows(section); ++row) {
                if (table->cell(ns::IndexPath::indexPathForRow(row, section)).text == title)
                    return ns::IndexPath::indexPathForRow(row, section);
            }
        }
        return {};
    }

private:
    ui::Device::Idiom m_idiom;
};

// The same in the idiom of the parameter.
struct CasesListWalk : CasesWalk, ::testing::WithParamInterface<ui::Device::Idiom> {
    CasesListWalk()
        : CasesWalk(GetParam())
    {
    }
};

// The stack on screen deleted, by the Delete key on the pad and by its row's menu on the
// phone, once the user says so: nothing shows it any more, the list shows All Notes as when it
// first shows, and Study and the custom session take every note.
TEST_P(CasesListWalk, DeletingTheStackShownMovesEveryScreenOn)
{
    choose(QStringLiteral("Words"));
    ASSERT_EQ(shownCases(), QStringList { "Words" });
    if (phone()) {
        ASSERT_TRUE(walk::notesLoaded(*app, clock));
        back();
        ASSERT_TRUE(casesList()->performRowAction(rowTitled(casesList(), QStringLiteral("Words")), "Delete"));
    } else {
        ASSERT_TRUE(walk::browserLoaded(*app, clock));
        EXPECT_EQ(walk::boxSizes(app->notesBrowserViewController()->noteCollectionView()), QList<qsizetype> { 6 });
        casesList()->setFocus();
        ui::TestDriver::pressKey(casesList(), Qt::Key_Delete);
    }
    ASSERT_TRUE(ui::Presenter::shared().press("Move to Trash"));
    walk::settle(clock);
    EXPECT_FALSE(walk::rows(casesList()).contains("Words"));
    EXPECT_EQ(shownCases(), QStringList { "All Notes" });
    EXPECT_EQ(highlighted(), "All Notes");
    EXPECT_TRUE(controller()->selectionIndexPaths().isEmpty());
    for (RZCase *leaf : controller()->unfilteredLeafCases())
        EXPECT_FALSE(leaf->isDeleted()) << qPrintable(leaf->title());
    if (!phone()) {
        ASSERT_TRUE(walk::browserLoaded(*app, clock));
        QList<qsizetype> boxes = walk::boxSizes(app->notesBrowserViewController()->noteCollectionView());
        std::sort(boxes.begin(), boxes.end());
        EXPECT_EQ(boxes, (QList<qsizetype> { 1, 2 })) << "the stacks left, without the one deleted";
    }

    ui::TableView *choices = openStudyChooser();
    ASSERT_TRUE(choices);
    EXPECT_TRUE(choices->cell(rowTitled(choices, QStringLiteral("All Notes in Chosen Stacks"))).selectable);
    choices->tapRow(rowTitled(choices, QStringLiteral("Custom Study Session")));
    walk::settle(clock);
    const QStringList custom = customSessionRows();
    ASSERT_FALSE(custom.isEmpty());
    EXPECT_FALSE(custom.join('\n').contains("Words")) << custom.join('\n').toStdString();
    EXPECT_TRUE(custom.join('\n').contains("from All Notes")) << custom.join('\n').toStdString();
}

// Delete on the library list acts on the row chosen, and never on a row the arrows only passed
// over; a stack or group that takes notes with it goes once the user says so, to a question
// naming what goes, and an empty stack goes at once. Each step starts where the one before
// left the list.
TEST_P(CasesListWalk, TheDeleteKeyDeletesTheChosenRowOnceTheUserSaysSo)
{
    const QStringList all { "Words 0", "Words 5", "Other 0", "Other 1", "Inner 0" };
    const struct {
        const char *what;
        std::function<void()> keys;
        QString question;
        QString message;
        QString answer;
        QStringList rows;
        QStringList trashed;
    } steps[] = {
        { "a stack the arrows passed over, All Notes chosen",
            [&] {
                ring(QStringLiteral("Words"));
                press(Qt::Key_Delete);
            },
            {}, {}, {}, { "Other", "Shelf", "Words" }, {} },
        { "a group the arrows passed over",
            [&] {
                ring(QStringLiteral("Shelf"));
                press(Qt::Key_Delete);
            },
            {}, {}, {}, { "Other", "Shelf", "Words" }, {} },
        { "the stack chosen, kept by Cancel",
            [&] {
                chooseByKeys(QStringLiteral("Words"));
                press(Qt::Key_Delete);
            },
            "Move \u201cWords\u201d to the Trash?", "Its 6 notes go to the Trash.", "Cancel",
            { "Other", "Shelf", "Words" }, {} },
        { "an empty stack chosen",
            [&] {
                ASSERT_TRUE(clickCasesToolbar(QStringLiteral("addCaseButton")));
                ASSERT_TRUE(ui::Presenter::shared().press("Stack of Notes"));
                walk::settle(clock);
                back();
                chooseByKeys(QStringLiteral("Untitled"));
                press(Qt::Key_Delete);
            },
            {}, {}, {}, { "Other", "Shelf", "Words" }, {} },
        { "the stack chosen while the arrows are on another",
            [&] {
                chooseByKeys(QStringLiteral("Other"));
                ring(QStringLiteral("Words"));
                press(Qt::Key_Delete);
            },
            "Move \u201cOther\u201d to the Trash?", "Its 2 notes go to the Trash.", "Move to Trash",
            { "Shelf", "Words" }, { "Other 0", "Other 1" } },
        { "the group by the Delete of its row's menu, kept by Cancel",
            [&] {
                ring(QStringLiteral("Shelf"));
                ASSERT_TRUE(ui::TestDriver::pressMenuKey());
                auto *menu = shown<QMenu>(QStringLiteral("rowActions"));
                QAction *remove = nullptr;
                for (QAction *action : menu ? menu->actions() : QList<QAction *> {})
                    remove = action->text() == QStringLiteral("Delete") ? action : remove;
                ASSERT_TRUE(remove);
                remove->trigger();
                walk::settle(clock);
            },
            "Move \u201cShelf\u201d to the Trash?", "Its 1 stack and 1 note go to the Trash.", "Cancel",
            { "Shelf", "Words" }, { "Other 0", "Other 1" } },
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_NO_FATAL_FAILURE(step.keys());
        const auto question = ui::Presenter::shared().topAlert();
        EXPECT_EQ(question ? question->title() : QString(), step.question);
        EXPECT_EQ(question ? question->message() : QString(), step.message);
        if (question)
            ASSERT_TRUE(ui::Presenter::shared().press(step.answer));
        walk::settle(clock);
        EXPECT_EQ(userRows().join(", ").toStdString(), step.rows.join(", ").toStdString());
        QStringList trashed;
        for (const QString &front : all) {
            RZNote *note = noteReading(front);
            if (note && note->isTrash())
                trashed.append(front);
        }
        EXPECT_EQ(trashed.join(", ").toStdString(), step.trashed.join(", ").toStdString());
    }

    // The stack deleted comes back by Undo, its notes out of the Trash.
    ASSERT_NO_FATAL_FAILURE(keysToList());
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(userRows().join(", ").toStdString(), "Other, Shelf, Words");
    EXPECT_FALSE(noteReading(QStringLiteral("Other 0"))->isTrash());
}

// Every list shows what the library holds and what the user asked for, also just after it
// changed: each case changes something as the user does, then reads a list that showed before.
TEST_P(CasesListWalk, ListsFollowWhatJustChanged)
{
    const auto search = [&](const QString &text) {
        QLineEdit *field = shown<QLineEdit>(QStringLiteral("searchBar"));
        ASSERT_TRUE(field);
        walk::typeInto(field, text);
        walk::advance(clock, RZNotesViewController::kSearchPause + 0.5);
        ASSERT_TRUE(phone() ? walk::notesLoaded(*app, clock) : walk::browserLoaded(*app, clock));
    };
    const auto cards = [&] { return app->notesBrowserViewController()->noteCollectionView(); };
    const auto dueNotLeft = [&] {
        int due = 0;
        for (RZCase *stack :
            RZCase::allUserCasesInManagedObjectContext(app->library()->library()->managedObjectContext())) {
            if (!stack->ownsContainedNotes())
                continue;
            for (RZNote *note : stack->notes())
                due += note->isTrash() || !note->isDueForStudy() ? 0 : 1;
        }
        return due;
    };
    // The rows of the phone's notes list on top, sorted, once it has loaded.
    const auto listedNotes = [&] {
        EXPECT_TRUE(walk::notesLoaded(*app, clock));
        auto *notes = qobject_cast<RZNotesViewController *>(app->casesNavigationController()->topViewController());
        QStringList rows = notes ? walk::rows(notes->tableView()) : QStringList { "(no notes list)" };
        rows.sort();
        return rows;
    };
    // The rows of the phone's list of stacks to share, sorted.
    const auto shareableStacks = [&] {
        ui::TableView *stacks = shown<ui::TableView>(QStringLiteral("chooseCaseTable"));
        QStringList rows = stacks ? walk::rows(stacks) : QStringList { "(not shown)" };
        rows.sort();
        return rows.join(", ").toStdString();
    };
    const struct {
        const char *what;
        bool pad;
        bool phone;
        std::function<void()> change;
        std::function<void()> read;
    } cases[] = {
        { "a stack reopened after a search shows all its notes and an empty search", true, true,
            [&] {
                choose(QStringLiteral("Words"));
                ASSERT_NO_FATAL_FAILURE(search(QStringLiteral("5")));
                if (phone())
                    back();
                choose(QStringLiteral("Words"));
            },
            [&] {
                ASSERT_TRUE(phone() ? walk::notesLoaded(*app, clock) : walk::browserLoaded(*app, clock));
                EXPECT_EQ(shown<QLineEdit>(QStringLiteral("searchBar"))->text(), QString());
                if (phone())
                    EXPECT_EQ(walk::rows(shown<ui::TableView>(QStringLiteral("notesTable"))).size(), 6);
                else
                    EXPECT_EQ(walk::boxSizes(cards()), QList<qsizetype> { 6 });
                if (phone())
                    back();
            } },
        { "the header of a stack searched counts what the search shows", true, false,
            [&] {
                choose(QStringLiteral("Words"));
                ASSERT_NO_FATAL_FAILURE(search(QStringLiteral("5")));
            },
            [&] {
                EXPECT_EQ(walk::boxSizes(cards()), QList<qsizetype> { 1 });
                EXPECT_EQ(
                    app->notesBrowserViewController()->noteCollectionViewInfoStringForBox(cards(), 0), "1 of 6 Notes");
            } },
        { "New Note's question from All Notes after a stack was made", true, true,
            [&] {
                ASSERT_TRUE(clickCasesToolbar(QStringLiteral("addCaseButton")));
                ASSERT_TRUE(ui::Presenter::shared().press("Stack of Notes"));
                walk::settle(clock);
                back();
                choose(QStringLiteral("All Notes"));
                ASSERT_TRUE(phone() ? walk::notesLoaded(*app, clock) : walk::browserLoaded(*app, clock));
                ASSERT_TRUE(newNoteButton());
                newNoteButton()->click();
                walk::settle(clock);
            },
            [&] {
                const auto sheet = ui::Presenter::shared().topAlert();
                ASSERT_TRUE(sheet);
                EXPECT_EQ(sheet->title(), "Add the Note to Which Stack?");
                EXPECT_TRUE(sheet->buttonTitles().contains("Untitled"))
                    << sheet->buttonTitles().join(", ").toStdString();
                ASSERT_TRUE(ui::Presenter::shared().press("Cancel"));
                if (phone())
                    back();
            } },
        { "the title's due count after a stack deleted", true, true,
            [&] {
                // Every note due, as a due update leaves them.
                for (const QString title : { "Words", "Other" }) {
                    for (RZNote *note : dynamic_cast<RZManualCase *>(caseTitled(title))->notes()) {
                        for (RZFacetPermutation *prompt : note->facetPermutations())
                            prompt->setIsDueForStudy(true);
                    }
                }
                ns::NotificationCenter::defaultCenter().post(RZDueNotesDidUpdateNotification);
                walk::settle(clock);
                ASSERT_GT(ui::Platform::shared().badgeNumber(), 0);
                ASSERT_EQ(ui::Platform::shared().badgeNumber(), dueNotLeft());
                ASSERT_TRUE(casesList()->performRowAction(rowTitled(casesList(), QStringLiteral("Other")), "Delete"));
                ASSERT_TRUE(ui::Presenter::shared().press("Move to Trash"));
                walk::settle(clock);
            },
            [&] {
                EXPECT_EQ(ui::Platform::shared().badgeNumber(), dueNotLeft());
                EXPECT_TRUE(app->window()->windowTitle().contains(QString::number(dueNotLeft())))
                    << app->window()->windowTitle().toStdString();
            } },
        { "the Share page's stacks after a file opened while they show", false, true,
            [&] {
                ASSERT_NO_FATAL_FAILURE(goToMenuRow(QStringLiteral("Send and Receive")));
                ASSERT_TRUE(pump([&] { return shown<QAbstractButton>(QStringLiteral("shareCaseButton")); }));
                shown<QAbstractButton>(QStringLiteral("shareCaseButton"))->click();
                ASSERT_TRUE(pump([&] { return shown<ui::TableView>(QStringLiteral("chooseCaseTable")); }));
                ASSERT_NO_FATAL_FAILURE(openFileOfNotes(QStringLiteral("Capitals.csv"), "France,Paris\nPeru,Lima\n"));
            },
            [&] { EXPECT_EQ(shareableStacks(), "Imported Notes, Inner, Shelf, Untitled, Words"); } },
        { "the Share page's stacks after a file opened while the library shows", false, true,
            [&] {
                ASSERT_NO_FATAL_FAILURE(goToMenuRow(QStringLiteral("Library")));
                ASSERT_NO_FATAL_FAILURE(openFileOfNotes(QStringLiteral("Rivers.csv"), "Seine,Paris\n"));
                ASSERT_NO_FATAL_FAILURE(goToMenuRow(QStringLiteral("Send and Receive")));
            },
            [&] {
                EXPECT_EQ(shareableStacks(), "Imported Notes, Imported Notes, Inner, Shelf, Untitled, Words");
                ASSERT_NO_FATAL_FAILURE(goToMenuRow(QStringLiteral("Library")));
            } },
        { "the Flagged list after Ctrl+F in sessions of two stacks", false, true,
            [&] {
                choose(QStringLiteral("Words"));
                ASSERT_TRUE(walk::notesLoaded(*app, clock));
                ASSERT_NO_FATAL_FAILURE(toggleFlagInSession());
                back();
                choose(QStringLiteral("Shelf"));
                choose(QStringLiteral("Inner"));
                ASSERT_TRUE(walk::notesLoaded(*app, clock));
                ASSERT_NO_FATAL_FAILURE(toggleFlagInSession());
                back();
                back();
                ASSERT_EQ(flaggedNotes().size(), 2);
            },
            [&] {
                choose(QStringLiteral("Flagged"));
                EXPECT_EQ(listedNotes(), flaggedNotes());
            } },
        { "the Flagged list under a session whose Ctrl+F takes a note out", false, true,
            [&] {
                ASSERT_NO_FATAL_FAILURE(toggleFlagInSession());
                ASSERT_EQ(flaggedNotes().size(), 1);
            },
            [&] {
                EXPECT_EQ(listedNotes(), flaggedNotes());
                back();
            } },
    };
    for (const auto &each : cases) {
        if (phone() ? !each.phone : !each.pad)
            continue;
        SCOPED_TRACE(each.what);
        ASSERT_NO_FATAL_FAILURE(each.change());
        ASSERT_NO_FATAL_FAILURE(each.read());
    }
}

// New Note's question, when All Notes shows, opens at the New Note button that asked it, below
// the pad's card index or in the phone's notes list's bar, not over the middle of the notes.
// The window lies wholly on the screen, which keeps a sheet on it as the window does.
TEST_P(CasesListWalk, NewNotesQuestionOpensAtTheNewNoteButton)
{
    const QRect screen = app->window()->screen()->availableGeometry();
    app->window()->setGeometry(QRect(
        screen.topLeft(), QSize(phone() ? RZAppDelegate::kPhoneWindowSize.width() : screen.width(), screen.height())));
    ASSERT_TRUE(pump([&] { return app->window()->geometry().bottom() <= screen.bottom(); }));
    choose(QStringLiteral("All Notes"));
    ASSERT_TRUE(phone() ? walk::notesLoaded(*app, clock) : walk::browserLoaded(*app, clock));
    QToolButton *newNote = newNoteButton();
    ASSERT_TRUE(newNote);
    newNote->click();
    walk::settle(clock);
    ASSERT_TRUE(ui::Presenter::shared().topAlert());
    ASSERT_EQ(ui::Presenter::shared().topAlert()->title(), "Add the Note to Which Stack?");
    QMenu *sheet = nullptr;
    ASSERT_TRUE(pump([&] {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && window->objectName() == QLatin1String("actionSheet"))
                sheet = qobject_cast<QMenu *>(window);
        }
        return sheet != nullptr;
    }));
    const QPoint button = newNote->mapToGlobal(newNote->rect().center());
    EXPECT_TRUE(sheet->geometry().contains(button))
        << "the sheet at " << sheet->geometry().x() << "," << sheet->geometry().y() << " " << sheet->geometry().width()
        << "x" << sheet->geometry().height() << ", the button's centre at " << button.x() << "," << button.y();
    ASSERT_TRUE(ui::Presenter::shared().press("Cancel"));
}

// The highlighted row of the library list is always the case whose notes show: at the start,
// after a stack chosen in New Note's question (in the library or in a group), after a stack
// made, after going back from a group, and after a backup restored.
TEST_P(CasesListWalk, TheHighlightedRowIsTheCaseWhoseNotesShow)
{
    expectHighlightIsWhatShows("at the start");
    EXPECT_EQ(highlighted(), "All Notes");
    choose(QStringLiteral("Words"));
    if (phone())
        back();
    expectHighlightIsWhatShows("a stack chosen");

    // New Note's question, from All Notes on the pad and from the library list on the phone.
    if (!phone()) {
        choose(QStringLiteral("All Notes"));
        expectHighlightIsWhatShows("All Notes chosen");
    }
    app->window()->activateWindow();
    ui::TestDriver::pressKey(app->window(), Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(ui::Presenter::shared().topAlert());
    EXPECT_EQ(ui::Presenter::shared().topAlert()->title(), "Add the Note to Which Stack?");
    ASSERT_TRUE(ui::Presenter::shared().press("Other"));
    ASSERT_TRUE(pump([] { return !ui::Presenter::shared().modals().isEmpty(); }));
    EXPECT_EQ(shownCases(), QStringList { "Other" });
    ASSERT_NO_FATAL_FAILURE(cancelNewNote());
    if (phone())
        back();
    expectHighlightIsWhatShows("a stack chosen for a new note");
    EXPECT_EQ(highlighted(), "Other");

    // A stack in a group chosen in New Note's question beside All Notes: the group's list
    // opens on it, under the phone's notes list that shows it.
    choose(QStringLiteral("All Notes"));
    ASSERT_TRUE(phone() ? walk::notesLoaded(*app, clock) : walk::browserLoaded(*app, clock));
    if (!phone())
        expectHighlightIsWhatShows("All Notes chosen again");
    ASSERT_TRUE(newNoteButton());
    newNoteButton()->click();
    walk::settle(clock);
    ASSERT_TRUE(ui::Presenter::shared().topAlert());
    ASSERT_TRUE(ui::Presenter::shared().press("Inner"));
    ASSERT_TRUE(pump([] { return !ui::Presenter::shared().modals().isEmpty(); }));
    EXPECT_EQ(shownCases(), QStringList { "Inner" });
    ASSERT_NO_FATAL_FAILURE(cancelNewNote());
    if (phone()) {
        ASSERT_TRUE(walk::notesLoaded(*app, clock));
        EXPECT_EQ(app->casesNavigationController()->barTitle(), "Inner");
        EXPECT_EQ(walk::rows(shown<ui::TableView>(QStringLiteral("notesTable"))).size(), 1);
        back();
    }
    expectHighlightIsWhatShows("a stack in a group chosen for a new note");
    EXPECT_EQ(highlighted(), "Inner");
    EXPECT_EQ(app->casesNavigationController()->barTitle(), "Shelf");
    back();
    expectHighlightIsWhatShows("back from the group of the new note's stack");
    EXPECT_EQ(highlighted(), "All Notes");

    // A stack made.
    ASSERT_TRUE(clickCasesToolbar(QStringLiteral("addCaseButton")));
    ASSERT_TRUE(ui::Presenter::shared().press("Stack of Notes"));
    walk::settle(clock);
    back();
    expectHighlightIsWhatShows("a stack made");
    EXPECT_EQ(highlighted(), "All Notes");

    // Back from a group, with nothing or a stack of it chosen there.
    for (const bool chooseInner : { false, true }) {
        SCOPED_TRACE(chooseInner ? "a stack of the group chosen" : "nothing chosen in the group");
        choose(QStringLiteral("Shelf"));
        if (chooseInner) {
            choose(QStringLiteral("Inner"));
            if (phone())
                back();
            expectHighlightIsWhatShows("a stack of the group chosen");
        }
        back();
        expectHighlightIsWhatShows("back from the group");
        EXPECT_EQ(highlighted(), "All Notes");
    }

    // A backup restored with the trash chosen: the library loads again and shows as at the start.
    RZLibrary *library = app->library()->library();
    bool backedUp = false;
    RZBackupManager::sharedManager().makeLibraryBackupIfNeeded(library, true, [&] { backedUp = true; });
    ASSERT_TRUE(pump([&] { return backedUp; }));
    choose(QStringLiteral("Trash"));
    if (phone())
        back();
    expectHighlightIsWhatShows("the trash chosen");
    const QList<RZBackup> backups = RZBackupManager::sharedManager().sortedBackups();
    ASSERT_FALSE(backups.isEmpty());
    std::optional<ns::Error> restored;
    RZBackupManager::sharedManager().restoreBackup(
        backups.last(), library, [&](const ns::Error &error) { restored = error; });
    ASSERT_TRUE(pump([&] { return restored.has_value() && app->isLibraryLoaded(); }));
    EXPECT_FALSE(*restored) << restored->debugDescription().toStdString();
    walk::settle(clock);
    expectHighlightIsWhatShows("a backup restored");
    EXPECT_EQ(highlighted(), "All Notes");
}

// The pad's window, whose card index shows the notes beside the list.
struct PadCasesWalk : CasesWalk {
    PadCasesWalk()
        : CasesWalk(ui::Device::Idiom::Pad)
    {
    }

    RZNoteCollectionView *cards() const { return app->notesBrowserViewController()->noteCollectionView(); }
    // Studies the chooser's row to the results page, answering wrong the notes `wrong` picks by
    // their first facet, and closes the session.
    void study(const QString &row, const std::function<bool(const QString &front)> &wrong)
    {
        app->notesBrowserViewController()->studyButton()->click();
        RZMobileSlideshowViewController *screen = walk::chooseStudy(*app, clock, row);
        ASSERT_TRUE(screen);
        RZSlideController *session = screen->slideController();
        const auto press = [](int key) {
            QWidget *focus = QApplication::focusWidget();
            ASSERT_TRUE(focus);
            ui::TestDriver::pressKey(focus, key);
        };
        for (int key = 0; key < 100 && screen->slideshowView()->currentSlideView(); ++key) {
            if (session->canGradeCurrentSlideSet() && session->currentSlideSet()->grade() == 0) {
                const qsizetype occurrence = session->slideSetOccurrenceIndex();
                const RZNote *note = session->currentSlideSet()->note();
                press(wrong(note->noteFacets().first()->plainString()) ? Qt::Key_Down : Qt::Key_Up);
                walk::settle(clock);
                // Moved on by itself, or the key turned a card not yet turned and grades it next.
                if (session->slideSetOccurrenceIndex() != occurrence || session->currentSlideSet()->grade() == 0)
                    continue;
            }
            press(Qt::Key_Right);
            walk::settle(clock);
        }
        ASSERT_FALSE(screen->slideshowView()->currentSlideView()) << "the results page came";
        auto *exit = walk::shown<QToolButton>(screen->view(), "exitButton");
        ASSERT_TRUE(exit);
        exit->click();
        ASSERT_TRUE(pump([&] { return !screen->isVisible(); }));
        ASSERT_TRUE(walk::browserLoaded(*app, clock));
    }
    // The first facets of the first box's notes, those whose card on screen shows the mark of a
    // note answered wrong last time marked with a "✗".
    QStringList firstBox()
    {
        QStringList notes;
        const qsizetype count = cards()->layoutModel().boxes().value(0).notes.size();
        for (qsizetype note = 0; note < count; ++note) {
            const QList<RZNoteCollectionViewCell *> shown = cards()->cellsForNote(rz::indexPathForNote(note, 0));
            if (shown.isEmpty()) {
                notes.append(QStringLiteral("(not on screen)"));
                continue;
            }
            RZNoteCollectionViewCell *front = shown.first();
            for (RZNoteCollectionViewCell *cell : shown) {
                if (cell->isMarkedWrong())
                    front = cell;
            }
            notes.append(front->text() + (front->isMarkedWrong() ? QStringLiteral(" ✗") : QString()));
        }
        return notes;
    }
    QString header() const { return app->notesBrowserViewController()->noteCollectionViewInfoStringForBox(cards(), 0); }
};

// After a session the card index shows what the library holds: the notes answered wrong carry
// their mark at once, and a smart case shows the notes it holds now, with its count.
TEST_F(PadCasesWalk, AfterASessionTheCardIndexShowsWhatTheLibraryHolds)
{
    choose(QStringLiteral("Words"));
    ASSERT_TRUE(walk::browserLoaded(*app, clock));
    EXPECT_EQ(firstBox(), (QStringList { "Words 0", "Words 1", "Words 2", "Words 3", "Words 4", "Words 5" }));
    const QStringList wrong { "Words 1", "Words 3", "Words 4" };
    ASSERT_NO_FATAL_FAILURE(study(
        QStringLiteral("All Notes in Chosen Stacks"), [&](const QString &front) { return wrong.contains(front); }));
    EXPECT_EQ(firstBox(), (QStringList { "Words 0", "Words 1 ✗", "Words 2", "Words 3 ✗", "Words 4 ✗", "Words 5" }));

    choose(QStringLiteral("Recently Incorrect"));
    ASSERT_TRUE(walk::browserLoaded(*app, clock));
    EXPECT_EQ(firstBox(), (QStringList { "Words 1 ✗", "Words 3 ✗", "Words 4 ✗" }));
    EXPECT_TRUE(header().startsWith("3 Notes")) << header().toStdString();
    ASSERT_NO_FATAL_FAILURE(study(QStringLiteral("All Notes in Chosen Stacks"),
        [](const QString &front) { return front == QStringLiteral("Words 3"); }));
    EXPECT_EQ(firstBox(), QStringList { "Words 3 ✗" });
    EXPECT_TRUE(header().startsWith("1 Note ")) << header().toStdString();
}

INSTANTIATE_TEST_SUITE_P(BothIdioms, CasesListWalk, ::testing::Values(ui::Device::Idiom::Pad, ui::Device::Idiom::Phone),
    [](const ::testing::TestParamInfo<ui::Device::Idiom> &info) {
        return info.param == ui::Device::Idiom::Pad ? std::string("Pad") : std::string("Phone");
    });

} // namespace
