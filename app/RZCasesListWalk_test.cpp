#include "app/RZAppDelegate.h"
#include "app/RZMainWindow.h"
#include "app/RZWalkTestSupport.h"
#include "browse/screens/RZNotesBrowserViewController.h"
#include "model/RZCollectionCase.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "platform/ui/Device.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TestDriver.h"
#include "store/RZBackupManager.h"
#include "store/RZLibraryTestSupport.h"
#include "store/cases/RZCasesController.h"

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
                auto *note = files.context()->insertNewObject<RZNote>(QStringLiteral("RZNote"));
                note->addNoteFacet()->setAllTextWithPlainText(QStringLiteral("%1 %2").arg(stack->title()).arg(i));
                note->addNoteFacet()->setAllTextWithPlainText(QStringLiteral("back %1").arg(i));
                note->setAppearsInSlideshows(true);
                for (RZNoteFacet *facet : note->noteFacets()) {
                    facet->setAppearsInSlideshows(true);
                    facet->setIsFactual(true);
                    facet->setCanBePrompt(true);
                }
                note->setOrderPriority(float(i + 1));
                note->setManualCase(stack);
                note->updateFacetPermutations();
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

INSTANTIATE_TEST_SUITE_P(BothIdioms, CasesListWalk, ::testing::Values(ui::Device::Idiom::Pad, ui::Device::Idiom::Phone),
    [](const ::testing::TestParamInfo<ui::Device::Idiom> &info) {
        return info.param == ui::Device::Idiom::Pad ? std::string("Pad") : std::string("Phone");
    });

} // namespace
