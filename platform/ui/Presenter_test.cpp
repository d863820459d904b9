/*
 * Drives the shared Presenter through a TestDriver window and checks what a user would meet: the
 * alert's text, which handlers ran, where a sheet opens and which choice is highlighted. A
 * Presenter test builds an alert, presents it over a view, answers it through the presenter, the
 * widget or typed keys, then looks at the recorded titles and the list of alerts. That presenter
 * outlives the single test, so an alert left on screen would be counted by the next one. The last
 * two tests need no window: they encode mailto URLs and decode them again.
 */
#include "platform/ui/Platform.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/ViewController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHash>
#include <QMenu>
#include <QMessageBox>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace
{

// Handlers write into `pressed`, so the list must outlive the alert. What they record depends on
// the presenter's whole list being empty, so " after dismissal" comes out only when no second
// alert is on screen.
std::shared_ptr<ui::AlertController> makeAlert(QStringList *pressed, ui::AlertController::Style style)
{
    auto alert = ui::AlertController::alertControllerWithTitle(
        QStringLiteral("Delete Stack?"), QStringLiteral("Its notes go to the trash."), style);
    for (const auto &[title, actionStyle] :
        { std::pair { QStringLiteral("Delete"), ui::AlertAction::Style::Destructive },
            std::pair { QStringLiteral("Cancel"), ui::AlertAction::Style::Cancel } }) {
        // The init-capture copies the title out of the structured binding, which C++17 does not
        // let a lambda capture by name, and the copy stays valid once the loop's array has gone.
        alert->addAction({ title, actionStyle, [pressed, title = title] {
                              // The alert is gone before its handler runs.
                              pressed->append(title
                                  + (ui::Presenter::shared().alerts().isEmpty() ? QStringLiteral(" after dismissal")
                                                                                : QStringLiteral(" while shown")));
                          } });
    }
    return alert;
}

TEST(Presenter, AlertsAreReadAndPressedThroughThePresenter)
{
    ui::ViewController root;
    // The driver is given a pointer to `root`, and locals are destroyed in reverse order, so
    // `root` has to be declared first to outlive it.
    ui::TestDriver driver(&root);
    ui::Presenter &presenter = ui::Presenter::shared();
    QStringList pressed;
    for (const auto style : { ui::AlertController::Style::Alert, ui::AlertController::Style::ActionSheet }) {
        presenter.presentAlert(makeAlert(&pressed, style), root.view());
        ASSERT_TRUE(presenter.topAlert());
        EXPECT_EQ(presenter.topAlert()->title(), QStringLiteral("Delete Stack?"));
        EXPECT_EQ(presenter.topAlert()->message(), QStringLiteral("Its notes go to the trash."));
        EXPECT_EQ(presenter.topAlert()->buttonTitles(), QStringList({ "Delete", "Cancel" }));
        // An unknown title must leave the alert standing, or the press of Delete that follows
        // would find nothing.
        EXPECT_FALSE(presenter.press(QStringLiteral("Keep")));
        EXPECT_TRUE(presenter.press(QStringLiteral("Delete")));
        EXPECT_TRUE(presenter.alerts().isEmpty());
        // The alert has a Cancel button but is already gone, so this press must neither succeed
        // nor add an entry to `pressed`.
        EXPECT_FALSE(presenter.press(QStringLiteral("Cancel")));
        driver.step(0);
    }
    // One entry for the box and one for the sheet: a handler run twice, or run before its alert
    // left the list, changes this list.
    EXPECT_EQ(pressed, QStringList({ "Delete after dismissal", "Delete after dismissal" }));
}

TEST(Presenter, TheMessageBoxButtonsAndEscapeRunTheirHandlerOnce)
{
    ui::ViewController root;
    ui::TestDriver driver(&root);
    ui::Presenter &presenter = ui::Presenter::shared();
    QStringList pressed;
    presenter.presentAlert(makeAlert(&pressed, ui::AlertController::Style::Alert), root.view());
    auto *box = driver.find<QMessageBox>(QStringLiteral("alert"));
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Delete Stack?"));
    // The box's buttons carry their titles as object names, which is what findChild matches.
    driver.click(box->findChild<QAbstractButton *>(QStringLiteral("Cancel")));
    // Comparing the whole list catches a click that answers the alert twice, as it would leave two
    // entries.
    EXPECT_EQ(pressed, QStringList({ "Cancel after dismissal" }));
    EXPECT_TRUE(presenter.alerts().isEmpty());

    presenter.presentAlert(makeAlert(&pressed, ui::AlertController::Style::Alert), root.view());
    // Goes through the Cancel button, so its handler adds a second entry, unlike closing a sheet's
    // menu in the next test.
    EXPECT_TRUE(presenter.cancelTopAlert());
    EXPECT_EQ(pressed, QStringList({ "Cancel after dismissal", "Cancel after dismissal" }));
    driver.step(0);
    EXPECT_FALSE(driver.find(QStringLiteral("alert")));
}

TEST(Presenter, ASheetClosedWithoutAChoiceRunsNothing)
{
    ui::ViewController root;
    ui::TestDriver driver(&root);
    QStringList pressed;
    ui::Presenter::shared().presentAlert(makeAlert(&pressed, ui::AlertController::Style::ActionSheet), root.view());
    auto *menu = driver.find<QMenu>(QStringLiteral("actionSheet"));
    ASSERT_TRUE(menu);
    // The sheet does have a Cancel action with a handler. Closing the menu is not choosing it, so
    // `pressed` stays empty.
    menu->close();
    driver.step(0);
    EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty());
    EXPECT_TRUE(pressed.isEmpty());
}

