/*
 * Drives the notes browser through its own methods and checks the card index, the stores and the
 * selection afterwards. The tests build a BrowserFixture, change model objects, choose root cases
 * through the controller and wait in loaded() before they read boxes, because loading and counting
 * end on later turns. Time moves by the test driver's steps, so pauses are measured rather than
 * slept through. The view mode in the user defaults and the device idiom are shared by the whole
 * process, so the fixture sets both before the window appears.
 */
#include "browse/screens/BrowseScreensTestSupport.h"
#include "browse/screens/RZCasesViewController.h"
#include "browse/screens/RZNoteCollectionGestures.h"
#include "browse/screens/RZNoteCollectionViewCell.h"
#include "browse/screens/RZNotesActionViewController.h"
#include "browse/screens/RZNotesBrowserViewController.h"
#include "browse/screens/RZNotesViewController.h"
#include "model/RZFacetPermutation.h"
#include "model/schedulers/RZLongTermStudyScheduler.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/PopoverController.h"
#include "screenkit/RZBrowseScreenSupport.h"

#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace
{

// The notes browser at the root of a pad-sized window.
struct BrowserFixture : BrowseScreensFixture {
    // Member initialisers run after the base constructor, so rootScreen already holds the screen
    // handed to it below.
    RZNotesBrowserViewController *browser = qobject_cast<RZNotesBrowserViewController *>(rootScreen);

    // `beforeShown` registers what the screen looks for as it loads.
    explicit BrowserFixture(const std::function<void()> &beforeShown = {})
        : BrowseScreensFixture(Shown::Later, new RZNotesBrowserViewController)
    {
        if (beforeShown)
            beforeShown();
        // The defaults outlive a fixture. With the key absent the cards start stacked, whatever an
        // earlier test chose.
        ns::UserDefaults::standardUserDefaults().removeObjectForKey(RZNotesBrowserViewController::kNotesAreSpreadKey);
        ui::Device::setUserInterfaceIdiom(ui::Device::Idiom::Pad);
        // Idiom and cases controller are in place before the window shows the screen, so its first
        // load finds both.
        browser->setCasesController(shared);
        ScreenTestWindow::show(QSize(900, 700));
        EXPECT_TRUE(loaded());
    }
    ~BrowserFixture()
    {
        // Cards are drawn by operations on a shared queue. This body runs before the members and
        // the base are destroyed, so the views still exist while the last operations finish.
        RZNoteCellRenderOperation::renderQueue().waitUntilAllOperationsAreFinished();
        ns::UserDefaults::standardUserDefaults().removeObjectForKey(RZNotesBrowserViewController::kNotesAreSpreadKey);
    }

    RZNoteCollectionView *cards() const { return browser->noteCollectionView(); }
    // Runs what the last change left for later turns, then waits for the loading it started
    // and for the counts of the box headers.
    bool loaded()
    {
        // Without this step a reload that is only scheduled would look finished: the conditions
        // below would hold before the loading had begun.
        driver->step(0);
        // The conditions cover separate stages: the screen's own load, the controller's loads, the
        // layout of the cards and the counts in the headers. A box read before the layout is done
        // could still show the previous notes.
        const bool done = pump([&] {
            return !browser->isLoadingMore() && !controller->hasActiveLoads() && !cards()->needsLayout()
                && !browser->isCounting();
        });
        // Runs what the finished loads left for a later turn, so callers see the settled screen.
        driver->step(0);
        return done;
    }
    // As the cases list chooses cases.
    void choose(const QList<RZCase *> &roots)
    {
        controller->setRootCases(roots);
        settle();
        EXPECT_TRUE(loaded());
    }
    // The texts of the first facets of each box's notes, as the card index holds them.
    QStringList box(qsizetype index) const
    {
        QStringList notes;
        // An index past the last box yields a default box without notes, so the result is an empty
        // list and a comparison fails instead of the test crashing.
        const qsizetype count = cards()->layoutModel().boxes().value(index).notes.size();
        for (qsizetype note = 0; note < count; ++note) {
            // The caller owns the cell it gets, hence the unique_ptr. The path is built as facet,
            // note, box, so (0, note, index) is the note's first card.
            std::unique_ptr<RZNoteCollectionViewCell> cell(
                browser->noteCollectionViewCellAtIndexPath(cards(), rz::indexPathForFacet(0, note, index)));
            notes.append(cell->text());
        }
        return notes;
    }
    // The selection is held by the view and by the controller. Setting both keeps them equal, as
    // they are after a real choice; with one left behind, a drop or a deletion could act on other
    // notes than the cards show.
    void select(const QList<ns::IndexPath> &paths)
    {
        cards()->setSelectionIndexPaths(paths);
        controller->setSelectionIndexPaths(paths);
    }
};

// The three roots become three boxes in the order chosen: the stack A with a0 to a4, the stack C
// with one two-sided note, and the smart case of flagged notes, which shows a1 and the pair again.
TEST(RZNotesBrowserViewController, TheCardIndexShowsTheLeafCasesAndTheirNotes)
{
    BrowserFixture f;
    EXPECT_TRUE(f.browser->isShowingSelectStackMessage());
    RZNote *a1 = f.find("a1");
    a1->setIsFlagged(true);
    // One due note out of the five in A gives the header "5 Notes (1 Due)" below, while C stays at
    // none.
    BrowseFixture::makeDue(a1);
    RZNote *pair = f.note(f.c, { "front", "back" });
    pair->setIsFlagged(true);
    ASSERT_TRUE(f.save());
    f.choose({ f.a, f.c, f.flagged });
    EXPECT_FALSE(f.browser->isShowingSelectStackMessage());
    EXPECT_EQ(f.cards()->numberOfBoxes(), 3);
    EXPECT_EQ(f.box(0), (QStringList { "a0", "a1", "a2", "a3", "a4" }));

    RZNotesBrowserViewController &b = *f.browser;
    EXPECT_EQ(b.noteCollectionViewTitleForBox(f.cards(), 0), "A");
    EXPECT_EQ(b.noteCollectionViewInfoStringForBox(f.cards(), 0), "5 Notes (1 Due)");
    EXPECT_EQ(b.noteCollectionViewInfoStringForBox(f.cards(), 1), "1 Note (0 Due)");
    EXPECT_EQ(b.noteCollectionViewNumberOfFacetsAtNoteIndexPath(f.cards(), path(1, 0)), 2);
    // The markers go on a note's first card only; every card is a new one.
    std::unique_ptr<RZNoteCollectionViewCell> first(
        b.noteCollectionViewCellAtIndexPath(f.cards(), rz::indexPathForFacet(0, 1, 0)));
    // Both cells are alive together, so different addresses prove two objects. Had the first been
    // freed, the second could have been given its address.
    std::unique_ptr<RZNoteCollectionViewCell> again(
        b.noteCollectionViewCellAtIndexPath(f.cards(), rz::indexPathForFacet(0, 1, 0)));
    EXPECT_NE(first.get(), again.get());
    EXPECT_TRUE(first->isFlagged());
    EXPECT_TRUE(first->isDue());
    // Facet 1 of note 0 in box 1 is the back of the pair. The note is flagged, yet this card must
    // not say so.
    std::unique_ptr<RZNoteCollectionViewCell> back(
        b.noteCollectionViewCellAtIndexPath(f.cards(), rz::indexPathForFacet(1, 0, 1)));
    EXPECT_EQ(back->text(), "back");
    EXPECT_FALSE(back->isFlagged());
    // Notes are reordered by dragging only in a stack, and only unfiltered.
    EXPECT_TRUE(b.noteCollectionViewCanReorderNotesInBox(f.cards(), 0));
    EXPECT_FALSE(b.noteCollectionViewCanReorderNotesInBox(f.cards(), 2));

    // The singular is for exactly one note; zero takes the plural like two. The number of due
    // notes does not affect the wording.
    const struct {
        qint64 notes;
        qint64 due;
        QString text;
    } counts[] = { { 1, 0, "1 Note (0 Due)" }, { 2, 1, "2 Notes (1 Due)" }, { 0, 0, "0 Notes (0 Due)" } };
    for (const auto &c : counts)
        EXPECT_EQ(RZNotesBrowserViewController::infoString(c.notes, c.due), c.text);
}

TEST(RZNotesBrowserViewController, ASearchWaitsForTheLastKeyAndAClearedOneShowsEverythingAtOnce)
{
    BrowserFixture f;
    f.choose({ f.a, f.b });
    // No time passes between the three texts, as in quick typing, so only the last of them may
    // reach the filter.
    for (const char *text : { "a", "a2", "a3" })
        f.browser->searchTextDidChange(QString::fromLatin1(text));
    // A tenth of a second short of the pause nothing is searched, and the filter is null rather
    // than empty. The next step makes up the rest, and then "a3" arrives.
    f.driver->step(RZNotesBrowserViewController::kSearchPause - 0.1);
    EXPECT_TRUE(f.controller->noteFilterString().isNull());
    f.driver->step(0.1);
    EXPECT_EQ(f.controller->noteFilterString(), "a3");
    EXPECT_TRUE(f.loaded());
    // Two cases are chosen, but a box in which nothing matches is left out, so only A remains,
    // with its one match.
    EXPECT_EQ(f.cards()->numberOfBoxes(), 1);
    EXPECT_EQ(f.box(0), QStringList { "a3" });
    EXPECT_FALSE(f.browser->noteCollectionViewCanReorderNotesInBox(f.cards(), 0)) << "filtered notes keep their order";

    f.browser->searchBar()->setText(QStringLiteral("nothing like it"));
    // The driver is not stepped between the click and the check, so the filter cannot have come
    // from the typing pause running out.
    f.browser->searchButtonClicked();
    EXPECT_EQ(f.controller->noteFilterString(), "nothing like it") << "the search button searches at once";
    EXPECT_TRUE(f.loaded());
    EXPECT_TRUE(f.browser->isShowingNoResultsMessage());

    // A null text means no search. The reload must have begun by the time the call returns, which
    // is why isLoadingMore() is read before any step.
    f.browser->changeSearchText(QString());
    EXPECT_TRUE(f.browser->isLoadingMore()) << "clearing reloads at once";
    EXPECT_TRUE(f.loaded());
    EXPECT_EQ(f.cards()->numberOfBoxes(), 2);

    // Choosing other cases in the list ends the search.
    f.browser->searchBar()->setText(QStringLiteral("b"));
    f.browser->searchButtonClicked();
    // Posted by hand with the controller as its sender, in place of a cases list, which this
    // window does not have.
    ns::NotificationCenter::defaultCenter().post(RZCaseSelectionDidChangeNotification, f.controller.get());
    EXPECT_TRUE(f.browser->searchBar()->text().isEmpty());
    // The line edit is merely empty, while the browser's own text must be null, the state in which
    // nothing is searched.
    EXPECT_TRUE(f.browser->searchBarText().isNull());
}

// The search folds a facet of ten megabytes in the background before it filters; it still reads
// the whole text, folded for case and diacritics.
TEST(RZNotesBrowserViewController, ASearchFindsWordsOnlyAtTheEndOfAFacetOfTenMegabytes)
{
    BrowserFixture f;
    addTenMegabyteNotes(f, f.c);
    ASSERT_TRUE(f.save());
    f.choose({ f.c });
    ASSERT_EQ(f.box(0), (QStringList { "long", "other" }));
    f.browser->searchTextDidChange(kSearchOfTheirEnd);
    f.driver->step(RZNotesBrowserViewController::kSearchPause);
    // The folding goes on after the pause is over, so the filter is waited for here instead of
    // being expected straight after the step.
    ASSERT_TRUE(f.pump([&] { return f.controller->noteFilterString() == kSearchOfTheirEnd; }));
    ASSERT_TRUE(f.loaded());
    ASSERT_EQ(f.cards()->numberOfBoxes(), 1);
    EXPECT_EQ(f.box(0), QStringList { "long" });
}

TEST(RZNotesBrowserViewController, AScreenNotShownWaitsWithItsReloadUntilItIsBack)
{
    BrowserFixture f;
    f.choose({ f.a });
    f.browser->beginAppearanceTransition(false);
    f.browser->endAppearanceTransition();
    // The cases change while the screen is away. A has five notes and B three, so the size of the
    // box tells which of them is shown.
    f.controller->setRootCases({ f.b });
    BrowseFixture::settle();
    // Half a second is time enough for a reload to show itself if the hidden screen had started
    // one.
    f.driver->step(0.5);
    EXPECT_EQ(f.box(0).size(), 5) << "still the notes of A";
    // Coming back is what releases the reload. Nothing else is changed between the two checks.
    f.browser->beginAppearanceTransition(true);
    f.browser->endAppearanceTransition();
    EXPECT_TRUE(f.loaded());
    EXPECT_EQ(f.box(0), (QStringList { "b0", "b1", "b2" }));
}

// At the window's start the cases list sets up its cases, which announces a refresh for when
// the window is idle, and the card index loads them at once. That announcement tells the card
// index nothing new, and the stack is searched once. A refresh announced after the reload began
// is loaded.
TEST(RZNotesBrowserViewController, ARefreshAnnouncedBeforeTheReloadDoesNotSearchTheStoresAgain)
{
    BrowserFixture f;
    f.controller->setRootCases({ f.a });
    // Taken after the cases are set, so the count covers only what follows: one search for the
    // reload, then a second for the refresh.
    const quint64 searches = f.controller->storeSearchCount();
    // Called without settling first, so the announcement made by setRootCases() is still waiting
    // when this reload begins.
    f.browser->reloadData();
    EXPECT_TRUE(f.loaded());
    EXPECT_EQ(f.controller->storeSearchCount(), searches + 1);
    EXPECT_EQ(f.box(0).size(), 5);

    // This refresh is announced after the reload, so it may bring news and must cost a search of
    // its own.
    f.controller->refreshLeafCases();
    EXPECT_TRUE(f.loaded());
    EXPECT_EQ(f.controller->storeSearchCount(), searches + 2);
}

TEST(RZNotesBrowserViewController, ADropMovesTheNotesThroughTheCasesController)
{
    BrowserFixture f;
    f.choose({ f.a, f.b });
    f.select({ path(1, 0), path(1, 1) });
    // Path (0, 1) is the place in front of a1. The notes b0 and b1 therefore become the second and
    // third of A in their old order, and B keeps b2.
    ASSERT_TRUE(f.browser->noteCollectionViewAcceptDropAtIndexPath(f.cards(), path(0, 1)));
    EXPECT_EQ(f.stackTexts(f.a), (QStringList { "a0", "b0", "b1", "a1", "a2", "a3", "a4" }));
    // Compares the cards with the stored order of the stack, so a move made only on the screen or
    // only in the model is caught.
    EXPECT_EQ(f.box(0), f.stackTexts(f.a));
    EXPECT_EQ(f.box(1), QStringList { "b2" });
    // The moved run stays selected, in the view and in the controller.
    EXPECT_EQ(f.cards()->selectionIndexPaths(), (QList<ns::IndexPath> { path(0, 1), path(0, 2) }));
    EXPECT_EQ(f.controller->selectionIndexPaths(), f.cards()->selectionIndexPaths());

    // Refused: nowhere to drop, or notes in an order of the search. Nothing moves.
    f.select({ path(0, 0) });
    EXPECT_FALSE(f.browser->noteCollectionViewAcceptDropAtIndexPath(f.cards(), std::nullopt));
    // In descending order the neighbours on screen are not those of the stack, so a drop place
    // would not tell where in the stack the note belongs. The order is put back before the stack
    // is read.
    f.controller->setSortAscending(false);
    EXPECT_FALSE(f.browser->noteCollectionViewAcceptDropAtIndexPath(f.cards(), path(1, 0)));
    f.controller->setSortAscending(true);
    EXPECT_EQ(f.stackTexts(f.b), QStringList { "b2" });
}

TEST(RZNotesBrowserViewController, ANoteDraggedOutOfASmartCaseLeavesNoGapThere)
{
    BrowserFixture f;
    // b2 lives in the stack B, which is not among the chosen cases, so it reaches the screen only
    // through the smart case.
    f.find("b2")->setIsFlagged(true);
    ASSERT_TRUE(f.save());
    f.choose({ f.a, f.flagged });
    f.select({ path(1, 0) });
    // Nothing leaves the smart case, one note arrives in A: a deletion and an insertion
    // that differ in count.
    ASSERT_TRUE(f.browser->noteCollectionViewAcceptDropAtIndexPath(f.cards(), path(0, 0)));
    EXPECT_EQ(f.box(0), (QStringList { "b2", "a0", "a1", "a2", "a3", "a4" }));
    // The note is still flagged and so still belongs to the smart case, while its stack has
    // changed from B to A.
    EXPECT_EQ(f.box(1), QStringList { "b2" });
    EXPECT_EQ(f.stackOf("b2"), f.a);
}

TEST(RZNotesBrowserViewController, TrashingReloadsEveryBoxTheNotesLeftUnreported)
{
    BrowserFixture f;
    f.find("a1")->setIsFlagged(true);
    ASSERT_TRUE(f.save());
    f.choose({ f.a, f.flagged });
    ASSERT_EQ(f.box(1), QStringList { "a1" });
    // a1 is shown in both boxes but selected only in A, so the second box has to be brought up to
    // date without any selection pointing at it.
    f.select({ path(0, 1) });
    ASSERT_TRUE(f.browser->noteCollectionViewCanDeleteSelectedNotes(f.cards()));
    f.browser->noteCollectionViewDeleteSelectedNotes(f.cards());
    // Read without waiting in loaded(): both boxes must be right as soon as the deletion returns.
    EXPECT_EQ(f.box(0), (QStringList { "a0", "a2", "a3", "a4" }));
    EXPECT_TRUE(f.box(1).isEmpty()) << "the flagged note left the smart case too";
    EXPECT_TRUE(f.find("a1")->isTrash());
}

// A note made with a null stack is a loose one and shows up under the loose notes. The two blocks
// keep the fixtures apart, so the pad's window is gone before the phone's is built.
TEST(RZNotesBrowserViewController, TrashingALooseNoteTakesItToTheTrashInBothLists)
{
    {
        BrowserFixture f;
        f.note(nullptr, { "l0" });
        ASSERT_TRUE(f.save());
        f.choose({ f.looseNotes });
        ASSERT_EQ(f.box(0), QStringList { "l0" });
        f.select({ path(0, 0) });
        f.browser->noteCollectionViewDeleteSelectedNotes(f.cards());
        EXPECT_TRUE(f.box(0).isEmpty());
        EXPECT_TRUE(f.find("l0")->isTrash());
    }
    {
        // The phone list deletes the rows the controller reports, and only those.
        BrowseScreensFixture f(BrowseScreensFixture::Shown::Later);
        f.note(nullptr, { "l0" });
        ASSERT_TRUE(f.save());
        // Set before the list is created and shown, so that it appears as on a phone.
        ui::Device::setUserInterfaceIdiom(ui::Device::Idiom::Phone);
        f.controller->setRootCases({ f.looseNotes });
        auto *list = new RZNotesViewController;
        list->setCasesController(f.shared);
        f.show(QSize(390, 700));
        f.push(list);
        // Both loads have to end, the list's own and the controller's, before the row can be
        // counted and acted on.
        ASSERT_TRUE(f.pump([&] { return !list->isLoadingMore() && !f.controller->hasActiveLoads(); }));
        ASSERT_EQ(list->tableView()->numberOfRows(0), 1);
        ASSERT_TRUE(list->tableView()->performRowAction(ns::IndexPath::indexPathForRow(0, 0), "Trash"));
        EXPECT_TRUE(f.find("l0")->isTrash());
        // The row must be gone at once, with no wait in between, so the table has followed the
        // controller's report and not a later reload.
        EXPECT_EQ(list->tableView()->numberOfRows(0), 0);
    }
}

TEST(RZNotesBrowserViewController, TheBottomBarStudiesOrEmptiesTheTrash)
{
    BrowserFixture f;
    f.choose({ f.a });
    EXPECT_FALSE(f.browser->isShowingEmptyTrashBar());
    EXPECT_TRUE(f.browser->studyButton()->isVisible());

    // Fills the trash with one note, so that the bar has something to empty and its button starts
    // enabled.
    f.find("a0")->trashFromCase(f.a);
    ASSERT_TRUE(f.save());
    f.choose({ f.trash });
    EXPECT_TRUE(f.browser->isShowingEmptyTrashBar());
    EXPECT_TRUE(f.browser->emptyTrashButton()->isEnabled());
    EXPECT_FALSE(f.browser->noteCollectionViewCanDeleteSelectedNotes(f.cards())) << "nothing is trashed twice";

    // The click only asks. The note is deleted when "Empty Trash" is pressed in the alert, after
    // which find() returns null for it.
    f.browser->emptyTrashButton()->click();
    auto sheet = ui::Presenter::shared().topAlert();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->buttonTitles(), (QStringList { "Keep Notes", "Empty Trash" }));
    ASSERT_TRUE(ui::Presenter::shared().press("Empty Trash"));
    EXPECT_FALSE(f.find("a0"));
    EXPECT_TRUE(f.loaded());
    // With the trash empty the bar stays but its button has nothing left to do.
    EXPECT_FALSE(f.browser->emptyTrashButton()->isEnabled());
}

