#include "platform/ui/LivePointers.h"
#include "platform/ui/PopoverController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/ProgramWideKeys.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/WindowsTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace
{

using ui::FieldsScreen;

// A window whose field has the keys, and what the program presents over it: screens (each over
// the one before, or over the window), a popover, a dialog, and alerts.
struct AlertWindows : ui::FieldsWindowTest {
    // Every screen made, the oldest first.
    QList<QPointer<FieldsScreen>> screens;
    QPointer<ui::PopoverController> popover;
    QPointer<QDialog> dialog;
    QStringList answers;

    void TearDown() override
    {
        while (ui::Presenter::shared().cancelTopAlert()) { }
        delete dialog.data();
        delete popover.data();
        for (auto screen = screens.crbegin(); screen != screens.crend(); ++screen) {
            if (*screen && (*screen)->presentingViewController())
                (*screen)->dismissViewController(false);
        }
        qDeleteAll(ui::livePointers(screens));
        screens.clear();
        answers.clear();
        driver.step(0);
    }

    // A screen the program presents over the screen presented last, or over the window, the
    // keys on its field.
    FieldsScreen *present(const QString &name)
    {
        const QList<ui::ViewController *> presented = ui::Presenter::shared().modals();
        ui::ViewController *over = presented.isEmpty() ? &root : presented.last();
        auto *screen = new FieldsScreen(name);
        over->presentViewController(screen, false);
        screen->field()->setFocus();
        driver.step(0);
        screens.append(screen);
        return screen;
    }
    void dismiss(FieldsScreen *screen) { screen->dismissViewController(false); }
    QWidget *presentPopover()
    {
        auto *content = new FieldsScreen(QStringLiteral("popover"));
        popover = new ui::PopoverController(content);
        popover->presentFromRect(QRect(10, 10, 40, 20), root.view());
        content->field()->setFocus();
        driver.step(0);
        return content->field();
    }
    QWidget *openDialog(QWidget *over)
    {
        dialog = new QDialog;
        dialog->setObjectName(QStringLiteral("dialog"));
        auto *field = new QLineEdit(dialog);
        field->setObjectName(QStringLiteral("dialogField"));
        (new QVBoxLayout(dialog))->addWidget(field);
        ui::Presenter::shared().openDialog(dialog, over);
        field->setFocus();
        driver.step(0);
        return dialog;
    }
    // An alert over `over`, answered OK by Return, or Cancel by Escape.
    std::shared_ptr<ui::AlertController> ask(
        QWidget *over, ui::AlertController::Style style = ui::AlertController::Style::Alert)
    {
        auto alert = ui::AlertController::alertControllerWithTitle(
            QStringLiteral("Import Successful"), QStringLiteral("The notes are in their stack."), style);
        alert->addAction({ QStringLiteral("OK"), ui::AlertAction::Style::Default, [this] { answers.append("OK"); } });
        alert->addAction(
            { QStringLiteral("Cancel"), ui::AlertAction::Style::Cancel, [this] { answers.append("Cancel"); } });
        ui::Presenter::shared().presentAlert(alert, over);
        driver.step(0);
        return alert;
    }
    static QWidget *windowUnder(const std::shared_ptr<ui::AlertController> &alert)
    {
        QWidget *box = ui::Presenter::shared().widgetOf(alert);
        return box ? box->parentWidget() : nullptr;
    }
    // No alert box shows over a window that has gone.
    static void expectNoAlertOverAWindowGone()
    {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(window);
            if (box && box->isVisible()) {
                EXPECT_TRUE(box->parentWidget() && box->parentWidget()->isVisible()) << "an alert over nothing";
            }
        }
    }
};

QString nameOf(const QWidget *widget)
{
    return widget ? widget->objectName() : QStringLiteral("(none)");
}