// A sheet over a view at the window's edge, or larger than the room left below where it
// points, moves back inside its window instead of standing out past the window's edge.
TEST(Presenter, ASheetOpensWithinItsWindow)
{
    ui::ViewController root;
    ui::TestDriver driver(&root, QSize(360, 300));
    // The view's centre falls near (330, 275) in a root view of 360 by 300, leaving about 30
    // pixels to the right and 25 below, too little for a menu of four choices.
    auto *corner = new QWidget(root.view());
    corner->setGeometry(300, 250, 60, 50);
    corner->show();
    const struct {
        const char *name;
        QWidget *over;
        QRect anchor;
        // Where a sheet with room enough opens: where it points.
        std::optional<QPoint> at;
    } cases[] = {
        { "centre of a view at the corner", corner, QRect(), std::nullopt },
        { "anchored at the bottom right", root.view(), QRect(350, 290, 10, 10), std::nullopt },
        { "anchored at the top left", root.view(), QRect(10, 10, 10, 10), QPoint(14, 14) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto alert = ui::AlertController::alertControllerWithTitle(
            QStringLiteral("Add the Note to Which Stack?"), QString(), ui::AlertController::Style::ActionSheet);
        for (const QString &stack : { QStringLiteral("Colours"), QStringLiteral("Welcome"), QStringLiteral("Maps") })
            alert->addAction({ stack, ui::AlertAction::Style::Default, {} });
        alert->addAction({ QStringLiteral("Cancel"), ui::AlertAction::Style::Cancel, {} });
        ui::Presenter::shared().presentAlert(alert, c.over, c.anchor);
        auto *menu = driver.find<QMenu>(QStringLiteral("actionSheet"));
        ASSERT_TRUE(menu);
        const QRect window = driver.window()->geometry();
        // A menu larger than the window could not lie inside it wherever it was put, so the
        // position check means something only once the size fits.
        ASSERT_LE(menu->width(), window.width());
        ASSERT_LE(menu->height(), window.height());
        // Both rectangles are in screen coordinates, as the menu and the window are each
        // top-level.
        EXPECT_TRUE(window.contains(menu->geometry()))
            << "menu " << menu->geometry().x() << ',' << menu->geometry().y() << ' ' << menu->width() << 'x'
            << menu->height() << " window " << window.x() << ',' << window.y() << ' ' << window.width() << 'x'
            << window.height();
        if (c.at) {
            // The sheet's corner goes to the anchor's centre, in whole pixels: 10 wide from 10
            // covers 10 to 19, and (10 + 19) / 2 gives 14.
            EXPECT_EQ(menu->pos(), driver.window()->mapToGlobal(*c.at));
        }
        menu->close();
        driver.step(0);
        EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty());
    }
}

