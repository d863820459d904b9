#include "app/RZAppDelegate.h"
#include "app/RZSyncWalkTestSupport.h"
#include "app/RZWalkTestSupport.h"
#include "editor/screens/RZNoteEditorTableView.h"
#include "editor/screens/RZNoteEditorViewController.h"
#include "platform/sync/QLNMemoryCloudFileSystem.h"
#include "platform/sync/QLNPersistentStoreTollivane.h"
#include "platform/ui/FocusRing.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/SideDrawerController.h"
#include "platform/ui/TestDriver.h"
#include "store/RZServiceSettings.h"
#include "store/RZSyncControl.h"
#include "store/screens/RZSyncProgressCell.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QGraphicsView>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <gtest/gtest.h>
#include <set>

namespace
{

using Idiom = ui::Device::Idiom;

struct Look {
    Idiom idiom;
    bool dark;
};

// What a Tab stop of this kind does with the keys; empty for a kind that does nothing with them.
QString whatItDoes(const QWidget *widget)
{
    if (qobject_cast<const QAbstractButton *>(widget))
        return QStringLiteral("presses");
    if (qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QTextEdit *>(widget)
        || qobject_cast<const QPlainTextEdit *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget))
        return QStringLiteral("types");
    if (qobject_cast<const QAbstractItemView *>(widget) || qobject_cast<const QGraphicsView *>(widget)
        || qobject_cast<const QComboBox *>(widget) || qobject_cast<const QAbstractSlider *>(widget))
        return QStringLiteral("chooses");
    if (const auto *area = qobject_cast<const QScrollArea *>(widget);
        area && (area->verticalScrollBar()->maximum() > 0 || area->horizontalScrollBar()->maximum() > 0))
        return QStringLiteral("scrolls");
    // Rows that Return and Space tap, while they can be tapped.
    if (const auto *sync = qobject_cast<const RZSyncProgressCell *>(widget); sync && sync->isSelectable())
        return QStringLiteral("syncs");
    if (const auto *row = qobject_cast<const RZNoteEditorCell *>(widget); row && row->content().selectable)
        return QStringLiteral("opens");
    return {};
}

// The program in each idiom, light and dark, on a library with the stack "Verbs" of three
// notes and a cloud held in memory offered to it.
struct FocusIndicatorWalk : walk::Walk, ::testing::WithParamInterface<Look> {
    QPalette before = QApplication::palette();
    std::shared_ptr<QLNMemoryCloud> cloud = std::make_shared<QLNMemoryCloud>();
    // The kinds of Tab stop met, and the least contrast of the ring's pixels with the place
    // under them that at least a line around the widget reaches, for each kind.
    std::map<QString, double> leastContrastOfKind;

    FocusIndicatorWalk()
        : Walk({ .idiom = GetParam().idiom })
    {
    }
    void SetUp() override
    {
        RZLibrary::setCloudFileSystemFactory(
            [memory = cloud] { return std::make_shared<QLNMemoryCloudFileSystem>(memory); });
        Walk::SetUp();
        RZServiceSettings::registerDefaults();
        SyncWalkFixture::clearSharedBackups();
        RZBackupManager::setSharedDocumentsDirectory(files.folder.path());
        ASSERT_TRUE(walk::makeLibraryWithVerbs(files));
        if (GetParam().dark) {
            QPalette dark(QColor(53, 53, 53), QColor(30, 30, 30));
            dark.setColor(QPalette::WindowText, Qt::white);
            dark.setColor(QPalette::Text, Qt::white);
            dark.setColor(QPalette::ButtonText, Qt::white);
            QApplication::setPalette(dark);
        }
    }
    void TearDown() override
    {
        Walk::TearDown();
        RZLibrary::setCloudFileSystemFactory({});
        SyncWalkFixture::clearSharedBackups();
        QApplication::setPalette(before);
        QStringList found;
        for (const auto &[kind, contrast] : leastContrastOfKind)
            found.append(QStringLiteral("%1 %2:1").arg(kind).arg(contrast, 0, 'f', 2));
        RecordProperty("kinds", found.join(QLatin1String(", ")).toStdString());
    }

