/*
 * Follows parent widgets from window to window, nearest first and starting with the window itself.
 */
#include "platform/ui/WindowChain.h"

#include <QWidget>

namespace ui
{

QWidget *ownerWindow(const QWidget *window)
{
    // A parent may lie deep inside its window, so window() climbs to the window around it.
    return window->parentWidget() ? window->parentWidget()->window() : nullptr;
}

QList<QWidget *> windowAndOwners(QWidget *window)
{
    QList<QWidget *> chain;
    for (; window; window = ownerWindow(window))
        chain.append(window);
    return chain;
}

bool presentedOver(const QWidget *window, const QWidget *under)
{
    // A null window gives an empty chain, hence false.
    return windowAndOwners(const_cast<QWidget *>(window)).contains(under);
}

bool passesTheKeysBy(const QWidget *window)
{
    const Qt::WindowType type = window->windowType();
    return type == Qt::ToolTip || type == Qt::SplashScreen || type == Qt::Desktop
        || window->testAttribute(Qt::WA_ShowWithoutActivating)
        || window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus);
}

} // namespace ui
