#pragma once

#include <QColor>
#include <QList>

class QAction;
class QMenu;
class QPainter;
class QPoint;
class QPalette;
class QRectF;
class QWidget;

namespace ui
{

// How the keyboard moves through the program's windows, in one place for every screen:
// - Tab and Shift+Tab go through a window's widgets in reading order, pane by pane: the
//   widgets of one container before those of the container to its right or below it,
//   whatever order the screens made them in.
// - Return on a focused push or tool button clicks it, as Space does; Return that no widget
//   of a presented screen takes presses the screen's default button.
// - A click on a push or tool button leaves the keys where they were; Tab reaches the button.
// - A window presented over another hands the keys back as it goes (FocusReturn).
// - The widget with the keys shows a ring (FocusRing).
// - Shift+F10 opens the context menu of the widget with the keys, in every window, as the Menu
//   key does.
// - A menu opened by keys shows where the keys are on it (popUpMenu).
// Dialogs of the toolkit (file, message and input dialogs) keep their own order and keys.
// Installed once for the application; later calls do nothing.
void installKeyboardFocus();

// The widgets of `root` that Tab reaches, in the order it reaches them (shown or not).
QList<QWidget *> tabOrder(QWidget *root);
// Where a user starts in `root`: its first list, else its first text field, switch or other
// content that takes the keys, else its default push button, else its first push or tool
// button; null when nothing in it that is shown and enabled takes the focus.
QWidget *startingFocus(QWidget *root);
// Gives `root`'s starting widget the focus, unless a shown widget inside `root` has it.
void focusStart(QWidget *root);
// Whether the focus is on a widget inside `root` (or on `root`) that is shown.
bool hasFocusWithin(const QWidget *root);

// Shows or hides `widget`. One hidden while the focus was in it takes the focus back when it
// shows again, unless the focus moved on meanwhile from where hiding it passed it to (a list
// hidden while it is empty and shown once rows come keeps the keys).
void setVisibleKeepingFocus(QWidget *widget, bool visible);

// The ring drawn around the part of a widget that has the keyboard's focus (a list's row, a
// card), the same everywhere, in a colour that stands out from `background` (the palette's
// base when none is given), the fill of a selected row say.
void drawFocusRing(QPainter *painter, const QRectF &rect, const QPalette &palette, const QColor &background = {});

// Whether the keys drive what the program does now rather than the pointer: a key was pressed
// (or a shortcut typed) after the pointer's last press. False until either came.
bool drivenByKeys();
// Pops `menu` up at `globalPosition`. Opened by keys, it highlights its first item that a user
// can choose, as a menu bar's menus do, for Return to take it and the arrows to go on from it;
// opened by the pointer, it highlights nothing until the pointer comes over an item.
void popUpMenu(QMenu *menu, const QPoint &globalPosition);

// The shown button of a bar or toolbar that shows `item`; null when none shows it.
QWidget *buttonShowing(const QAction *item);

} // namespace ui
