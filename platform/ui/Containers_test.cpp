#include "platform/ui/PopoverController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/SideDrawerController.h"
#include "platform/ui/SplitViewController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TestDriver.h"

#include <gtest/gtest.h>

namespace
{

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
    drawer.setCenterViewController(center);
    EXPECT_EQ(center->appeared, 2);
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
    popover.didDismiss = [&] { ++dismissals; };

    popover.presentFromRect(QRect(10, 10, 20, 20), root.view());
    EXPECT_TRUE(popover.isPopoverVisible());
    EXPECT_EQ(ui::Presenter::shared().popovers(), QList<ui::PopoverController *>({ &popover }));
    EXPECT_EQ(driver.find(QStringLiteral("popover"))->size(), QSize(320, 700));
    popover.dismiss();
    EXPECT_EQ(dismissals, 0);
    EXPECT_TRUE(ui::Presenter::shared().popovers().isEmpty());

    popover.presentFromRect(QRect(10, 10, 20, 20), root.view());
    driver.find(QStringLiteral("popover"))->close();
    driver.step(0);
    EXPECT_EQ(dismissals, 1);
    EXPECT_FALSE(popover.isPopoverVisible());
    EXPECT_EQ(content->appeared, 2);
    EXPECT_EQ(content->disappeared, 2);
}

} // namespace