// A sheet pops up as a menu, which shows no title: the question and its message stand above
// the choices, which the user chooses as before.
TEST(Presenter, ASheetShowsItsQuestionAboveItsChoices)
{
    ui::ViewController root;
    ui::TestDriver driver(&root);
    // An empty title or message adds no heading, so the expected headings number two, one and
    // none.
    const struct {
        QString title;
        QString message;
        QStringList headings;
    } cases[] = {
        { QStringLiteral("Delete Stack?"), QStringLiteral("Its notes go to the trash."),
            { QStringLiteral("Delete Stack?"), QStringLiteral("Its notes go to the trash.") } },
        { QStringLiteral("Add the Note to Which Stack?"), QString(),
            { QStringLiteral("Add the Note to Which Stack?") } },
        { QString(), QString(), {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        QStringList pressed;
        auto alert = ui::AlertController::alertControllerWithTitle(
            c.title, c.message, ui::AlertController::Style::ActionSheet);
        alert->addAction({ QStringLiteral("Delete"), ui::AlertAction::Style::Destructive,
            [&pressed] { pressed.append(QStringLiteral("Delete")); } });
        alert->addAction({ QStringLiteral("Cancel"), ui::AlertAction::Style::Cancel, {} });
        ui::Presenter::shared().presentAlert(alert, root.view());
        auto *menu = driver.find<QMenu>(QStringLiteral("actionSheet"));
        ASSERT_TRUE(menu);
        QStringList headings;
        QStringList choices;
        // Headings are separators that carry text. A bare separator would count as an empty
        // heading and fail the comparison.
        for (const QAction *action : menu->actions())
            (action->isSeparator() ? headings : choices).append(action->text());
        EXPECT_EQ(headings, c.headings);
        EXPECT_EQ(choices, QStringList({ "Delete", "Cancel" }));
        EXPECT_TRUE(menu->actions().constFirst()->isSeparator() == !c.headings.isEmpty());
        for (const QString &heading : c.headings)
            EXPECT_GT(menu->width(), menu->fontMetrics().horizontalAdvance(heading)) << "cut";
        // The headings come first in the menu's actions, so their count is the index of the first
        // choice: 2 with title and message, 0 with neither.
        menu->actions().at(int(c.headings.size()))->trigger();
        driver.step(0);
        EXPECT_EQ(pressed, QStringList({ "Delete" }));
        EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty());
    }
}

// A sheet that a button pressed by keys opens shows where the keys are: its first choice,
// below the question, is highlighted, and Return takes it. One that a click opens highlights
// nothing until the pointer comes over a choice.
TEST(Presenter, ASheetOpenedByKeysHighlightsItsFirstChoice)
{
    ui::ViewController root;
    ui::TestDriver driver(&root, QSize(480, 360));
    QStringList chosen;
    auto *button = new QToolButton(root.view());
    button->setObjectName(QStringLiteral("newNote"));
    button->setGeometry(20, 20, 80, 30);
    button->show();
    QObject::connect(button, &QToolButton::clicked, [&chosen, button] {
        auto alert = ui::AlertController::alertControllerWithTitle(
            QStringLiteral("Add the Note to Which Stack?"), QString(), ui::AlertController::Style::ActionSheet);
        for (const QString &stack : { QStringLiteral("Colours"), QStringLiteral("Maps") })
            alert->addAction({ stack, ui::AlertAction::Style::Default, [&chosen, stack] { chosen.append(stack); } });
        alert->addAction({ QStringLiteral("Cancel"), ui::AlertAction::Style::Cancel, {} });
        // The anchor is in the coordinates of `over`, here the button itself, hence rect() and not
        // geometry().
        ui::Presenter::shared().presentAlert(alert, button, button->rect());
    });
    // typeKey names no widget, so the window must be active for the keys to reach the focused
    // button.
    driver.window()->activateWindow();
    driver.step(0);
    const struct {
        const char *way;
        std::function<void()> press;
        QString highlighted;
    } cases[] = {
        { "a click", [button] { ui::TestDriver::clickFromWindowSystem(button, button->rect().center()); }, QString() },
        { "Return", [] { ui::TestDriver::typeKey(Qt::Key_Return); }, QStringLiteral("Colours") },
        { "Space", [] { ui::TestDriver::typeKey(Qt::Key_Space); }, QStringLiteral("Colours") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.way);
        chosen.clear();
        // The click case gets Tab focus too and still expects no highlight, so what counts is how
        // the button was pressed, not how it took the focus.
        button->setFocus(Qt::TabFocusReason);
        c.press();
        driver.step(0);
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu);
        ASSERT_EQ(menu->objectName(), QStringLiteral("actionSheet"));
        EXPECT_EQ(menu->activeAction() ? menu->activeAction()->text() : QString(), c.highlighted);
        // With nothing highlighted Return has no choice to take, so Escape closes the sheet.
        if (c.highlighted.isEmpty()) {
            ui::TestDriver::typeKey(Qt::Key_Escape);
        } else {
            ui::TestDriver::typeKey(Qt::Key_Return);
            EXPECT_EQ(chosen, QStringList { c.highlighted });
        }
        driver.step(0);
        // A menu left open would take the next case's input, so it is reported as a failure and
        // closed before going on.
        if (QWidget *left = QApplication::activePopupWidget()) {
            ADD_FAILURE() << "the menu stays open";
            left->close();
        }
        EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty());
    }
}

