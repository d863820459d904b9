/*
 * Runs the container controllers in real widgets and checks what shows against how often their
 * children were told that they appeared or disappeared. Counting screens stand in for the
 * children, and a TestDriver around the container finds widgets by object name. Drawer drags go
 * straight to a widget through drag(), after which endSlide() finishes the slide, so that resting
 * positions can be read without waiting. Storyboard registrations outlast a test, so the one that
 * makes them clears them at both ends.
 */
#include "platform/ui/PopoverController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/SideDrawerController.h"
#include "platform/ui/SplitViewController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TestDriver.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <gtest/gtest.h>

namespace
{

// The totals run from construction and are not reset, so each expectation counts every showing so
// far.
class Counting : public ui::ViewController
{
public:
    explicit Counting(const QString &title) { setTitle(title); }
    int appeared = 0;
    int disappeared = 0;

protected:
    void viewDidAppear(bool) override { ++appeared; }
    void viewDidDisappear(bool) override { ++disappeared; }
};

TEST(Storyboard, AnswersRegisteredScreensAndNullForTheRest)
{
    // Registrations belong to no instance: what another test registered would still answer here.
    ui::Storyboard::removeAll();
    ui::Storyboard::registerInitialViewController(
        QStringLiteral("MoreStoryboard"), [] { return new Counting(QStringLiteral("More")); });
    ui::Storyboard::registerViewController(QStringLiteral("CasesStoryboard"), QStringLiteral("Child"),
        [] { return new Counting(QStringLiteral("Child")); });
    const ui::Storyboard more = ui::Storyboard::named(QStringLiteral("MoreStoryboard"));
    EXPECT_TRUE(more.hasInitialViewController());
    std::unique_ptr<ui::ViewController> made(more.instantiateInitialViewController());
    EXPECT_EQ(made->title(), QStringLiteral("More"));
    const ui::Storyboard cases = ui::Storyboard::named(QStringLiteral("CasesStoryboard"));
    EXPECT_FALSE(cases.hasInitialViewController());
    EXPECT_FALSE(cases.instantiateInitialViewController());
    EXPECT_TRUE(cases.hasViewControllerWithIdentifier(QStringLiteral("Child")));
    EXPECT_FALSE(cases.instantiateViewControllerWithIdentifier(QStringLiteral("Other")));
    ui::Storyboard::removeAll();
    // `more` was named before the clearing, yet finds nothing: it looks screens up when asked, not
    // when named.
    EXPECT_FALSE(more.hasInitialViewController());
}

TEST(SideDrawerController, OpensAndClosesAndAClickOnTheCentreOnlyCloses)
{
    auto *center = new Counting(QStringLiteral("Centre"));
    auto *menu = new Counting(QStringLiteral("Menu"));
    ui::SideDrawerController drawer(center, menu);
    ui::TestDriver driver(&drawer, QSize(390, 844));
    EXPECT_EQ(ui::SideDrawerController::drawerContaining(center), &drawer);
    EXPECT_EQ(center->appeared, 1);
    EXPECT_FALSE(drawer.isAnySidePanelOpen());
    // The shield takes the clicks meant for the centre while the panel is open, so it must be gone
    // once the panel closes.
    EXPECT_FALSE(driver.find(QStringLiteral("drawerCenterShield")));

    drawer.openLeftPanel(false);
    EXPECT_TRUE(drawer.isAnySidePanelOpen());
    EXPECT_TRUE(menu->view()->isVisible());
    EXPECT_EQ(driver.find(QStringLiteral("drawerCenter"))->x(), ui::SideDrawerController::kLeftPanelWidth);
    ASSERT_TRUE(driver.click(QStringLiteral("drawerCenterShield")));
    EXPECT_FALSE(drawer.isAnySidePanelOpen());
    EXPECT_FALSE(driver.find(QStringLiteral("drawerCenterShield")));

    auto *other = new Counting(QStringLiteral("Other"));
    drawer.setCenterViewController(other);
    EXPECT_EQ(center->disappeared, 1);
    EXPECT_EQ(other->appeared, 1);
    EXPECT_TRUE(other->view()->isVisible());
    EXPECT_FALSE(center->view()->isVisible());
    // The screen replaced above is still alive and can come back; its second appearance makes the
    // total 2.
    drawer.setCenterViewController(center);
    EXPECT_EQ(center->appeared, 2);
}

// A left-button drag over `widget` by `dx`, in steps, as the pointer (or a finger) makes it.
void drag(QWidget *widget, int dx)
{
    const QPointF local(5, 100);
    // Mapped once, before the press: a widget that moves with the drag would otherwise add its own
    // movement to `dx`.
    const QPointF global = widget->mapToGlobal(local);
    const auto send = [&](QEvent::Type type, double moved, Qt::MouseButtons buttons) {
        QMouseEvent event(
            type, local + QPointF(moved, 0), global + QPointF(moved, 0), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    };
    send(QEvent::MouseButtonPress, 0, Qt::LeftButton);
    // For a `dx` of -60 the moves are at -15, -30, -45 and -60, so the last one is already where
    // the button is released.
    for (int step = 1; step <= 4; ++step)
        send(QEvent::MouseMove, dx * step / 4.0, Qt::LeftButton);
    // A release reports the buttons still down after it, hence none.
    send(QEvent::MouseButtonRelease, dx, Qt::NoButton);
}

// Ends the drawer's slide, as the animation clock would.
void endSlide(ui::SideDrawerController &drawer)
{
    for (QPropertyAnimation *slide : drawer.findChildren<QPropertyAnimation *>()) {
        // Jumping to the full duration writes the end value and stops the animation.
        if (slide->state() == QAbstractAnimation::Running)
            slide->setCurrentTime(slide->totalDuration());
    }
}

TEST(SideDrawerController, ADragMovesTheCentreWithThePointerAndSettlesByHalfThePanel)
{
    constexpr int width = ui::SideDrawerController::kLeftPanelWidth;
    // The offset is start plus `dx`, held between 0 and the panel's width: 0 - 50 gives 0, and
    // width + 50 gives width.
    const struct {
        int start;
        int dx;
        int offset;
    } moves[]
        = { { 0, 100, 100 }, { 0, -50, 0 }, { 0, 400, width }, { width, 50, width }, { width, -200, width - 200 } };
    for (const auto &move : moves)
        EXPECT_EQ(ui::SideDrawerController::panOffset(move.start, move.dx), move.offset) << move.start << move.dx;
    // Exactly half counts as open; one pixel less closes.
    EXPECT_TRUE(ui::SideDrawerController::opensAfterPan(width / 2));
    EXPECT_FALSE(ui::SideDrawerController::opensAfterPan(width / 2 - 1));

    auto *center = new Counting(QStringLiteral("Centre"));
    auto *menu = new Counting(QStringLiteral("Menu"));
    ui::SideDrawerController drawer(center, menu);
    ui::TestDriver driver(&drawer, QSize(390, 844));
    QWidget *centre = driver.find(QStringLiteral("drawerCenter"));
    QWidget *grip = driver.find(QStringLiteral("drawerPanGrip"));
    ASSERT_TRUE(centre && grip);

    // A click on the edge strip reaches the centre's own widget below it.
    auto *edgeButton = new QPushButton(QStringLiteral("Back"), center->view());
    edgeButton->setGeometry(0, 50, 80, 30);
    edgeButton->show();
    int clicks = 0;
    QObject::connect(edgeButton, &QPushButton::clicked, [&] { ++clicks; });
    // Inside the button, which covers y 50 to 79. The drags below start at y 100, clear of it, so
    // they cannot add to `clicks`.
    const QPointF onButton(5, 60);
    for (QEvent::Type type : { QEvent::MouseButtonPress, QEvent::MouseButtonRelease }) {
        QMouseEvent event(type, onButton, grip->mapToGlobal(onButton), Qt::LeftButton,
            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(grip, &event);
    }
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(drawer.isAnySidePanelOpen());

    // Short of half the panel: back closed, the menu never having appeared.
    drag(grip, width / 2 - 20);
    EXPECT_FALSE(drawer.isAnySidePanelOpen());
    // Letting go only starts the slide back; the centre is at 0 once it has ended.
    endSlide(drawer);
    EXPECT_EQ(centre->x(), 0);
    EXPECT_EQ(menu->appeared, 0);

    drag(grip, width / 2 + 20);
    // The panel counts as open, and the menu as appeared, from the release on, before the slide is
    // over. The position where the drag let go can be checked only until endSlide() moves the
    // centre on.
    EXPECT_TRUE(drawer.isAnySidePanelOpen());
    EXPECT_EQ(menu->appeared, 1);
    EXPECT_EQ(centre->x(), width / 2 + 20) << "the slide starts where the drag let go";
    endSlide(drawer);
    EXPECT_EQ(centre->x(), width);

    // From the open panel the whole centre is the handle.
    QWidget *shield = driver.find(QStringLiteral("drawerCenterShield"));
    ASSERT_TRUE(shield);
    // Starts from the full width, so it ends at width - 60, still past half, and the panel settles
    // open again.
    drag(shield, -60);
    EXPECT_TRUE(drawer.isAnySidePanelOpen());
    endSlide(drawer);
    EXPECT_EQ(centre->x(), width);
    // Ends at width - 200, which is under half only while the panel is narrower than 400; a wider
    // one would need a longer drag here.
    drag(shield, -200);
    EXPECT_FALSE(drawer.isAnySidePanelOpen());
    // The total is 1 because the shorter drag, which settled open, did not report the menu as
    // gone.
    EXPECT_EQ(menu->disappeared, 1);

    // The same from the keyboard.
    ui::TestDriver::pressKey(center->view(), Qt::Key_M, Qt::ControlModifier);
    EXPECT_TRUE(drawer.isAnySidePanelOpen());
    ui::TestDriver::pressKey(center->view(), Qt::Key_Escape);
    EXPECT_FALSE(drawer.isAnySidePanelOpen());
}

TEST(SplitViewController, BothSidesAppearWithItAndThePrimaryCollapses)
{
    auto *primary = new Counting(QStringLiteral("Cases"));
    auto *secondary = new Counting(QStringLiteral("Notes"));
    ui::SplitViewController split;
    split.setViewControllers(primary, secondary);
    ui::TestDriver driver(&split);
    EXPECT_EQ(primary->appeared, 1);
    EXPECT_EQ(secondary->appeared, 1);
    // QRect::right() is the last pixel inside, so sides that touch still pass and any overlap
    // fails.
    EXPECT_LT(primary->view()->geometry().right(), secondary->view()->geometry().left());
    split.setPrimaryHidden(true);
    EXPECT_FALSE(primary->view()->isVisible());
    split.setPrimaryHidden(false);
    EXPECT_TRUE(primary->view()->isVisible());
}

TEST(PopoverController, OnlyAClosingByTheUserCountsAsDismissal)
{
    ui::ViewController root;
    ui::TestDriver driver(&root);
    auto *content = new Counting(QStringLiteral("Chooser"));
    content->setPreferredContentSize(QSize(320, 700));
    ui::PopoverController popover(content);
    int dismissals = 0;
    // Counts closings by the user only; the content's own totals count both kinds.
    popover.didDismiss = [&] { ++dismissals; };

    popover.presentFromRect(QRect(10, 10, 20, 20), root.view());
    EXPECT_TRUE(popover.isPopoverVisible());
    EXPECT_EQ(ui::Presenter::shared().popovers(), QList<ui::PopoverController *>({ &popover }));
    EXPECT_EQ(driver.find(QStringLiteral("popover"))->size(), QSize(320, 700));
    // The program's own closing: the popover leaves the Presenter's list, but didDismiss stays
    // silent.
    popover.dismiss();
    EXPECT_EQ(dismissals, 0);
    EXPECT_TRUE(ui::Presenter::shared().popovers().isEmpty());

    // The same popover and content are shown again, so dismissing must destroy neither.
    popover.presentFromRect(QRect(10, 10, 20, 20), root.view());
    // Closing the widget itself, rather than calling dismiss(), stands for the user closing it.
    driver.find(QStringLiteral("popover"))->close();
    driver.step(0);
    EXPECT_EQ(dismissals, 1);
    EXPECT_FALSE(popover.isPopoverVisible());
    // Two showings, one ended by the program and one by the user: the content hears of both
    // endings, though didDismiss ran once.
    EXPECT_EQ(content->appeared, 2);
    EXPECT_EQ(content->disappeared, 2);
}

} // namespace
