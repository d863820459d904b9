/*
 * Drives both move screens through taps on their tables and a clock stepped by hand, then checks
 * the model, the signals and which screen is on top. The rows are written as short strings, so
 * that one comparison covers their order, their titles and whether they can be chosen. Each
 * fixture builds its own small library, and tests that change or vary the tree start with a fresh
 * one. Time moves only through the driver's step(), which lets a test look just before and just
 * after a screen closes.
 */
#include "browse/screens/BrowseScreensTestSupport.h"
#include "browse/screens/RZMoveCaseViewController.h"
#include "browse/screens/RZMoveNotesViewController.h"

#include <QPushButton>
#include <gtest/gtest.h>

namespace
{

// Groups A { B { stack S } }, C, and a root stack R.
struct TreeFixture : ScreenFixture<> {
    // Members are initialized in the order they are declared, so each group must stand before the
    // cases put into it.
    RZCollectionCase *a = group("A");
    RZCollectionCase *b = group("B", a);
    RZManualCase *s = stack("S", b);
    RZCollectionCase *c = group("C");
    RZManualCase *r = stack("R");

    RZMoveCaseViewController *open(RZCase *aCase)
    {
        auto *screen = new RZMoveCaseViewController;
        // The case and the controller are set before the push, because the screen reads both to
        // show itself.
        screen->setKase(aCase);
        screen->setCasesController(shared);
        return push(screen);
    }
};

// "+" a row that can be chosen, "-" one that cannot, "*" the checkmark.
QStringList rows(RZMoveCaseViewController *screen)
{
    QStringList shown;
    for (int row = 0; row < screen->numberOfRows(); ++row) {
        const ui::TableViewCell cell = screen->tableView()->cell(ns::IndexPath { 0, row });
        // For example, "-B*" is the row of the present parent: checked, and refused because the
        // case is there already.
        shown.append((cell.selectable ? "+" : "-") + cell.text
            + (cell.accessory == ui::TableViewCell::Accessory::Checkmark ? "*" : ""));
    }
    return shown;
}

TEST(RZMoveCaseViewController, ACaseCannotGoUnderItselfOrBackToWhereItIs)
{
    struct Case {
        const char *moved;
        QStringList rows;
        const char *description;
    };
    // Only groups get rows, so S and R never appear. Moving A refuses A itself and B below it, and
    // "No Group" because A is at the root already; moving S refuses only B, its parent.
    const Case cases[] = {
        { "A", { "-A", "-B", "+C", "-No Group*" }, "Not currently in a group." },
        { "B", { "-A*", "-B", "+C", "+No Group" }, "Currently in A" },
        { "S", { "+A", "-B*", "+C", "+No Group" }, "Currently in B" },
        { "R", { "+A", "+B", "+C", "-No Group*" }, "Not currently in a group." },
    };
    for (const Case &c : cases) {
        TreeFixture f;
        RZCase *moved = nullptr;
        // The table above is made before any fixture exists and can name a case only by its title,
        // so the title is looked up in each new tree.
        for (RZCase *aCase : { static_cast<RZCase *>(f.a), static_cast<RZCase *>(f.b), static_cast<RZCase *>(f.s),
                 static_cast<RZCase *>(f.r) }) {
            if (aCase->title() == c.moved)
                moved = aCase;
        }
        RZMoveCaseViewController *screen = f.open(moved);
        EXPECT_EQ(rows(screen), c.rows) << c.moved;
        EXPECT_EQ(screen->overlayTitle(), c.moved);
        EXPECT_EQ(screen->overlayDescription(), c.description) << c.moved;
        // The strings leave out the indentation, so it is checked apart; row 1 is B whichever case
        // is moved.
        EXPECT_EQ(screen->tableView()->cell(ns::IndexPath { 0, 1 }).indentationLevel, 1) << "B sits in A";
    }
}

TEST(RZMoveCaseViewController, ChoosingAGroupMakesTheCaseItsLastChildTellsAndGoes)
{
    TreeFixture f;
    // C needs a child already, or the test could not tell the last place from the first.
    RZManualCase *inC = f.stack("In C", f.c);
    RZMoveCaseViewController *screen = f.open(f.s);
    PostedRecorder moves(RZMoveCaseViewControllerDidMoveCase);

    // The rows are A, B, C and "No Group", so row 1 is the parent S has now and row 2 is C.
    screen->tableView()->tapRow(ns::IndexPath { 0, 1 });
    EXPECT_EQ(f.s->collection(), f.b) << "the current parent is refused";
    EXPECT_EQ(moves.count(), 0);

    screen->tableView()->tapRow(ns::IndexPath { 0, 2 });
    EXPECT_EQ(f.s->collection(), f.c);
    EXPECT_EQ(f.c->orderedCases(), (QList<RZCase *> { inC, f.s }));
    EXPECT_EQ(moves.objects, QList<const void *> { f.s });
    EXPECT_FALSE(f.context()->hasChanges()) << "saved";
    // The checkmark's row is worked out from the parent the case has now, so it has moved from 1
    // to 2 while the screen is still open.
    EXPECT_EQ(screen->checkedRow(), 2);
    EXPECT_FALSE(screen->view()->isEnabled()) << "nothing else can be chosen meanwhile";

    // The screen waits 0.6 s: at 0.5 s it is still on top, and at 0.7 s it has gone.
    f.driver->step(0.5);
    EXPECT_EQ(f.top(), screen);
    f.driver->step(0.2);
    EXPECT_EQ(f.top(), f.rootScreen) << "the screen pops itself";
}

TEST(RZMoveCaseViewController, NoGroupPutsTheCaseAfterEveryRootCase)
{
    TreeFixture f;
    RZMoveCaseViewController *screen = f.open(f.b);
    // With three groups there are four rows, so this is row 3, "No Group".
    screen->chooseRow(screen->numberOfRows() - 1);
    EXPECT_EQ(f.b->collection(), nullptr);
    const QList<RZCase *> roots = RZCase::rootUserCasesInManagedObjectContext(f.context());
    // An assertion that stops the test, since last() must not be called on an empty list.
    ASSERT_FALSE(roots.isEmpty());
    EXPECT_EQ(roots.last(), f.b);
    // B was below A and now follows R, while the other root cases keep their order.
    EXPECT_EQ(BrowseFixture::titles(roots), (QStringList { "A", "C", "R", "B" }));
}

struct MoveNotesFixture : ScreenFixture<NotesFixture> {
    RZMoveNotesViewController *screen = nullptr;
    RZCollectionCase *g = group("G");