TEST(Platform, MailtoBodiesKeepEveryCharacter)
{
    // The bodies cover query delimiters, line breaks, a literal percent sign with a non-ASCII
    // letter, and an empty body, which must still give "?body=".
    const QStringList bodies = { QStringLiteral("a & b = c + d # e"), QStringLiteral("\n\n\n\nApp: 1.0, OS: linux 6"),
        QStringLiteral("100% sure?/ü"), QString() };
    for (const QString &body : bodies) {
        const QUrl url = ui::Platform::mailtoURL(QStringLiteral("help@example.org"), body);
        const QByteArray encoded = url.toEncoded();
        SCOPED_TRACE(encoded.toStdString());
        EXPECT_TRUE(encoded.startsWith("mailto:help@example.org?body="));
        // Skips the 6 characters of "?body=".
        const QByteArray query = encoded.mid(encoded.indexOf("?body=") + 6);
        // Decoding alone would miss a bare '+', which fromPercentEncoding leaves as it is though
        // some readers take it for a space. The percent sign is exempt because it starts each
        // escape.
        for (const char reserved : QByteArray("&=+# \n?/%"))
            EXPECT_FALSE(query.contains(reserved) && reserved != '%') << reserved;
        EXPECT_EQ(QString::fromUtf8(QByteArray::fromPercentEncoding(query)), body);
    }
}

TEST(Platform, MailtoSubjectsKeepEveryCharacterBesideTheBody)
{
    const QString subject = QStringLiteral("Export of 'A & B = C?#'");
    // Left unescaped, this body would split into a second subject field, and the insert below
    // would replace the real subject with "two".
    const QString body = QStringLiteral("one&subject=two\n");
    const QByteArray encoded = ui::Platform::mailtoURL(QString(), subject, body).toEncoded();
    SCOPED_TRACE(encoded.toStdString());
    ASSERT_TRUE(encoded.startsWith("mailto:?"));
    QHash<QByteArray, QString> fields;
    // The 8 characters of "mailto:?" are dropped. Splitting comes before decoding, so an escaped
    // '&' inside a value does not divide it.
    for (const QByteArray &pair : encoded.mid(8).split('&')) {
        const qsizetype equals = pair.indexOf('=');
        fields.insert(pair.left(equals), QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(equals + 1))));
    }
    EXPECT_EQ(fields.size(), 2);
    EXPECT_EQ(fields.value("subject"), subject);
    EXPECT_EQ(fields.value("body"), body);
}

} // namespace
