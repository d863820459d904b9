#include "app/RZAppDelegate.h"
#include "app/RZMainWindowActions.h"
#include "app/RZStoryboardNames.h"
#include "app/RZSyncWalkTestSupport.h"
#include "app/RZWalkTestSupport.h"
#include "exchange/screens/RZChooseCaseViewController.h"
#include "exchange/screens/RZExportCaseViewController.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "platform/foundation/TestFiles.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Platform.h"
#include "platform/ui/PopoverController.h"
#include "platform/ui/Presenter.h"
#include "store/RZLibraryExport.h"
#include "store/RZSyncLog.h"
#include "store/screens/RZSharingViewController.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace
{

// A user of the default window, pad idiom, goes through every row of the Share panel and of
// the export screen it leads to. Whatever a row opens (a file dialog, a question, a window)
// shows over the main window, the panel making way for it; work a row starts ends in sight.
// Each step starts from the main window with no panel open, so that steps can follow one
// another in any number.
struct PadShareWalk : SyncWalkFixture {
    LibraryFixture fresh;
    // What the walk asked the desktop to open: it has a mail program and no file manager.
    QList<QUrl> opened;
    QString clipboardBefore;
    QString packagePath;
    QStringList original;

    PadShareWalk()
        : SyncWalkFixture(ui::Device::Idiom::Pad)
    {
    }

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SyncWalkFixture::SetUp());
        ASSERT_TRUE(walk::makeLibraryWithVerbs(files));
        ASSERT_TRUE(fresh.make());
        fresh.library.reset();
        clipboardBefore = QGuiApplication::clipboard()->text();
        ui::Platform::shared().setURLOpener([this](const QUrl &url) {
            opened.append(url);
            return url.scheme() == QLatin1String("mailto");
        });
    }
    void TearDown() override
    {
        SyncWalkFixture::TearDown();
        ui::Platform::shared().setURLOpener(nullptr);
        QGuiApplication::clipboard()->setText(clipboardBefore);
    }

    QStringList stackContents() const { return walk::stackContents(library()); }

    // The navigation stack in the popover on screen; null when none shows.
    static ui::NavigationController *panel()
    {
        const QList<ui::PopoverController *> popovers = ui::Presenter::shared().popovers();
        return popovers.isEmpty() ? nullptr
                                  : qobject_cast<ui::NavigationController *>(popovers.last()->contentViewController());
    }
    // Lets what closed go, as the event loop does between two clicks.
    void settle()
    {
        walk::settle(clock);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The Share panel, as the browser's Share button opens it.
    RZSharingViewController *openShare()
    {
        settle();
        if (panel())
            return nullptr;
        auto *share = shown<QToolButton>(QStringLiteral("shareButton"));
        if (!share)
            return nullptr;
        ui::TestDriver::clickAt(share, share->rect().center());
        RZSharingViewController *sharing = nullptr;
        pump([&] {
            sharing = panel() ? qobject_cast<RZSharingViewController *>(panel()->topViewController()) : nullptr;
            return sharing && sharing->isVisible();
        });
        return sharing;
    }
    static bool clickButton(QWidget *under, const QString &objectName) { return walk::clickButton(under, objectName); }
    // The export screen for the stack "Verbs": Share a Stack or Group, the stack, then Share.
    RZExportCaseViewController *openExportScreen()
    {
        RZSharingViewController *sharing = panel() ? nullptr : openShare();
        if (!sharing || !clickButton(sharing->view(), QStringLiteral("shareCaseButton")))
            return nullptr;
        auto *chooser = qobject_cast<RZChooseCaseViewController *>(panel()->topViewController());
        if (!chooser || !walk::clickRow(chooser->tableView(), QStringLiteral("Verbs")))
            return nullptr;
        for (QToolButton *button : panel()->navigationBar()->findChildren<QToolButton *>()) {
            if (button->isVisible() && button->isEnabled() && button->text() == QLatin1String("Share"))
                button->click();
        }
        auto *exporter = qobject_cast<RZExportCaseViewController *>(panel()->topViewController());
        return exporter && exporter->isVisible() ? exporter : nullptr;
    }
    // The alert on top once it has that title, shown over the main window; null otherwise.
    QMessageBox *alertOverWindow(const QString &title)
    {
        const bool shows = pump([&] {
            const auto alert = ui::Presenter::shared().topAlert();
            return alert && alert->title() == title;
        });
        QMessageBox *box = shows ? walk::shown<QMessageBox>(app->window(), QStringLiteral("alert")) : nullptr;
        return box && box->parentWidget() == app->window() ? box : nullptr;
    }
    // A file dialog of that name over the main window, the panel gone for it.
    QFileDialog *fileDialogOverWindow(const QString &objectName)
    {
        auto *dialog = walk::shown<QFileDialog>(app->window(), objectName);
        if (!dialog || dialog->parentWidget() != app->window() || panel())
            return nullptr;
        return dialog;
    }
    // Types the path into the dialog's name field and confirms it with the Return key, as a
    // user names a file to save or to open.
    static bool saveAs(QFileDialog *dialog, const QString &path)
    {
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!name)
            return false;
        name->setText(path);
        ui::TestDriver::pressKey(name, Qt::Key_Return);
        return true;
    }

    void start()
    {
        ASSERT_NO_FATAL_FAILURE(launch());
        original = stackContents();
        ASSERT_EQ(original.size(), 3);
    }

    // The export screen's rows: each format takes the tick, Email hands a message naming the
    // file to the mail program, Show in Folder says where the file is when nothing opens
    // folders, and Save to File writes the Anki package where the user says.
    void exportTheStack()
    {
        RZExportCaseViewController *exporter = openExportScreen();
        ASSERT_TRUE(exporter);
        for (const auto format :
            { RZExportCaseViewController::Format::TavloraArchive, RZExportCaseViewController::Format::StudyArchive,
                RZExportCaseViewController::Format::CommaSeparatedText,
                RZExportCaseViewController::Format::AnkiPackage }) {
            ASSERT_TRUE(walk::clickRow(exporter->tableView(), RZExportCaseViewController::titleOfFormat(format)));
            EXPECT_EQ(exporter->format(), format);
        }

        ASSERT_TRUE(walk::clickRow(exporter->tableView(), QStringLiteral("Email")));
        ASSERT_TRUE(pump([&] { return !opened.isEmpty(); }));
        EXPECT_EQ(opened.last().scheme(), QStringLiteral("mailto"));
        EXPECT_TRUE(QUrl::fromPercentEncoding(opened.last().toEncoded()).contains(QStringLiteral("Verbs.apkg")));
        // The message is with the mail program: the panel is back at its first screen, and
        // Escape closes it.
        settle();
        ASSERT_TRUE(panel());
        ASSERT_TRUE(qobject_cast<RZSharingViewController *>(panel()->topViewController()));
        ui::TestDriver::pressKey(panel()->topViewController()->view(), Qt::Key_Escape);
        settle();
        ASSERT_FALSE(panel());

        exporter = openExportScreen();
        ASSERT_TRUE(exporter);
        ASSERT_TRUE(walk::clickRow(exporter->tableView(), QStringLiteral("Show in Folder")));
        QMessageBox *notOpened = alertOverWindow(QStringLiteral("Folder Not Opened"));
        ASSERT_TRUE(notOpened);
        EXPECT_FALSE(panel());
        const QString shownPath = QDir::toNativeSeparators(exporter->exportPath());
        EXPECT_TRUE(QFileInfo(shownPath).isFile());
        EXPECT_TRUE(ui::Presenter::shared().topAlert()->message().contains(shownPath));
        EXPECT_EQ(opened.last(), QUrl::fromLocalFile(QFileInfo(shownPath).absolutePath()));
        ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("Copy Path")));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), shownPath);

        const QPointer<RZExportCaseViewController> saving = openExportScreen();
        ASSERT_TRUE(saving);
        ASSERT_TRUE(walk::clickRow(saving->tableView(), QStringLiteral("Anki Package")));
        ASSERT_TRUE(walk::clickRow(saving->tableView(), QStringLiteral("Save to File...")));
        QFileDialog *dialog = fileDialogOverWindow(QStringLiteral("exportSaveDialog"));
        ASSERT_TRUE(dialog);
        packagePath = fresh.folder.filePath(QStringLiteral("Verbs for a friend.apkg"));
        ASSERT_TRUE(saveAs(dialog, packagePath));
        // The export runs under its overlay over the window, and its screen goes once done.
        ASSERT_TRUE(pump([&] { return !saving && QFileInfo(packagePath).isFile(); }));
        EXPECT_FALSE(ui::Presenter::shared().topAlert());
    }

    // The library written for another machine, to the file the user names.
    void sendTheLibrary()
    {
        RZSharingViewController *sharing = openShare();
        ASSERT_TRUE(sharing);
        ASSERT_TRUE(clickButton(sharing->view(), QStringLiteral("migrateToAnotherAppButton")));
        QFileDialog *dialog = fileDialogOverWindow(QStringLiteral("exportLibraryDialog"));
        ASSERT_TRUE(dialog);
        const QString zip = fresh.folder.filePath(QStringLiteral("Library.") + RZLibraryExport::kFileExtension);
        ASSERT_TRUE(saveAs(dialog, zip));
        const QPointer<RZSharingViewController> screen = sharing;
        ASSERT_TRUE(pump([&] { return !screen && QFileInfo(zip).size() > 0; }));
        EXPECT_FALSE(ui::Presenter::shared().topAlert());
    }

    // The web card sets open over the window and close by their title bar; the older
    // product's import says what it needs.
    void openTheCardSetsAndTheOlderImport()
    {
        RZSharingViewController *sharing = openShare();
        ASSERT_TRUE(sharing);
        ASSERT_TRUE(clickButton(sharing->view(), QStringLiteral("cardSetsButton")));
        ui::ViewController *cardSets = app->longLivedScreen(RZStoryboardNames::CardSets);
        ASSERT_TRUE(cardSets);
        ASSERT_TRUE(pump([&] { return cardSets->isVisible(); }));
        settle();
        EXPECT_FALSE(panel());
        ui::TestDriver::closeWindow(cardSets->view());
        ASSERT_TRUE(pump([&] { return !cardSets->isVisible() && !cardSets->presentingViewController(); }));

        sharing = openShare();
        ASSERT_TRUE(sharing);
        ASSERT_TRUE(clickButton(sharing->view(), QStringLiteral("migrateFromVintageAppButton")));
        ASSERT_TRUE(alertOverWindow(QStringLiteral("Upgrade Korvantine")));
        ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("OK")));
    }

    // Sync Logging switches on and off in place.
    void switchSyncLogging()
    {
        RZSharingViewController *sharing = openShare();
        ASSERT_TRUE(sharing);
        auto *logging = walk::shown<QCheckBox>(sharing->view(), QStringLiteral("syncLoggingSwitch"));
        ASSERT_TRUE(logging);
        for (const bool on : { true, false }) {
            walk::clickBox(logging);
            EXPECT_EQ(logging->isChecked(), on);
            EXPECT_EQ(ns::UserDefaults::standardUserDefaults().boolForKey(RZSyncLoggingKey), on);
        }
        ASSERT_TRUE(panel());
        ui::TestDriver::pressKey(logging, Qt::Key_Escape);
        settle();
        ASSERT_FALSE(panel());
    }

    // Sync switched on joins the cloud; switched off while a sync runs, the library leaves the
    // cloud once that sync is done, with the panel closed meanwhile.
    void switchSyncOffDuringASync()
    {
        RZSharingViewController *sharing = openShare();
        ASSERT_TRUE(sharing);
        QCheckBox *cloudSwitch = cloudSwitchWhenEnabled();
        ASSERT_TRUE(cloudSwitch);
        auto *progress = walk::shown<RZSyncProgressCell>(sharing->view(), QStringLiteral("syncProgressCell"));
        ASSERT_TRUE(progress);
        ASSERT_NO_FATAL_FAILURE(switchSyncOn(cloudSwitch, progress));

        auto *tag = library()->managedObjectContext()->insertNewObjectForEntityForName(QStringLiteral("RZTag"));
        library()->managedObjectContext()->assignObject(tag, library()->syncedStore());
        tag->setValue(QStringLiteral("after joining"), QStringLiteral("label"));
        library()->saveAndWait();
        ASSERT_TRUE(pump([&] { return engineIsIdle(); }));
        gate.close();
        ui::TestDriver::clickAt(progress, progress->rect().center());
        ASSERT_TRUE(pump([&] { return gate.waitingUploads() > 0 && library()->tollivane()->isMerging(); }));
        walk::clickBox(cloudSwitch);
        EXPECT_FALSE(cloudSwitch->isChecked());
        gate.open();
        ASSERT_TRUE(pump([&] { return !library()->tollivane()->isLeeched() && engineIsIdle(); }));
        EXPECT_FALSE(library()->usingCloudStorage());
        EXPECT_FALSE(ui::Presenter::shared().topAlert());
        ASSERT_TRUE(panel());
        EXPECT_FALSE(cloudSwitch->isChecked());
        ui::TestDriver::pressKey(cloudSwitch, Qt::Key_Escape);
        settle();
        ASSERT_FALSE(panel());

        // Sync stays off: the panel opened again reads it so, and neither the library nor its
        // engine has gone back to the cloud.
        sharing = openShare();
        ASSERT_TRUE(sharing);
        cloudSwitch = cloudSwitchWhenEnabled();
        ASSERT_TRUE(cloudSwitch);
        EXPECT_FALSE(cloudSwitch->isChecked());
        EXPECT_FALSE(library()->usingCloudStorage());
        EXPECT_FALSE(library()->tollivane()->isLeeched());
        ui::TestDriver::pressKey(cloudSwitch, Qt::Key_Escape);
        settle();
        ASSERT_FALSE(panel());
    }

    // Reset Cloud Data asks first, over the window; confirmed, it empties the cloud and reminds
    // the user of the other machines.
    void resetTheCloud()
    {
        RZSharingViewController *sharing = openShare();
        ASSERT_TRUE(sharing);
        ASSERT_FALSE(cloud->filePaths().isEmpty());
        // Enabled once the library has told whether the cloud answers.
        bool clicked = false;
        ASSERT_TRUE(pump([&] { return clicked || (clicked = clickButton(sharing->view(), "resetButton")); }));
        ASSERT_TRUE(alertOverWindow(QStringLiteral("A cloud data reset must be performed on all machines.")));
        EXPECT_FALSE(panel());
        ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("Reset Cloud")));
        ASSERT_TRUE(alertOverWindow(QStringLiteral("Remember to reset other machines.")));
        ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("OK")));
        EXPECT_TRUE(cloud->filePaths().isEmpty()) << cloud->filePaths().join(", ").toStdString();
    }

    // The backups open from the keyboard and from the sync row's menu, over the window; the one
    // made on joining the cloud comes back in place of the library.
    void restoreABackup()
    {
        const QList<RZBackup> backups = RZBackupManager::sharedManager().sortedBackups();
        ASSERT_FALSE(backups.isEmpty());
        RZSharingViewController *sharing = openShare();
        ASSERT_TRUE(sharing);
        // The keys go to the panel from the start.
        QWidget *focused = panel()->view()->window()->focusWidget();
        ASSERT_TRUE(focused);
        QTest::keyClick(focused, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_TRUE(alertOverWindow(QStringLiteral("Restore Backup")));
        EXPECT_FALSE(panel());
        ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("Cancel")));

        sharing = openShare();
        ASSERT_TRUE(sharing);
        QWidget *syncRow = walk::shown<QWidget>(sharing->view(), QStringLiteral("cloudSyncCell"));
        ASSERT_TRUE(syncRow);
        ASSERT_EQ(syncRow->contextMenuPolicy(), Qt::ActionsContextMenu);
        QAction *restore = walk::menuAction(syncRow, QStringLiteral("restoreBackupAction"));
        ASSERT_TRUE(restore);
        restore->trigger();
        ASSERT_TRUE(alertOverWindow(QStringLiteral("Restore Backup")));
        ASSERT_TRUE(ui::Presenter::shared().press(backups.first().localizedDateString()));
        ASSERT_TRUE(alertOverWindow(QStringLiteral("Restore Backup?")));
        ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("Restore")));
        ASSERT_TRUE(alertOverWindow(QStringLiteral("Backup Restored")));
        ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("OK")));
        ASSERT_TRUE(pump([&] { return app->isLibraryLoaded(); }));
        EXPECT_EQ(tagLabels(), QStringList { "before joining" });
        EXPECT_EQ(stackContents(), original);
    }

    // The Anki package saved earlier, opened by the program on a library of its own.
    void readThePackageIntoAFreshLibrary()
    {
        ASSERT_TRUE(QFileInfo(packagePath).isFile());
        walk::quit(app, clock);
        // Quitting took the program's screens with it; the program started again has them.
        walk::registerScreens(walk::FirstLaunch::Dismissed);
        ASSERT_TRUE(walk::launchReady(app, fresh.root(), clock));
        ASSERT_TRUE(stackContents().isEmpty());
        app->handleOpenURL(QUrl::fromLocalFile(packagePath));
        ASSERT_TRUE(alertOverWindow(QStringLiteral("Import Successful")));
        ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("OK")));
        EXPECT_EQ(stackContents(), original);
    }

    // A file chosen through More's "Import File..." comes in as a stack of its own, with the
    // dialog over the window and the panel gone for it.
    void importAFileFromTheMenu()
    {
        settle();
        ASSERT_TRUE(pump([&] { return shown<ui::TableView>(QStringLiteral("casesTable")); }));
        ASSERT_TRUE(walk::clickRow(shown<ui::TableView>(QStringLiteral("casesTable")), QStringLiteral("Verbs")));
        ASSERT_TRUE(walk::browserLoaded(*app, clock));
        const QString csv = QDir(fresh.folder.path()).filePath(QStringLiteral("Capitals.csv"));
        testfiles::writeFile(csv, "France,Paris\nPeru,Lima\n");

        auto *bar = app->notesBrowserViewController()->navigationController()->navigationBar();
        for (QToolButton *button : bar->findChildren<QToolButton *>()) {
            if (button->isVisible() && button->text() == QLatin1String("More"))
                ui::TestDriver::clickAt(button, button->rect().center());
        }
        ui::TableView *more = nullptr;
        ASSERT_TRUE(pump([&] {
            const QList<ui::PopoverController *> popovers = ui::Presenter::shared().popovers();
            more = popovers.isEmpty() ? nullptr
                                      : walk::shown<ui::TableView>(popovers.last()->contentViewController()->view(),
                                          QStringLiteral("moreTable"));
            return more != nullptr;
        }));
        ASSERT_TRUE(walk::clickRow(more, QStringLiteral("Import File...")));
        QFileDialog *dialog = nullptr;
        ASSERT_TRUE(pump([&] {
            dialog = qobject_cast<QFileDialog *>(app->windowActions()->fileDialog());
            return dialog && dialog->isVisible();
        }));
        EXPECT_EQ(dialog->parentWidget(), app->window());
        EXPECT_TRUE(ui::Presenter::shared().popovers().isEmpty());
        ASSERT_TRUE(saveAs(dialog, csv));
        ASSERT_TRUE(alertOverWindow(QStringLiteral("Import Successful")));
        ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("OK")));
        const QStringList imported { "Imported Notes: France/Paris", "Imported Notes: Peru/Lima" };
        EXPECT_EQ(stackContents(), original + imported);
    }

    // A card of "Verbs" chosen and trashed with the Delete key leaves the card index; Ctrl+Z
    // in the window brings it back.
    void undoATrash()
    {
        settle();
        ASSERT_TRUE(pump([&] { return shown<ui::TableView>(QStringLiteral("casesTable")); }));
        ASSERT_TRUE(walk::clickRow(shown<ui::TableView>(QStringLiteral("casesTable")), QStringLiteral("Verbs")));
        ASSERT_TRUE(walk::browserLoaded(*app, clock));
        RZNoteCollectionView *cards = app->notesBrowserViewController()->noteCollectionView();
        ASSERT_EQ(walk::boxSizes(cards), QList<qsizetype> { 3 });
        const QStringList before = stackContents();
        const QPointF first = walk::onNote(cards, 0, 0);
        walk::mouseOnCards(cards, QEvent::MouseButtonPress, first, Qt::LeftButton);
        clock.advance(RZNoteCollectionView::kLongPressDuration + 0.05);
        walk::mouseOnCards(cards, QEvent::MouseButtonRelease, first, Qt::NoButton);
        ASSERT_EQ(cards->selectionIndexPaths().size(), 1);
        ui::TestDriver::pressKey(cards, Qt::Key_Delete);
        settle();
        ASSERT_EQ(walk::boxSizes(cards), QList<qsizetype> { 2 });
        ASSERT_EQ(stackContents().size(), before.size() - 1);
        EXPECT_EQ(app->windowActions()->undoTitle(), QStringLiteral("Undo Trash"));

        app->window()->activateWindow();
        ui::TestDriver::pressKey(app->window(), Qt::Key_Z, Qt::ControlModifier);
        ASSERT_TRUE(
            pump([&] { return walk::browserLoaded(*app, clock) && walk::boxSizes(cards) == QList<qsizetype> { 3 }; }));
        EXPECT_EQ(stackContents(), before);
        EXPECT_FALSE(library()->managedObjectContext()->hasChanges());
    }
};

TEST_F(PadShareWalk, EveryRowOfTheSharePanelAndOfTheExportScreen)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(undoATrash());
    ASSERT_NO_FATAL_FAILURE(exportTheStack());
    ASSERT_NO_FATAL_FAILURE(sendTheLibrary());
    ASSERT_NO_FATAL_FAILURE(openTheCardSetsAndTheOlderImport());
    ASSERT_NO_FATAL_FAILURE(switchSyncLogging());
    ASSERT_NO_FATAL_FAILURE(switchSyncOffDuringASync());
    ASSERT_NO_FATAL_FAILURE(resetTheCloud());
    ASSERT_NO_FATAL_FAILURE(restoreABackup());
    ASSERT_NO_FATAL_FAILURE(readThePackageIntoAFreshLibrary());
    ASSERT_NO_FATAL_FAILURE(importAFileFromTheMenu());
}

} // namespace
