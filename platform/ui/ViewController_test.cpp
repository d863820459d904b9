/*
 * Checks controllers through the order of their lifecycle calls, on a navigation stack and in
 * presented windows, and checks how those windows are named, sized, placed and closed. Recorder
 * screens write to one journal per test; a test clears it, does one thing and compares the lines
 * that follow. The journal is declared first because controllers keep a pointer to it and still
 * write while the driver is torn down. The driver is declared after the controller it shows, so it
 * goes first and the controller leaves the screen while still alive.
 */
#include "platform/ui/NavigationController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/TestDriver.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QToolButton>
#include <QWindow>
#include <gtest/gtest.h>

namespace
{

// Writes every lifecycle call into a shared journal.
class Recorder : public ui::ViewController
{
public:
    Recorder(const QString &name, QStringList *journal)
        : m_name(name)
        , m_journal(journal)
    {
        // The title equals the journal name, so a delegate line, a back button or a window title
        // can be matched to its screen.
        setTitle(name);
    }

    // One line per segue, such as "showDetail to Detail", kept apart from the journal so that it
    // survives the clearing.
    QStringList prepared;

protected:
    void viewDidLoad() override { m_journal->append(m_name + QStringLiteral(" load")); }
    void viewWillAppear(bool) override { m_journal->append(m_name + QStringLiteral(" willAppear")); }
    void viewDidAppear(bool) override { m_journal->append(m_name + QStringLiteral(" didAppear")); }
    void viewWillDisappear(bool) override { m_journal->append(m_name + QStringLiteral(" willDisappear")); }
    void viewDidDisappear(bool) override { m_journal->append(m_name + QStringLiteral(" didDisappear")); }
    void prepareForSegue(const ui::StoryboardSegue &segue, QObject *) override
    {
        // Reading the destination's title here relies on the factory having run before the
        // preparation.
        prepared.append(segue.identifier + QStringLiteral(" to ") + segue.destination->title());
        m_journal->append(m_name + QStringLiteral(" prepare"));
    }

private:
    QString m_name;
    QStringList *m_journal;
};

// Writes into the same journal as the screens, so that the delegate's calls can be ordered against
// the lifecycle hooks. The navigation controller is given a plain pointer to it, and the test
// keeps ownership.
class Delegate : public ui::NavigationControllerDelegate
{
public:
    explicit Delegate(QStringList *journal)
        : m_journal(journal)
    {
    }
    void willShowViewController(ui::NavigationController *, ui::ViewController *controller, bool) override
    {
        m_journal->append(QStringLiteral("delegate willShow ") + controller->title());
    }
    void didShowViewController(ui::NavigationController *, ui::ViewController *controller, bool) override
    {
        m_journal->append(QStringLiteral("delegate didShow ") + controller->title());
    }

private:
    QStringList *m_journal;
};

TEST(NavigationController, PushAndPopCallTheLifecycleInOrderAndTitleTheBackButton)
{
    QStringList journal;
    ui::NavigationController navigation(new Recorder(QStringLiteral("A"), &journal));
    Delegate delegate(&journal);
    navigation.setDelegate(&delegate);
    ui::TestDriver driver(&navigation);
    // Building the driver is what brings the stack on screen, so the first screen loads and
    // appears here and not when the stack is made. With nothing below it there is no back button.
    EXPECT_EQ(journal, QStringList({ "A load", "A willAppear", "A didAppear" }));
    EXPECT_FALSE(driver.find(QStringLiteral("backButton")));

    journal.clear();
    auto *b = new Recorder(QStringLiteral("B"), &journal);
    navigation.pushViewController(b, true);
    // B's view is loaded only after A has been told it will disappear. Both will-hooks come before
    // either did-hook, and the delegate's two calls enclose the whole change.
    EXPECT_EQ(journal,
        QStringList({ "delegate willShow B", "A willDisappear", "B load", "B willAppear", "A didDisappear",
            "B didAppear", "delegate didShow B" }));
    EXPECT_EQ(navigation.topViewController(), b);
    EXPECT_EQ(b->navigationController(), &navigation);
    EXPECT_EQ(driver.find<QLabel>(QStringLiteral("navigationTitle"))->text(), QStringLiteral("B"));
    auto *back = driver.find<QToolButton>(QStringLiteral("backButton"));
    ASSERT_TRUE(back);
    // The button is named after the screen it leads back to, not the one on top.
    EXPECT_EQ(back->accessibleName(), QStringLiteral("A"));

    journal.clear();
    driver.click(back);
    // The same order with the roles swapped, and no "A load": A kept its view while it was
    // covered.
    EXPECT_EQ(journal,
        QStringList({ "delegate willShow A", "B willDisappear", "A willAppear", "B didDisappear", "A didAppear",
            "delegate didShow A" }));
    EXPECT_EQ(navigation.viewControllers().size(), 1);
    // The root stays: popping a stack of one returns nothing.
    EXPECT_FALSE(navigation.popViewController(true));
}

TEST(NavigationController, ControllersPushedBeforeItAppearsAppearOnlyWithIt)
{
    QStringList journal;
    ui::NavigationController navigation(new Recorder(QStringLiteral("A"), &journal));
    navigation.pushViewController(new Recorder(QStringLiteral("B"), &journal), false);
    navigation.pushViewController(new Recorder(QStringLiteral("C"), &journal), false);
    // Pushing onto a stack that is not on screen loads no view and calls no hook.
    EXPECT_TRUE(journal.isEmpty());
    navigation.popToRootViewController(false);
    navigation.pushViewController(new Recorder(QStringLiteral("D"), &journal), false);
    {
        ui::TestDriver driver(&navigation);
        // B and C were popped before the stack was shown and never load. A, below the top, has its
        // view loaded but gets no appearance call; only D appears.
        EXPECT_EQ(journal, QStringList({ "A load", "D load", "D willAppear", "D didAppear" }));
        EXPECT_EQ(navigation.backButtonTitle(), QStringLiteral("A"));
        journal.clear();
    }
    // The end of the driver's scope took the stack off screen, and again only the top screen hears
    // of it.
    EXPECT_EQ(journal, QStringList({ "D willDisappear", "D didDisappear" }));
}

TEST(ViewController, PresentationShowsAModalThroughThePresenterAndRunsCompletionsAfterAppearance)
{
    QStringList journal;
    Recorder root(QStringLiteral("Root"), &journal);
    ui::TestDriver driver(&root);
    journal.clear();
    auto *sheet = new Recorder(QStringLiteral("Sheet"), &journal);
    // presentViewController() leaves ownership alone, so a test that presents directly gives the
    // sheet a parent itself.
    sheet->setParent(&root);
    root.presentViewController(sheet, true, [&] { journal.append(QStringLiteral("presented")); });
    // Root has no line here: a presenter stays on screen under its modal and gets no disappearance
    // hooks. The completion comes after the did-hook.
    EXPECT_EQ(journal, QStringList({ "Sheet load", "Sheet willAppear", "Sheet didAppear", "presented" }));
    EXPECT_EQ(ui::Presenter::shared().modals(), QList<ui::ViewController *>({ sheet }));
    EXPECT_TRUE(sheet->view()->isVisible());
    EXPECT_EQ(sheet->presentingViewController(), &root);

    journal.clear();
    // Dismissal asked of the presented controller itself goes to its presenter.
    sheet->dismissViewController(true, [&] { journal.append(QStringLiteral("dismissed")); });
    EXPECT_EQ(journal, QStringList({ "Sheet willDisappear", "Sheet didDisappear", "dismissed" }));
    EXPECT_TRUE(ui::Presenter::shared().modals().isEmpty());
    EXPECT_FALSE(root.presentedViewController());
    // The view is hidden but still there, since the sheet lives on as a child of root.
    EXPECT_FALSE(sheet->view()->isVisible());
}

// A presented window is named by its screen, and a presented stack with no title of its own
// by the screen it opens with, whatever is pushed onto it later.
TEST(ViewController, APresentedWindowIsNamedByItsScreen)
{
    QStringList journal;
    Recorder root(QStringLiteral("Root"), &journal);
    ui::TestDriver driver(&root);
    for (const bool stacked : { false, true }) {
        SCOPED_TRACE(stacked ? "stack" : "screen");
        auto *screen = new Recorder(QStringLiteral("Study"), &journal);
        ui::ViewController *presented = screen;
        // The stack takes the screen in and is itself owned by root; a bare screen is owned by
        // root directly.
        if (stacked)
            presented = new ui::NavigationController(screen, &root);
        else
            screen->setParent(&root);
        root.presentViewController(presented, false);
        EXPECT_EQ(presented->view()->windowTitle(), QStringLiteral("Study"));
        presented->dismissViewController(false);
        // Each pass makes a new screen. Deleting the presented controller after its dismissal
        // leaves root free for the next pass; in the stacked case the screen goes with its stack.
        delete presented;
    }
}

// A screen whose Cancel button does more than a dismissal.
class Cancelling : public Recorder
{
public:
    using Recorder::Recorder;
    // Counts only closings by the user: dismissViewController() does not pass through
    // dismissByUser().
    int cancelled = 0;
    void dismissByUser() override
    {
        ++cancelled;
        // The default then does the actual leaving; without this call the window would stay.
        Recorder::dismissByUser();
    }
};

TEST(ViewController, ClosingAPresentedWindowByAnyMeansIsADismissalByTheUser)
{
    QStringList journal;
    Recorder root(QStringLiteral("Root"), &journal);
    ui::TestDriver driver(&root);
    auto *sheet = new Cancelling(QStringLiteral("Sheet"), &journal);
    sheet->setParent(&root);
    auto *inner = new Recorder(QStringLiteral("Inner"), &journal);
    // The owners follow the chain of presentation: root owns the sheet, and the sheet owns the
    // inner screen.
    inner->setParent(sheet);

    const std::function<void(QWidget *)> closings[] = {
        [](QWidget *window) { ui::TestDriver::closeWindow(window); },
        [](QWidget *window) { ui::TestDriver::pressKey(window, Qt::Key_Escape); },
    };
    int expectedCancels = 0;
    for (const auto &close : closings) {
        // The same two controllers are presented again on the second pass, which works only if the
        // first closing cleared the links on both sides.
        root.presentViewController(sheet, true);
        sheet->presentViewController(inner, true);
        // The inner window goes first, with only itself.
        journal.clear();
        close(inner->view());
        // The inner screen's presenter is the sheet, so the dismissal stops there and the sheet
        // hears nothing.
        EXPECT_EQ(journal, QStringList({ "Inner willDisappear", "Inner didDisappear" }));
        EXPECT_EQ(sheet->presentedViewController(), nullptr);
        EXPECT_EQ(root.presentedViewController(), sheet);

        journal.clear();
        close(sheet->view());
        // One closing gives exactly one call: the count is 1 after the close button and 2 after
        // Escape.
        EXPECT_EQ(sheet->cancelled, ++expectedCancels);
        EXPECT_EQ(journal, QStringList({ "Sheet willDisappear", "Sheet didDisappear" }));
        EXPECT_EQ(root.presentedViewController(), nullptr);
        EXPECT_TRUE(ui::Presenter::shared().modals().isEmpty());
        // The window is hidden, not destroyed: the screen can be shown again.
        EXPECT_FALSE(sheet->view()->isVisible());
    }
    // Quitting closes every window and stops at one that refuses: a presented one does not.
    root.presentViewController(sheet, true);
    // A true result means the window accepted the close, and the dismissal has already run by
    // then, taking the count to 3.
    EXPECT_TRUE(sheet->view()->windowHandle()->close());
    EXPECT_EQ(root.presentedViewController(), nullptr);
    EXPECT_EQ(sheet->cancelled, ++expectedCancels);

    // A window no longer presented closes as any other.
    journal.clear();
    ui::TestDriver::closeWindow(sheet->view());
    // The sheet has no presenter now, so the count stays at 3 and no hook runs a second time.
    EXPECT_EQ(sheet->cancelled, expectedCancels);
    EXPECT_TRUE(journal.isEmpty());
}

// A presented navigation stack leaves as its root screen does, whatever is pushed on it; a
// root that refuses to go keeps the window.
TEST(ViewController, AStackClosedByItsWindowLeavesAsItsRootDoes)
{
    QStringList journal;
    Recorder root(QStringLiteral("Root"), &journal);
    ui::TestDriver driver(&root);
    // While refusing, it counts the request but skips the default, so nothing is dismissed.
    // Otherwise the base class counts, which keeps it at one count per request either way.
    class Refusing : public Cancelling
    {
    public:
        using Cancelling::Cancelling;
        bool refuses = false;
        void dismissByUser() override
        {
            if (refuses)
                ++cancelled;
            else
                Cancelling::dismissByUser();
        }
    };
    auto *first = new Refusing(QStringLiteral("First"), &journal);
    // The first screen has no presenter of its own; the stack has. Its default dismissal therefore
    // finds the stack through navigationController() and asks root to dismiss that.
    auto *navigation = new ui::NavigationController(first, &root);
    for (const bool refuses : { true, false }) {
        SCOPED_TRACE(refuses ? "refused" : "left");
        first->refuses = refuses;
        first->cancelled = 0;
        root.presentViewController(navigation, false);
        navigation->pushViewController(new Recorder(QStringLiteral("Pushed"), &journal), false);
        ui::TestDriver::closeWindow(navigation->view());
        // The pushed screen is on top, yet the request reached the root screen, once.
        EXPECT_EQ(first->cancelled, 1);
        EXPECT_EQ(root.presentedViewController(), refuses ? navigation : nullptr);
        EXPECT_EQ(navigation->view()->isVisible(), refuses);
        // Both passes use the same stack, so the pushed screen is removed. After a refusal the
        // stack is also dismissed in code, which does not ask the root screen; otherwise root
        // would still be presenting when the next pass presents.
        navigation->popToRootViewController(false);
        if (refuses)
            navigation->dismissViewController(false);
    }
}

// A presented window, with the frame the window manager draws around it, lies inside the window
// it is presented over, centred on it: its top edge never stands over that window's title bar
// nor its bottom edge past that window's. One presented over a presented window lies inside the
// window the first one came from. What needs more room than that scrolls.
TEST(ViewController, APresentedWindowOpensAtItsSizeCentredOverTheWindowAndWithinIt)
{
    QStringList journal;
    Recorder root(QStringLiteral("Root"), &journal);
    ui::TestDriver driver(&root, QSize(600, 400));
    const QRect screen = driver.window()->screen()->availableGeometry();
    // Half of 600 by 400 is 300 by 200, so this puts the window about the middle of the screen,
    // with room for its frame on each side.
    driver.window()->move(screen.center() - QPoint(300, 200));
    // The positions below mean something only if the base window fits on the screen, so the test
    // stops here if it does not.
    ASSERT_TRUE(screen.contains(driver.window()->frameGeometry()));
    const QRect inside = driver.window()->geometry();
    // What the window manager's frame adds to the width and the height; zero where windows have no
    // frame.
    const QSize frame = driver.window()->frameGeometry().size() - driver.window()->size();

    auto *stated = new Recorder(QStringLiteral("Stated"), &journal);
    // Set on the screen inside the stack, not on the stack: the window is expected to follow what
    // the container's content asks for.
    stated->setPreferredContentSize(QSize(320, 300));
    auto *navigation = new ui::NavigationController(stated, &root);
    auto *unstated = new Recorder(QStringLiteral("Unstated"), &journal);
    unstated->setParent(&root);
    auto *tall = new Recorder(QStringLiteral("Tall"), &journal);
    tall->setParent(&root);
    // 600 is more than the 400 of the base window, so the height has to be cut while the width of
    // 320 stays.
    tall->setPreferredContentSize(QSize(320, 600));
    auto *fullScreen = new Recorder(QStringLiteral("FullScreen"), &journal);
    fullScreen->setParent(&root);
    fullScreen->setModalPresentationStyle(ui::ViewController::ModalPresentationStyle::FullScreen);
    // Full screen, with content wider than the window it is presented over: it covers that
    // window all the same, and its content scrolls.
    auto *wide = new Recorder(QStringLiteral("Wide"), &journal);
    wide->setParent(&root);
    wide->setModalPresentationStyle(ui::ViewController::ModalPresentationStyle::FullScreen);
    auto *wideContent = new QWidget;
    // 700 against a window 600 wide: a layout left to itself would force the window wider.
    wideContent->setMinimumWidth(700);
    (new QHBoxLayout(wide->view()))->addWidget(wideContent);
    auto *huge = new Recorder(QStringLiteral("Huge"), &journal);
    huge->setParent(&root);
    // Twice the screen in both directions, so this size is always cut to the room there is.
    huge->setPreferredContentSize(screen.size() * 2);
    // The largest content that still fits once the presented window has its own frame. With a
    // frame adding 0 by 30, for example, 600 by 400 leaves 600 by 370.
    const QSize room = inside.size() - frame;

    const struct {
        ui::ViewController *controller;
        QSize size;
        // Presented over this, itself presented over the window; null for over the window.
        ui::ViewController *over = nullptr;
    } cases[] = {
        { navigation, QSize(320, 300) },
        { unstated, QSize(320, room.height()) },
        { tall, QSize(320, room.height()) },
        { fullScreen, QSize(600, 400) },
        { wide, QSize(600, 400) },
        { huge, room },
        { huge, room, navigation },
    };
    // The last case presents the huge screen over the 320 by 300 stack and still expects the full
    // room, so the limit comes from the base window and not from the presenter.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.controller->title().toStdString() + (c.over ? " over a presented window" : ""));
        if (c.over) {
            root.presentViewController(c.over, true);
            c.controller->setParent(c.over);
            c.over->presentViewController(c.controller, true);
        } else {
            root.presentViewController(c.controller, true);
        }
        const QWidget *window = c.controller->view();
        EXPECT_EQ(window->size(), c.size);
        if (c.controller->modalPresentationStyle() == ui::ViewController::ModalPresentationStyle::FullScreen) {
            // Full screen matches the content area of the window below exactly, so its frame may
            // lie outside and is not checked.
            EXPECT_EQ(window->geometry(), inside);
        } else {
            EXPECT_TRUE(inside.contains(window->frameGeometry()))
                << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
                << window->frameGeometry().width() << "x" << window->frameGeometry().height();
            // Centring is checked only for windows presented straight over the base window.
            if (!c.over) {
                EXPECT_EQ(window->geometry().center(), inside.center());
            }
        }
        // Root dismisses what it presented, and with it anything presented on top, so one call
        // clears both kinds of case.
        root.dismissViewController(false);
        // Ownership returns to root, so the screen no longer depends on the stack it was presented
        // over.
        c.controller->setParent(&root);
    }
}

