#pragma once

#include <QString>

class QFileDialog;

namespace ui
{

// Where the program's file dialogs start: the folder of the last file chosen in any of them,
// kept across runs; `fallback` (the home folder when empty) until a file was chosen, or once
// that folder is gone.
QString fileDialogFolder(const QString &fallback = {});
// Opens the dialog in fileDialogFolder(fallback) and remembers the folder of the file chosen in
// it. A dialog that suggests a file name selects it after this.
void startInLastFolder(QFileDialog *dialog, const QString &fallback = {});

} // namespace ui
