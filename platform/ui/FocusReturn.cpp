#include "platform/ui/FocusReturn.h"

#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/LivePointers.h"

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace ui
{

namespace
{

// A window and the windows it was presented over, nearest first.
QList<QWidget *> windowAndOwners(QWidget *window)
{
    QList<QWidget *> chain;
    for (; window; window = window->parentWidget() ? window->parentWidget()->window() : nullptr)
        chain.append(window);
    return chain;
}

bool presentedOver(const QWidget *window, const QWidget *under)
{
    for (const QWidget *owner : windowAndOwners(const_cast<QWidget *>(window))) {
        if (owner == under)
            return true;
    }
    return false;
}

// Windows that never take the keys, whose coming and going says nothing about them.
bool passesTheKeysBy(const QWidget *window)
{
    const Qt::WindowType type = window->windowType();
    return type == Qt::ToolTip || type == Qt::SplashScreen || type == Qt::Desktop
        || window->testAttribute(Qt::WA_ShowWithoutActivating)
        || window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus);
}

// Where the user was as a window showed.
struct CameFrom {
    QPointer<QWidget> widget;
    // The windows to go back to, the one the widget is in first, then those under it.
    QList<QPointer<QWidget>> windows;
};

CameFrom cameFromBefore(QWidget *shown)
{
    CameFrom from;
    QWidget *focused = QApplication::focusWidget();
    if (focused && focused->window() != shown)
        from.widget = focused;
    QList<QWidget *> candidates = from.widget ? windowAndOwners(from.widget->window()) : QList<QWidget *>();
    candidates.append(windowAndOwners(shown).mid(1));
    for (QWidget *window : std::as_const(candidates)) {
        if (!from.windows.contains(window))
            from.windows.append(window);
    }
    return from;
}

bool mayHaveTheKeys(const QWidget *widget)
{
    return widget && widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus);
}

void giveTheKeysBack(const CameFrom &from)
{
    // A menu or popover opened meanwhile has them.
    if (QApplication::activePopupWidget())
        return;
    QWidget *window = nullptr;
    for (QWidget *candidate : livePointers(from.windows)) {
        if (candidate->isVisible() && !candidate->isMinimized()) {
            window = candidate;
            break;
        }
    }
    if (!window)
        return;
    // What a handler presented meanwhile over that window has them.
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != window && presentedOver(modal, window))
        window = modal;
    if (QApplication::activeWindow() != window)
        window->activateWindow();
    if (hasFocusWithin(window))
        return;
    if (mayHaveTheKeys(from.widget) && from.widget->window() == window)
        from.widget->setFocus(Qt::OtherFocusReason);
    else
        focusStart(window);
}

class FocusReturnFilter final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A window minimised or brought back by the window system shows and hides spontaneously.
        if ((event->type() != QEvent::Show && event->type() != QEvent::Hide) || event->spontaneous()
            || !watched->isWidgetType())
            return false;
        auto *window = static_cast<QWidget *>(watched);
        if (!window->isWindow() || passesTheKeysBy(window))
            return false;
        if (event->type() == QEvent::Show) {
            if (!m_cameFrom.contains(window))
                connect(window, &QObject::destroyed, this, [this, window] { m_cameFrom.remove(window); });
            m_cameFrom.insert(window, cameFromBefore(window));
            return false;
        }
        const CameFrom from = m_cameFrom.take(window);
        if (hadTheKeys(window))
            QMetaObject::invokeMethod(
                this, [from] { giveTheKeysBack(from); }, Qt::QueuedConnection);
        return false;
    }

private:
    // Whether the keys were with the window, a window over it, or (for a popup, which takes
    // the keys without the activation) the window it opened from. Asked of the window system:
    // the application stops counting a window as active before it hears that it hides.
    static bool hadTheKeys(const QWidget *window)
    {
        const QWindow *focused = QGuiApplication::focusWindow();
        if (!focused)
            return false;
        const QList<QWidget *> windows = QApplication::topLevelWidgets();
        const auto keys = std::find_if(
            windows.cbegin(), windows.cend(), [focused](const QWidget *top) { return top->windowHandle() == focused; });
        if (keys == windows.cend())
            return false;
        return presentedOver(*keys, window) || (window->windowType() == Qt::Popup && presentedOver(window, *keys));
    }

    QHash<const QWidget *, CameFrom> m_cameFrom;
};

} // namespace

void installFocusReturn()
{
    static bool installed = false;
    if (installed || !qApp)
        return;
    installed = true;
    qApp->installEventFilter(new FocusReturnFilter(qApp));
}

} // namespace ui
