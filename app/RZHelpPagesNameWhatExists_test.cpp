#include "app/RZAppDelegate.h"
#include "app/RZMainWindow.h"
#include "app/RZWalkTestSupport.h"
#include "model/RZManualCase.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/Device.h"
#include "platform/ui/IdiomScope.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TableView.h"
#include "store/RZLibraryTestSupport.h"
#include "study/screens/RZSessionScreenRules.h"
#include "study/screens/RZSlideshowView.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QRegularExpression>
#include <QSet>
#include <QShortcut>
#include <gtest/gtest.h>

namespace
{

// What the help pages name: keys (marked "key") and the titles of menu items, rows and
// buttons (marked "command"), with the page each comes from.
struct Named {
    QString page;
    QString text;
};

QList<Named> namedInHelp(const QString &className)
{
    const QDir help(ns::Bundle::main().resourcesPath() + QStringLiteral("/Help"));
    const QRegularExpression marked(QStringLiteral("<span class=\"%1\">([^<]+)</span>").arg(className));
    QList<Named> named;
    for (const QString &page : help.entryList({ QStringLiteral("*.html") }, QDir::Files)) {
        QFile file(help.filePath(page));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString html = QString::fromUtf8(file.readAll());
        for (const QRegularExpressionMatch &match : marked.globalMatch(html))
            named.append({ page, match.captured(1).trimmed() });
    }
    return named;
}

QString keyText(const QKeySequence &keys)
{
    return keys.toString(QKeySequence::PortableText);
}

// What the running program binds and shows: the keys of its actions and shortcuts, and the
// texts of its actions, buttons, labels and rows, in every window and long-lived screen.
struct Offered {
    QSet<QString> keys;
    QSet<QString> titles;

    void addAction(const QAction *action)
    {
        for (const QKeySequence &keys : action->shortcuts())
            this->keys.insert(keyText(keys));
        titles.insert(action->text().remove(QLatin1Char('&')));
    }
    void collect(const RZAppDelegate &app)
    {
        for (const QAction *action : app.findChildren<QAction *>())
            addAction(action);
        for (QWidget *widget : QApplication::allWidgets()) {
            for (const QAction *action : widget->actions())
                addAction(action);
            for (const QAction *action : widget->findChildren<QAction *>(QString(), Qt::FindDirectChildrenOnly))
                addAction(action);
            for (const QShortcut *shortcut : widget->findChildren<QShortcut *>(QString(), Qt::FindDirectChildrenOnly))
                keys.insert(keyText(shortcut->key()));
            if (const auto *button = qobject_cast<QAbstractButton *>(widget))
                titles.insert(button->text());
            if (const auto *label = qobject_cast<QLabel *>(widget))
                titles.insert(label->text());
            if (auto *table = qobject_cast<ui::TableView *>(widget)) {
                for (const QString &row : walk::rows(table))
                    titles.insert(row);
            }
        }
    }
};

// The session reads its keys itself: the arrows, the flag, the automatic advance, and the
// letters of a quiz's choices.
bool sessionReads(const QKeySequence &keys)
{
    if (keys.count() != 1)
        return false;
    const int key = keys[0].key();
    const Qt::KeyboardModifiers modifiers = keys[0].keyboardModifiers();
    return rzsession::keyCommand(key, modifiers).has_value() || rzsession::choiceButtonForKey(key, modifiers)
        || (key == RZSlideshowView::kAutoadvanceKey && modifiers == Qt::NoModifier);
}

TEST(RZHelpPages, EveryKeyAndCommandTheHelpNamesIsOneTheProgramHas)
{
    const QList<Named> keys = namedInHelp(QStringLiteral("key"));
    const QList<Named> commands = namedInHelp(QStringLiteral("command"));
    // The pages do name some: a page that lost its marks would pass for one that matches.
    ASSERT_GE(keys.size(), 10);
    ASSERT_GE(commands.size(), 10);

    // The program as a user gets it, in each idiom, every long-lived screen loaded.
    Offered offered;
    for (const ui::Device::Idiom idiom : { ui::Device::Idiom::Pad, ui::Device::Idiom::Phone }) {
        SCOPED_TRACE(idiom == ui::Device::Idiom::Phone ? "phone" : "pad");
        const MainWindowScope mainWindow;
        const ui::IdiomScope scope(idiom);
        LibraryFixture files;
        ns::SteppedTimerSource clock { &files.clock };
        const ns::CurrentTimerSource currentClock { clock };
        walk::registerScreens(walk::FirstLaunch::Dismissed);
        ASSERT_TRUE(walk::makeLibraryWithStack(files, QStringLiteral("Words")));
        std::unique_ptr<RZAppDelegate> app;
        ASSERT_TRUE(walk::launchReady(app, files.root(), clock));
        // A stack open, as when the user reads about notes.
        ASSERT_TRUE(walk::pump(clock, [&] { return walk::shown<ui::TableView>(app->window(), "casesTable"); }));
        ASSERT_TRUE(walk::clickRow(walk::shown<ui::TableView>(app->window(), "casesTable"), "Words"));
        walk::settle(clock);
        for (ui::ViewController *screen : app->findChildren<ui::ViewController *>()) {
            screen->view();
            if (auto *navigation = qobject_cast<ui::NavigationController *>(screen)) {
                for (ui::ViewController *page : navigation->viewControllers())
                    page->view();
            }
        }
        walk::settle(clock);
        offered.collect(*app);
        walk::quit(app, clock);
    }

    for (const Named &key : keys) {
        SCOPED_TRACE(key.page.toStdString());
        // The names on the keys, where Qt's differ.
        static const QHash<QString, QString> qtNames = { { QStringLiteral("Delete"), QStringLiteral("Del") } };
        const QKeySequence sequence
            = QKeySequence::fromString(qtNames.value(key.text, key.text), QKeySequence::PortableText);
        ASSERT_FALSE(sequence.isEmpty()) << key.text.toStdString();
        EXPECT_TRUE(offered.keys.contains(keyText(sequence)) || sessionReads(sequence))
            << "no action has the key " << key.text.toStdString();
    }
    for (const Named &command : commands) {
        SCOPED_TRACE(command.page.toStdString());
        EXPECT_TRUE(offered.titles.contains(command.text)) << "nothing is called " << command.text.toStdString();
    }
}

} // namespace
