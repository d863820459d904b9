#pragma once

#include <QMargins>
#include <QRect>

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

} // namespace ui
