#include "app/RZAppDelegate.h"
#include "app/RZMainWindow.h"
#include "app/RZWalkTestSupport.h"
#include "browse/screens/RZNoteCollectionViewCell.h"
#include "browse/screens/RZNotesBrowserViewController.h"
#include "model/RZCollectionCase.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZSlideSet.h"
#include "model/extensions/RZIndexPathExtensions.h"
#include "platform/ui/Device.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TestDriver.h"
#include "store/RZBackupManager.h"
#include "store/RZLibraryTestSupport.h"
#include "store/cases/RZCasesController.h"
#include "study/RZSlideController.h"
#include "study/screens/RZMobileSlideshowViewController.h"
#include "study/screens/RZSlideshowView.h"

#include <QApplication>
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
        RZBackupManager::setSharedDocumentsDirectory(files.folder.path());
        ASSERT_TRUE(files.make());
        ASSERT_EQ(files.load(), 1);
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
    // The row highlighted is the one case shown, and no row is while the list shows several.
    void expectHighlightIsWhatShows(const char *when)
    {
        SCOPED_TRACE(when);
        walk::settle(clock);
        const QStringList shown = shownCases();
        EXPECT_EQ(highlighted(), shown.size() == 1 ? shown.first() : QString()) << shown.join(", ").toStdString();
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
// phone: nothing shows it any more, the list highlights nothing, and Study and the custom
// session take the library's stacks as the list does when it first shows.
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
    walk::settle(clock);
    EXPECT_FALSE(walk::rows(casesList()).contains("Words"));
    EXPECT_EQ(shownCases(), (QStringList { "Other", "Shelf" }));
    EXPECT_EQ(highlighted(), QString());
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

// The highlighted row of the library list is always the case whose notes show: after a stack
// chosen in New Note's question, after a stack made, after going back from a group, and after a
// backup restored.
TEST_P(CasesListWalk, TheHighlightedRowIsTheCaseWhoseNotesShow)
{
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
    if (phone())
        back();
    expectHighlightIsWhatShows("a stack chosen for a new note");
    EXPECT_EQ(highlighted(), "Other");

    // A stack made.
    ASSERT_TRUE(clickCasesToolbar(QStringLiteral("addCaseButton")));
    ASSERT_TRUE(ui::Presenter::shared().press("Stack of Notes"));
    walk::settle(clock);
    back();
    expectHighlightIsWhatShows("a stack made");
    EXPECT_EQ(highlighted(), "Other");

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
        EXPECT_EQ(highlighted(), QString());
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
    EXPECT_EQ(highlighted(), QString());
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
