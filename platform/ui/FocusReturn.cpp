#include "platform/ui/FocusReturn.h"

#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/LivePointers.h"
#include "platform/ui/WindowChain.h"

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace ui
{

namespace
{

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
        switch (event->type()) {
        case QEvent::WindowBlocked:
            if (QWidget *window = windowOf(watched)) {
                forgetWhenGone(window);
                m_blocked.insert(window);
            }
            break;
        case QEvent::WindowUnblocked:
            m_blocked.remove(windowOf(watched));
            break;
        case QEvent::WindowActivate:
            if (m_blocked.contains(windowOf(watched)))
                QMetaObject::invokeMethod(
                    this, [this] { passTheKeysOn(); }, Qt::QueuedConnection);
            break;
        case QEvent::Show:
        case QEvent::Hide:
            // A window minimised or brought back by the window system shows and hides spontaneously.
            if (QWidget *window = windowOf(watched); window && !event->spontaneous() && !passesTheKeysBy(window))
                shownOrHidden(window, event->type() == QEvent::Show);
            break;
        default:
            break;
        }
        return false;
    }

private:
    static QWidget *windowOf(QObject *watched)
    {
        auto *widget = watched->isWidgetType() ? static_cast<QWidget *>(watched) : nullptr;
        return widget && widget->isWindow() ? widget : nullptr;
    }

    void shownOrHidden(QWidget *window, bool shown)
    {
        if (shown) {
            forgetWhenGone(window);
            m_cameFrom.insert(window, cameFromBefore(window));
            return;
        }
        const CameFrom from = m_cameFrom.take(window);
        if (hadTheKeys(window))
            QMetaObject::invokeMethod(
                this, [from] { giveTheKeysBack(from); }, Qt::QueuedConnection);
    }

    void forgetWhenGone(const QWidget *window)
    {
        if (m_watched.contains(window))
            return;
        m_watched.insert(window);
        connect(window, &QObject::destroyed, this, [this, window] {
            m_watched.remove(window);
            m_cameFrom.remove(window);
            m_blocked.remove(window);
        });
    }

    // A window under a modal one, which a click on it or a late activation made the active one,
    // ignores the keys: the window over it that takes them gets them.
    void passTheKeysOn() const
    {
        QWidget *modal = QApplication::activeModalWidget();
        QWidget *active = QApplication::activeWindow();
        if (modal && active && m_blocked.contains(active) && !QApplication::activePopupWidget())
            modal->activateWindow();
    }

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
    // The windows a modal one over them keeps from the keys, as the application tells them.
    QSet<const QWidget *> m_blocked;
    QSet<const QWidget *> m_watched;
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
