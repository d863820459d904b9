/*
 * Runs a table of cases against one window: each presents something over it, closes it in one of
 * three ways, then checks which field has the keys by typing into it. The fixture presents the
 * screens and popovers, and its TearDown also serves between cases to put away what one left
 * behind. The hand-back under test is queued, so the driver is stepped after a close before the
 * focus is looked at.
 */
#include "platform/ui/PopoverController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WindowsTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <gtest/gtest.h>

namespace
{

using ui::FieldsScreen;

// `answered` runs for the `yes` choice alone; Keep has no handler, so cancelling leaves what lies
// under the question open.
std::shared_ptr<ui::AlertController> question(
    ui::AlertController::Style style, const QString &yes, std::function<void()> answered = {})
{
    auto alert = ui::AlertController::alertControllerWithTitle(
        QStringLiteral("Save the Changes?"), QStringLiteral("They are lost otherwise."), style);
    alert->addAction({ yes, ui::AlertAction::Style::Destructive, std::move(answered) });
    alert->addAction({ QStringLiteral("Keep"), ui::AlertAction::Style::Cancel, {} });
    return alert;
}

// A window whose second field has the keys, with what can be presented over it.
struct FocusReturnWindow : ui::FieldsWindowTest {
    // Both pointers turn null when their object is deleted, so cleaning up after a popover that
    // deleted itself is harmless.
    QPointer<FieldsScreen> screen;
    QPointer<ui::PopoverController> popover;

    // Called by the test after each case and once more by the framework at the end, so it has to
    // cope with nothing being left.
    void TearDown() override
    {
        // Questions go first, since they may lie over the screen dismissed next. The loop is there
        // because more than one may be open.
        while (ui::Presenter::shared().cancelTopAlert()) { }
        if (screen && screen->presentingViewController())
            screen->dismissViewController(false);
        delete popover.data();
        delete screen.data();
        driver.step(0);
    }
    // A screen presented over the window, the keys on its second field.
    void presentScreen()
    {
        screen = new FieldsScreen(QStringLiteral("screen"));
        // Looks the screen up when pressed, not when set.
        screen->pressed = [this] { screen->dismissByUser(); };
        root.presentViewController(screen, false);
        screen->field()->setFocus();
        driver.step(0);
    }
    void presentPopover()
    {
        auto *content = new FieldsScreen(QStringLiteral("popover"));
        popover = new ui::PopoverController(content);
        content->pressed = [this] { popover->dismiss(); };
        // Deleted later, not at once: this callback is called by the popover itself, which must
        // outlive the call.
        popover->didDismiss = [this] { popover->deleteLater(); };
        popover->presentFromRect(QRect(10, 10, 40, 20), root.view());
        content->field()->setFocus();
        driver.step(0);
    }
};

enum class Way { Button, Escape, WindowClose };

// Presses what a user presses to answer or close what is on top: an alert's or a sheet's
// choice of that title, else the push button of that name.
void answerOnTop(ui::TestDriver &driver, const QString &choice)
{
    // An action sheet shows as a menu, whose choices are actions and not child widgets, so the
    // click goes to the middle of the item's rectangle. A popup that is no menu, such as a
    // popover, falls through to the button lookup below.
    if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
        for (QAction *item : menu->actions()) {
            if (item->text() == choice) {
                ui::TestDriver::clickAt(menu, menu->actionGeometry(item).center());
                ui::TestDriver::processEvents();
                return;
            }
        }
        ADD_FAILURE() << "the sheet has no " << choice.toStdString();
        return;
    }
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    // Both lookups go by object name; for an alert this relies on its buttons being named after
    // their titles.
    QWidget *button = box ? box->findChild<QAbstractButton *>(choice) : driver.find(choice);
    // A fatal failure leaves this function alone, which is why the caller wraps the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(button) << choice.toStdString();
    driver.click(button);
}

