#include "platform/ui/Presenter.h"

#include "platform/ui/Device.h"
#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/LivePointers.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PopoverController.h"
#include "platform/ui/ScrollingContent.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WindowChain.h"
#include "platform/ui/WindowPlacement.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <algorithm>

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

QRect availableArea(const QWidget *host)
{
    const QScreen *screen = host ? host->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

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
    // The window this one covers, which moves and resizes with it; null for none.
    void setCovered(QWidget *covered) { m_covered = covered; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != parent() || !m_controller || !Presenter::shared().modals().contains(m_controller))
            return false;
        auto *view = static_cast<QWidget *>(watched);
        if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && m_covered) {
            // However the user moves or resizes the covering window, no part of the window
            // under it shows beside it.
            if (m_covered->geometry() != view->geometry())
                m_covered->setGeometry(view->geometry());
            return false;
        }
        if (event->type() == QEvent::Resize && view->isVisible()) {
            // A window that grew with what it shows stays inside the window it came from; one
            // that the user moved out of it stays on its screen.
            const QRect frame = view->frameGeometry();
            const QRect before(
                frame.topLeft(), frame.size() - view->size() + static_cast<const QResizeEvent *>(event)->oldSize());
            const QRect area = presentingArea(view->parentWidget());
            const QRect fitted = fittedInto(frame, area.contains(before) ? area : availableArea(view));
            if (fitted.topLeft() != frame.topLeft())
                view->move(fitted.topLeft());
            return false;
        }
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
    QPointer<QWidget> m_covered;
};

// What a window manager's title bar takes besides the title: the window's icon, its buttons
// and the margins between them.
constexpr int kTitleBarAllowance = 160;
// The widest an alert or a dialog grows for its title; a longer title stays in the body.
constexpr int kWidestForTitle = 640;
// What a sheet's menu takes beside a heading's text: its frame and the margins of its items.
constexpr int kSheetHeadingAllowance = 24;

// What the window manager adds around a window, as it does around the one presented over.
QSize frameAllowance(const QWidget *host)
{
    return host ? host->frameGeometry().size() - host->geometry().size() : QSize(0, 0);
}

bool coversHost(ViewController *controller, const QWidget *host)
{
    return host && controller->modalPresentationStyle() == ViewController::ModalPresentationStyle::FullScreen;
}

// Where a presented window lies, frame and all: inside the main window where it is on its
// screen, so that none of it stands over that window's title bar or past its edges; one that
// covers its window takes that window's place, frame and all, on its screen.
QRect areaFor(ViewController *controller, const QWidget *host)
{
    return coversHost(controller, host) ? availableArea(host) : presentingArea(host);
}

// The most room a presented window has inside its frame: its area, no more than the window it
// covers, and on a phone no wider than the window it comes from.
QSize roomFor(ViewController *controller, const QWidget *host)
{
    QSize room(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QRect area = areaFor(controller, host);
    if (!area.isEmpty())
        room = area.size() - frameAllowance(host);
    if (host && (coversHost(controller, host) || Device::userInterfaceIdiom() == Device::Idiom::Phone))
        room.setWidth(std::min(room.width(), host->width()));
    if (coversHost(controller, host))
        room.setHeight(std::min(room.height(), host->height()));
    return room;
}

QSize presentedSize(ViewController *controller, const QWidget *host, const QSize &room)
{
    QSize size;
    if (coversHost(controller, host)) {
        size = host->size();
    } else {
        size = controller->contentSizeForPresentation();
        if (size.isEmpty())
            size = controller->view()->sizeHint().expandedTo(kMinimumPresentedSize);
    }
    // Content that needs more room than that gets it from its layout once it shows: the window
    // is placed at the size it will have. Content that needs more than the room scrolls.
    const QWidget *view = controller->view();
    return size.expandedTo(view->minimumSizeHint()).expandedTo(view->minimumSize()).boundedTo(room);
}

// Where the window goes, inside its frame: its frame centred over the inside of the window it
// is presented over (over the whole of a window it covers), and in its area. The window is
// placed by its inside, as a window that was shown before, and hidden since, no longer knows
// what its frame was.
QRect presentedGeometry(ViewController *controller, const QSize &size, const QWidget *host)
{
    const QRect area = areaFor(controller, host);
    const QPoint inside = host ? host->geometry().topLeft() - host->frameGeometry().topLeft() : QPoint();
    QRect frame(QPoint(), size + frameAllowance(host));
    if (host)
        frame.moveCenter((coversHost(controller, host) ? host->frameGeometry() : host->geometry()).center());
    else
        frame.moveCenter(area.center());
    return QRect(fittedInto(frame, area).topLeft() + inside, size);
}

int widestForTitle(const QWidget *host)
{
    const QRect available = availableArea(host);
    return available.isEmpty() ? kWidestForTitle : std::min(kWidestForTitle, available.width() * 3 / 4);
}

// Widens a dialog to `width` through its layout, which a message box sizes itself by.
void widenTo(QDialog *dialog, int width)
{
    if (dialog->sizeHint().width() >= width)
        return;
    auto *spacer = new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    if (auto *grid = qobject_cast<QGridLayout *>(dialog->layout()))
        grid->addItem(spacer, grid->rowCount(), 0, 1, grid->columnCount());
    else if (dialog->layout())
        dialog->layout()->addItem(spacer);
    else {
        delete spacer;
        dialog->setMinimumWidth(width);
    }
}

} // namespace

