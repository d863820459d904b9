#pragma once

#include "platform/foundation/TestBackground.h"
#include "platform/foundation/WaitUntil.h"
#include "platform/ui/IdiomScope.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TestDriver.h"

#include <QAbstractButton>
#include <QAction>
#include <QToolBar>
#include <functional>
#include <optional>

namespace ui
{

// The window of a screen's test: a navigation stack onto which the test pushes the screen it
// drives, as the cases list does. It starts with no storyboards registered, so that each
// family registers its own; when it goes it answers the alerts left open, takes back what its
// root screen presented, forgets the storyboards and gives back the idiom it found.
struct ScreenTestWindow {
    enum class Shown { Now, Later };
    static constexpr QSize kDefaultSize { 1024, 768 };

    IdiomScope idiom;
    // Owned by the navigation controller.
    ViewController *rootScreen;
    NavigationController navigation;
    // Set while the window shows.
    std::optional<TestDriver> driver;

    // A root screen of the test's own is owned by the stack; none is a blank screen. A test
    // that prepares its root screen before it shows asks for the window later.
    explicit ScreenTestWindow(Shown shown = Shown::Now, ViewController *screen = nullptr)
        : rootScreen(screen ? screen : new ViewController)
        , navigation(rootScreen)
    {
        Storyboard::removeAll();
        if (shown == Shown::Now)
            show();
    }
    ~ScreenTestWindow()
    {
        dismissAll();
        Storyboard::removeAll();
    }
    ScreenTestWindow(const ScreenTestWindow &) = delete;
    ScreenTestWindow &operator=(const ScreenTestWindow &) = delete;

    void show(const QSize &size = kDefaultSize) { driver.emplace(&navigation, size); }

    template <class Screen> Screen *push(Screen *screen)
    {
        navigation.pushViewController(screen, false);
        return screen;
    }
    // Back to the screen below, as the back button does.
    void back() { navigation.popViewController(false); }
    ViewController *top() const { return navigation.topViewController(); }

    // Answers the alerts left open and takes back what the root screen presented; for a
    // fixture whose presented screens use what it is about to drop.
    void dismissAll()
    {
        while (Presenter::shared().cancelTopAlert()) { }
        if (ViewController *presented = rootScreen->presentedViewController())
            presented->dismissViewController(false);
    }

    // Runs the main queue and what is due on the window's clock, without moving the clock,
    // until `done`; background work gets a generous time before this gives up.
    bool pump(const std::function<bool()> &done)
    {
        return ns::waitUntil(
            [&] {
                driver->step(0);
                return done();
            },
            testbackground::kGenerousWait);
    }
    // Clicks the bar button of the action of that name; false when it is missing or disabled.
    bool clickToolbarItem(const QString &objectName)
    {
        for (QAction *action : navigation.toolbar()->actions()) {
            if (action->objectName() == objectName) {
                auto *button = qobject_cast<QAbstractButton *>(navigation.toolbar()->widgetForAction(action));
                return button && button->isEnabled() && (button->click(), true);
            }
        }
        return false;
    }
};

} // namespace ui
