#include "platform/ui/Presenter.h"

#include "platform/ui/LivePointers.h"
#include "platform/ui/PopoverController.h"
#include "platform/ui/ViewController.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace ui
{

namespace
{

QMessageBox::ButtonRole roleOf(AlertAction::Style style)
{
    switch (style) {
    case AlertAction::Style::Cancel:
        return QMessageBox::RejectRole;
    case AlertAction::Style::Destructive:
        return QMessageBox::DestructiveRole;
    case AlertAction::Style::Default:
        break;
    }
    return QMessageBox::AcceptRole;
}

// A presented screen that states no size of its own still shows a useful part of its rows.
constexpr QSize kMinimumPresentedSize(320, 480);

const QString kPresentedWindowWatcherName = QStringLiteral("presentedWindowWatcher");

// Turns the close of a presented window by any means (its title bar, the window manager,
// Escape inside it) into the controller's dismissal by the user, so that it takes the path
// of its Close button and nothing is left behind a window that merely went away.
class PresentedWindowWatcher final : public QObject
{
public:
    PresentedWindowWatcher(ViewController *controller, QWidget *view)
        : QObject(view)
        , m_controller(controller)
    {
        setObjectName(kPresentedWindowWatcherName);
        view->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != parent() || !m_controller || !Presenter::shared().modals().contains(m_controller))
            return false;
        if (event->type() == QEvent::Close) {
            const QPointer<ViewController> controller = m_controller;
            controller->dismissByUser();
            // A screen that stays (it asks first) keeps its window; a dismissed one lets the
            // close go on, so that quitting, which closes every window, is not held up.
            if (controller && Presenter::shared().modals().contains(controller)) {
                event->ignore();
                return true;
            }
            return false;
        }
        if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
                m_controller->dismissByUser();
                return true;
            }
        }
        return false;
    }

private:
    QPointer<ViewController> m_controller;
};

QRect availableArea(const QWidget *host)
{
    const QScreen *screen = host ? host->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// What the window manager adds around a window, as it does around the one presented over.
QSize frameAllowance(const QWidget *host)
{
    return host ? host->frameGeometry().size() - host->geometry().size() : QSize(0, 0);
}

QSize presentedSize(ViewController *controller, const QWidget *host)
{
    QSize size;
    if (controller->modalPresentationStyle() == ViewController::ModalPresentationStyle::FullScreen && host) {
        size = host->size();
    } else {
        size = controller->contentSizeForPresentation();
        if (size.isEmpty())
            size = controller->view()->sizeHint().expandedTo(kMinimumPresentedSize);
    }
    const QRect available = availableArea(host);
    if (!available.isEmpty())
        size = size.boundedTo(available.size() - frameAllowance(host));
    return size;
}

// Where the frame goes: centred over the window it is presented over, and on its screen.
QPoint presentedPosition(const QSize &size, const QWidget *host)
{
    const QRect available = availableArea(host);
    QRect frame(QPoint(), size + frameAllowance(host));
    frame.moveCenter(host ? host->frameGeometry().center() : available.center());
    if (available.isEmpty())
        return frame.topLeft();
    frame.moveRight(std::min(frame.right(), available.right()));
    frame.moveBottom(std::min(frame.bottom(), available.bottom()));
    frame.moveLeft(std::max(frame.left(), available.left()));
    frame.moveTop(std::max(frame.top(), available.top()));
    return frame.topLeft();
}

} // namespace

Presenter &Presenter::shared()
{
    static Presenter presenter;
    return presenter;
}

