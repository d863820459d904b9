#include "platform/ui/IdiomScope.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PopoverController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/ScrollingContent.h"
#include "platform/ui/TestDriver.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace
{

// A screen of a block that needs at least `needed`, and after it, at its far corner, a row
// that a user must reach; or, where `ownMinimum` is set, a screen that states that minimum on
// its own view.
class LargeScreen : public ui::ViewController
{
public:
    LargeScreen(const QSize &needed, bool ownMinimum = false)
        : m_needed(needed)
        , m_ownMinimum(ownMinimum)
    {
        setTitle(QStringLiteral("Large"));
    }
    QWidget *block = nullptr;
    QLineEdit *lastRow = nullptr;

protected:
    QWidget *loadView() override
    {
        auto *root = new QWidget;
        auto *layout = new QVBoxLayout(root);
        block = new QWidget(root);
        if (m_ownMinimum)
            root->setMinimumSize(m_needed);
        else
            block->setMinimumSize(m_needed);
        layout->addWidget(block, 1);
        lastRow = new QLineEdit(QStringLiteral("Last"), root);
        lastRow->setObjectName(QStringLiteral("lastRow"));
        lastRow->setFixedSize(80, 30);
        layout->addWidget(lastRow, 0, Qt::AlignRight);
        return root;
    }

private:
    QSize m_needed;
    bool m_ownMinimum;
};

// What a test presents: the controller, and the screen in it whose last row must be reached.
struct Presented {
    ui::ViewController *controller;
    LargeScreen *screen;
};

Presented inStack(LargeScreen *screen)
{
    auto *navigation = new ui::NavigationController(screen);
    screen->setToolbarItems({ new QAction(QStringLiteral("Tool"), screen) });
    navigation->setToolbarHidden(false);
    return { navigation, screen };
}

// The window a test presents over, in the middle of the screen.
struct HostWindow {
    ui::ViewController root;
    ui::TestDriver driver { &root, QSize(600, 400) };
    QRect screen;

    HostWindow()
    {
        screen = driver.window()->screen()->availableGeometry();
        driver.window()->move(screen.center() - QPoint(300, 200));
    }
    // Where what the window presents lies, with its frame: inside the window's frame.
    QRect inside() const { return driver.window()->geometry(); }
};

// The screen's last row, once its content has scrolled to the end, lies inside its window.
void expectLastRowReachable(LargeScreen *screen)
{
    ui::TestDriver::processEvents();
    auto *scrolling = screen->view()->findChild<ui::ScrollingContent *>();
    QWidget *scrolled = screen->lastRow;
    while (scrolled && !scrolling) {
        scrolled = scrolled->parentWidget();
        scrolling = qobject_cast<ui::ScrollingContent *>(scrolled);
    }
    ASSERT_NE(scrolling, nullptr);
    scrolling->verticalScrollBar()->setValue(scrolling->verticalScrollBar()->maximum());
    scrolling->horizontalScrollBar()->setValue(scrolling->horizontalScrollBar()->maximum());
    const QWidget *window = screen->lastRow->window();
    const QRect row(screen->lastRow->mapTo(window, QPoint()), screen->lastRow->size());
    EXPECT_TRUE(window->rect().contains(row))
        << row.x() << "," << row.y() << " in " << window->width() << "x" << window->height();
}

TEST(ScrollingContent, APresentedWindowTooLargeForItsWindowFitsInsideItAndItsContentScrolls)
{
    const struct {
        const char *name;
        std::function<Presented(const QRect &screen)> make;
        ui::Device::Idiom idiom = ui::Device::Idiom::Pad;
        bool covers = false;
    } cases[] = {
        { "taller than the screen",
            [](const QRect &screen) {
                auto *large = new LargeScreen(QSize(300, screen.height() * 2));
                return Presented { large, large };
            } },
        { "stating a minimum taller than the screen on its view",
            [](const QRect &screen) {
                auto *large = new LargeScreen(QSize(300, screen.height() * 2), true);
                return Presented { large, large };
            } },
        { "wider than the screen",
            [](const QRect &screen) {
                auto *large = new LargeScreen(QSize(screen.width() * 2, 200));
                return Presented { large, large };
            } },
        { "in a stack, taller than the screen",
            [](const QRect &screen) { return inStack(new LargeScreen(QSize(300, screen.height() * 2))); } },
        { "on a phone, wider than the window it comes from",
            [](const QRect &) {
                auto *large = new LargeScreen(QSize(900, 200));
                return Presented { large, large };
            },
            ui::Device::Idiom::Phone },
        { "covering the window, larger than it",
            [](const QRect &) {
                auto *large = new LargeScreen(QSize(900, 700));
                large->setModalPresentationStyle(ui::ViewController::ModalPresentationStyle::FullScreen);
                return Presented { large, large };
            },
            ui::Device::Idiom::Pad, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ui::IdiomScope idiom(c.idiom);
        HostWindow host;
        const Presented presented = c.make(host.screen);
        presented.controller->setParent(&host.root);
        host.root.presentViewController(presented.controller, true);
        ui::TestDriver::processEvents();
        const QWidget *window = presented.controller->view();
        if (c.covers) {
            EXPECT_EQ(window->geometry(), host.inside());
        } else {
            EXPECT_TRUE(host.inside().contains(window->frameGeometry()))
                << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
                << window->frameGeometry().width() << "x" << window->frameGeometry().height();
        }
        expectLastRowReachable(presented.screen);
        if (auto *navigation = qobject_cast<ui::NavigationController *>(presented.controller)) {
            // The bars stay in view while the screen between them scrolls.
            EXPECT_TRUE(window->rect().contains(navigation->navigationBar()->geometry()));
            EXPECT_TRUE(window->rect().contains(navigation->toolbar()->geometry()));
            EXPECT_TRUE(navigation->toolbar()->isVisible());
        }
        host.root.dismissViewController(false);
    }
}

// A presented window that grows with a screen pushed onto it stays inside the window it came
// from; one the user moved out of that window stays where the user put it, on its screen.
TEST(ScrollingContent, AScreenPushedLaterKeepsThePresentedWindowInsideItsWindow)
{
    for (const bool moved : { false, true }) {
        SCOPED_TRACE(moved ? "moved beside the window" : "where it opened");
        HostWindow host;
        auto *navigation = new ui::NavigationController(new ui::ViewController, &host.root);
        host.root.presentViewController(navigation, true);
        ui::TestDriver::processEvents();
        QWidget *window = navigation->view();
        if (moved)
            window->move(host.screen.topLeft() + window->geometry().topLeft() - window->frameGeometry().topLeft());
        const QPoint placed = window->frameGeometry().topLeft();
        auto *large = new LargeScreen(QSize(300, host.screen.height() * 2));
        navigation->pushViewController(large, false);
        ui::TestDriver::processEvents();
        ui::TestDriver::processEvents();
        EXPECT_TRUE((moved ? host.screen : host.inside()).contains(window->frameGeometry()))
            << window->frameGeometry().y() << " " << window->frameGeometry().height();
        if (moved) {
            EXPECT_EQ(window->frameGeometry().topLeft(), placed);
        }
        expectLastRowReachable(large);
        host.root.dismissViewController(false);
    }
}

// Counts the requests of a window's layout that reach the window.
struct LayoutRequests : QObject {
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            ++count;
        return false;
    }
};

// A window laid out once more with nothing changed (as showing it, or an overlay over it, asks)
// settles at once: measuring the room its content has never asks for another layout.
TEST(ScrollingContent, AWindowAskedToLayOutAgainWithNothingChangedSettles)
{
    const struct {
        const char *name;
        bool popover;
    } cases[] = { { "a sheet", false }, { "a popover", true } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HostWindow host;
        const Presented stack = inStack(new LargeScreen(QSize(300, host.screen.height() * 2)));
        std::optional<ui::PopoverController> popover;
        if (c.popover) {
            popover.emplace(stack.controller);
            popover->presentFromRect(QRect(20, 10, 40, 20), host.root.view());
        } else {
            stack.controller->setParent(&host.root);
            host.root.presentViewController(stack.controller, true);
        }
        ui::TestDriver::processEvents();
        QWidget *window = stack.controller->view()->window();
        LayoutRequests requests;
        window->installEventFilter(&requests);
        for (int asked = 1; asked <= 3; ++asked) {
            QCoreApplication::postEvent(window, new QEvent(QEvent::LayoutRequest));
            for (int turn = 0; turn < 5; ++turn)
                QCoreApplication::sendPostedEvents(window, QEvent::LayoutRequest);
            EXPECT_EQ(requests.count, asked);
        }
        window->removeEventFilter(&requests);
        if (popover)
            popover->dismiss();
        else
            host.root.dismissViewController(false);
    }
}

// The window a screen covers moves and resizes with it, so that none of that window shows
// beside it; the screen opened again covers it as the first time, however large it was then.
TEST(ScrollingContent, AWindowCoveringAnotherKeepsCoveringItAsBothChange)
{
    HostWindow host;
    auto *large = new LargeScreen(QSize(500, 300));
    large->setParent(&host.root);
    large->setModalPresentationStyle(ui::ViewController::ModalPresentationStyle::FullScreen);
    QWidget *covered = host.driver.window();
    for (const QSize &hostSize : { QSize(600, 400), QSize(400, 360) }) {
        SCOPED_TRACE(hostSize.width());
        covered->resize(hostSize);
        ui::TestDriver::processEvents();
        for (int opened = 0; opened < 2; ++opened) {
            host.root.presentViewController(large, true);
            ui::TestDriver::processEvents();
            EXPECT_EQ(large->view()->geometry(), covered->geometry()) << "opened " << opened + 1;
            host.root.dismissViewController(false);
            ui::TestDriver::processEvents();
        }
    }

    host.root.presentViewController(large, true);
    ui::TestDriver::processEvents();
    QWidget *covering = large->view();
    for (const QRect &geometry : { covering->geometry().adjusted(0, 0, -60, -50),
             covering->geometry().translated(30, 20), covering->geometry().adjusted(-10, -10, 40, 30) }) {
        covering->setGeometry(geometry);
        ui::TestDriver::processEvents();
        EXPECT_EQ(covered->geometry(), covering->geometry());
    }
    host.root.dismissViewController(false);
}

// The size the user (or the window manager) gives a window covering another stays as what it
// shows changes, and the window under it keeps that size too: neither goes back to the size
// the window opened at.
TEST(ScrollingContent, AWindowResizedByTheUserKeepsThatSizeAsItsContentChanges)
{
    HostWindow host;
    auto *large = new LargeScreen(QSize(300, 200));
    large->setParent(&host.root);
    large->setModalPresentationStyle(ui::ViewController::ModalPresentationStyle::FullScreen);
    QWidget *covered = host.driver.window();
    host.root.presentViewController(large, true);
    ui::TestDriver::processEvents();
    QWidget *covering = large->view();
    for (const QSize &size : { QSize(700, 500), QSize(500, 340) }) {
        SCOPED_TRACE(size.width());
        // As a drag on the window's frame resizes it: through the window system.
        covering->windowHandle()->resize(size);
        ui::TestDriver::processEvents();
        ASSERT_EQ(covering->size(), size);
        // What it shows needs a little more room, as a card's longer text does.
        large->block->setMinimumSize(large->block->minimumSize() + QSize(10, 10));
        // The content's layout, then the window's, each in a turn of its own.
        ui::TestDriver::processEvents();
        ui::TestDriver::processEvents();
        EXPECT_EQ(covering->size(), size);
        EXPECT_EQ(covered->geometry(), covering->geometry());
    }
    host.root.dismissViewController(false);
}

// A popover grows with a screen pushed onto it that needs more room than the popover opened
// with, as far as its window allows without covering its anchor; only beyond that does the
// screen scroll.
TEST(ScrollingContent, APopoverGrowsWithAScreenPushedOntoItUpToTheRoomItsWindowHas)
{
    const struct {
        const char *name;
        QSize needed;
        bool scrolls;
    } cases[] = {
        { "larger than the popover", { 350, 250 }, false },
        { "taller than the screen", { 350, 2000 }, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HostWindow host;
        auto *navigation = new ui::NavigationController(new ui::ViewController);
        navigation->setPreferredContentSize(QSize(250, 250));
        ui::PopoverController popover(navigation);
        const QRect anchor(20, 10, 40, 20);
        popover.presentFromRect(anchor, host.root.view());
        ui::TestDriver::processEvents();
        auto *pushed = new LargeScreen(c.needed);
        navigation->pushViewController(pushed, false);
        ui::TestDriver::processEvents();
        ui::TestDriver::processEvents();
        const QWidget *frame = navigation->view()->window();
        const QRect globalAnchor(host.root.view()->mapToGlobal(anchor.topLeft()), anchor.size());
        EXPECT_TRUE(host.inside().contains(frame->geometry()));
        EXPECT_FALSE(frame->geometry().intersects(globalAnchor));
        const ui::ScrollingContent *scrolling = navigation->scrollingContent();
        EXPECT_EQ(scrolling->horizontalScrollBar()->maximum(), 0);
        EXPECT_EQ(scrolling->verticalScrollBar()->maximum() > 0, c.scrolls) << frame->width() << "x" << frame->height();
        expectLastRowReachable(pushed);
        popover.dismiss();
    }
}

// Tab and Shift+Tab put the focus on a field the user sees: one they reach in the scrolled
// content from the bars around it comes into view, as one reached from inside it does.
TEST(ScrollingContent, TabAndShiftTabBringTheFieldTheyReachIntoView)
{
    HostWindow host;
    auto *navigation = new ui::NavigationController(new ui::ViewController, &host.root);
    host.root.presentViewController(navigation, true);
    auto *large = new LargeScreen(QSize(300, host.screen.height() * 2));
    navigation->pushViewController(large, false);
    ui::TestDriver::processEvents();
    QWidget *window = navigation->view();
    window->activateWindow();
    ui::TestDriver::processEvents();
    ui::ScrollingContent *scrolling = navigation->scrollingContent();
    QStringList reached;
    for (const int key : { Qt::Key_Backtab, Qt::Key_Backtab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab }) {
        // The user scrolled back to the top with the wheel.
        scrolling->verticalScrollBar()->setValue(0);
        ui::TestDriver::pressKey(QApplication::focusWidget() ? QApplication::focusWidget() : window, key);
        const QWidget *focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        reached.append(focused->objectName());
        QRect visible = window->rect();
        if (scrolling->widget()->isAncestorOf(focused))
            visible = QRect(scrolling->viewport()->mapTo(window, QPoint()), scrolling->viewport()->size());
        EXPECT_TRUE(visible.contains(QRect(focused->mapTo(window, QPoint()), focused->size())))
            << reached.join(QLatin1Char(' ')).toStdString();
    }
    // The keys went between the bar and the content.
    EXPECT_TRUE(reached.contains(QStringLiteral("lastRow")));
    EXPECT_TRUE(reached.contains(QStringLiteral("backButton")));

    // A click on a field partly in view gives it the focus where it is, under the pointer.
    navigation->navigationBar()->findChild<QWidget *>(QStringLiteral("backButton"))->setFocus();
    QScrollBar *bar = scrolling->verticalScrollBar();
    bar->setValue(large->lastRow->y() - scrolling->viewport()->height() + 10);
    const int shown = bar->value();
    ui::TestDriver::clickFromWindowSystem(large->lastRow, QPoint(20, 5));
    EXPECT_EQ(QApplication::focusWidget(), large->lastRow);
    EXPECT_EQ(bar->value(), shown);
    host.root.dismissViewController(false);
}

TEST(ScrollingContent, APopoverTooTallForTheScreenLeavesItsAnchorInViewAndItsContentScrolls)
{
    const struct {
        const char *name;
        bool inStack;
    } cases[] = { { "a screen", false }, { "a stack", true } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HostWindow host;
        auto *large = new LargeScreen(QSize(260, host.screen.height() * 2));
        ui::ViewController *content = c.inStack ? inStack(large).controller : large;
        content->setPreferredContentSize(QSize(320, host.screen.height() * 2));
        ui::PopoverController popover(content);
        const QRect anchor(560, 10, 40, 20);
        popover.presentFromRect(anchor, host.root.view());
        ui::TestDriver::processEvents();
        const QWidget *frame = content->view()->window();
        const QRect globalAnchor(host.root.view()->mapToGlobal(anchor.topLeft()), anchor.size());
        EXPECT_TRUE(host.inside().contains(frame->geometry()));
        EXPECT_FALSE(frame->geometry().intersects(globalAnchor));
        expectLastRowReachable(large);
        popover.dismiss();
    }
}

} // namespace
