/*
 * Animates a widget's opacity through a graphics effect that is created at the first fade and
 * reused by later ones. The animation is a child of that effect, so no table of fades is kept:
 * runningFade and opacity find what they need from the widget alone.
 */
#include "platform/ui/Fade.h"

#include "platform/foundation/TimerSource.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QWidget>

namespace ui
{

namespace
{

const QString kFadeName = QStringLiteral("fade");

// Null also when the widget carries an effect of another type; fade then installs its own, and Qt
// deletes the one it replaces.
QGraphicsOpacityEffect *opacityEffect(const QWidget *widget)
{
    return qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect());
}

} // namespace

void fade(QWidget *widget, double from, double to, double seconds, double delay)
{
    QGraphicsOpacityEffect *effect = opacityEffect(widget);
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    // Deleting the earlier fade also cancels its delayed start, which is bound to it.
    delete runningFade(widget);
    // Set by hand because the animation applies its start value when it starts, which may be a
    // delay away.
    effect->setOpacity(from);
    auto *animation = new QPropertyAnimation(effect, "opacity", effect);
    animation->setObjectName(kFadeName);
    animation->setStartValue(from);
    animation->setEndValue(to);
    // Cut to whole milliseconds: 0.25 seconds gives 250.
    animation->setDuration(int(seconds * 1000));
    // A finished fade is deleted later; until then it must not pass for a running one.
    QObject::connect(
        animation, &QAbstractAnimation::finished, animation, [animation] { animation->setObjectName({}); });
    if (delay <= 0)
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    else
        ns::TimerSource::current().afterDelay(
            animation, delay, [animation] { animation->start(QAbstractAnimation::DeleteWhenStopped); });
}

QPropertyAnimation *runningFade(const QWidget *widget)
{
    QGraphicsOpacityEffect *effect = opacityEffect(widget);
    return effect ? effect->findChild<QPropertyAnimation *>(kFadeName, Qt::FindDirectChildrenOnly) : nullptr;
}

double opacity(const QWidget *widget)
{
    QGraphicsOpacityEffect *effect = opacityEffect(widget);
    return effect ? effect->opacity() : 1.0;
}

} // namespace ui
