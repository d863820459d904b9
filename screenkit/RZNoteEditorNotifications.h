#pragma once

#include <QString>

// Posted (object: the note editor) when the user leaves the editor for the library.
inline const QString RZNoteEditorViewControllerDidFinishEditingNotification
    = QStringLiteral("RZNoteEditorViewControllerDidFinishEditingNotification");