// However an alert, a sheet, a popover or a presented screen goes (its button, Escape, the
// window manager's close), the keys go back to where the user was, or, when the choice closed
// the screen the question was asked over, to where the user was before that screen; the next
// key typed lands there.
TEST_F(FocusReturnWindow, TheKeysGoBackToWhereTheUserWasWhenWhatWasPresentedGoes)
{
    const auto alertOverWindow = [](FocusReturnWindow &w) {
        ui::Presenter::shared().presentAlert(question(ui::AlertController::Style::Alert, "Save"), w.root.field());
    };
    const auto sheetOverWindow = [](FocusReturnWindow &w) {
        ui::Presenter::shared().presentAlert(question(ui::AlertController::Style::ActionSheet, "Save"), w.root.field());
    };
    // "Discard" closes the screen the question was asked over, in the same turn as the question.
    const auto questionOverScreen = [](ui::AlertController::Style style) {
        // Returns the opener with the style copied in, so the alert and sheet rows share it.
        return [style](FocusReturnWindow &w) {
            w.presentScreen();
            ui::Presenter::shared().presentAlert(question(style, "Discard",
                                                     [screen = w.screen] {
                                                         // The captured pointer is a QPointer copied when the
                                                         // question is made, so it is null here if the screen
                                                         // went before the answer.
                                                         if (screen)
                                                             screen->dismissViewController(false);
                                                     }),
                w.screen->field());
        };
    };
    // The popover steps aside for the alert its content presents.
    const auto alertFromPopover = [](FocusReturnWindow &w) {
        // The popover does not come back after the alert, so the rows using this expect the
        // window's field however the alert closes.
        w.presentPopover();
        ui::Presenter::shared().presentAlert(
            question(ui::AlertController::Style::Alert, "Save"), w.popover->contentViewController()->view());
    };
    // `choice` is read for Way::Button alone and left empty otherwise. `back` is the object name
    // of the field expected to have the keys: for an alert over a screen, Discard closes both and
    // gives windowField, while Escape closes just the alert and gives screenField.
    const struct {
        const char *what;
        std::function<void(FocusReturnWindow &)> open;
        QString choice;
        Way way;
        QString back;
    } cases[] = {
        { "alert", alertOverWindow, "Save", Way::Button, "windowField" },
        { "alert", alertOverWindow, {}, Way::Escape, "windowField" },
        { "alert", alertOverWindow, {}, Way::WindowClose, "windowField" },
        { "sheet", sheetOverWindow, "Save", Way::Button, "windowField" },
        { "sheet", sheetOverWindow, {}, Way::Escape, "windowField" },
        { "sheet", sheetOverWindow, {}, Way::WindowClose, "windowField" },
        { "popover", [](FocusReturnWindow &w) { w.presentPopover(); }, "popoverButton", Way::Button, "windowField" },
        { "popover", [](FocusReturnWindow &w) { w.presentPopover(); }, {}, Way::Escape, "windowField" },
        { "popover", [](FocusReturnWindow &w) { w.presentPopover(); }, {}, Way::WindowClose, "windowField" },
        { "screen", [](FocusReturnWindow &w) { w.presentScreen(); }, "screenButton", Way::Button, "windowField" },
        { "screen", [](FocusReturnWindow &w) { w.presentScreen(); }, {}, Way::Escape, "windowField" },
        { "screen", [](FocusReturnWindow &w) { w.presentScreen(); }, {}, Way::WindowClose, "windowField" },
        { "alert over a screen", questionOverScreen(ui::AlertController::Style::Alert), "Discard", Way::Button,
            "windowField" },
        { "alert over a screen", questionOverScreen(ui::AlertController::Style::Alert), {}, Way::Escape,
            "screenField" },
        { "alert over a screen", questionOverScreen(ui::AlertController::Style::Alert), {}, Way::WindowClose,
            "screenField" },
        { "sheet over a screen", questionOverScreen(ui::AlertController::Style::ActionSheet), "Discard", Way::Button,
            "windowField" },
        { "sheet over a screen", questionOverScreen(ui::AlertController::Style::ActionSheet), {}, Way::Escape,
            "screenField" },
        { "alert from a popover", alertFromPopover, "Save", Way::Button, "windowField" },
        { "alert from a popover", alertFromPopover, {}, Way::Escape, "windowField" },
        { "alert from a popover", alertFromPopover, {}, Way::WindowClose, "windowField" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << " closed by "
                                        << (c.way == Way::Button          ? "its button"
                                                   : c.way == Way::Escape ? "Escape"
                                                                          : "the window manager"));
        // A failed ASSERT returns from this lambda and not from the test, so the cleanup below
        // still runs and the remaining cases get their turn.
        [&] {
            ASSERT_NO_FATAL_FAILURE(c.open(*this));
            driver.step(0);
            // The popup is asked for first because it takes the keys without becoming the active
            // window.
            QWidget *presented
                = QApplication::activePopupWidget() ? QApplication::activePopupWidget() : QApplication::activeWindow();
            // Without this check a case whose window never opened could pass, the keys having
            // stayed in the window's field all along.
            ASSERT_TRUE(presented && presented != driver.window()) << "what was presented has not the keys";
            switch (c.way) {
            case Way::Button:
                ASSERT_NO_FATAL_FAILURE(answerOnTop(driver, c.choice));
                break;
            case Way::Escape:
                ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Escape));
                break;
            case Way::WindowClose:
                ui::TestDriver::closeWindow(presented);
                break;
            }
            driver.step(0);
            // Null when nothing has the keys, and also when something other than a line edit has
            // them, such as a button.
            auto *field = qobject_cast<QLineEdit *>(ui::TestDriver::keyReceiver());
            ASSERT_TRUE(field) << "no field of the program has the keys";
            EXPECT_EQ(field->objectName(), c.back);
            // The window's field serves many cases; without clearing, the second one would read
            // "kk".
            field->clear();
            ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_K));
            EXPECT_EQ(field->text(), QStringLiteral("k"));
        }();
        // Restores the start each case counts on: nothing presented, the window active and the
        // keys on its second field. Otherwise a failed case would spoil those after it.
        TearDown();
        driver.window()->activateWindow();
        root.field()->setFocus();
        driver.step(0);
    }
}

} // namespace
