#pragma once

#include <QMargins>
#include <QRect>

class QWidget;

namespace ui
{

// What a window manager is taken to draw around a window whose frame is not known yet, as
// before it first shows: room for a title bar and thin borders. Taking more than it draws
// only leaves a little space at the screen's edge; taking less would push the title bar or
// the bottom off the screen.
inline constexpr QMargins kUsualFrameMargins(8, 40, 8, 8);

// The frame moved into the area from the edges it crosses, and first made as small as the
// area where it is larger, so that none of it lies outside; a frame inside stays as it is.
QRect fittedInto(const QRect &frame, const QRect &area);

// The part of a window's inside (its geometry without the frame) that lies on its screen's
// available area; that whole area for a window off it, or none.
QRect insideOnScreen(const QRect &inside, const QRect &available);

// The window that what is presented over `over` belongs to in the end: the window the chain of
// presented windows over it started from, the main window.
const QWidget *presentingWindow(const QWidget *over);

// Where what is presented over `over` lies, frame and all, in screen coordinates: the inside
// of its presenting window on that window's screen, so that nothing presented stands over the
// main window's title bar or past its edges; the screen's available area while that window is
// not shown.
QRect presentingArea(const QWidget *over);

} // namespace ui
