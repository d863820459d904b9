#pragma once

#include <QList>

class QWidget;

namespace ui
{

// The window `window` was presented over: the window of its parent; none for a top window.
QWidget *ownerWindow(const QWidget *window);
// A window and the windows it was presented over, nearest first: an alert, the note window it
// stands over, the main window.
QList<QWidget *> windowAndOwners(QWidget *window);
// Whether `window` is `under`, or was presented over it, directly or over one presented over it.
bool presentedOver(const QWidget *window, const QWidget *under);
// Windows that never take the keys (tool tips, splash screens, windows shown without being
// activated), whose coming and going says nothing about where the user is.
bool passesTheKeysBy(const QWidget *window);

} // namespace ui