// Asked over a window, an alert stands over the window the user is in at or above it: a screen
// presented over it since, a dialog over that, or the window beneath one that has gone. It has
// the keys there, and once answered gives them back to that window.
TEST_F(AlertWindows, AnAlertStandsOverTheWindowTheUserIsIn)
{
    const struct {
        const char *name;
        // Opens what is open when the alert is asked; answers where it is asked over.
        std::function<QWidget *(AlertWindows &)> open;
        // The window it stands over, and the field that has the keys once it is answered.
        std::function<QWidget *(AlertWindows &)> over;
        QString keysBack;
    } cases[] = {
        { "the window", [](AlertWindows &w) { return w.root.field(); },
            [](AlertWindows &w) { return w.driver.window(); }, "windowField" },
        { "the window, a screen over it",
            [](AlertWindows &w) {
                w.present("screen");
                return w.root.field();
            },
            [](AlertWindows &w) { return w.screens.value(0)->view(); }, "screenField" },
        { "the window, a screen over a screen over it",
            [](AlertWindows &w) {
                w.present("screen");
                w.present("top");
                return w.root.field();
            },
            [](AlertWindows &w) { return w.screens.value(1)->view(); }, "topField" },
        { "a screen that has gone",
            [](AlertWindows &w) {
                FieldsScreen *gone = w.present("screen");
                w.dismiss(gone);
                w.driver.step(0);
                return gone->field();
            },
            [](AlertWindows &w) { return w.driver.window(); }, "windowField" },
        { "a popover's content", [](AlertWindows &w) { return w.presentPopover(); },
            [](AlertWindows &w) { return w.driver.window(); }, "windowField" },
        { "the window, a dialog over a screen over it",
            [](AlertWindows &w) {
                w.openDialog(w.present("screen")->view());
                return w.root.field();
            },
            [](AlertWindows &w) { return w.dialog.data(); }, "dialogField" },
        { "no window in particular",
            [](AlertWindows &w) {
                w.present("screen");
                return nullptr;
            },
            [](AlertWindows &w) { return w.screens.value(0)->view(); }, "screenField" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        [&] {
            const auto alert = ask(c.open(*this));
            QWidget *expected = c.over(*this);
            ASSERT_TRUE(expected);
            EXPECT_EQ(windowUnder(alert), expected);
            EXPECT_EQ(QApplication::activeWindow(), ui::Presenter::shared().widgetOf(alert));
            ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Return));
            driver.step(0);
            EXPECT_EQ(answers, QStringList { "OK" });
            EXPECT_EQ(nameOf(ui::TestDriver::keyReceiver()), c.keysBack);
        }();
        TearDown();
        ASSERT_NO_FATAL_FAILURE(SetUp());
    }
}

// An alert follows as the program's windows come and go: over a window presented over its own,
// and over the window beneath when its own closes; the keys stay with it, and go back to the
// window it last stood over once it is answered. It once stayed over a window that had gone,
// under the one presented next, unseen and blocking the way to it.
TEST_F(AlertWindows, AnAlertFollowsAsWindowsComeAndGo)
{
    const struct {
        const char *name;
        // What is open when the alert is asked over the window.
        std::function<void(AlertWindows &)> before;
        // What the program does while the alert is up.
        std::function<void(AlertWindows &)> meanwhile;
        std::function<QWidget *(AlertWindows &)> over;
        QString keysBack;
    } cases[] = {
        { "its screen closes", [](AlertWindows &w) { w.present("screen"); },
            [](AlertWindows &w) { w.dismiss(w.screens.value(0)); }, [](AlertWindows &w) { return w.driver.window(); },
            "windowField" },
        { "a screen comes over its window", [](AlertWindows &) {}, [](AlertWindows &w) { w.present("screen"); },
            [](AlertWindows &w) { return w.screens.value(0)->view(); }, "screenField" },
        { "its screen closes as another comes", [](AlertWindows &w) { w.present("chooser"); },
            [](AlertWindows &w) {
                w.dismiss(w.screens.value(0));
                w.present("session");
            },
            [](AlertWindows &w) { return w.screens.value(1)->view(); }, "sessionField" },
        { "the screens over its window close",
            [](AlertWindows &w) {
                w.present("screen");
                w.present("top");
            },
            [](AlertWindows &w) {
                w.dismiss(w.screens.value(1));
                w.dismiss(w.screens.value(0));
            },
            [](AlertWindows &w) { return w.driver.window(); }, "windowField" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        [&] {
            c.before(*this);
            const auto alert = ask(root.field());
            c.meanwhile(*this);
            driver.step(0);

            QWidget *expected = c.over(*this);
            ASSERT_TRUE(expected);
            EXPECT_EQ(windowUnder(alert), expected);
            expectNoAlertOverAWindowGone();
            EXPECT_EQ(QApplication::activeWindow(), ui::Presenter::shared().widgetOf(alert));
            ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Escape));
            driver.step(0);
            EXPECT_EQ(answers, QStringList { "Cancel" });
            EXPECT_EQ(nameOf(ui::TestDriver::keyReceiver()), c.keysBack);
        }();
        TearDown();
        ASSERT_NO_FATAL_FAILURE(SetUp());
    }
}

// What was asked about a presented screen has no answer once the program closed that screen: the
// alert or sheet goes with it, unanswered, and the keys go back to the window beneath.
TEST_F(AlertWindows, WhatIsAskedAboutAScreenGoesWithIt)
{
    for (const auto style : { ui::AlertController::Style::Alert, ui::AlertController::Style::ActionSheet }) {
        SCOPED_TRACE(style == ui::AlertController::Style::Alert ? "alert" : "sheet");
        FieldsScreen *screen = present("screen");
        const auto alert = ask(screen->field(), style);
        ASSERT_TRUE(ui::Presenter::shared().widgetOf(alert));
        dismiss(screen);
        driver.step(0);
        EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty());
        EXPECT_FALSE(QApplication::activePopupWidget());
        expectNoAlertOverAWindowGone();
        EXPECT_TRUE(answers.isEmpty());
        EXPECT_EQ(nameOf(ui::TestDriver::keyReceiver()), QStringLiteral("windowField"));
        TearDown();
        ASSERT_NO_FATAL_FAILURE(SetUp());
    }
}

