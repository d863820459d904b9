#include "app/RZAlertWalkTestSupport.h"
#include "app/RZAppDelegate.h"
#include "app/RZImportServicesTestSupport.h"
#include "app/RZMainWindow.h"
#include "app/RZWalkTestSupport.h"
#include "browse/screens/RZNotesBrowserViewController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/SideDrawerController.h"
#include "platform/ui/TestDriver.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace
{

using Idiom = ui::Device::Idiom;

// A user who presses Ctrl+Q, in the window of the parameter's idiom on a library of one stack;
// the program's imports are ones that end when the test says.
struct QuitKeyWalk : alertwalk::AlertWalk {
    QString question() const
    {
        const auto alert = ui::Presenter::shared().topAlert();
        return alert ? alert->title() : QString();
    }
};

// Ctrl+Q quits as closing the window does: from the library list, from a popover or the side
// menu open over it, and from a note open over the window, which closes first.
TEST_P(QuitKeyWalk, CtrlQQuitsAsClosingTheWindowDoes)
{
    const struct {
        const char *where;
        std::function<void(QuitKeyWalk &)> open;
    } cases[] = {
        { "the library list", [](QuitKeyWalk &) {} },
        { "the menu",
            [](QuitKeyWalk &w) {
                // The pad's More popover, or the phone's side menu, by its key.
                if (w.GetParam() == Idiom::Phone) {
                    ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_M, Qt::ControlModifier));
                    ASSERT_TRUE(w.app->sideDrawerController()->isAnySidePanelOpen());
                } else {
                    w.app->notesBrowserViewController()->moreItem()->trigger();
                    ASSERT_TRUE(w.pump([] { return !ui::Presenter::shared().popovers().isEmpty(); }));
                    ASSERT_TRUE(QApplication::activePopupWidget());
                }
                walk::settle(w.clock);
            } },
        { "a note open over the window",
            [](QuitKeyWalk &w) {
                ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_N, Qt::ControlModifier));
                ASSERT_TRUE(w.pump([] { return !ui::Presenter::shared().modals().isEmpty(); }));
                walk::settle(w.clock);
            } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_NO_FATAL_FAILURE(c.open(*this));
        ASSERT_NO_FATAL_FAILURE(pressQuit());
        EXPECT_EQ(question(), QString());
        EXPECT_TRUE(pump([&] { return quits == 1; }));
        EXPECT_TRUE(ui::Presenter::shared().modals().isEmpty());
        EXPECT_TRUE(app->isTerminating());
    }
}

// During an import Ctrl+Q asks what closing the window asks, and Keep Importing keeps both the
// import and the program.
TEST_P(QuitKeyWalk, CtrlQDuringAnImportAsksFirstAsClosingTheWindowDoes)
{
    ASSERT_NO_FATAL_FAILURE(start());
    app->handleOpenURL(QUrl::fromLocalFile(files.folder.filePath("cards.csv")));
    ASSERT_TRUE(pump([&] { return !imports->pendingDocuments.empty(); }));
    app->window()->activateWindow();
    walk::settle(clock);
    ASSERT_NO_FATAL_FAILURE(pressQuit());
    EXPECT_EQ(question(), QStringLiteral("The import has not finished."));
    EXPECT_FALSE(app->isTerminating());
    ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("Keep Importing")));
    walk::settle(clock);
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(app->window()->isVisible());
    EXPECT_FALSE(imports->pendingDocuments.empty());

    // Once it has ended, Ctrl+Q quits without a question.
    ASSERT_TRUE(finishFirst(imports->pendingDocuments, true, ns::Error()));
    imports->endImportWork();
    ASSERT_TRUE(pump([&] { return ui::Presenter::shared().topAlert() != nullptr; }));
    ui::Presenter::shared().cancelTopAlert();
    app->window()->activateWindow();
    walk::settle(clock);
    ASSERT_NO_FATAL_FAILURE(pressQuit());
    EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty());
    EXPECT_TRUE(pump([&] { return quits == 1; }));
}

