#include "platform/ui/WindowPlacement.h"

#include <algorithm>

namespace ui
{

QRect fittedInto(const QRect &frame, const QRect &area)
{
    if (area.isEmpty())
        return frame;
    QRect fitted(frame.topLeft(), frame.size().boundedTo(area.size()));
    fitted.moveRight(std::min(fitted.right(), area.right()));
    fitted.moveBottom(std::min(fitted.bottom(), area.bottom()));
    fitted.moveLeft(std::max(fitted.left(), area.left()));
    fitted.moveTop(std::max(fitted.top(), area.top()));
    return fitted;
}

} // namespace ui
