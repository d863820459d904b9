/*
 * Checks where a popover goes, who gets the keys, how long its content lives, and where an alert
 * puts its title. A fixture hangs a popover near the right edge of a test window and watches
 * popover and panel through QPointers, so that "has gone" is read as a null pointer. The popover
 * tests share one course: present something or hold work, close the popover, let deferred
 * deletions run, then see what is left. Alerts live in the shared Presenter, which outlives a
 * test, so TearDown clears them before the window goes.
 */
#include "platform/ui/PopoverController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/ProgressOverlay.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/WorkHold.h"

#include <QAction>
#include <QApplication>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <gtest/gtest.h>

namespace
{

// A panel whose content is a button, as the screens in popovers have rows.
class PanelScreen : public ui::ViewController
{
public:
    PanelScreen() { setPreferredContentSize(QSize(200, 250)); }
    // Null until loadView has run, and owned by the view: a test may read it once the popover has
    // shown the panel, and no longer than the panel lives.
    QPushButton *row = nullptr;

protected:
    QWidget *loadView() override
    {
        auto *root = new QWidget;
        row = new QPushButton(QStringLiteral("Row"), root);
        row->setObjectName(QStringLiteral("panelRow"));
        return root;
    }
};

// The window a test's popover hangs from, and a popover on it that its owner lets go of when
// it is dismissed, as the screens' owners do.
struct PopoverWindow : ::testing::Test {
    // Declared before the driver, which holds its address: members are destroyed in reverse order,
    // so the driver goes first.
    ui::ViewController root;
    ui::TestDriver driver { &root, QSize(600, 400) };
    // Both pointers turn null when their object is destroyed. The tests rely on this to tell a
    // popover or panel that was merely hidden from one that was deleted.
    QPointer<PanelScreen> panel;
    QPointer<ui::PopoverController> popover;
    int dismissals = 0;