// Ctrl+Q quits while an alert or a sheet over the window has the keys, as it does from the
// window; the keys were dead in an alert before.
TEST_P(QuitKeyWalk, CtrlQQuitsWhileAnAlertOverTheWindowHasTheKeys)
{
    for (const auto style : { ui::AlertController::Style::Alert, ui::AlertController::Style::ActionSheet }) {
        SCOPED_TRACE(style == ui::AlertController::Style::Alert ? "alert" : "sheet");
        ASSERT_NO_FATAL_FAILURE(start());
        auto alert
            = ui::AlertController::alertControllerWithTitle(QStringLiteral("Empty the Trash?"), QString(), style);
        alert->addAction({ QStringLiteral("Empty"), ui::AlertAction::Style::Destructive, {} });
        alert->addAction({ QStringLiteral("Cancel"), ui::AlertAction::Style::Cancel, {} });
        ui::Presenter::shared().presentAlert(alert, app->window());
        walk::settle(clock);
        QWidget *keys = ui::TestDriver::keyReceiver();
        ASSERT_TRUE(keys);
        ASSERT_NE(keys->window(), app->window()) << "the alert has not the keys";
        ASSERT_NO_FATAL_FAILURE(pressQuit());
        EXPECT_TRUE(pump([&] { return quits == 1; }));
        EXPECT_TRUE(app->isTerminating());
    }
}

// A user who presses Ctrl+Q in whichever window of the program, alone or under an alert of the
// program's; the library is one of the stack "Spanish" of four notes due.
struct QuitFromEveryWindowWalk : alertwalk::AlertWalk {
};

// Ctrl+Q quits from every window of the program and from an alert over each: the windows over
// the main window close first, as the user closing each would. The note that was typed into
// holds the quit up and asks, as closing its window asks, once however often Ctrl+Q comes; an
// import under way asks as closing the window does. Ctrl+Q once did nothing in an alert over
// the note window or the study chooser, and nothing in the note window itself.
TEST_P(QuitFromEveryWindowWalk, CtrlQQuitsFromEveryWindowAndAlertOrSaysWhatHoldsItUp)
{
    using alertwalk::Window;
    const QString leaveNote = RZNoteEditorViewController::kLeaveWhileEditingTitle;
    for (const Window window : alertwalk::kEveryWindow) {
        for (const bool underAlert : { false, true }) {
            SCOPED_TRACE(testing::Message() << alertwalk::nameOf(window) << (underAlert ? ", under an alert" : ""));
            QWidget *in = open(window);
            ASSERT_TRUE(in) << "the window did not open";
            if (underAlert) {
                app->libraryWasForcedToDisableSync(app->library()->library(), ns::Error());
                const auto alert
                    = alertTitled(QStringLiteral("Cloud Sync has been disabled due to an unexpected error."));
                ASSERT_TRUE(alert);
                ASSERT_EQ(QApplication::activeWindow(), ui::Presenter::shared().widgetOf(alert));
            }
            ASSERT_NO_FATAL_FAILURE(pressQuit());
            const auto asked = ui::Presenter::shared().topAlert();
            if (window == Window::TextEditor) {
                ASSERT_TRUE(asked);
                EXPECT_EQ(asked->title(), leaveNote);
                EXPECT_EQ(windowUnder(asked), in);
                ASSERT_NO_FATAL_FAILURE(pressQuit());
                EXPECT_EQ(ui::Presenter::shared().topAlert(), asked);
                walk::advance(clock, 1);
                EXPECT_EQ(quits, 0);
                // Once the note has gone, Ctrl+Q quits.
                ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("Discard")));
                walk::settle(clock);
                ASSERT_NO_FATAL_FAILURE(pressQuit());
            } else if (window == Window::ImportProgress) {
                ASSERT_TRUE(asked);
                EXPECT_EQ(asked->title(), QStringLiteral("The import has not finished."));
                EXPECT_EQ(quits, 0);
                continue;
            }
            EXPECT_TRUE(pump([&] { return quits == 1; }));
            EXPECT_TRUE(app->isTerminating());
            EXPECT_TRUE(ui::Presenter::shared().modals().isEmpty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    BothIdioms, QuitFromEveryWindowWalk, ::testing::Values(Idiom::Pad, Idiom::Phone), alertwalk::nameOfIdiom);

INSTANTIATE_TEST_SUITE_P(BothIdioms, QuitKeyWalk, ::testing::Values(Idiom::Pad, Idiom::Phone),
    [](const ::testing::TestParamInfo<Idiom> &info) { return info.param == Idiom::Phone ? "Phone" : "Pad"; });

} // namespace
