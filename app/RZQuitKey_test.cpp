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

// A user who presses Ctrl+Q, in the window of the parameter's idiom on a library of one stack,
// "Verbs"; the program's imports are ones that end when the test says.
struct QuitKeyWalk : walk::Walk, ::testing::WithParamInterface<Idiom> {
    FakeImportServices *imports = nullptr;
    int quits = 0;
    // The cases below walk the program too.
    using Walk::app;
    using Walk::clock;
    using Walk::pump;

    QuitKeyWalk()
        : Walk({ .idiom = GetParam() })
    {
    }

    void SetUp() override
    {
        Walk::SetUp();
        RZBackupManager::setSharedDocumentsDirectory(files.folder.path());
        ASSERT_TRUE(walk::makeLibraryWithStack(files, QStringLiteral("Verbs")));
    }
    void start()
    {
        walk::quit(app, clock);
        walk::registerScreens(FirstLaunch::Dismissed);
        quits = 0;
        app = walk::launch(files.root(), 0, fakeImportServices(&imports));
        app->setQuitAction([this] { ++quits; });
        ASSERT_TRUE(pump([&] { return walk::isReady(*app); }));
        app->window()->activateWindow();
        walk::settle(clock);
    }
    // Ctrl+Q as the keyboard gives it, to whatever has the keys.
    void pressQuit()
    {
        ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Q, Qt::ControlModifier));
        walk::settle(clock);
    }
    QString question() const
    {
        const auto alert = ui::Presenter::shared().topAlert();
        return alert ? alert->title() : QString();
    }
};

// Ctrl+Q quits as closing the window does: from the library list and from a popover or the
// side menu open over it; not while a screen presented over the window holds the window up.
TEST_P(QuitKeyWalk, CtrlQQuitsAsClosingTheWindowDoes)
{
    const struct {
        const char *where;
        std::function<void(QuitKeyWalk &)> open;
        bool quits;
    } cases[] = {
        { "the library list", [](QuitKeyWalk &) {}, true },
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
            },
            true },
        { "a note open over the window",
            [](QuitKeyWalk &w) {
                ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_N, Qt::ControlModifier));
                ASSERT_TRUE(w.pump([] { return !ui::Presenter::shared().modals().isEmpty(); }));
                walk::settle(w.clock);
            },
            false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_NO_FATAL_FAILURE(c.open(*this));
        ASSERT_NO_FATAL_FAILURE(pressQuit());
        EXPECT_EQ(question(), QString());
        if (c.quits) {
            EXPECT_TRUE(pump([&] { return quits == 1; }));
        } else {
            walk::advance(clock, 1);
            EXPECT_EQ(quits, 0);
            EXPECT_FALSE(ui::Presenter::shared().modals().isEmpty());
        }
        EXPECT_EQ(app->isTerminating(), c.quits);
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

INSTANTIATE_TEST_SUITE_P(BothIdioms, QuitKeyWalk, ::testing::Values(Idiom::Pad, Idiom::Phone),
    [](const ::testing::TestParamInfo<Idiom> &info) { return info.param == Idiom::Phone ? "Phone" : "Pad"; });

} // namespace
