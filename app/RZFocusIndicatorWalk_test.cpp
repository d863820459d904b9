#include "app/RZAppDelegate.h"
#include "app/RZFirstLaunchViewController.h"
#include "app/RZSyncWalkTestSupport.h"
#include "app/RZWalkTestSupport.h"
#include "editor/screens/RZNoteEditorTableView.h"
#include "editor/screens/RZNoteEditorViewController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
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
#include "study/screens/RZMobileSlideshowViewController.h"
#include "study/screens/RZSessionScreenRules.h"
#include "study/screens/RZSlideshowView.h"
#include "study/screens/RZStudySessionPresenter.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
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

// The darker colours a desktop theme hands the program: a near-black window, a grey base and
// buttons, white text and a deep blue highlight, in every group.
QPalette themeDarkPalette()
{
    const std::pair<QPalette::ColorRole, QColor> roles[]
        = { { QPalette::WindowText, QColor(0xffffff) }, { QPalette::Button, QColor(0x424245) },
              { QPalette::Light, QColor(0x979797) }, { QPalette::Midlight, QColor(0x5e5c5b) },
              { QPalette::Dark, QColor(0x302f2e) }, { QPalette::Mid, QColor(0x4a4947) },
              { QPalette::Text, QColor(0xffffff) }, { QPalette::BrightText, QColor(0xffffff) },
              { QPalette::ButtonText, QColor(0xffffff) }, { QPalette::Base, QColor(0x3d3d3d) },
              { QPalette::Window, QColor(0x222020) }, { QPalette::Shadow, QColor(0xe7e4e0) },
              { QPalette::Highlight, QColor(0x12608a) }, { QPalette::HighlightedText, QColor(0xf9f9f9) },
              { QPalette::Link, QColor(0x0986d3) }, { QPalette::LinkVisited, QColor(0xa70b06) },
              { QPalette::AlternateBase, QColor(0x5c5b5a) }, { QPalette::ToolTipBase, QColor(0x3f3f36) },
              { QPalette::ToolTipText, QColor(0xffffff) }, { QPalette::PlaceholderText, QColor(0x808080) } };
    QPalette palette;
    for (const auto &[role, color] : roles)
        palette.setColor(role, color);
    return palette;
}

// The least contrast of a point of the ring that shows with what the window shows at that
// point without it. The ring stays in place meanwhile, only unseen, since a style draws a
// frame of its own on a widget that shows no ring.
double leastContrastOfRing(QWidget *ring)
{
    const QRect inWindow = ring->geometry().translated(ring->parentWidget()->mapTo(ring->window(), QPoint()));
    const QImage with = ring->window()->grab(inWindow).toImage();
    auto *unseen = new QGraphicsOpacityEffect;
    unseen->setOpacity(0);
    ring->setGraphicsEffect(unseen);
    const QImage without = ring->window()->grab(inWindow).toImage();
    ring->setGraphicsEffect(nullptr);
    // The ring's points: what it paints on nothing, where it shows.
    QImage alone(inWindow.size(), QImage::Format_ARGB32_Premultiplied);
    alone.fill(Qt::transparent);
    const QRegion shown = ring->visibleRegion();
    ring->render(&alone, shown.boundingRect().topLeft(), shown, QWidget::DrawChildren);
    double least = 21;
    for (int y = 0; y < alone.height(); ++y) {
        for (int x = 0; x < alone.width(); ++x) {
            if (alone.pixelColor(x, y).alpha() > 0)
                least = std::min(least, ui::contrastRatio(with.pixelColor(x, y), without.pixelColor(x, y)));
        }
    }
    return least;
}

// The program in each idiom, light and in a desktop theme's dark colours, on a library with
// the stack "Verbs" of three notes and a cloud held in memory offered to it.
struct FocusIndicatorWalk : walk::Walk, ::testing::WithParamInterface<Look> {
    QPalette before = QApplication::palette();
    std::shared_ptr<QLNMemoryCloud> cloud = std::make_shared<QLNMemoryCloud>();
    // The kinds of Tab stop met, and the least contrast of a point of a ring with what shows
    // under it, for each kind.
    std::map<QString, double> leastContrastOfKind;
    // Syncs that have ended since the program started.
    int syncsEnded = 0;
    ns::NotificationObservation syncEnds = ns::NotificationCenter::defaultCenter().addObserver(
        RZSyncControlDidEndSyncNotification, nullptr, [this](const ns::Notification &) { ++syncsEnded; });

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
        if (GetParam().dark)
            QApplication::setPalette(themeDarkPalette());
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
    // does something with the keys and shows it by a ring each point of which stands out from
    // what shows there without it by a contrast of 3:1 or more. Returns how many stops the
    // round had.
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
            const double reached = leastContrastOfRing(ring);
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