    void SetUp() override
    {
        // Away from the screen's origin, window and screen coordinates differ, so a mix-up between
        // the two shows up as a wrong position.
        driver.window()->move(100, 100);
        present();
        ASSERT_TRUE(popover->isPopoverVisible());
    }
    // A new panel in a popover at the window's right edge.
    void present()
    {
        panel = new PanelScreen;
        popover = new ui::PopoverController(panel);
        // Runs from within the popover's own dismissal, and this function is itself a member of
        // the popover. Deleting it here at once would destroy both while they are in use, so the
        // deletion is left to the event loop; the pointer turns null at the next settle().
        popover->didDismiss = [this] {
            ++dismissals;
            popover->deleteLater();
        };
        // The anchor's centre is at x 580, so a panel 200 wide centred on it would run from 480 to
        // 680, past the window's width of 600. It has to be pulled in to begin near 400, which
        // leaves the point (20, 380) of clickOutside() free.
        popover->presentFromRect(QRect(560, 10, 40, 20), root.view());
        // It is on screen, the window system's word that it has the keys heard, before a user
        // clicks in it; heard later, that word would be about a window gone.
        settle();
    }
    void TearDown() override
    {
        // Each call takes one alert off the Presenter's list and answers false once the list is
        // empty. An alert left over would otherwise be found by the next test.
        while (ui::Presenter::shared().cancelTopAlert()) { }
        // Does nothing when the test has already let the popover go, as the pointer is null then.
        delete popover.data();
        settle();
    }
    // Lets what was closed go, as the event loop does between two clicks.
    static void settle()
    {
        ui::TestDriver::processEvents();
        // A plain processEvents() outside an event loop does not carry out deleteLater(), so these
        // deletions are sent by hand. The pass before it lets queued calls ask for deletions; the
        // pass after it delivers what the deletions posted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ui::TestDriver::processEvents();
    }
    // A click on the window beside the popover.
    void clickOutside() { ui::TestDriver::clickFromWindowSystem(root.view(), QPoint(20, 380)); }
    QWidget *frame() const { return popover ? popover->contentViewController()->view()->window() : nullptr; }
};

// A popover lies inside the window it hangs from, where that window is on its screen: one that
// does not fit shrinks, and its content scrolls, rather than standing over the window's frame
// or whatever lies beside the window.
TEST(PopoverPlacement, BelowOrAboveTheAnchorAlwaysInsideTheWindowOnItsScreen)
{
    const QRect window(100, 50, 1180, 820);
    // Expected values follow from the edges. For the window's right edge: the anchor's centre is
    // 1255, so the left would be 1095 and the right 1415; the window ends at 1280, so the left
    // becomes 1280 - 320 = 960. For a popover too tall for either side: 870 - 520 = 350 is free
    // below and 500 - 50 = 450 above, so it goes above with height 450.
    const struct {
        const char *name;
        QSize size;
        QRect anchor;
        QRect window;
        QRect expected;
        // Used by the rows that give no screen. It cuts the window that is partly off the screen
        // at 1600, hence a left of 1280, and the one reaching down to 1260 at 1000, hence a height
        // of 300.
        QRect screen = QRect(0, 0, 1600, 1000);
    } cases[] = {
        { "centred below its anchor", { 320, 480 }, { 500, 100, 40, 20 }, window, { 360, 120, 320, 480 } },
        { "pulled in from the window's right edge", { 320, 700 }, { 1240, 60, 30, 30 }, window, { 960, 90, 320, 700 } },
        { "pulled in from the window's left edge", { 320, 480 }, { 110, 60, 30, 30 }, window, { 100, 90, 320, 480 } },
        { "above an anchor near the window's bottom", { 320, 360 }, { 600, 800, 40, 20 }, window,
            { 460, 440, 320, 360 } },
        { "wider than the window, as wide as it", { 560, 460 }, { 1300, 100, 40, 20 }, { 1000, 50, 400, 600 },
            { 1000, 120, 400, 460 } },
        { "too tall for the window, below its anchor as far as the window goes", { 320, 700 }, { 400, 200, 40, 20 },
            { 100, 50, 800, 500 }, { 260, 220, 320, 330 } },
        { "too tall for either side, above its anchor as far as the window goes", { 320, 700 }, { 400, 500, 40, 20 },
            window, { 260, 50, 320, 450 } },
        { "taller than the screen, below its anchor as far as the window goes", { 320, 1400 }, { 400, 300, 40, 20 },
            window, { 260, 320, 320, 550 } },
        { "the More button's near the top of a 1,280 by 720 screen, below it", { 320, 700 }, { 1200, 60, 60, 30 },
            { 0, 0, 1280, 720 }, { 960, 90, 320, 630 }, { 0, 0, 1280, 720 } },
        { "the More button's of a window 1,280 by 720 on a larger screen, below it in the window", { 320, 700 },
            { 1300, 100, 60, 25 }, { 100, 100, 1280, 720 }, { 1060, 125, 320, 695 }, { 0, 0, 1920, 1080 } },
        { "a window partly off the screen", { 320, 480 }, { 1580, 60, 30, 30 }, { 1200, 50, 1180, 820 },
            { 1280, 90, 320, 480 } },
        { "its anchor on the next screen down, in the window's part of its screen", { 320, 700 }, { 400, 1200, 40, 20 },
            { 100, 700, 1180, 560 }, { 260, 700, 320, 300 } },
    };
    for (const auto &c : cases)
        EXPECT_EQ(ui::PopoverController::placement(c.size, c.anchor, c.window, c.screen), c.expected) << c.name;
}

TEST_F(PopoverWindow, TakesTheKeysFromTheStart)
{
    int restores = 0;
    auto *restore = new QAction(panel->view());
    restore->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B));
    // The shortcut fires only while the focus is in the panel's view or a child of it. No click
    // comes first, so a popover that left the focus elsewhere would leave the count at 0.
    restore->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(restore, &QAction::triggered, [&restores] { ++restores; });
    panel->view()->addAction(restore);
    // Stops here on null, as the lines below use the focus widget.
    ASSERT_TRUE(frame()->focusWidget());
    EXPECT_TRUE(panel->view() == frame()->focusWidget() || panel->view()->isAncestorOf(frame()->focusWidget()));
    ui::TestDriver::pressKey(frame()->focusWidget(), Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(restores, 1);
}

TEST_F(PopoverWindow, StaysInsideTheWindowItHangsFrom)
{
    settle();
    EXPECT_TRUE(driver.window()->geometry().contains(frame()->geometry()))
        << "the Share button's popover at the window's right edge: " << frame()->geometry().x() << ","
        << frame()->geometry().y() << " in " << driver.window()->geometry().x() << ","
        << driver.window()->geometry().y();
    // The anchor begins at 10 and is 20 tall, so the frame's top must lie at 30 in the view:
    // directly below it, moved sideways but not down.
    EXPECT_EQ(frame()->geometry().top(), root.view()->mapToGlobal(QPoint(0, 30)).y());
}

