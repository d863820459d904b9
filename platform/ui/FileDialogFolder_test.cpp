/*
 * Walks one set of defaults through the life of a remembered folder: nothing stored, a file
 * accepted, the settings read again, the folder deleted. The steps build on each other, so their
 * order matters.
 */
#include "platform/foundation/TestUserDefaults.h"
#include "platform/ui/FileDialogFolder.h"

#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// A file dialog opens where the last one left a file, also after a restart (the settings
// file read again), and where its caller says while none has or that folder has gone.
TEST(FileDialogFolder, ADialogOpensInTheFolderOfTheLastFileChosen)
{
    const testdefaults::FreshDefaults defaults;
    QTemporaryDir fallback;
    QTemporaryDir picked;
    ASSERT_TRUE(QDir(picked.path()).mkdir(QStringLiteral("inner")));
    const QString inner = QDir(picked.path()).filePath(QStringLiteral("inner"));
    // Makes a new dialog for each question and never accepts it, so asking stores nothing. Paths
    // are compared in canonical form because a temporary folder may be reached through a symbolic
    // link.
    const auto opened = [](const QString &fallbackFolder) {
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        ui::startInLastFolder(&dialog, fallbackFolder);
        return QDir(dialog.directory()).canonicalPath();
    };

    EXPECT_EQ(opened(fallback.path()), QDir(fallback.path()).canonicalPath()) << "none chosen yet";
    EXPECT_EQ(opened({}), QDir::home().canonicalPath()) << "none chosen yet, no folder given";

    {
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        ui::startInLastFolder(&dialog, fallback.path());
        // The file does not exist; save mode lets such a name be accepted.
        dialog.selectFile(QDir(inner).filePath(QStringLiteral("export.zip")));
        // QFileDialog declares accept() protected, QDialog public. The call is virtual, so the
        // file dialog's own version still runs and emits filesSelected.
        static_cast<QDialog &>(dialog).accept();
    }
    EXPECT_EQ(opened(fallback.path()), QDir(inner).canonicalPath());
    // Written out first, so that the file read again below holds the folder.
    ns::UserDefaults::standardUserDefaults().synchronize();
    ns::UserDefaults::setStandardFileLocation(ns::UserDefaults::standardUserDefaults().filePath());
    EXPECT_EQ(opened(fallback.path()), QDir(inner).canonicalPath()) << "after a restart";

    ASSERT_TRUE(QDir(inner).removeRecursively());
    EXPECT_EQ(opened(fallback.path()), QDir(fallback.path()).canonicalPath()) << "the folder has gone";
}

} // namespace
