/*
 * Drives the notes list as a user would, through taps, keys, buttons and alerts, and checks both
 * what it shows and what became of the notes. ListFixture sets the root cases, shows the list in a
 * window and waits for its loads. Delays are tested on a clock that the tests advance by hand,
 * often to just before a limit and then across it. Real background work is waited for with pump()
 * instead, so the two must not be mixed up when a test is changed.
 */
#include "browse/screens/BrowseScreensTestSupport.h"
#include "browse/screens/RZNotesViewController.h"
#include "model/RZScheduleManager.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/ui/Fade.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QScreen>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QWheelEvent>

namespace
{

TEST(RZNotesViewController, CountTexts)
{
    // Zero notes give an empty text, one gives the singular, and the part in brackets is missing
    // when nothing is due. The expected 1234 is formatted by QLocale, as its group separator
    // depends on the machine's locale.
    const struct {
        qsizetype notes;
        qsizetype due;
        QString text;
    } cases[] = {
        { 0, 0, "" },
        { 1, 0, "1 note" },
        { 12, 1, "12 notes (1 due)" },
        { 2, 2, "2 notes (2 due)" },
        { 1234, 0, QStringLiteral("%1 notes").arg(QLocale().toString(1234)) },
    };
    for (const auto &testCase : cases)
        EXPECT_EQ(RZNotesViewController::countText(testCase.notes, testCase.due), testCase.text) << testCase.notes;
}

// The kind of a row equals its number of columns, kept between 1 and 3: no facets still give one
// empty column, two give two, and five are cut to three.
TEST(RZNotesViewController, ARowHasAColumnPerFacetUpToThreeAndTheNotesStates)
{
    BrowseScreensFixture f;
    RZNote *bare = f.note(f.c, {});
    RZNote *two = f.note(f.c, { "one", "two" });
    RZNote *five = f.note(f.c, { "1", "2", "3", "4", "5" });
    two->setIsFlagged(true);
    BrowseScreensFixture::makeDue(five);

    const RZNoteRow bareRow = RZNoteRow::forNote(bare);
    EXPECT_EQ(bareRow.kind, 1);
    ASSERT_EQ(bareRow.columns.size(), 1);
    EXPECT_EQ(bareRow.columns.first().text, "");
    const RZNoteRow twoRow = RZNoteRow::forNote(two);
    EXPECT_EQ(twoRow.kind, 2);
    EXPECT_EQ(twoRow.columns.at(1).text, "two");
    EXPECT_TRUE(twoRow.flagged);
    EXPECT_FALSE(twoRow.due);
    const RZNoteRow fiveRow = RZNoteRow::forNote(five);
    EXPECT_EQ(fiveRow.kind, 3);
    EXPECT_EQ(fiveRow.columns.size(), 3);
    EXPECT_TRUE(fiveRow.due);
    EXPECT_FALSE(fiveRow.flagged);
    EXPECT_FALSE(fiveRow.wrong);
}

// The notes list of the given root cases, pushed on a phone-sized window, loaded.
struct ListFixture : BrowseScreensFixture {
    RZNotesViewController *list = new RZNotesViewController;

    // The window is left for later, because the root cases have to be set before the list appears.
    ListFixture()
        : BrowseScreensFixture(Shown::Later)
    {
    }

    // Order matters: the controller gets its roots, the list gets the controller, and only then is
    // the list pushed and its load awaited. The size decides how many leaf cases load at first, so
    // a test about scrolling passes a smaller one.
    void show(const QList<RZCase *> &roots, const QSize &size = QSize(390, 700))
    {
        ui::Device::setUserInterfaceIdiom(ui::Device::Idiom::Phone);
        controller->setRootCases(roots);
        list->setCasesController(shared);
        ScreenTestWindow::show(size);
        navigation.pushViewController(list, false);
        EXPECT_TRUE(loaded());
    }