TEST(RZNotesBrowserViewController, TheNotesActionsSwitchBetweenStackedAndSpreadCards)
{
    BrowserFixture f;
    f.choose({ f.a });
    EXPECT_EQ(f.cards()->viewMode(), RZNoteCollectionViewMode::Stacked) << "the key absent reads stacked";
    f.browser->showNotesActions();
    ASSERT_TRUE(f.browser->popover());
    auto *actions
        = qobject_cast<RZNotesActionViewController *>(rzbrowse::topOf(f.browser->popover()->contentViewController()));
    ASSERT_TRUE(actions);
    ui::TableView *table = actions->tableView();
    // In section 0, row 0 is the stacked layout and row 1 the spread one. The checkmark shows the
    // mode in use and moves when the other row is chosen.
    EXPECT_EQ(table->cell(ns::IndexPath { 0, 0 }).accessory, ui::TableViewCell::Accessory::Checkmark);
    EXPECT_TRUE(actions->rowIsEnabled(ns::IndexPath { 1, 1 })) << "A takes its template";

    actions->chooseRow(ns::IndexPath { 0, 1 });
    EXPECT_TRUE(ns::UserDefaults::standardUserDefaults().boolForKey(RZNotesBrowserViewController::kNotesAreSpreadKey));
    EXPECT_EQ(table->cell(ns::IndexPath { 0, 1 }).accessory, ui::TableViewCell::Accessory::Checkmark);
    EXPECT_TRUE(f.loaded());
    EXPECT_EQ(f.cards()->viewMode(), RZNoteCollectionViewMode::Spread);
    // Spreading the cards changes how facets are laid out, not what a box holds, so A still counts
    // five notes.
    EXPECT_EQ(f.box(0).size(), 5);

    // The popover is still open while the case changes, so the row's state has to follow the case
    // now shown and not the one it was opened on.
    f.choose({ f.flagged });
    EXPECT_FALSE(actions->rowIsEnabled(ns::IndexPath { 1, 1 })) << "a smart case has no template to lay on";
    f.browser->hidePopovers(false);
    EXPECT_FALSE(f.browser->popover());
}