    // Whether the phone's side menu has come to rest, open or closed: it slides on the
    // animation's own clock, and a round taken while it moves finds the menu's buttons on
    // their way out of the window.
    bool sideMenuAtRest() const
    {
        const ui::SideDrawerController *drawer = app->sideDrawerController();
        const QWidget *menu = drawer->leftPanel()->view();
        return drawer->isAnySidePanelOpen() ? menu->x() == 0 : !menu->isVisible();
    }

    // The pad's popover of that bar button, or the phone's side menu, come to rest.
    void openPopoverOrSideMenu(const QString &padButton)
    {
        if (isPad()) {
            ASSERT_NO_FATAL_FAILURE(tabTo(padButton));
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Space));
            ASSERT_TRUE(pump([] { return !ui::Presenter::shared().popovers().isEmpty(); }));
        } else {
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_M, Qt::ControlModifier));
            ASSERT_TRUE(app->sideDrawerController()->isAnySidePanelOpen());
            ASSERT_TRUE(pump([&] { return sideMenuAtRest(); }));
        }
    }

    // The sharing settings: the Share button's popover beside the notes, or the menu's row of
    // that title on the phone.
    void openSharing(const QString &menuRow)
    {
        ASSERT_NO_FATAL_FAILURE(openPopoverOrSideMenu(QStringLiteral("shareButton")));
        if (!isPad()) {
            ASSERT_NO_FATAL_FAILURE(arrowTo(menuRow));
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
            ASSERT_TRUE(pump([&] { return !app->sideDrawerController()->isAnySidePanelOpen() && sideMenuAtRest(); }));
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
            ASSERT_TRUE(pump([&] { return !app->sideDrawerController()->isAnySidePanelOpen() && sideMenuAtRest(); }));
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
        const bool switchedOn = !cloudSwitch->isChecked();
        const int syncsBefore = syncsEnded;
        if (switchedOn) {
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
        // Reset back while it runs; the round starts once both are over. The second is set
        // going only as the join's end reaches the main thread, which a busy machine delivers
        // well after the engine went idle: the walk counts the syncs that ended, for a second
        // sync that would otherwise come during the screens after this one. The page takes the
        // engine's state a moment after it changes, so the walk waits for what the page shows,
        // not only for the engine.
        const auto idle = [&] {
            const QLNPersistentStoreTollivane *engine = app->library()->library()->tollivane();
            return engine && engine->isLeeched() && engine->currentActivity() == QLNTollivaneActivityNone
                && syncNow->isSelectable() && reset->isEnabled();
        };
        ASSERT_TRUE(pump([&] { return idle() && (!switchedOn || syncsEnded > syncsBefore); }));
        walk::advance(clock, RZSyncControl::kSecondSyncDelay + 1);
        ASSERT_TRUE(pump([&] { return idle() && (!switchedOn || syncsEnded > syncsBefore + 1); }));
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
        {
            SCOPED_TRACE("a facet's text");
            ASSERT_NO_FATAL_FAILURE(tabTo(QStringLiteral("Text")));
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
            ASSERT_TRUE(pump([] { return qobject_cast<QPlainTextEdit *>(ui::TestDriver::keyReceiver()); }));
            tabRound();
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Left, Qt::AltModifier));
            ASSERT_TRUE(pump([&] { return editor->isVisible() && !editor->isReloadingTable(); }));
        }
        {
            SCOPED_TRACE("the question before the note goes to the trash");
            ASSERT_NO_FATAL_FAILURE(tabTo(QStringLiteral("deleteButton")));
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Space));
            ASSERT_TRUE(pump([] { return !ui::Presenter::shared().alerts().isEmpty(); }));
            EXPECT_GE(tabRound(), 2);
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
            ASSERT_TRUE(pump([] { return ui::Presenter::shared().alerts().isEmpty(); }));
        }
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
        ASSERT_TRUE(pump([] { return ui::Presenter::shared().modals().isEmpty(); }));
    }

    // The help pages from the pad's More popover or the phone's side menu: the topics, one
    // topic, which Escape leaves for the topics, and Escape again closes the help.
    void walkHelp()
    {
        ASSERT_NO_FATAL_FAILURE(openPopoverOrSideMenu(QStringLiteral("moreButton")));
        ASSERT_NO_FATAL_FAILURE(arrowTo(QStringLiteral("Help Pages")));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
        const auto onTopics = [] { return focusedName() == QLatin1String("helpTopicsTable"); };
        ASSERT_TRUE(pump(onTopics));
        {
            SCOPED_TRACE("the help's topics");
            tabRound();
        }
        ASSERT_NO_FATAL_FAILURE(tabTo(QStringLiteral("helpTopicsTable")));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Home));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Down));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
        ASSERT_TRUE(pump([&] { return !onTopics() && !focusedName().isEmpty(); }));
        {
            SCOPED_TRACE("a topic");
            tabRound();
        }
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
        ASSERT_TRUE(pump(onTopics));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
        ASSERT_TRUE(pump([] { return ui::Presenter::shared().modals().isEmpty(); }));
        if (isPad()) {
            if (!ui::Presenter::shared().popovers().isEmpty())
                ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
            ASSERT_TRUE(pump([] { return ui::Presenter::shared().popovers().isEmpty(); }));
        } else {
            ASSERT_TRUE(pump([&] { return QApplication::activeWindow() == app->window(); }));
            ASSERT_NO_FATAL_FAILURE(arrowTo(QStringLiteral("Library")));
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
            ASSERT_TRUE(pump([&] { return !app->sideDrawerController()->isAnySidePanelOpen() && sideMenuAtRest(); }));
        }
    }

    // The stack studied from its Study button: the chooser, then the session over its
    // background photographs, the round taken again once the next photograph shows; left by
    // Escape.
    void walkSession()
    {
        ASSERT_NO_FATAL_FAILURE(tabTo(QStringLiteral("studyButton")));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Space));
        ASSERT_TRUE(pump([] {
            const ui::TableView *table = qobject_cast<ui::TableView *>(ui::TestDriver::keyReceiver());
            return table && table->objectName() == QLatin1String("slideshowChooserTable");
        }));
        {
            SCOPED_TRACE("the study chooser");
            tabRound();
        }
        ASSERT_NO_FATAL_FAILURE(tabTo(QStringLiteral("slideshowChooserTable")));
        ASSERT_NO_FATAL_FAILURE(arrowTo(QStringLiteral("All Notes in Chosen Stacks")));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
        auto *session = qobject_cast<RZMobileSlideshowViewController *>(
            dynamic_cast<QObject *>(RZStudySessionPresenter::shared()));
        ASSERT_TRUE(session);
        ASSERT_TRUE(pump([&] { return session->isVisible() && session->slideshowView()->currentSlideView(); }));
        for (int photograph = 0; photograph < 2; ++photograph) {
            SCOPED_TRACE(testing::Message() << "the session, photograph " << photograph);
            tabRound({ "exitButton", "helpButton", "flagButton" });
            walk::advance(clock, rzsession::kBackgroundPhotoInterval);
        }
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
        ASSERT_TRUE(pump([&] { return !session->isVisible(); }));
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
// settings, Cloud Sync with Sync Now, Send and Receive, the note being edited with a facet's
// text and the question before it goes to the trash, the study chooser and the session, each
// left again by keys.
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
        {
            SCOPED_TRACE("the session");
            ASSERT_NO_FATAL_FAILURE(walkSession());
        }
        walk::quit(app, clock);
        walk::registerScreens(FirstLaunch::Dismissed);
    }
}

