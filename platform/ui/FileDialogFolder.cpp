/*
 * Links file dialogs through one user defaults key: accepting a dialog stores a folder there, and
 * the next dialog set up reads it back.
 */
#include "platform/ui/FileDialogFolder.h"

#include "platform/foundation/UserDefaults.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace
{

const QString kLastFolderKey = QStringLiteral("RZLastFileDialogFolder");

} // namespace

namespace ui
{

QString fileDialogFolder(const QString &fallback)
{
    const QString last = ns::UserDefaults::standardUserDefaults().stringForKey(kLastFolderKey);
    // A folder that is gone is passed over but stays stored, so it counts again if it reappears.
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    return fallback.isEmpty() ? QDir::homePath() : fallback;
}

void startInLastFolder(QFileDialog *dialog, const QString &fallback)
{
    dialog->setDirectory(fileDialogFolder(fallback));
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [](const QStringList &files) {
        if (files.isEmpty())
            return;
        // With several files the first decides: /a/b/x.zip stores /a/b.
        ns::UserDefaults::standardUserDefaults().setObject(
            kLastFolderKey, QFileInfo(files.constFirst()).absolutePath());
    });
}

} // namespace ui