TEST(ViewController, SeguesPrepareTheDestinationThenPushOrPresent)
{
    QStringList journal;
    auto *source = new Recorder(QStringLiteral("Source"), &journal);
    ui::NavigationController navigation(source);
    ui::TestDriver driver(&navigation);
    // The factory runs on each performance of the segue, so each one gets a new destination.
    source->addSegue(QStringLiteral("showDetail"), ui::ViewController::SegueKind::Push,
        [&] { return new Recorder(QStringLiteral("Detail"), &journal); });
    source->addSegue(QStringLiteral("showSettings"), ui::ViewController::SegueKind::Present,
        [&] { return new Recorder(QStringLiteral("Settings"), &journal); });

    // An unknown identifier returns false before any destination is made or prepared.
    EXPECT_FALSE(source->performSegueWithIdentifier(QStringLiteral("unknown")));
    journal.clear();
    EXPECT_TRUE(source->performSegueWithIdentifier(QStringLiteral("showDetail")));
    // The preparation comes before any hook of the push, so the destination has its data before it
    // loads.
    EXPECT_EQ(journal.first(), QStringLiteral("Source prepare"));
    EXPECT_EQ(navigation.topViewController()->title(), QStringLiteral("Detail"));

    navigation.popViewController(false);
    EXPECT_TRUE(source->performSegueWithIdentifier(QStringLiteral("showSettings")));
    // The segue made the source both presenter and owner of the settings screen, without the test
    // setting a parent.
    ASSERT_TRUE(source->presentedViewController());
    EXPECT_EQ(source->presentedViewController()->title(), QStringLiteral("Settings"));
    EXPECT_EQ(source->prepared, QStringList({ "showDetail to Detail", "showSettings to Settings" }));
    source->dismissViewController(false);
}

} // namespace