// New Note adds a note only where one stack is shown; elsewhere it is drawn disabled, its tool
// tip says why, and Ctrl+N says the same.
TEST(RZNotesBrowserViewController, NewNoteSaysWhyItAddsNothingAndIsDrawnDisabled)
{
    // The note editor, for New Note to show.
    BrowserFixture f([] {
        ui::Storyboard::registerInitialViewController(
            RZBrowseStoryboardNames::NoteEditing, [] { return new ui::ViewController; });
    });
    // White text on a dark bar makes the enabled label the brightest thing in the button, which
    // gives lightest() something to measure.
    f.navigation.setBarColors(QColor(40, 100, 180), Qt::white);
    // Looked up anew at each use, so a button replaced by the bar is not held on to. The result is
    // null when the bar has none.
    const auto button = [&f] {
        for (auto *found : f.navigation.navigationBar()->findChildren<QToolButton *>("addNoteButton"))
            return found;
        return static_cast<QToolButton *>(nullptr);
    };
    // The lightest pixel of the button, whose text is the lightest it draws.
    const auto lightest = [&] {
        const QImage image = button()->grab().toImage();
        int light = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                light = std::max(light, QColor(image.pixel(x, y)).lightness());
        }
        return light;
    };
    const QString noStack = "Notes are kept in stacks: add a stack to the library to add a note.";
    // The rows run in order in one window. The searched stack is the A chosen by the row before
    // it, and the last row deletes the stacks, so a row that needs one cannot follow it.
    const struct {
        const char *name;
        std::function<void()> show;
        bool enabled;
        QString reason;
    } cases[] = {
        { "nothing chosen", [] {}, false, "Choose a stack in the library to add a note to it." },
        { "a stack", [&] { f.choose({ f.a }); }, true, "Add a note to the stack shown (Ctrl+N)" },
        { "a stack searched",
            [&] {
                f.browser->changeSearchText("a1");
                f.settle();
                EXPECT_TRUE(f.loaded());
            },
            false, "Clear the search to add a note." },
        { "the trash", [&] { f.choose({ f.trash }); }, false, "Notes cannot be added to the Trash." },
        { "no stack in the library",
            [&] {
                // The cases are let go before they are deleted, so the screen does not keep a
                // deleted stack as its root.
                f.choose({});
                for (RZManualCase *stack : RZManualCase::allManualCasesInManagedObjectContext(f.context()))
                    f.context()->deleteObject(stack);
                // In a lambda this leaves only the lambda. The test records the failure and goes
                // on with the checks of the row.
                ASSERT_TRUE(f.save());
                f.browser->reloadData();
                EXPECT_TRUE(f.loaded());
            },
            false, noStack },
    };
    int enabledLight = 0;
    // Collected now and compared after the loop, because the first disabled row comes before the
    // one enabled row that gives the measure.
    QList<int> disabledLights;
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        testCase.show();
        ASSERT_TRUE(button());
        EXPECT_EQ(button()->isEnabled(), testCase.enabled);
        EXPECT_EQ(button()->toolTip(), testCase.reason);
        if (testCase.enabled) {
            enabledLight = lightest();
            // With a stack shown Ctrl+N adds a note, so there would be no alert for the rest of
            // the loop to read.
            continue;
        }
        disabledLights.append(lightest());
        // Back from the last alert's window.
        f.browser->view()->window()->activateWindow();
        // Lets the activation take effect before the key is sent, as a shortcut goes by the active
        // window.
        ui::TestDriver::processEvents();
        ui::TestDriver::pressKey(f.browser->view(), Qt::Key_N, Qt::ControlModifier);
        const auto alert = ui::Presenter::shared().topAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), "No Note Added");
        EXPECT_EQ(alert->message(), testCase.reason);
        // Closes the alert, so that topAlert() in the next row finds that row's own.
        ui::Presenter::shared().press("OK");
    }
    // Lightness runs from 0 to 255. If the enabled label reaches 255, a disabled one must stay
    // below 215, which is a difference one can see.
    for (const int light : disabledLights)
        EXPECT_LT(light, enabledLight - 40) << "drawn as the enabled items are";
}

