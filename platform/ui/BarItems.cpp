/*
 * Makes the QAction items that bars are filled with, each owned by the object passed in, so they
 * go when it does.
 */
#include "platform/ui/BarItems.h"

#include <QAction>
#include <QWidget>
#include <QWidgetAction>

namespace ui
{

QAction *barItem(const QString &title, const QString &objectName, QObject *owner, std::function<void()> triggered)
{
    auto *item = new QAction(title, owner);
    item->setObjectName(objectName);
    QObject::connect(item, &QAction::triggered, owner, [triggered = std::move(triggered)] { triggered(); });
    return item;
}

QAction *flexibleSpace(QObject *owner)
{
    auto *space = new QWidgetAction(owner);
    // No parent is needed: setDefaultWidget hands the widget to the action.
    auto *widget = new QWidget;
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    space->setDefaultWidget(widget);
    return space;
}

} // namespace ui