// The first launch's pages, paged through by their Next button, and the help get the same.
TEST_P(FocusIndicatorWalk, EveryTabStopOfTheFirstLaunchAndTheHelpShowsARingThatStandsOut)
{
    ns::UserDefaults::standardUserDefaults().setBool(RZAppDelegate::kFirstLaunchViewHasBeenDismissedKey, false);
    app = walk::launch(files.root());
    app->window()->resize(isPad() ? QSize(1280, 720) : QSize(RZAppDelegate::kPhoneWindowSize.width(), 720));
    RZFirstLaunchViewController *flow = app->firstLaunchViewController();
    ASSERT_TRUE(flow);
    ASSERT_TRUE(pump([&] { return app->isLibraryLoaded() && flow->isVisible(); }));
    flow->view()->window()->activateWindow();
    walk::settle(clock);
    for (int page = 0; page < 8 && !flow->isFinished(); ++page) {
        SCOPED_TRACE(testing::Message() << "the first launch's page " << page);
        tabRound();
        const QAbstractButton *next
            = walk::shown<QAbstractButton>(ui::TestDriver::keyReceiver()->window(), QStringLiteral("nextPageButton"));
        const bool last = !next || !next->isEnabled();
        ASSERT_NO_FATAL_FAILURE(tabTo(last ? QStringLiteral("getStartedButton") : QStringLiteral("nextPageButton")));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Space));
    }
    ASSERT_TRUE(flow->isFinished());
    ASSERT_TRUE(pump([&] { return ui::Presenter::shared().modals().isEmpty() && walk::isReady(*app); }));
    ASSERT_NO_FATAL_FAILURE(walkHelp());
}

INSTANTIATE_TEST_SUITE_P(IdiomsAndPalettes, FocusIndicatorWalk,
    ::testing::Values(Look { Idiom::Pad, false }, Look { Idiom::Pad, true }, Look { Idiom::Phone, false },
        Look { Idiom::Phone, true }),
    [](const ::testing::TestParamInfo<Look> &info) {
        return std::string(info.param.idiom == Idiom::Phone ? "Phone" : "Pad") + (info.param.dark ? "Dark" : "Light");
    });

} // namespace
