#include "app/RZAppDelegate.h"
#include "app/RZMainWindow.h"
#include "app/RZWalkTestSupport.h"

#include <gtest/gtest.h>
#include <optional>

namespace
{

using Idiom = ui::Device::Idiom;

// A user who runs the program in one idiom, then in the other, and back: starts it, finds its
// window where it opened, moves and resizes it as the window manager lets them, and closes it.
struct WindowSizeWalk : walk::Walk {
    void SetUp() override
    {
        Walk::SetUp();
        ASSERT_TRUE(walk::makeLibraryWithStack(files, QStringLiteral("Verbs")));
    }

    // Where the window of a start in the idiom opened; left at `leftAt` when given.
    QRect run(Idiom idiom, std::optional<QRect> leftAt = std::nullopt)
    {
        const ui::IdiomScope scope(idiom);
        if (!walk::launchReady(app, files.root(), clock, 0, walk::WindowSize::AsOpened)) {
            ADD_FAILURE() << "the program never became ready";
            return {};
        }
        const QRect opened = app->window()->geometry();
        if (leftAt) {
            app->window()->setGeometry(*leftAt);
            walk::settle(clock);
        }
        bool quit = false;
        app->setQuitAction([&quit] { quit = true; });
        app->window()->close();
        EXPECT_TRUE(pump([&] { return quit; }));
        walk::quit(app, clock);
        return opened;
    }
};

TEST_F(WindowSizeWalk, EachIdiomOpensWhereTheUserLeftItInThatIdiom)
{
    const QRect phoneLeft(300, 60, 420, 500);
    const QRect padLeft(20, 60, 740, 500);
    EXPECT_EQ(run(Idiom::Phone, phoneLeft).width(), RZAppDelegate::kPhoneWindowSize.width());
    // The pad after the phone opens at its own size, which the screen holds no more of.
    const QRect pad = run(Idiom::Pad, padLeft);
    EXPECT_GT(pad.width(), ui::Device::kRegularWidth) << "the phone's width cuts the pad's rows";
    EXPECT_EQ(run(Idiom::Phone), phoneLeft) << "the phone after the pad";
    EXPECT_EQ(run(Idiom::Pad), padLeft) << "the pad after the phone";
}

} // namespace