// A stack opens spread without the window reading all of its notes: a header drawn before they
// are in (as a count arriving then draws it) and the layout, which needs each note's number of
// facets, read none of them; the cards on screen read theirs.
TEST(RZNotesBrowserViewController, AStackOpensSpreadReadingOnlyTheNotesOnScreen)
{
    BrowserFixture f;
    ns::UserDefaults::standardUserDefaults().setBool(RZNotesBrowserViewController::kNotesAreSpreadKey, true);
    // The window was opened with the key absent and so stacked; the changed default is applied
    // here.
    f.browser->updateViewModeAndReloadData(true);
    constexpr int kNotes = 400;
    RZManualCase *large = f.stack("Large");
    for (int i = 0; i < kNotes; ++i) {
        QStringList sides { QStringLiteral("n%1").arg(i), QStringLiteral("back") };
        // Notes 0, 3, 6 and so on get a third side, so the layout cannot assume one number of
        // facets for the whole stack.
        if (i % 3 == 0)
            sides.append(QStringLiteral("third"));
        f.note(large, sides);
    }
    ASSERT_TRUE(f.save());

    f.controller->setRootCases({ large });
    // The text is dropped on purpose. Asking for the header before the notes are in must not make
    // it read them, which the count below would reveal.
    f.browser->noteCollectionViewInfoStringForBox(f.cards(), 0);
    f.settle();
    ASSERT_TRUE(f.loaded());
    ASSERT_EQ(f.cards()->layoutModel().boxes().value(0).notes.size(), kNotes);
    EXPECT_EQ(f.browser->noteCollectionViewInfoStringForBox(f.cards(), 0), "400 Notes (0 Due)");
    const QList<ns::ManagedObject *> registered = f.context()->registeredObjects();
    // A fault is a registered object whose values have not been read, so the notes that are no
    // faults are those really read. Of the 400, at least 1 and fewer than 100 may be.
    const auto read = std::count_if(registered.cbegin(), registered.cend(),
        [](const ns::ManagedObject *object) { return dynamic_cast<const RZNote *>(object) && !object->isFault(); });
    EXPECT_GT(read, 0);
    EXPECT_LT(read, kNotes / 4);
    // Asked after the count, so these calls cannot add to it. Notes 0, 3 and 399 divide by three
    // and have three facets, notes 1 and 2 have two; 399 lies far below the cards on screen.
    for (const int note : { 0, 1, 2, 3, kNotes - 1 }) {
        EXPECT_EQ(f.cards()->numberOfFacetsOfNote(rz::indexPathForNote(note, 0)), note % 3 == 0 ? 3 : 2) << note;
    }
}