    // Shows the screen as the notes lists do: in a navigation controller, presented.
    void open(const QList<ns::IndexPath> &selection, bool copying)
    {
        // The stacks are set before the selection because index paths count within them: the first
        // number is the stack, the second the note, so path(1, 2) is the third note of B.
        controller->setRootCases({ a, b });
        controller->setSelectionIndexPaths(selection);
        screen = new RZMoveNotesViewController;
        screen->setCasesController(shared);
        screen->setCopyNotes(copying);
        rootScreen->presentViewController(new ui::NavigationController(screen, rootScreen), false);
    }
    // "+" a row that can be chosen, "-" one that cannot.
    QStringList rows() const
    {
        QStringList shown;
        for (int row = 0; row < screen->tableView()->numberOfRows(0); ++row) {
            const ui::TableViewCell cell = screen->tableView()->cell(ns::IndexPath { 0, row });
            shown.append((cell.selectable ? "+" : "-") + cell.text);
        }
        return shown;
    }
};

TEST(RZMoveNotesViewController, MovingRefusesTheNotesOwnStacksAndCopyingOffersEveryStack)
{
    struct Case {
        const char *name;
        QList<ns::IndexPath> selection;
        bool copying;
        QStringList rows;
        const char *title;
        const char *description;
    };
    // G is a group and is refused even for a copy. The first case selects a note of A alone, so B
    // stays open to it, yet the description says "Multiple Stacks" because A and B are both shown.
    const Case cases[] = {
        { "one note moved", { path(0, 1) }, false, { "-A", "+B", "+C", "-G" }, "Study Note",
            "Move from Multiple Stacks" },
        { "notes of two stacks moved", { path(0, 0), path(1, 0) }, false, { "-A", "-B", "+C", "-G" }, "Study Notes",
            "Move from Multiple Stacks" },
        { "notes of two stacks copied", { path(0, 0), path(1, 0) }, true, { "+A", "+B", "+C", "-G" }, "Study Notes",
            "Copy from Multiple Stacks" },
    };
    for (const Case &c : cases) {
        MoveNotesFixture f;
        f.open(c.selection, c.copying);
        EXPECT_EQ(f.rows(), c.rows) << c.name;
        EXPECT_EQ(f.screen->overlayTitle(), c.title) << c.name;
        EXPECT_EQ(f.screen->overlayDescription(), c.description) << c.name;
    }

    // This screen is never presented. Its description asks the controller for the stacks on every
    // call, so the second answer follows the new root cases without a reload.
    MoveNotesFixture f;
    f.controller->setRootCases({ f.a });
    f.controller->setSelectionIndexPaths({ path(0, 0) });
    RZMoveNotesViewController screen;
    screen.setCasesController(f.shared);
    EXPECT_EQ(screen.overlayDescription(), "Move from A");
    f.controller->setRootCases({});
    EXPECT_EQ(screen.overlayDescription(), "Move from Loose Notes");
}

TEST(RZMoveNotesViewController, ChoosingAStackMovesOrCopiesTheNotesToItsEndSavesAndGoes)
{
    for (const bool copying : { false, true }) {
        MoveNotesFixture f;
        // A note already in C shows that the others are added behind it, not in front.
        f.note(f.c, { "c0" });
        ASSERT_TRUE(f.save());
        f.open({ path(0, 0), path(1, 2) }, copying);
        int completed = 0;
        QObject::connect(f.screen, &RZMoveNotesViewController::completedNotesMove, [&completed] { ++completed; });
        // Row 3 is G. The refused tap must also leave the view enabled, or the user could not
        // choose again.
        f.screen->tableView()->tapRow(ns::IndexPath { 0, 3 });
        EXPECT_EQ(f.stackTexts(f.c), QStringList { "c0" }) << "a group cannot be chosen";
        EXPECT_TRUE(f.screen->view()->isEnabled());

        f.screen->tableView()->tapRow(ns::IndexPath { 0, 2 });
        EXPECT_EQ(f.stackTexts(f.c), (QStringList { "c0", "a0", "b2" })) << copying;
        // The loop's flag is itself the expected answer: a copied note is still in its old stack,
        // a moved one is not.
        EXPECT_EQ(f.stackTexts(f.a).contains("a0"), copying);
        EXPECT_EQ(f.stackTexts(f.b).contains("b2"), copying);
        EXPECT_FALSE(f.context()->hasChanges()) << "saved at once";
        EXPECT_FALSE(f.screen->view()->isEnabled());

        // The wait is 1.2 s: nothing is announced at 1.1 s, and at 1.3 s the signal has come
        // exactly once.
        f.driver->step(1.1);
        EXPECT_EQ(completed, 0);
        f.driver->step(0.2);
        EXPECT_EQ(completed, 1);
        EXPECT_FALSE(f.rootScreen->presentedViewController()) << "dismissed";
    }
}

// Cancel closes the screen and moves nothing.
TEST(RZMoveNotesViewController, CancelClosesTheScreenAndMovesNothing)
{
    MoveNotesFixture f;
    f.open({ path(0, 0) }, false);
    int completed = 0;
    QObject::connect(f.screen, &RZMoveNotesViewController::completedNotesMove, [&completed] { ++completed; });
    auto *cancel = f.screen->view()->findChild<QPushButton *>(QStringLiteral("cancelButton"));
    // The button is used through its pointer from here on, so the test must stop if it was not
    // found.
    ASSERT_TRUE(cancel);
    EXPECT_TRUE(cancel->isVisible());
    EXPECT_EQ(cancel->text(), "Cancel");
    ui::TestDriver::clickAt(cancel, cancel->rect().center());
    EXPECT_FALSE(f.rootScreen->presentedViewController()) << "dismissed";
    // The count stays at 0 because cancelling skips dismiss(), the one place that sends the
    // signal.
    EXPECT_EQ(completed, 0);
    EXPECT_EQ(f.stackTexts(f.a).first(), "a0");
}

TEST(RZMoveNotesViewController, TheDroppingIconRisesToTheTopThenFallsOntoTheRow)
{
    const QPointF start(100, 40);
    const QPointF target(300, 400);
    EXPECT_EQ(RZMoveNotesViewController::dropPosition(start, target, 0), start);
    EXPECT_EQ(RZMoveNotesViewController::dropPosition(start, target, 1), target);
    const QPointF halfway = RZMoveNotesViewController::dropPosition(start, target, 0.5);
    // Halfway, the weights are 1/4, 1/2 and 1/4. The control point's x is 100 + 0.25 * 200 = 150,
    // which gives 175; its y is 0, so the height has no middle term and comes to 110.
    EXPECT_DOUBLE_EQ(halfway.x(), 0.25 * 100 + 0.5 * 150 + 0.25 * 300);
    EXPECT_DOUBLE_EQ(halfway.y(), 0.25 * 40 + 0.25 * 400);
}

} // namespace