    bool isPad() const { return GetParam().idiom == Idiom::Pad; }
    void start(const QSize &size)
    {
        ASSERT_TRUE(walk::launchReady(app, files.root(), clock));
        app->window()->resize(isPad() ? size : QSize(RZAppDelegate::kPhoneWindowSize.width(), size.height()));
        walk::settle(clock);
    }
    void key(int pressed, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        ASSERT_TRUE(ui::TestDriver::typeKey(pressed, modifiers)) << "no window of the program has the keys";
        walk::settle(clock);
    }
    static QString focusedName()
    {
        const QWidget *receiver = ui::TestDriver::keyReceiver();
        return receiver ? receiver->objectName() : QString();
    }
    // Tab on to the widget of that name.
    void tabTo(const QString &name)
    {
        for (int i = 0; i < 80 && focusedName() != name; ++i)
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Tab));
        ASSERT_EQ(focusedName(), name);
    }
    // The arrows from the top of the list with the keys to its row of that text.
    void arrowTo(const QString &row)
    {
        ASSERT_TRUE(focusedTable());
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Home));
        for (int i = 0; i < 40 && focusedRow() != row; ++i)
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Down));
        ASSERT_EQ(focusedRow(), row);
    }

    // A round of Tab from where the keys are, back to the first stop it came to: every stop
    // does something with the keys and shows it by a ring whose pixels differ from what shows
    // there without it by a contrast of 3:1 or more, over at least a line around the widget.
    // Returns how many stops the round had.
    qsizetype tabRound(const QStringList &mustReach = {})
    {
        QList<const QWidget *> seen;
        QStringList names;
        for (int i = 0; i < 80; ++i) {
            key(Qt::Key_Tab);
            QWidget *stop = ui::TestDriver::keyReceiver();
            if (!stop) {
                ADD_FAILURE() << "no window of the program has the keys";
                break;
            }
            if (seen.contains(stop))
                break;
            seen.append(stop);
            names.append(stop->objectName());
            const QString kind = QString::fromLatin1(stop->metaObject()->className());
            SCOPED_TRACE(testing::Message() << kind.toStdString() << " " << stop->objectName().toStdString());
            EXPECT_FALSE(whatItDoes(stop).isEmpty()) << "a Tab stop that does nothing with the keys";
            QWidget *ring = ui::focusRingAround(stop);
            if (!ring) {
                ADD_FAILURE() << "a Tab stop that shows no ring";
                continue;
            }
            QWidget *place = ring->parentWidget();
            const QRect where = ring->geometry();
            const QImage with = place->grab(where).toImage();
            ring->hide();
            const QImage without = place->grab(where).toImage();
            ring->show();
            // The contrast that at least a line around the widget of the ring's pixels reaches.
            const double reached = ui::TestDriver::contrastReached(without, with, 2 * (where.width() + where.height()));
            EXPECT_GE(reached, 3);
            const auto known = leastContrastOfKind.find(kind);
            if (known == leastContrastOfKind.end() || known->second > reached)
                leastContrastOfKind[kind] = reached;
        }
        for (const QString &name : mustReach)
            EXPECT_TRUE(names.contains(name))
                << name.toStdString() << " is not among " << names.join(' ').toStdString();
        return seen.size();
    }

    // The stack's settings, from its row's menu in the library list, and back.
    void walkStackSettings()
    {
        ASSERT_NO_FATAL_FAILURE(tabTo(QStringLiteral("casesTable")));
        ASSERT_NO_FATAL_FAILURE(arrowTo(QStringLiteral("Verbs")));
        ASSERT_TRUE(ui::TestDriver::pressMenuKey());
        walk::settle(clock);
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu);
        while (menu->activeAction() == nullptr || menu->activeAction()->text() != QLatin1String("Settings")) {
            const QAction *was = menu->activeAction();
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Down));
            ASSERT_NE(menu->activeAction(), was);
        }
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
        ASSERT_TRUE(pump([&] { return shown<QAbstractButton>(QStringLiteral("dueLimitButton")); }));
        tabRound({ "nameField", "locationButton", "templateButton", "scheduleButton", "displayTimeButton",
            "dueLimitButton" });
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Left, Qt::AltModifier));
        ASSERT_TRUE(pump([&] { return !shown<QAbstractButton>(QStringLiteral("dueLimitButton")); }));
    }

    // The sharing settings: the Share button's popover beside the notes, or the menu's row of
    // that title on the phone.
    void openSharing(const QString &menuRow)
    {
        if (isPad()) {
            ASSERT_NO_FATAL_FAILURE(tabTo(QStringLiteral("shareButton")));
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Space));
            ASSERT_TRUE(pump([] { return !ui::Presenter::shared().popovers().isEmpty(); }));
        } else {
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_M, Qt::ControlModifier));
            ASSERT_TRUE(app->sideDrawerController()->isAnySidePanelOpen());
            ASSERT_NO_FATAL_FAILURE(arrowTo(menuRow));
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
            ASSERT_TRUE(pump([&] { return !app->sideDrawerController()->isAnySidePanelOpen(); }));
        }
    }
    void closeSharing()
    {
        if (isPad()) {
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
            ASSERT_TRUE(pump([] { return ui::Presenter::shared().popovers().isEmpty(); }));
            ASSERT_TRUE(pump([&] { return QApplication::activeWindow() == app->window(); }));
        } else {
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_M, Qt::ControlModifier));
            ASSERT_NO_FATAL_FAILURE(arrowTo(QStringLiteral("Library")));
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
            ASSERT_TRUE(pump([&] { return !app->sideDrawerController()->isAnySidePanelOpen(); }));
        }
    }

    // Cloud Sync with sync switched on by its switch, so that Sync Now can start one; on the
    // pad the popover holds Send and Receive too.
    void walkCloudSync()
    {
        ASSERT_NO_FATAL_FAILURE(openSharing(QStringLiteral("Cloud Sync")));
        QCheckBox *cloudSwitch = nullptr;
        ASSERT_TRUE(pump([&] {
            cloudSwitch
                = walk::shown<QCheckBox>(ui::TestDriver::keyReceiver()->window(), QStringLiteral("cloudSwitch"));
            return cloudSwitch && cloudSwitch->isEnabled();
        }));
        QStringList reach { "cloudSwitch", "resetButton", "syncLoggingSwitch" };
        if (isPad())
            reach.append({ "shareCaseButton", "migrateToAnotherAppButton" });
        // The library joined the cloud in an earlier round keeps it; until it joins, Sync Now
        // can start nothing, and Tab passes it by.
        if (!cloudSwitch->isChecked()) {
            SCOPED_TRACE("before sync is on");
            tabRound(reach);
            ASSERT_NO_FATAL_FAILURE(tabTo(QStringLiteral("cloudSwitch")));
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Space));
        }
        auto *syncNow = walk::shown<RZSyncProgressCell>(cloudSwitch->window(), QStringLiteral("syncProgressCell"));
        ASSERT_TRUE(syncNow);
        auto *reset = walk::shown<QPushButton>(cloudSwitch->window(), QStringLiteral("resetButton"));
        ASSERT_TRUE(reset);
        // Switched on, the join is followed by a second sync a few seconds later, which holds
        // Reset back while it runs; the round starts once both are over. The page takes the
        // engine's state a moment after it changes, so the walk waits for what the page shows,
        // not only for the engine.
        const auto idle = [&] {
            const QLNPersistentStoreTollivane *engine = app->library()->library()->tollivane();
            return engine && engine->isLeeched() && engine->currentActivity() == QLNTollivaneActivityNone
                && syncNow->isSelectable() && reset->isEnabled();
        };
        ASSERT_TRUE(pump(idle));
        walk::advance(clock, RZSyncControl::kSecondSyncDelay + 1);
        ASSERT_TRUE(pump(idle));
        reach.append(QStringLiteral("syncProgressCell"));
        tabRound(reach);
        ASSERT_NO_FATAL_FAILURE(closeSharing());
    }

    void walkSendAndReceive()
    {
        ASSERT_NO_FATAL_FAILURE(openSharing(QStringLiteral("Send and Receive")));
        ASSERT_TRUE(pump([&] { return shown<QAbstractButton>(QStringLiteral("migrateToAnotherAppButton")); }));
        tabRound({ "shareCaseButton", "migrateToAnotherAppButton" });
        ASSERT_NO_FATAL_FAILURE(closeSharing());
    }

    // The note, open over the window and edited, so that its rows and "Move Note to Trash"
    // show; left as it was.
    void walkNote()
    {
        ASSERT_NO_FATAL_FAILURE(tabTo(QStringLiteral("casesTable")));
        ASSERT_NO_FATAL_FAILURE(arrowTo(QStringLiteral("Verbs")));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
        if (isPad()) {
            ASSERT_TRUE(walk::browserLoaded(*app, clock));
            ASSERT_NO_FATAL_FAILURE(tabTo(QStringLiteral("noteCollectionView")));
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Right));
        } else {
            ASSERT_TRUE(walk::notesLoaded(*app, clock));
            ASSERT_EQ(focusedName(), QStringLiteral("notesTable"));
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Home));
        }
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
        RZNoteEditorViewController *editor = nullptr;
        ASSERT_TRUE(pump([&] {
            const QList<ui::ViewController *> modals = ui::Presenter::shared().modals();
            auto *navigation = modals.isEmpty() ? nullptr : qobject_cast<ui::NavigationController *>(modals.last());
            editor = navigation ? qobject_cast<RZNoteEditorViewController *>(navigation->topViewController()) : nullptr;
            return editor && editor->isVisible() && !editor->isReloadingTable();
        }));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_E, Qt::ControlModifier));
        ASSERT_TRUE(pump([&] { return editor->isEditing() && !editor->isReloadingTable(); }));
        tabRound({ "deleteButton" });
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
        ASSERT_TRUE(pump([] { return ui::Presenter::shared().modals().isEmpty(); }));
    }
};