// The stack's due limit lowered after its notes were marked: Refresh Due shows the limit in the
// stack's header at once, though what it marked is not saved yet.
TEST(RZNotesBrowserViewController, RefreshDueShowsTheStacksNewLimitInItsHeader)
{
    BrowserFixture f;
    f.a->setStudyScheduler(std::make_shared<RZLongTermStudyScheduler>());
    for (RZNote *note : f.a->notes()) {
        for (RZFacetPermutation *prompt : note->facetPermutations()) {
            auto progress = std::make_unique<RZLongTermScheduleProgress>();
            // Begun ten days ago and due since yesterday: with every prompt of A treated so, all
            // five notes count as due.
            progress->setBeginDate(ns::Clock::now().addDays(-10));
            progress->setDueDate(ns::Clock::now().addDays(-1));
            prompt->setScheduleProgress(std::move(progress));
            prompt->setIsDueForStudy(true);
        }
    }
    ASSERT_TRUE(f.save());
    f.choose({ f.a });
    RZNotesBrowserViewController &b = *f.browser;
    EXPECT_EQ(b.noteCollectionViewInfoStringForBox(f.cards(), 0), "5 Notes (5 Due)");

    f.a->setMaximumNotesDue(2);
    // Saves the new limit first, so the unsaved changes found further down can only come from
    // updateDueNotes().
    ASSERT_TRUE(f.save());
    b.updateDueNotes();
    EXPECT_TRUE(f.loaded());
    EXPECT_TRUE(f.context()->hasChanges());
    // The limit of 2 now caps the five overdue notes. The marks are still unsaved, so a count of
    // the saved ones alone would give the old figure.
    EXPECT_EQ(b.noteCollectionViewInfoStringForBox(f.cards(), 0), "5 Notes (2 Due)");
}