Presenter &Presenter::shared()
{
    static Presenter presenter;
    presenter.watchWindows();
    return presenter;
}

int Presenter::widthForTitle(const QString &title)
{
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(title) + kTitleBarAllowance;
}

void Presenter::presentAlert(const std::shared_ptr<AlertController> &alert, QWidget *over, const QRect &anchor)
{
    const AlertController *key = alert.get();
    QWidget *widget = nullptr;
    if (alert->preferredStyle() == AlertController::Style::Alert) {
        QMessageBox *box = makeAlertBox(key);
        QWidget *asked = PopoverController::windowForPresenting(over, box);
        m_alerts.append(Shown { alert, box, over, screenShownIn(asked) });
        widget = box;
        openAlertBox(box, *alert, windowUserIsIn(asked));
    } else {
        // Where it points, taken while `over` is still where the user sees it.
        const QRect area = anchor.isEmpty() && over ? over->rect() : anchor;
        const QPoint at = over ? over->mapToGlobal(area.center()) : QPoint();
        auto *menu = new QMenu;
        QWidget *asked = PopoverController::windowForPresenting(over, menu);
        menu->setParent(asked, menu->windowFlags());
        menu->setObjectName(QStringLiteral("actionSheet"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // A menu that pops up shows no title of its own: the question and what it says stand
        // above the choices as headings, so that the choices do not come without the question.
        for (const QString &heading : { alert->title(), alert->message() }) {
            if (heading.isEmpty())
                continue;
            menu->addSection(heading);
            // A menu is as wide as its choices; a heading is not measured, and is cut.
            menu->setMinimumWidth(std::max(
                menu->minimumWidth(), menu->fontMetrics().horizontalAdvance(heading) + kSheetHeadingAllowance));
        }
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
        m_alerts.append(Shown { alert, menu, over, screenShownIn(asked) });
        widget = menu;
        // A sheet belongs to its window: one near an edge, or opened by a key wherever the
        // pointer is, moves back inside rather than standing out over whatever lies beside.
        popUpMenu(menu, asked ? fittedInto(QRect(at, menu->sizeHint()), asked->geometry()).topLeft() : at);
    }
    finishWhenDestroyed(widget, key);
    Q_EMIT alertPresented(alert->title());
}

QMessageBox *Presenter::makeAlertBox(const AlertController *alert)
{
    auto *box = new QMessageBox;
    box->setObjectName(QStringLiteral("alert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    for (const AlertAction &action : alert->actions())
        box->addButton(action.title, roleOf(action.style))->setObjectName(action.title);
    // Emitted before the box closes, so the rejected signal below finds the alert gone.
    connect(box, &QMessageBox::buttonClicked, this, [this, alert](QAbstractButton *button) {
        for (const AlertAction &candidate : alert->actions()) {
            if (candidate.title == button->objectName()) {
                finish(alert, &candidate);
                return;
            }
        }
    });
    // Closing the box by the window manager or Escape without a cancel button runs nothing.
    connect(box, &QMessageBox::rejected, this, [this, alert] { finish(alert, nullptr); });
    return box;
}

void Presenter::openAlertBox(QMessageBox *box, const AlertController &alert, QWidget *window)
{
    box->setParent(window, box->windowFlags());
    // The title bar shows the whole title above the message, or the program's name above the
    // title in the body; the body never repeats the title bar.
    const int titleWidth = widthForTitle(alert.title());
    if (!alert.message().isEmpty() && titleWidth <= widestForTitle(window)) {
        box->setWindowTitle(alert.title());
        box->setText(alert.message());
        widenTo(box, titleWidth);
    } else {
        box->setWindowTitle(QGuiApplication::applicationDisplayName());
        box->setText(alert.title());
        box->setInformativeText(alert.message());
    }
    box->open();
}

void Presenter::finishWhenDestroyed(QWidget *widget, const AlertController *alert)
{
    // A window that goes takes its windows with it: what stood over it is gone, unanswered.
    connect(widget, &QObject::destroyed, this, [this, alert] {
        for (Shown &shown : m_alerts) {
            if (shown.alert.get() == alert)
                shown.widget = nullptr;
        }
        finish(alert, nullptr);
    });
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

QWidget *Presenter::widgetOf(const std::shared_ptr<AlertController> &alert) const
{
    for (const Shown &shown : m_alerts) {
        if (shown.alert == alert)
            return shown.widget;
    }
    return nullptr;
}

bool Presenter::isAlertWidget(const QWidget *widget) const
{
    return std::any_of(
        m_alerts.cbegin(), m_alerts.cend(), [widget](const Shown &shown) { return shown.widget == widget; });
}

ViewController *Presenter::screenShownIn(const QWidget *window) const
{
    for (ViewController *screen : modals()) {
        if (window && screen->isViewLoaded() && screen->view() == window && window->isVisible())
            return screen;
    }
    return nullptr;
}

QWidget *Presenter::windowUserIsIn(QWidget *window) const
{
    // A window that went leaves what stands over it to the window it was presented over.
    while (window && !window->isVisible())
        window = ownerWindow(window);
    // Where the keys go, or the window they go to through an alert over it.
    const auto standing = [this](QWidget *candidate) -> QWidget * {
        while (candidate && isAlertWidget(candidate))
            candidate = ownerWindow(candidate);
        return candidate && candidate->isVisible() ? candidate : nullptr;
    };
    for (QWidget *candidate : { QApplication::activeModalWidget(), QApplication::activeWindow() }) {
        QWidget *in = standing(candidate);
        if (in && (!window || presentedOver(in, window)))
            return in;
    }
    // With the program in the background, the window presented last over it.
    for (auto shown = m_shownWindows.crbegin(); shown != m_shownWindows.crend(); ++shown) {
        QWidget *candidate = *shown;
        if (!candidate || !candidate->isVisible() || isAlertWidget(candidate))
            continue;
        if (!window || (candidate->isModal() && presentedOver(candidate, window)))
            return candidate;
    }
    return window;
}

void Presenter::watchWindows()
{
    if (m_watching || !qApp)
        return;
    m_watching = true;
    qApp->installEventFilter(this);
}

bool Presenter::eventFilter(QObject *watched, QEvent *event)
{
    // A window minimised or brought back by the window system keeps what stands over it.
    if ((event->type() != QEvent::Show && event->type() != QEvent::Hide) || event->spontaneous()
        || !watched->isWidgetType())
        return false;
    auto *window = static_cast<QWidget *>(watched);
    if (!window->isWindow() || window->windowType() == Qt::Popup || passesTheKeysBy(window) || isAlertWidget(window))
        return false;
    if (event->type() == QEvent::Show) {
        m_shownWindows.removeAll(window);
        m_shownWindows.removeAll(nullptr);
        m_shownWindows.append(window);
    }
    if (!m_alerts.isEmpty())
        placeAlertsSoon();
    return false;
}

void Presenter::placeAlertsSoon()
{
    if (std::exchange(m_placing, true))
        return;
    QMetaObject::invokeMethod(
        this, [this] { placeAlerts(); }, Qt::QueuedConnection);
}

void Presenter::placeAlerts()
{
    m_placing = false;
    const QList<Shown> shown = m_alerts;
    for (const Shown &each : shown) {
        QWidget *widget = each.widget;
        QWidget *window = widget ? widget->parentWidget() : nullptr;
        if (!widget || !widget->isVisible())
            continue;
        if (each.alert->preferredStyle() == AlertController::Style::ActionSheet) {
            // A sheet points into its window, and goes with it.
            if (!window || !window->isVisible())
                finish(each.alert.get(), nullptr);
            continue;
        }
        QWidget *standing = windowUserIsIn(window);
        if (!standing || standing == window)
            continue;
        // A box of its own over the window: the keys follow a window that shows, where a
        // window moved while it had them would keep them without the program knowing.
        QWidget *active = QApplication::activeWindow();
        const bool keys = active && (active == widget || presentedOver(standing, active));
        QMessageBox *box = makeAlertBox(each.alert.get());
        if (each.over)
            PopoverController::windowForPresenting(each.over, box);
        finishWhenDestroyed(box, each.alert.get());
        for (Shown &moved : m_alerts) {
            if (moved.alert == each.alert)
                moved.widget = box;
        }
        widget->disconnect(this);
        widget->close();
        openAlertBox(box, *each.alert, standing);
        if (keys)
            box->activateWindow();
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

bool Presenter::dismissAlert(const std::shared_ptr<AlertController> &alert)
{
    const bool shown
        = std::any_of(m_alerts.cbegin(), m_alerts.cend(), [&alert](const Shown &each) { return each.alert == alert; });
    if (shown)
        finish(alert.get(), nullptr);
    return shown;
}

void Presenter::openDialog(QDialog *dialog, QWidget *over)
{
    dialog->setParent(PopoverController::windowForPresenting(over, dialog), dialog->windowFlags());
    widenTo(dialog, std::min(widthForTitle(dialog->windowTitle()), widestForTitle(dialog->parentWidget())));
    dialog->open();
}

// A stack presented without a title of its own is named by the screen it opens with, as
// its bar names it, rather than leaving the window manager to show the program's name.
static QString presentedTitle(ViewController *controller)
{
    if (!controller->title().isEmpty())
        return controller->title();
    if (auto *navigation = qobject_cast<NavigationController *>(controller))
        if (!navigation->viewControllers().isEmpty())
            return navigation->viewControllers().constFirst()->title();
    return QString();
}

void Presenter::presentModal(ViewController *controller, QWidget *over)
{
    QWidget *view = controller->view();
    QWidget *host = PopoverController::windowForPresenting(over, view);
    view->setParent(host, Qt::Dialog);
    view->setWindowModality(Qt::WindowModal);
    view->setWindowTitle(presentedTitle(controller));
    auto *watcher = view->findChild<PresentedWindowWatcher *>(kPresentedWindowWatcherName, Qt::FindDirectChildrenOnly);
    if (!watcher)
        watcher = new PresentedWindowWatcher(controller, view);
    watcher->setCovered(coversHost(controller, host) ? host : nullptr);
    const QSize room = roomFor(controller, host);
    if (ScrollingContent *scrolling = controller->scrollingContent())
        scrolling->fitWindowInto(view, room);
    view->setGeometry(presentedGeometry(controller, presentedSize(controller, host, room), host));
    m_modals.append(controller);
    view->show();
}

void Presenter::dismissModal(ViewController *controller)
{
    // What was asked about the screen has no answer once it has gone.
    const QList<Shown> shown = m_alerts;
    for (const Shown &each : shown) {
        if (each.screen == controller)
            finish(each.alert.get(), nullptr);
    }
    m_modals.removeAll(controller);
    if (controller->isViewLoaded())
        controller->view()->hide();
    Q_EMIT modalDismissed();
}

QList<ViewController *> Presenter::modals() const
{
    return livePointers(m_modals);
}

bool Presenter::closePresentedWindows()
{
    const QList<ViewController *> presented = modals();
    for (auto screen = presented.crbegin(); screen != presented.crend(); ++screen) {
        const QPointer<ViewController> controller = *screen;
        // One presented over another went with it.
        if (!controller || !m_modals.contains(controller))
            continue;
        if (controller->isViewLoaded() && !controller->view()->close())
            return false;
    }
    return true;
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
