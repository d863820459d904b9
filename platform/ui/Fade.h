#pragma once

class QPropertyAnimation;
class QWidget;

namespace ui
{

// Fades the widget, children included, from one opacity to another over `seconds`, starting
// after `delay` on the foundation clock. The widget is drawn at `from` until the fade starts;
// a fade still pending or running on the widget gives way to the new one. The animation is
// named "fade" and lives on the widget's opacity effect until it ends.
void fade(QWidget *widget, double from, double to, double seconds, double delay = 0);
// The fade of the widget still pending or running; null when there is none.
QPropertyAnimation *runningFade(const QWidget *widget);
// The opacity the widget is drawn with: 1 when it was never faded.
double opacity(const QWidget *widget);

} // namespace ui