TEST(RZNotesBrowserViewController, TheEditMenuFlagsOrUnflagsTheSelection)
{
    BrowserFixture f;
    f.choose({ f.a });
    f.find("a0")->setIsFlagged(true);
    // The flag item is the last of the menu. An empty menu gives a blank item, whose title fails
    // the comparison, since last() must not be called on an empty list.
    const auto flagItem = [&f] {
        const QList<RZNoteCollectionMenuItem> items
            = f.browser->noteCollectionViewWillDisplayMenuItemsForSelectedNotes(f.cards(), {});
        return items.isEmpty() ? RZNoteCollectionMenuItem {} : items.last();
    };
    f.select({ path(0, 0) });
    EXPECT_EQ(flagItem().title, "Unflag");
    // One flagged and one plain note: a mixed selection offers "Flag", and "Unflag" comes only
    // when both are flagged.
    f.select({ path(0, 0), path(0, 1) });
    const RZNoteCollectionMenuItem flag = flagItem();
    EXPECT_EQ(flag.title, "Flag");
    flag.action();
    EXPECT_TRUE(f.find("a1")->isFlagged());
    // a0 was flagged before and must stay so: the action sets the flag on the whole selection and
    // does not toggle it note by note.
    EXPECT_TRUE(f.find("a0")->isFlagged());
    EXPECT_EQ(flagItem().title, "Unflag");
    // The item is fetched again, because its title and action depend on the flags at the time of
    // asking.
    flagItem().action();
    EXPECT_FALSE(f.find("a0")->isFlagged());
}

} // namespace