    bool loaded()
    {
        // Both sides have to be idle: the list may be between two leaf cases while the controller
        // has no load running. The result is false if that state is not reached while pumping.
        const bool done = pump([&] { return !list->isLoadingMore() && !controller->hasActiveLoads(); });
        // The bar's buttons for the loaded list are shown by an event the last step posted.
        driver->step(0);
        return done;
    }
    // Reads the cells through the table, so a row still missing from the table is missing here
    // too.
    QStringList rowTexts(int section = 0)
    {
        QStringList texts;
        ui::TableView *table = list->tableView();
        for (int row = 0; row < table->numberOfRows(section); ++row)
            texts.append(table->cell(ns::IndexPath::indexPathForRow(row, section)).text);
        return texts;
    }
    QStringList sectionTitles()
    {
        QStringList titles;
        for (int section = 0; section < list->tableView()->numberOfSections(); ++section)
            titles.append(list->tableView()->headerTitle(section));
        return titles;
    }
};

// Checks both sides of the overlay's delay, and that a quick second load shows none.
TEST(RZNotesViewController, OpeningAListFindsItsNotesInTheBackgroundUnderAnOverlayAfterAPause)
{
    ListFixture f;
    OverlayRecorder overlays;
    f.notes(f.c, "c", 30);
    ASSERT_TRUE(f.save());
    ui::Device::setUserInterfaceIdiom(ui::Device::Idiom::Phone);
    f.controller->setRootCases({ f.c });
    f.list->setCasesController(f.shared);
    // Done by hand instead of with show(), which would wait for the load and so miss the state in
    // between.
    f.driver.emplace(&f.navigation, QSize(390, 700));
    f.navigation.pushViewController(f.list, false);
    // On screen at once, with the loading row: nothing was looked for on the spot.
    EXPECT_TRUE(f.list->showLoadingActivityIndicator());
    // The one row is the loading row; it has no note behind it, so rowAt() is empty for it.
    EXPECT_EQ(f.list->tableView()->numberOfRows(0), 1);
    EXPECT_FALSE(f.list->rowAt(ns::IndexPath::indexPathForRow(0, 0)));

    // The search takes longer than the pause: the overlay comes, and goes with the notes.
    f.driver->clock().advance(RZNotesViewController::kLoadingOverlayDelay - 0.01);
    // At 0.49 seconds there is no overlay yet; the next 0.01 reaches the 0.5 of the delay.
    EXPECT_TRUE(overlays.texts.isEmpty());
    f.driver->clock().advance(0.01);
    EXPECT_EQ(overlays.texts, QStringList { "Loading Notes..." });
    EXPECT_TRUE(f.loaded());
    EXPECT_EQ(f.list->tableView()->numberOfRows(0), 30);
    EXPECT_EQ(overlays.hidden, 1);

    // Found again within the pause, no overlay shows.
    f.list->loadTableViewAsynchronously();
    EXPECT_TRUE(f.loaded());
    // A whole second is twice the delay, so an overlay timer left over from the finished load
    // would have fired by now and raised the count to 2.
    f.driver->step(1);
    EXPECT_EQ(overlays.shown, 1);
}

TEST(RZNotesViewController, SectionsHeaderAndFooterFollowTheLeafCases)
{
    {
        ListFixture f;
        // The note is made due before the list is shown, so the first count already includes it.
        BrowseScreensFixture::makeDue(f.find("a1"));
        f.show({ f.a });
        EXPECT_EQ(f.list->title(), "A");
        EXPECT_EQ(f.sectionTitles(), QStringList { "" });
        EXPECT_EQ(f.rowTexts(), (QStringList { "a0", "a1", "a2", "a3", "a4" }));
        EXPECT_EQ(f.list->noteCountText(), "5 notes (1 due)");
        EXPECT_EQ(f.list->footer(), RZNotesViewController::Footer::Rule);
        EXPECT_EQ(f.navigation.topViewController()->navigationItem().rightBarButtonItems(),
            QList<QAction *> { f.list->editItem() });
    }
    {
        ListFixture f;
        // The stacks are added as A, C, B, and the sections must keep that order rather than sort
        // by title. C is empty but still has its header. The count is the sum over all sections: 5
        // + 0 + 3 = 8.
        RZCollectionCase *g = f.group("G");
        g->addCase(f.a);
        g->addCase(f.c);
        g->addCase(f.b);
        f.show({ g });
        EXPECT_EQ(f.list->title(), "Multiple Stacks");
        EXPECT_EQ(f.sectionTitles(), (QStringList { "   A", "   C", "   B" }));
        EXPECT_EQ(f.rowTexts(2), (QStringList { "b0", "b1", "b2" }));
        EXPECT_EQ(f.list->noteCountText(), "8 notes");
        // Several leaf cases: no Edit button.
        EXPECT_TRUE(f.navigation.topViewController()->navigationItem().rightBarButtonItems().isEmpty());
    }
    {
        ListFixture f;
        // An empty stack that takes new notes: the explanation points to the button.
        f.show({ f.c });
        EXPECT_EQ(f.list->footer(), RZNotesViewController::Footer::Explanation);
        EXPECT_EQ(f.list->explanationText(), "Use the new note button in the toolbar to add a new note");
        EXPECT_EQ(f.list->noteCountText(), "");
    }
    {
        ListFixture f;
        // Empty as well, but a smart case takes no new notes, so the explanation is another one.
        f.show({ f.flagged });
        EXPECT_EQ(f.list->explanationText(), "You cannot add new notes to this stack");
    }
    {
        // A search that matches nothing shows the rule, not the explanation.
        ListFixture f;
        f.show({ f.a });
        f.list->searchTextDidChange("zzz");
        // Steps over the pause first; before that no load has started and loaded() would return at
        // once with the old rows.
        f.driver->step(RZNotesViewController::kSearchPause);
        EXPECT_TRUE(f.loaded());
        EXPECT_EQ(f.list->footer(), RZNotesViewController::Footer::Rule);
        EXPECT_EQ(f.list->noteCountText(), "");
    }
}

TEST(RZNotesViewController, TypingRestartsTheSearchPauseAndLoadsOnceAfterTheLastLetter)
{
    ListFixture f;
    // Two more notes beside the five the stack starts with, so that the search has something
    // besides "a" to leave out.
    f.notes(f.a, "b", 2);
    f.show({ f.a });
    ASSERT_EQ(f.rowTexts().size(), 7);
    QLineEdit *search = f.driver->find<QLineEdit>("searchBar");
    ASSERT_TRUE(search);
    search->setFocus();
    // The count above the rows changes only when a load has run.
    ASSERT_EQ(f.list->noteCountText(), "7 notes");
    // The letters come 0.3 seconds apart, so 0.9 seconds pass in the loop. A pause that was not
    // restarted by each letter would end at 0.5, and the count would change before the loop is
    // over.
    for (const char letter : { 'a', '1', ' ' }) {
        f.driver->type("searchBar", QString(QLatin1Char(letter)));
        f.driver->step(0.3);
        EXPECT_EQ(f.list->noteCountText(), "7 notes") << letter;
    }
    // The loop already waited 0.3 seconds after the last letter: 0.3 + 0.19 is 0.49, just short of
    // the pause, and 0.02 more goes past it.
    f.driver->step(0.19);
    EXPECT_EQ(f.list->noteCountText(), "7 notes");
    f.driver->step(0.02);
    ASSERT_TRUE(f.loaded());
    // The typed text is "a1 " with a space at its end, which must not keep it from matching.
    EXPECT_EQ(f.rowTexts(), QStringList { "a1" });
    EXPECT_EQ(f.list->noteCountText(), "1 note");

    // Cancel clears the search and reloads at once.
    ASSERT_TRUE(f.driver->click("searchCancelButton"));
    EXPECT_TRUE(search->text().isEmpty());
    // No pause is stepped over here: a load that waited for it would leave the old single row in
    // place.
    f.driver->step(0);
    ASSERT_TRUE(f.loaded());
    EXPECT_EQ(f.rowTexts().size(), 7);
}

// The search folds a facet of ten megabytes in the background before it filters; it still reads
// the whole text, folded for case and diacritics.
TEST(RZNotesViewController, ASearchFindsWordsOnlyAtTheEndOfAFacetOfTenMegabytes)
{
    ListFixture f;
    addTenMegabyteNotes(f, f.c);
    ASSERT_TRUE(f.save());
    f.show({ f.c });
    ASSERT_EQ(f.rowTexts(), (QStringList { "long", "other" }));
    f.list->searchBar()->setFocus();
    ASSERT_TRUE(f.driver->type("searchBar", kSearchOfTheirEnd));
    // Folding takes real time, which the clock moved by hand knows nothing of. The filter has to
    // reach the controller before the pause is stepped over, or the step would pass with no reload
    // waiting.
    ASSERT_TRUE(f.pump([&] { return f.controller->noteFilterString() == kSearchOfTheirEnd; }));
    f.driver->step(RZNotesViewController::kSearchPause);
    ASSERT_TRUE(f.loaded());
    EXPECT_EQ(f.rowTexts(), QStringList { "long" });
    EXPECT_EQ(f.list->noteCountText(), "1 note");
}

// Four stacks of 40 notes each, 160 in all, of which the first load must leave some out.
TEST(RZNotesViewController, LeafCasesLoadAsTheTableNearsItsBottom)
{
    ListFixture f;
    RZCollectionCase *g = f.group("G");
    for (const QString title : { "P", "Q", "R", "S" }) {
        RZManualCase *stack = f.stack(title, g);
        f.notes(stack, title.toLower(), 40);
    }
    ASSERT_TRUE(f.save());
    f.show({ g }, QSize(390, 500));
    // One stack's rows reach far past the window: loading waits for the user to scroll.
    EXPECT_FALSE(f.controller->isFullyLoaded());
    const int loadedFirst = f.list->tableView()->numberOfSections();
    EXPECT_LT(loadedFirst, 4);
    // The total is unknown until every leaf case is in, so the count shows dots instead of a
    // number that would be too low.
    EXPECT_EQ(f.list->noteCountText(), "...");

    QScrollBar *bar = f.list->tableView()->verticalScrollBar();
    // Each jump to the bottom asks for more, which makes the table longer and its bottom a new
    // place. The limit of ten rounds ends the test even if loading gets stuck; the check after the
    // loop then fails.
    for (int i = 0; i < 10 && !f.controller->isFullyLoaded(); ++i) {
        bar->setValue(bar->maximum());
        ASSERT_TRUE(f.loaded());
    }
    EXPECT_TRUE(f.controller->isFullyLoaded());
    EXPECT_EQ(f.sectionTitles(), (QStringList { "   P", "   Q", "   R", "   S" }));
    EXPECT_EQ(f.list->noteCountText(), "160 notes");
}

// Compares what is left on the screen after scrolling with a fresh painting of the same rows,
// which shows up pixels that were moved but not repainted.
TEST(RZNotesViewController, AWheelScrollOfAStacksRowsShowsOnlyTheRowsOfTheNewPosition)
{
    ListFixture f;
    f.notes(f.c, "c", 300);
    ASSERT_TRUE(f.save());
    f.show({ f.c });
    ASSERT_EQ(f.list->tableView()->numberOfRows(0), 300);
    f.list->searchBar()->setFocus();
    QWidget *rows = f.list->tableView()->viewport();
    // The rows as the window shows them on screen, and as they paint afresh.
    const auto onScreen = [&] {
        // Paints still waiting are carried out first, or the picture would show the state before
        // the scroll.
        QApplication::processEvents();
        QWidget *window = rows->window();
        // The whole window is grabbed, so the area of the rows has to be cut out in the window's
        // coordinates. Both pictures are converted to one format, because images of different
        // formats do not compare equal.
        const QRect area(rows->mapTo(window, QPoint(0, 0)), rows->size());
        return window->screen()->grabWindow(window->winId()).toImage().copy(area).convertToFormat(QImage::Format_RGB32);
    };
    const auto afresh = [&] { return rows->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    // The two ways must agree before anything scrolls; otherwise a difference later would say
    // nothing about scrolling.
    ASSERT_TRUE(onScreen() == afresh());

    for (int notch = 0; notch < 4; ++notch) {
        const QPointF at = rows->rect().center();
        // An angle of -120 is one notch of a usual mouse wheel, downwards.
        QWheelEvent wheel(at, rows->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QApplication::sendEvent(rows, &wheel);
        EXPECT_TRUE(onScreen() == afresh()) << "notch " << notch;
    }
    // Without this the test would also pass if the wheel had moved nothing.
    EXPECT_GT(f.list->tableView()->verticalScrollBar()->value(), 0);
}

TEST(RZNotesViewController, ToolbarFollowsWhatTheListHolds)
{
    {
        ListFixture f;
        f.show({ f.a });
        EXPECT_TRUE(f.list->actionItem()->isEnabled());
        EXPECT_TRUE(f.list->editItem()->isEnabled());
        // Neither the note editor nor the study chooser is built in here.
        EXPECT_FALSE(f.list->addNoteItem()->isEnabled());
        EXPECT_FALSE(f.list->slideshowsItem()->isEnabled());
        EXPECT_EQ(f.list->currentToolbarItems().size(), 5);
        // Moving and copying need the move screen.
        EXPECT_FALSE(f.list->moveItem()->isVisible());
    }
    {
        ListFixture f;
        // With no notes in the stack there is nothing to act on or to edit.
        f.show({ f.c });
        EXPECT_FALSE(f.list->actionItem()->isEnabled());
        EXPECT_FALSE(f.list->editItem()->isEnabled());
    }
    {
        ListFixture f;
        f.show({ f.trash });
        EXPECT_TRUE(f.list->isShowingTrash());
        EXPECT_TRUE(f.list->currentToolbarItems().contains(f.list->emptyTrashItem()));
        EXPECT_FALSE(f.list->currentToolbarItems().contains(f.list->addNoteItem()));
        // This trash is empty, so its button is there but disabled.
        EXPECT_FALSE(f.list->emptyTrashItem()->isEnabled());
    }
}

TEST(RZNotesViewController, RowActionsFlagAndTrashOneNoteByMenuAndKeys)
{
    ListFixture f;
    f.show({ f.a });
    ui::TableView *table = f.list->tableView();
    const auto row = [](int r) { return ns::IndexPath::indexPathForRow(r, 0); };
    // The titles a row offers now; asked again after a change, as they depend on the note's state.
    const auto titles = [&](int r) {
        QStringList found;
        for (const ui::TableRowAction &action : table->rowActions(row(r)))
            found.append(action.title);
        return found;
    };
    EXPECT_EQ(titles(1), (QStringList { "Trash", "Flag" }));
    ASSERT_TRUE(table->performRowAction(row(1), "Flag"));
    EXPECT_TRUE(f.find("a1")->isFlagged());
    EXPECT_EQ(titles(1), (QStringList { "Trash", "Unflag" }));

    // Ctrl+F and Delete act on the row last chosen.
    f.driver->window()->activateWindow();
    // Key presses need the table to have the focus in an active window.
    table->setFocus();
    // The tap records the chosen row, though no editor opens here. Flagging keeps that record, so
    // the second Ctrl+F reaches the same note and takes the flag off.
    table->tapRow(row(3));
    ui::TestDriver::pressKey(table, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(f.find("a3")->isFlagged());
    ui::TestDriver::pressKey(table, Qt::Key_F, Qt::ControlModifier);
    EXPECT_FALSE(f.find("a3")->isFlagged());
    ui::TestDriver::pressKey(table, Qt::Key_Delete);
    EXPECT_TRUE(f.find("a3")->isTrash());
    // The rows move up after a3 is gone: row 3 now holds a4.
    EXPECT_EQ(f.rowTexts(), (QStringList { "a0", "a1", "a2", "a4" }));
    EXPECT_EQ(f.list->noteCountText(), "4 notes");

    ASSERT_TRUE(table->performRowAction(row(0), "Trash"));
    EXPECT_TRUE(f.find("a0")->isTrash());
    // A trashed note is found in the local store.
    EXPECT_EQ(f.storeOf("a0"), f.library->localStore());
    EXPECT_EQ(f.rowTexts(), (QStringList { "a1", "a2", "a4" }));
    // A path without a note offers nothing.
    EXPECT_TRUE(table->rowActions(row(7)).isEmpty());
}

TEST(RZNotesViewController, EditingFlagsAndTrashesTheSelection)
{
    ListFixture f;
    f.show({ f.a });
    // One note is flagged beforehand, to get a selection that is all flagged and then a mixed one.
    f.find("a2")->setIsFlagged(true);
    ui::TableView *table = f.list->tableView();
    const auto row = [](int r) { return ns::IndexPath::indexPathForRow(r, 0); };
    ASSERT_TRUE(f.driver->click("editButton"));
    ASSERT_TRUE(f.list->isEditing());
    EXPECT_FALSE(f.list->flagItem()->isEnabled());
    EXPECT_FALSE(f.list->trashItem()->isEnabled());

    // The only selected note is flagged, so the button offers to unflag; adding the unflagged a1
    // in the next step turns it back to "Flag".
    table->tapRow(row(2));
    EXPECT_EQ(f.list->flagItem()->text(), "Unflag");
    table->tapRow(row(1));
    // A mixed selection is flagged, all of it.
    EXPECT_EQ(f.list->flagItem()->text(), "Flag");
    // The paths stand in the order of the taps, not of the rows.
    EXPECT_EQ(f.controller->selectionIndexPaths(), (QList<ns::IndexPath> { row(2), row(1) }));
    f.list->flagItem()->trigger();
    EXPECT_TRUE(f.find("a1")->isFlagged());
    EXPECT_TRUE(f.find("a2")->isFlagged());
    // Flagging ends edit mode and empties the selection, so the next part has to start it again.
    EXPECT_FALSE(f.list->isEditing());

    f.list->setEditing(true);
    table->tapRow(row(1));
    table->tapRow(row(2));
    EXPECT_EQ(f.list->flagItem()->text(), "Unflag");
    // A second tap on a selected row takes it out, which leaves a1 alone to be trashed.
    table->tapRow(row(2));
    EXPECT_EQ(f.controller->selectionIndexPaths(), QList<ns::IndexPath> { row(1) });
    f.list->trashItem()->trigger();
    EXPECT_TRUE(f.find("a1")->isTrash());
    EXPECT_FALSE(f.find("a2")->isTrash());
    EXPECT_EQ(f.rowTexts(), (QStringList { "a0", "a2", "a3", "a4" }));
}

TEST(RZNotesViewController, EmptyingTheTrashAsksFirst)
{
    ListFixture f;
    // One note from each of two stacks, so that emptying has to reach beyond a single stack.
    f.find("a0")->trashFromCase(f.a);
    f.find("b1")->trashFromCase(f.b);
    ASSERT_TRUE(f.save());
    f.show({ f.trash });
    EXPECT_EQ(f.rowTexts().size(), 2);
    EXPECT_TRUE(f.list->emptyTrashItem()->isEnabled());
    // The trash's rows open nothing and offer nothing outside editing.
    EXPECT_TRUE(f.list->tableView()->rowActions(ns::IndexPath::indexPathForRow(0, 0)).isEmpty());

    f.list->emptyTrashItem()->trigger();
    auto alert = ui::Presenter::shared().topAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->buttonTitles(), (QStringList { "Keep Notes", "Empty Trash" }));
    // The cancelling answer leaves notes and rows untouched, and the question can be asked again.
    ASSERT_TRUE(ui::Presenter::shared().press("Keep Notes"));
    EXPECT_TRUE(f.find("a0"));
    EXPECT_EQ(f.rowTexts().size(), 2);

    f.list->emptyTrashItem()->trigger();
    ASSERT_TRUE(ui::Presenter::shared().press("Empty Trash"));
    EXPECT_FALSE(f.find("a0"));
    EXPECT_FALSE(f.find("b1"));
    // A note of the same stack that was not in the trash survives.
    EXPECT_TRUE(f.find("a1"));
    EXPECT_TRUE(f.rowTexts().isEmpty());
    EXPECT_FALSE(f.list->emptyTrashItem()->isEnabled());
}

TEST(RZNotesViewController, MovingAndCopyingHandTheSelectionToTheMoveScreen)
{
    ListFixture f;
    RecordingScreen *opened = nullptr;
    // Registered before the list is shown, because the list shows its Move and Copy buttons only
    // when there is such a screen. The factory also keeps the created screen for the checks below.
    ui::Storyboard::registerViewController(RZBrowseStoryboardNames::NotesPhone, RZBrowseStoryboardNames::MoveNotes,
        [&opened] { return opened = new RecordingScreen; });
    f.show({ f.a });
    EXPECT_TRUE(f.list->moveItem()->isVisible());
    f.list->setEditing(true);
    f.list->tableView()->tapRow(ns::IndexPath::indexPathForRow(0, 0));
    ASSERT_TRUE(f.list->copyItem()->isEnabled());
    f.list->copyItem()->trigger();
    ASSERT_TRUE(opened);
    // It is the same shared controller, not a second one; the selection reaches the move screen
    // inside it.
    EXPECT_EQ(opened->casesController, f.shared);
    EXPECT_EQ(opened->copyNotes, true);
    EXPECT_EQ(f.list->presentedViewController(), opened);
}

TEST(RZNotesViewController, TheActionsSheetOffersTheStacksOwnActions)
{
    {
        ListFixture f;
        // The flagged note gives the smart case something to show, so the short sheet is due to
        // the kind of case and not to an empty list.
        f.find("a0")->setIsFlagged(true);
        f.show({ f.flagged });
        f.list->showActions();
        EXPECT_EQ(ui::Presenter::shared().topAlert()->buttonTitles(), QStringList { "Cancel" });
        ui::Presenter::shared().press("Cancel");
    }
    {
        ListFixture f;
        f.show({ f.a });
        f.list->showActions();
        // Refresh Due depends on whether the stack has a study scheduler, so the expected list is
        // built by the same condition.
        QStringList expected { "Apply Stack Template" };
        if (f.a->studyScheduler())
            expected.append("Refresh Due");
        expected.append("Cancel");
        EXPECT_EQ(ui::Presenter::shared().topAlert()->buttonTitles(), expected);
        ui::Presenter::shared().press("Cancel");
    }
}

TEST(RZNotesViewController, ApplyingTheStackTemplateSavesInBatchesUnderTheOverlay)
{
    ListFixture f;
    OverlayRecorder overlays;
    f.notes(f.c, "c", 120);
    f.c->setNoteTemplate(questionAndAnswerTemplate(f.context()));
    ASSERT_TRUE(f.save());
    f.show({ f.c });
    int saves = 0;
    // Counting starts after the fixture's own save, so that one is not included. The observation
    // has to be kept in a variable for as long as saves are to be counted.
    const ns::NotificationObservation counting = ns::NotificationCenter::defaultCenter().addObserver(
        ns::ManagedObjectContextDidSaveNotification, f.context(), [&](const ns::Notification &) { ++saves; });

    f.list->showActions();
    ASSERT_TRUE(ui::Presenter::shared().press("Apply Stack Template"));
    // At 0.09 seconds the choice has had no effect yet; the next 0.01 completes the 0.1 of the
    // delay.
    f.driver->step(RZNotesViewController::kLongActionDelay - 0.01);
    EXPECT_TRUE(overlays.texts.isEmpty());
    EXPECT_EQ(notesStyledAsQuestionAndAnswer(f.c), 0);
    f.driver->step(0.01);
    EXPECT_EQ(overlays.texts, QStringList { "Applying Template..." });
    EXPECT_EQ(overlays.hosts, QList<QWidget *> { f.list->view()->window() });
    // The work is over while the overlay is still up, so this state and the overlay are checked
    // apart from each other.
    EXPECT_FALSE(f.list->isApplyingTemplate());
    EXPECT_EQ(notesStyledAsQuestionAndAnswer(f.c), 120);
    // 120 notes with a save at every fiftieth, counted from 0, make three saves, and the final one
    // makes four.
    EXPECT_EQ(saves, 4) << "after the notes numbered 0, 50 and 100, and once at the end";
    EXPECT_FALSE(f.context()->hasChanges());
    // Nothing else starts while the overlay is still up.
    f.list->applyCaseTemplateToNotes();
    f.list->updateDueNotes();
    EXPECT_EQ(overlays.shown, 1);
    EXPECT_EQ(overlays.hidden, 0);
    f.driver->step(RZNotesViewController::kOverlaySeconds);
    EXPECT_EQ(overlays.hidden, 1) << "hidden a second after the end";
}

TEST(RZNotesViewController, RefreshDueMarksTheStackOnTheNextTurnUnderTheOverlay)
{
    // Declared before the action runs, so that it sees the overlay come and go.
    ListFixture f;
    OverlayRecorder overlays;
    f.show({ f.a });
    int updates = 0;
    const ns::NotificationObservation counting = ns::NotificationCenter::defaultCenter().addObserver(
        RZDueNotesDidUpdateNotification, nullptr, [&](const ns::Notification &) { ++updates; });
    f.list->updateDueNotes();
    EXPECT_EQ(overlays.texts, QStringList { "Refreshing Due Notes..." });
    // The overlay is already up, but the update itself waits for the next turn, which step(0)
    // brings.
    EXPECT_EQ(updates, 0);
    f.driver->step(0);
    EXPECT_EQ(updates, 1);
    // The second is counted from the update: 0.99 seconds keep the overlay, and 0.01 more takes it
    // away.
    f.driver->step(RZNotesViewController::kOverlaySeconds - 0.01);
    EXPECT_EQ(overlays.hidden, 0);
    f.driver->step(0.01);
    EXPECT_EQ(overlays.hidden, 1);
}

TEST(RZNotesViewController, AnEmptyStacksExplanationFadesInAfterAPauseAndEditingFadesTheBadges)
{
    {
        ListFixture f;
        f.show({ f.c });
        ASSERT_EQ(f.list->footer(), RZNotesViewController::Footer::Explanation);
        QWidget *explanation = f.driver->find("notesExplanation");
        ASSERT_TRUE(explanation);
        EXPECT_EQ(ui::opacity(explanation), 0.0);
        // The fade is already found while it waits for its delay; its state tells waiting from
        // running.
        QPropertyAnimation *fade = ui::runningFade(explanation);
        ASSERT_TRUE(fade);
        EXPECT_EQ(fade->state(), QAbstractAnimation::Stopped) << "not before half a second";
        f.driver->step(RZNotesViewController::kExplanationFadeDelay);
        EXPECT_EQ(fade->state(), QAbstractAnimation::Running);
        EXPECT_EQ(fade->duration(), 500);
        // Jumps to the end of the animation instead of waiting for it in real time.
        fade->setCurrentTime(fade->totalDuration());
        EXPECT_EQ(ui::opacity(explanation), 1.0);
    }
    {
        ListFixture f;
        f.show({ f.a });
        // A list outside edit mode starts with full opacity, so there is nothing to fade.
        EXPECT_FALSE(f.list->badgeFade());
        f.list->setEditing(true);
        QVariantAnimation *fade = f.list->badgeFade();
        ASSERT_TRUE(fade);
        EXPECT_EQ(fade->duration(), 200);
        fade->setCurrentTime(fade->totalDuration());
        EXPECT_EQ(f.list->badgeOpacity(), 0.0);
        f.list->setEditing(false);
        // Asked for again, because the first animation ended above and deletes itself; the old
        // pointer must not be used any more.
        fade = f.list->badgeFade();
        ASSERT_TRUE(fade);
        EXPECT_EQ(fade->endValue().toDouble(), 1.0);
        fade->setCurrentTime(fade->totalDuration());
        EXPECT_EQ(f.list->badgeOpacity(), 1.0);
    }
}

} // namespace

namespace
{

// A long list's due notes are counted a batch at a turn; a reset of the library between two
// batches takes the notes still to count with it, and the count goes no further.
TEST(RZNotesViewController, AResetBetweenTwoBatchesOfTheDueCountLeavesTheNotesItFreedAlone)
{
    // Seven notes in batches of two need four turns, which leaves room for a reset after the first
    // one.
    ListFixture f;
    f.notes(f.c, "c", 7);
    ASSERT_TRUE(f.save());
    // Set before the list is shown, so the small batches also apply to the first count.
    f.list->setDueCountBatch(2);
    f.show({ f.c });
    // A change of due dates starts the count again in the next turn, which reads its first
    // batch; the library resets in the turn after, before the second batch.
    ns::NotificationCenter::defaultCenter().post(RZDueNotesDidUpdateNotification);
    QString shownAtTheReset;
    // Scheduled after the notification was posted, so it runs behind the count's first batch. Both
    // delays are 0, and the order in which they were queued is what puts the reset between two
    // batches.
    f.driver->clock().schedule(0, [&f, &shownAtTheReset] {
        shownAtTheReset = f.list->noteCountText();
        f.library->reset();
    });
    f.driver->step(0);
    EXPECT_EQ(shownAtTheReset, QStringLiteral("..."));
    // The dots stay: the count neither finishes with a number nor reads the notes that the reset
    // has freed.
    EXPECT_EQ(f.list->noteCountText(), QStringLiteral("..."));
}

} // namespace
