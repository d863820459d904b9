#include "platform/ui/Presenter.h"

#include "platform/ui/LivePointers.h"
#include "platform/ui/PopoverController.h"
#include "platform/ui/ViewController.h"

#include <QAbstractButton>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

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
    view->setParent(over ? over->window() : nullptr, Qt::Dialog);
    view->setWindowModality(Qt::WindowModal);
    view->setWindowTitle(controller->title());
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