TEST_P(FocusIndicatorWalk, EveryTabStopDoesSomethingAndShowsARingThatStandsOut)
{
    for (const QSize size : { QSize(1024, 600), QSize(1280, 720) }) {
        SCOPED_TRACE(testing::Message() << size.width() << " by " << size.height());
        ASSERT_NO_FATAL_FAILURE(start(size));
        EXPECT_GE(tabRound(), 3);
        walk::quit(app, clock);
        walk::registerScreens(FirstLaunch::Dismissed);
    }
}

// The screens the window shows over its lists or in their place get the same: the stack's
// settings, Cloud Sync with Sync Now, Send and Receive, and the note being edited, each left
// again by keys.
TEST_P(FocusIndicatorWalk, EveryTabStopOfTheScreensShownOverTheWindowShowsARingThatStandsOut)
{
    for (const QSize size : { QSize(1024, 600), QSize(1280, 720) }) {
        SCOPED_TRACE(testing::Message() << size.width() << " by " << size.height());
        ASSERT_NO_FATAL_FAILURE(start(size));
        {
            SCOPED_TRACE("the stack's settings");
            ASSERT_NO_FATAL_FAILURE(walkStackSettings());
        }
        {
            SCOPED_TRACE("Cloud Sync");
            ASSERT_NO_FATAL_FAILURE(walkCloudSync());
        }
        if (!isPad()) {
            SCOPED_TRACE("Send and Receive");
            ASSERT_NO_FATAL_FAILURE(walkSendAndReceive());
        }
        {
            SCOPED_TRACE("the note");
            ASSERT_NO_FATAL_FAILURE(walkNote());
        }
        walk::quit(app, clock);
        walk::registerScreens(FirstLaunch::Dismissed);
    }
}

INSTANTIATE_TEST_SUITE_P(IdiomsAndPalettes, FocusIndicatorWalk,
    ::testing::Values(Look { Idiom::Pad, false }, Look { Idiom::Pad, true }, Look { Idiom::Phone, false },
        Look { Idiom::Phone, true }),
    [](const ::testing::TestParamInfo<Look> &info) {
        return std::string(info.param.idiom == Idiom::Phone ? "Phone" : "Pad") + (info.param.dark ? "Dark" : "Light");
    });

} // namespace
