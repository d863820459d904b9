/*
 * Works out where presented windows may lie: rectangles are shrunk, moved or clipped to an area,
 * and that area comes from the main window found by climbing the parents.
 */
#include "platform/ui/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace ui
{

QRect fittedInto(const QRect &frame, const QRect &area)
{
    if (area.isEmpty())
        return frame;
    QRect fitted(frame.topLeft(), frame.size().boundedTo(area.size()));
    // In an area from 0 to 99, a frame 20 wide at 90 has its right edge moved from 109 to 99 and
    // so starts at 80. As the size was bounded first, moving the left edge cannot push the right
    // one out.
    fitted.moveRight(std::min(fitted.right(), area.right()));
    fitted.moveBottom(std::min(fitted.bottom(), area.bottom()));
    fitted.moveLeft(std::max(fitted.left(), area.left()));
    fitted.moveTop(std::max(fitted.top(), area.top()));
    return fitted;
}

QRect insideOnScreen(const QRect &inside, const QRect &available)
{
    if (available.isEmpty())
        return inside;
    const QRect shared = inside.intersected(available);
    return shared.isEmpty() ? available : shared;
}

const QWidget *presentingWindow(const QWidget *over)
{
    const QWidget *window = over ? over->window() : nullptr;
    while (window && window->parentWidget())
        window = window->parentWidget()->window();
    return window;
}

QRect presentingArea(const QWidget *over)
{
    const QWidget *window = presentingWindow(over);
    const QScreen *screen = window ? window->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    return window && window->isVisible() ? insideOnScreen(window->geometry(), available) : available;
}

} // namespace ui
