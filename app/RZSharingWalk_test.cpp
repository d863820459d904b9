#include "app/RZAppDelegate.h"
#include "app/RZMainWindow.h"
#include "app/RZWalkTestSupport.h"
#include "browse/screens/RZNotesViewController.h"
#include "exchange/screens/RZExportCaseViewController.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "platform/ui/IdiomScope.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Presenter.h"
#include "store/RZLibraryExport.h"
#include "store/RZLibraryTestSupport.h"
#include "store/cases/RZCasesController.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>
#include <optional>

namespace
{

using walk::clickRow;
using walk::rows;

// A user on the phone idiom sends a stack out as an Anki package to a file of their choice,
// and opens that file in a library of its own.
struct SharingWalk : walk::Walk {
    LibraryFixture fresh;

    void SetUp() override
    {
        Walk::SetUp();
        RZBackupManager::setSharedDocumentsDirectory(files.folder.path());
        ASSERT_TRUE(walk::makeLibraryWithVerbs(files));
        ASSERT_TRUE(fresh.make());
    }
    void quit()
    {
        if (app && app->casesController()) {
            app->casesController()->cancelAsynchronousLoading();
            ns::waitUntil([&] { return !app->casesController()->hasActiveLoads(); });
        }
        app.reset();
    }
    QStringList stackContents() const { return walk::stackContents(app->library()->library()); }
};

TEST_F(SharingWalk, ExportAStackAsAnAnkiPackageAndOpenItInAFreshLibrary)
{
    ASSERT_TRUE(walk::launchReady(app, files.root(), clock));
    const QStringList original = stackContents();
    ASSERT_EQ(original.size(), 3);

    // Open the stack and share it from the list's actions.
    ASSERT_TRUE(pump([&] { return shown<ui::TableView>("casesTable"); }));
    ASSERT_TRUE(clickRow(shown<ui::TableView>("casesTable"), "Verbs"));
    auto *notes = qobject_cast<RZNotesViewController *>(app->casesNavigationController()->topViewController());
    ASSERT_TRUE(notes);
    ASSERT_TRUE(pump([&] { return notes->isVisible() && !app->casesController()->hasActiveLoads(); }));
    auto *actions = qobject_cast<QToolButton *>(
        app->casesNavigationController()->toolbar()->widgetForAction(notes->actionItem()));
    ASSERT_TRUE(actions);
    actions->click();
    ASSERT_TRUE(ui::Presenter::shared().press("Share Stack"));

    ASSERT_FALSE(ui::Presenter::shared().modals().isEmpty());
    auto *navigation = qobject_cast<ui::NavigationController *>(ui::Presenter::shared().modals().last());
    ASSERT_TRUE(navigation);
    auto *exporter = qobject_cast<RZExportCaseViewController *>(navigation->topViewController());
    ASSERT_TRUE(exporter);
    ui::TableView *table = exporter->tableView();
    ASSERT_TRUE(clickRow(table, "Anki Package"));
    ASSERT_TRUE(clickRow(table, "Save to File..."));

    // Choose where the file goes.
    QFileDialog *dialog = nullptr;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->objectName() == "exportSaveDialog")
            dialog = qobject_cast<QFileDialog *>(window);
    }
    ASSERT_TRUE(dialog);
    const QString path = fresh.folder.filePath(QStringLiteral("Verbs for a friend.apkg"));
    // Typed into the dialog's name field, and confirmed with the Return key.
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name);
    name->setText(path);
    ui::TestDriver::pressKey(name, Qt::Key_Return);
    ASSERT_TRUE(pump([&] { return !exporter->isExporting(); }));
    EXPECT_FALSE(ui::Presenter::shared().topAlert());
    ASSERT_TRUE(QFileInfo(path).isFile());
    exporter->done();
    quit();

    // A library of its own opens the file.
    app = walk::launch(fresh.root());
    ASSERT_TRUE(pump([&] { return walk::isReady(*app); }));
    ASSERT_TRUE(stackContents().isEmpty());
    app->handleOpenURL(QUrl::fromLocalFile(path));
    ASSERT_TRUE(pump([&] { return ui::Presenter::shared().topAlert() != nullptr; }));
    EXPECT_EQ(ui::Presenter::shared().topAlert()->title(), "Import Successful");
    EXPECT_EQ(stackContents(), original);
}

// The library sent to another machine is what that machine's program takes in place of its
// own library when the user opens the file there.
TEST_F(SharingWalk, ALibrarySentToAnotherMachineReplacesTheLibraryThere)
{
    app = walk::launch(files.root());
    ASSERT_TRUE(pump([&] { return app->isLibraryLoaded(); }));
    const QStringList original = stackContents();
    ASSERT_EQ(original.size(), 3);
    const QString zip
        = fresh.folder.filePath(QStringLiteral("For the other machine.") + RZLibraryExport::kFileExtension);
    std::optional<ns::Error> exported;
    RZLibraryExport::exportLibrary(
        app->library()->library(), zip, [&exported](const ns::Error &error) { exported = error; });
    ASSERT_TRUE(pump([&] { return exported.has_value(); }));
    ASSERT_FALSE(*exported) << exported->debugDescription().toStdString();
    quit();

    app = walk::launch(fresh.root());
    ASSERT_TRUE(pump([&] { return app->isLibraryLoaded(); }));
    ASSERT_TRUE(stackContents().isEmpty());
    app->handleOpenURL(QUrl::fromLocalFile(zip));
    ASSERT_TRUE(pump([&] { return ui::Presenter::shared().topAlert() != nullptr; }));
    EXPECT_EQ(ui::Presenter::shared().topAlert()->title(), "Replace your Library?");
    ASSERT_TRUE(ui::Presenter::shared().press("Replace"));
    ASSERT_TRUE(pump([&] { return app->isLibraryLoaded() && stackContents() == original; }))
        << stackContents().join(", ").toStdString();
}

// Closing the window while an export or a card set's import works on the library cancels
// that work, and the program ends only once the work has let go of the library.
TEST_F(SharingWalk, QuittingCancelsTheLibrarysWorkAndWaitsForItToEnd)
{
    app = walk::launch(files.root());
    ASSERT_TRUE(pump([&] { return app->isLibraryLoaded(); }));
    const auto work = WorkUntilCancelled::start(app->library()->library());

    std::optional<bool> endedAtQuit;
    app->setQuitAction([&] { endedAtQuit = work->hasEnded(); });
    app->window()->close();
    ASSERT_TRUE(pump([&] { return endedAtQuit.has_value(); }));
    EXPECT_TRUE(*endedAtQuit);
    EXPECT_TRUE(work->wasCancelled());
}

} // namespace