// A dialog, alert, sheet or screen that the content presents shows over the window: the popover
// steps aside for it, and its content lives until what it presented has gone.
TEST_F(PopoverWindow, WhatItsContentPresentsBelongsToTheWindowAndOutlivesThePopover)
{
    // Alerts and sheets go through presentAlert(), the dialog through openDialog() and the screen
    // through presentViewController(). Whatever the way in, the outcome must be the same.
    enum class Kind { Alert, Sheet, FileDialog, Screen };
    const struct {
        const char *name;
        Kind kind;
    } cases[] = { { "alert", Kind::Alert }, { "action sheet", Kind::Sheet }, { "dialog", Kind::FileDialog },
        { "presented screen", Kind::Screen } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The first pass uses the popover from SetUp. It is gone by the end of the pass, so the
        // later ones need a new popover and panel.
        if (!popover)
            present();
        dismissals = 0;
        QPointer<QWidget> presented;
        QStringList pressed;
        ui::ViewController *screen = nullptr;
        switch (c.kind) {
        case Kind::Alert:
        case Kind::Sheet: {
            auto alert = ui::AlertController::alertControllerWithTitle(QStringLiteral("Reset?"), QString(),
                c.kind == Kind::Alert ? ui::AlertController::Style::Alert : ui::AlertController::Style::ActionSheet);
            alert->addAction({ QStringLiteral("Reset"), ui::AlertAction::Style::Destructive, [&] {
                                  pressed.append(QStringLiteral("Reset"));
                                  // The handler's own alert goes over the window too.
                                  auto done = ui::AlertController::alertControllerWithTitle(QStringLiteral("Done"), {});
                                  done->addAction({ QStringLiteral("OK"), ui::AlertAction::Style::Default, {} });
                                  // The popover has long gone here, yet the row still leads to the
                                  // window it came from. The Presenter closes the first alert and
                                  // then runs this handler, before the closed box is deleted, so
                                  // the panel has no moment without something presented over it.
                                  ui::Presenter::shared().presentAlert(done, panel->row);
                              } });
            ui::Presenter::shared().presentAlert(alert, panel->row);
            presented = driver.find(c.kind == Kind::Alert ? QStringLiteral("alert") : QStringLiteral("actionSheet"));
            break;
        }
        case Kind::FileDialog: {
            auto *dialog = new QInputDialog(panel->view());
            dialog->setObjectName(QStringLiteral("question"));
            // Closing then destroys the dialog instead of hiding it, so that it does not live on
            // as a child of the main window.
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            ui::Presenter::shared().openDialog(dialog, panel->view());
            presented = dialog;
            break;
        }
        case Kind::Screen:
            screen = new ui::ViewController(panel);
            panel->presentViewController(screen, false);
            presented = screen->view();
            break;
        }
        settle();
        ASSERT_TRUE(presented);
        EXPECT_TRUE(presented->isVisible());
        // The dialog was created as a child of the panel's view, so this also shows that
        // openDialog() moved it to the main window.
        EXPECT_EQ(presented->parentWidget(), driver.window());
        EXPECT_FALSE(popover) << "the popover steps aside, and its owner lets go of it";
        EXPECT_TRUE(ui::Presenter::shared().popovers().isEmpty());
        // Stepping aside counts as one dismissal by the user, although nobody clicked outside.
        EXPECT_EQ(dismissals, 1);
        ASSERT_TRUE(panel) << "the content outlives its popover while it presents";

        switch (c.kind) {
        case Kind::Alert:
        case Kind::Sheet:
            ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("Reset")));
            settle();
            EXPECT_EQ(pressed, QStringList { "Reset" });
            ASSERT_TRUE(panel);
            ASSERT_TRUE(driver.find(QStringLiteral("alert")));
            EXPECT_EQ(driver.find(QStringLiteral("alert"))->parentWidget(), driver.window());
            // Closed as a window, not by its button: the content must be let go on this path as
            // well.
            ui::TestDriver::closeWindow(driver.find(QStringLiteral("alert")));
            break;
        case Kind::FileDialog:
            ui::TestDriver::closeWindow(presented);
            break;
        case Kind::Screen:
            // The Presenter's watcher turns this close into the controller's dismissal by the
            // user, then lets the close go on.
            ui::TestDriver::closeWindow(presented);
            break;
        }
        settle();
        EXPECT_FALSE(panel) << "the content goes once what it presented has gone";
    }
}

TEST_F(PopoverWindow, WorkUnderAnOverlayKeepsItOpenUntilTheWorkHasEnded)
{
    ui::ProgressOverlay::setMaker([](QWidget *, const QString &) { return std::make_unique<ui::ProgressOverlay>(); });
    std::unique_ptr<ui::ProgressOverlay> overlay
        = ui::ProgressOverlay::show(panel->view(), QStringLiteral("Saving..."));
    // The maker is static, so it would stay in force for later tests if it were not emptied again.
    ui::ProgressOverlay::setMaker({});
    // Tries both ways a user has to close a popover, the click and Escape, while the overlay
    // covers the content.
    clickOutside();
    ui::TestDriver::pressKey(panel->row, Qt::Key_Escape);
    settle();
    ASSERT_TRUE(popover);
    EXPECT_TRUE(popover->isPopoverVisible());
    EXPECT_EQ(dismissals, 0);

    overlay.reset();
    // The same click now closes it. The count must be 1, so the earlier attempts were not kept and
    // carried out late, and with no work left the panel goes at once.
    clickOutside();
    settle();
    EXPECT_FALSE(popover);
    EXPECT_EQ(dismissals, 1);
    EXPECT_FALSE(panel);
}