void Presenter::presentAlert(const std::shared_ptr<AlertController> &alert, QWidget *over, const QRect &anchor)
{
    QWidget *window = over ? over->window() : nullptr;
    const AlertController *key = alert.get();
    if (alert->preferredStyle() == AlertController::Style::Alert) {
        auto *box = new QMessageBox(window);
        box->setObjectName(QStringLiteral("alert"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowTitle(alert->title());
        box->setText(alert->title());
        box->setInformativeText(alert->message());
        for (const AlertAction &action : alert->actions())
            box->addButton(action.title, roleOf(action.style))->setObjectName(action.title);
        // Emitted before the box closes, so the rejected signal below finds the alert gone.
        connect(box, &QMessageBox::buttonClicked, this, [this, key](QAbstractButton *button) {
            for (const AlertAction &candidate : key->actions()) {
                if (candidate.title == button->objectName()) {
                    finish(key, &candidate);
                    return;
                }
            }
        });
        // Closing the box by the window manager or Escape without a cancel button runs nothing.
        connect(box, &QMessageBox::rejected, this, [this, key] { finish(key, nullptr); });
        m_alerts.append(Shown { alert, box });
        box->open();
    } else {
        auto *menu = new QMenu(window);
        menu->setObjectName(QStringLiteral("actionSheet"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        if (!alert->title().isEmpty())
            menu->setTitle(alert->title());
        for (const AlertAction &action : alert->actions()) {
            QAction *item = menu->addAction(action.title);
            connect(item, &QAction::triggered, this, [this, key, title = action.title] {
                for (const AlertAction &candidate : key->actions()) {
                    if (candidate.title == title) {
                        finish(key, &candidate);
                        return;
                    }
                }
            });
        }
        connect(menu, &QMenu::aboutToHide, this, [this, key] {
            // The triggered signal of a chosen item comes after the menu hides.
            QMetaObject::invokeMethod(
                this, [this, key] { finish(key, nullptr); }, Qt::QueuedConnection);
        });
        m_alerts.append(Shown { alert, menu });
        const QRect area = anchor.isEmpty() && over ? over->rect() : anchor;
        menu->popup(over ? over->mapToGlobal(area.center()) : QPoint());
    }
    Q_EMIT alertPresented(alert->title());
}

void Presenter::finish(const AlertController *alert, const AlertAction *action)
{
    const auto found = std::find_if(
        m_alerts.begin(), m_alerts.end(), [alert](const Shown &shown) { return shown.alert.get() == alert; });
    if (found == m_alerts.end())
        return;
    const Shown shown = *found;
    m_alerts.erase(found);
    if (shown.widget) {
        shown.widget->disconnect(this);
        shown.widget->close();
    }
    if (action && action->handler) {
        // The handler may drop the last other reference to the alert.
        const std::function<void()> handler = action->handler;
        handler();
    }
}

QList<std::shared_ptr<AlertController>> Presenter::alerts() const
{
    QList<std::shared_ptr<AlertController>> alerts;
    for (const Shown &shown : m_alerts)
        alerts.append(shown.alert);
    return alerts;
}

std::shared_ptr<AlertController> Presenter::topAlert() const
{
    return m_alerts.isEmpty() ? nullptr : m_alerts.last().alert;
}

bool Presenter::press(const QString &buttonTitle)
{
    for (auto shown = m_alerts.rbegin(); shown != m_alerts.rend(); ++shown) {
        for (const AlertAction &action : shown->alert->actions()) {
            if (action.title == buttonTitle) {
                const std::shared_ptr<AlertController> alert = shown->alert;
                finish(alert.get(), &action);
                return true;
            }
        }
    }
    return false;
}

bool Presenter::cancelTopAlert()
{
    if (m_alerts.isEmpty())
        return false;
    const std::shared_ptr<AlertController> alert = m_alerts.last().alert;
    for (const AlertAction &action : alert->actions()) {
        if (action.style == AlertAction::Style::Cancel) {
            finish(alert.get(), &action);
            return true;
        }
    }
    finish(alert.get(), nullptr);
    return true;
}

void Presenter::presentModal(ViewController *controller, QWidget *over)
{
    QWidget *view = controller->view();
    QWidget *host = over ? over->window() : nullptr;
    view->setParent(host, Qt::Dialog);
    view->setWindowModality(Qt::WindowModal);
    view->setWindowTitle(controller->title());
    if (!view->findChild<QObject *>(kPresentedWindowWatcherName, Qt::FindDirectChildrenOnly))
        new PresentedWindowWatcher(controller, view);
    const QSize size = presentedSize(controller, host);
    view->resize(size);
    view->move(presentedPosition(size, host));
    m_modals.append(controller);
    view->show();
}

void Presenter::dismissModal(ViewController *controller)
{
    m_modals.removeAll(controller);
    if (controller->isViewLoaded())
        controller->view()->hide();
}

QList<ViewController *> Presenter::modals() const
{
    return livePointers(m_modals);
}

void Presenter::addPopover(PopoverController *popover)
{
    m_popovers.append(popover);
}

void Presenter::removePopover(PopoverController *popover)
{
    m_popovers.removeAll(popover);
}

QList<PopoverController *> Presenter::popovers() const
{
    return livePointers(m_popovers);
}

} // namespace ui