// A click on a window under an alert or a presented screen makes the window manager activate
// it; the window on top, which the keys are for, takes them. They once stayed with the window
// clicked, which ignored them.
TEST_F(AlertWindows, AClickOnAWindowUnderAnotherGivesTheKeysToTheOneOnTop)
{
    const struct {
        const char *name;
        bool screen;
        bool alert;
        // The window clicked: the window (0), or the screen (1).
        int clicked;
    } cases[] = {
        { "an alert over the window", false, true, 0 },
        { "an alert over a screen, the screen clicked", true, true, 1 },
        { "an alert over a screen, the window clicked", true, true, 0 },
        { "a screen over the window", true, false, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        [&] {
            FieldsScreen *screen = c.screen ? present("screen") : nullptr;
            const auto alert = c.alert ? ask(screen ? screen->field() : root.field()) : nullptr;
            QWidget *top = alert ? ui::Presenter::shared().widgetOf(alert) : screen->view();
            ASSERT_EQ(QApplication::activeWindow(), top);
            QWidget *clicked = c.clicked == 1 ? screen->view() : root.view();
            ui::TestDriver::clickActivating(clicked, clicked->rect().center());
            driver.step(0);
            EXPECT_EQ(nameOf(QApplication::activeWindow()), nameOf(top));
            if (alert) {
                ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Return));
                EXPECT_EQ(answers, QStringList { "OK" });
            } else {
                ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_K));
                EXPECT_EQ(screen->field()->text(), QStringLiteral("k"));
            }
        }();
        TearDown();
        ASSERT_NO_FATAL_FAILURE(SetUp());
    }
}

// A key given to the program's own actions works from every window of the program and from
// every alert over one, wherever the keys are; no menu lists it. It once worked only from the
// window that had it, and from alerts straight over that window.
TEST_F(AlertWindows, AProgramWideKeyWorksFromEveryWindowAndAlert)
{
    QAction quit(QStringLiteral("Quit"));
    quit.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    int quits = 0;
    QObject::connect(&quit, &QAction::triggered, [&quits] { ++quits; });
    ui::addProgramWideAction(&quit);
    const struct {
        const char *name;
        std::function<QWidget *(AlertWindows &)> open;
    } places[] = {
        { "the window", [](AlertWindows &w) { return w.root.field(); } },
        { "a screen", [](AlertWindows &w) { return w.present("screen")->field(); } },
        { "a screen over a screen",
            [](AlertWindows &w) {
                w.present("screen");
                return w.present("top")->field();
            } },
        { "a popover", [](AlertWindows &w) { return w.presentPopover(); } },
        { "a dialog over a screen", [](AlertWindows &w) { return w.openDialog(w.present("screen")->view()); } },
    };
    const struct {
        const char *name;
        std::optional<ui::AlertController::Style> style;
    } overs[] = { { "alone", std::nullopt }, { "under an alert", ui::AlertController::Style::Alert },
        { "under a sheet", ui::AlertController::Style::ActionSheet } };
    for (const auto &place : places) {
        for (const auto &over : overs) {
            SCOPED_TRACE(testing::Message() << place.name << ", " << over.name);
            QWidget *where = place.open(*this);
            if (over.style) {
                const auto alert = ask(where, *over.style);
                if (auto *menu = qobject_cast<QMenu *>(ui::Presenter::shared().widgetOf(alert))) {
                    EXPECT_FALSE(menu->actions().contains(&quit)) << "the sheet offers Quit";
                }
            }
            quits = 0;
            ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Q, Qt::ControlModifier)) << "no window takes the keys";
            EXPECT_EQ(quits, 1) << "the keys are with " << nameOf(ui::TestDriver::keyReceiver()).toStdString();
            TearDown();
            ASSERT_NO_FATAL_FAILURE(SetUp());
        }
    }
}

// Quitting closes the presented windows, the newest first, as the user closing each would, and
// stops at one that asks before it goes.
TEST_F(AlertWindows, QuittingClosesThePresentedWindowsUntilOneStays)
{
    FieldsScreen *below = present("below");
    FieldsScreen *asking = present("asking");
    FieldsScreen *top = present("top");
    QStringList asked;
    asking->closedByUser = [&asked] { asked.append("asking"); };
    EXPECT_FALSE(ui::Presenter::shared().closePresentedWindows());
    EXPECT_EQ(asked, QStringList { "asking" });
    EXPECT_EQ(ui::Presenter::shared().modals(), (QList<ui::ViewController *> { below, asking }));
    EXPECT_FALSE(top->presentingViewController());

    asking->closedByUser = {};
    EXPECT_TRUE(ui::Presenter::shared().closePresentedWindows());
    EXPECT_TRUE(ui::Presenter::shared().modals().isEmpty());
}

} // namespace