// Work that does not cover the content lets a click outside close the popover; the content
// stays until the work ends, so that what the work shows at its end reaches the user.
TEST_F(PopoverWindow, ClosedDuringWorkTheContentLivesUntilTheWorkHasEndedAndShowsItsOutcome)
{
    for (const bool byUser : { true, false }) {
        SCOPED_TRACE(byUser ? "a click outside" : "dismissed in code");
        if (!popover)
            present();
        // Held on the row, not on the panel's own view: work on a widget inside the content must
        // keep the whole content alive.
        auto work = std::make_unique<ui::WorkHold>(panel->row);
        if (byUser) {
            clickOutside();
        } else {
            popover->dismiss();
            // dismiss() does not call didDismiss, so nothing else deletes the popover here; the
            // test does it in the owner's place.
            delete popover.data();
        }
        settle();
        EXPECT_FALSE(popover);
        ASSERT_TRUE(panel);

        auto outcome = ui::AlertController::alertControllerWithTitle(QStringLiteral("Could not reset"), {});
        outcome->addAction({ QStringLiteral("OK"), ui::AlertAction::Style::Default, {} });
        // Presented before the hold is released. In the other order the last reason to keep the
        // content would end first, and the row could be gone before the alert is presented over
        // it.
        ui::Presenter::shared().presentAlert(outcome, panel->row);
        work.reset();
        settle();
        ASSERT_TRUE(driver.find(QStringLiteral("alert")));
        EXPECT_EQ(driver.find(QStringLiteral("alert"))->parentWidget(), driver.window());
        ASSERT_TRUE(panel);
        ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("OK")));
        settle();
        EXPECT_FALSE(panel);
    }
}

// The title stands once: in the title bar above the message where it fits there, else in the
// body below the program's name. The body once repeated the title bar's title as its first line.
TEST(AlertTitles, ATitleFitsItsWindowOrStaysInTheBodyAndNeverStandsTwice)
{
    ui::ViewController root;
    ui::TestDriver driver(&root);
    const QString program = QGuiApplication::applicationDisplayName();
    const QString shortTitle = QStringLiteral("Save the Changes to This Note?");
    // 162 characters. The title bar limit is at most 640 pixels, of which 160 are set aside for
    // the icon and buttons, so at most 480 are left for the text, too few for this title.
    const QString longTitle = QStringLiteral("A cloud data reset must be performed on all machines, ").repeated(3);
    const QString message = QStringLiteral("This note is being edited.");
    // The last three fields are what the box must show. A title alone stays in the body even
    // though it would fit the title bar, since the body would otherwise be empty.
    const struct {
        const char *name;
        QString title;
        QString message;
        QString windowTitle;
        QString text;
        QString informativeText;
    } cases[] = {
        { "a short title", shortTitle, message, shortTitle, message, QString() },
        { "a long title", longTitle, message, program, longTitle, message },
        { "a title alone", shortTitle, QString(), program, shortTitle, QString() },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto alert = ui::AlertController::alertControllerWithTitle(c.title, c.message);
        alert->addAction({ QStringLiteral("OK"), ui::AlertAction::Style::Default, {} });
        ui::Presenter::shared().presentAlert(alert, root.view());
        auto *box = driver.find<QMessageBox>(QStringLiteral("alert"));
        ASSERT_TRUE(box);
        EXPECT_EQ(box->windowTitle(), c.windowTitle);
        EXPECT_EQ(box->text(), c.text);
        EXPECT_EQ(box->informativeText(), c.informativeText);
        // Holds for the short title with a message, the one case whose title stands in the title
        // bar; the box must then be wide enough not to cut it.
        if (c.windowTitle == c.title) {
            EXPECT_GE(box->width(), ui::Presenter::widthForTitle(c.title));
        }
        // All three alerts have a button named OK, and press() looks from the last one shown, so
        // each pass closes its own.
        ui::Presenter::shared().press(QStringLiteral("OK"));
        driver.step(0);
    }

    auto *question = new QInputDialog(root.view());
    question->setAttribute(Qt::WA_DeleteOnClose);
    // Set before openDialog(), which measures the title to widen the dialog. The label is much
    // shorter, so the width has to come from the title.
    question->setWindowTitle(QStringLiteral("Add Facet Role"));
    question->setLabelText(QStringLiteral("Name:"));
    ui::Presenter::shared().openDialog(question, root.view());
    driver.step(0);
    EXPECT_GE(question->width(), ui::Presenter::widthForTitle(question->windowTitle()));
    ui::TestDriver::closeWindow(question);
}

} // namespace
