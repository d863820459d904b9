#include "platform/ui/NavigationController.h"

#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/ScrollingContent.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace ui
{

NavigationController::NavigationController(ViewController *rootViewController, QObject *parent)
    : ViewController(parent)
{
    if (rootViewController) {
        adopt(rootViewController);
        m_stack.append(rootViewController);
    }
}

NavigationController::~NavigationController()
{
    // The screens' widgets go after this part of the stack, moving the keys as they go.
    if (qApp)
        disconnect(qApp, &QApplication::focusChanged, this, nullptr);
}

QWidget *NavigationController::loadView()
{
    auto *root = new QWidget;
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_bar = new QWidget(root);
    m_bar->setObjectName(QStringLiteral("navigationBar"));
    m_bar->setAutoFillBackground(true);
    auto *barLayout = new QHBoxLayout(m_bar);
    barLayout->setContentsMargins(6, 4, 6, 4);
    m_backButton = new QToolButton(m_bar);
    m_backButton->setObjectName(QStringLiteral("backButton"));
    m_backButton->setAutoRaise(true);
    connect(m_backButton, &QToolButton::clicked, this, [this] { popViewController(true); });
    // Alt+Left wherever the focus is in the stack, at once (a button's own shortcut clicks it
    // only after showing it pressed for a while).
    m_backShortcut = new QShortcut(QKeySequence::Back, root);
    m_backShortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(m_backShortcut, &QShortcut::activated, this, [this] {
        if (m_backButton->isVisible())
            popViewController(true);
    });
    barLayout->addWidget(m_backButton);
    m_leftItems = new QHBoxLayout;
    barLayout->addLayout(m_leftItems);
    m_title = new QLabel(m_bar);
    m_title->setObjectName(QStringLiteral("navigationTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    barLayout->addWidget(m_title, 1);
    m_rightItems = new QHBoxLayout;
    barLayout->addLayout(m_rightItems);
    layout->addWidget(m_bar);

    m_pages = new QStackedWidget(root);
    layout->addWidget(m_pages, 1);

    m_toolbar = new QToolBar(root);
    m_toolbar->setObjectName(QStringLiteral("toolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setVisible(!m_toolbarHidden);
    layout->addWidget(m_toolbar);

    for (ViewController *controller : std::as_const(m_stack))
        m_pages->addWidget(controller->view());
    if (!m_stack.isEmpty())
        m_pages->setCurrentWidget(m_stack.last()->view());
    // An Escape that no widget of the stack took comes up through one of these on its way to
    // the window, where a presented screen would take it as a dismissal.
    for (QWidget *part : { m_bar, static_cast<QWidget *>(m_pages), static_cast<QWidget *>(m_toolbar) })
        part->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, &NavigationController::keysMoved);
    updateBars();
    return root;
}

bool NavigationController::canGoBack() const
{
    return !backButtonTitle().isEmpty();
}

void NavigationController::keysMoved(QWidget *from, QWidget *to)
{
    if (m_keysDroppedIn)
        m_keysDroppedIn->removeEventFilter(this);
    m_keysDroppedIn = nullptr;
    // A window that loses the keys to another, or the program to another, is no longer active
    // when it hears of it.
    if (to || !from || !view()->isAncestorOf(from) || !from->window()->isActiveWindow())
        return;
    m_keysDroppedIn = from->window();
    m_keysDroppedIn->installEventFilter(this);
}

bool NavigationController::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Escape || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || !canGoBack())
        return false;
    const bool dropped = watched == m_keysDroppedIn;
    if (dropped && m_keysDroppedIn->focusWidget())
        return false;
    popViewController(true);
    // Keys that were let go of come back with the screen under it, where they were on it.
    if (dropped && topViewController() && !hasFocusWithin(view()->window()))
        restoreFocus(topViewController());
    return true;
}

void NavigationController::adopt(ViewController *controller)
{
    // A controller that has an owner (a long-lived screen) stays with it.
    if (!controller->parent())
        controller->setParent(this);
    controller->setParentViewController(this);
    connect(controller, &ViewController::titleChanged, this, &NavigationController::updateBars, Qt::UniqueConnection);
    connect(controller, &ViewController::toolbarItemsChanged, this, &NavigationController::updateBars,
        Qt::UniqueConnection);
}

void NavigationController::show(ViewController *incoming, ViewController *outgoing, bool animated)
{
    const bool visible = isVisible();
    // The keys follow the screens in and out of the stack: a screen that comes on top takes
    // the focus, one that comes back gets it where it left it.
    const bool hadFocus = m_pages && hasFocusWithin(view());
    if (hadFocus && outgoing && outgoing->isViewLoaded() && hasFocusWithin(outgoing->view()))
        m_lastFocus[outgoing] = view()->window()->focusWidget();
    // Else hiding the screen that had it would pass it on to whatever widget comes next.
    if (hadFocus)
        view()->window()->focusWidget()->clearFocus();
    if (m_delegate && incoming)
        m_delegate->willShowViewController(this, incoming, animated);
    if (visible) {
        if (outgoing)
            outgoing->beginAppearanceTransition(false);
        if (incoming)
            incoming->beginAppearanceTransition(true);
    }
    if (m_pages && incoming) {
        if (m_pages->indexOf(incoming->view()) < 0)
            m_pages->addWidget(incoming->view());
        m_pages->setCurrentWidget(incoming->view());
    }
    updateBars();
    if (visible) {
        if (outgoing)
            outgoing->endAppearanceTransition();
        if (incoming)
            incoming->endAppearanceTransition();
    }
    if (m_delegate && incoming)
        m_delegate->didShowViewController(this, incoming, animated);
    if (hadFocus && incoming && incoming == topViewController())
        restoreFocus(incoming);
}

void NavigationController::restoreFocus(ViewController *incoming)
{
    const QPointer<QWidget> left = m_lastFocus.take(incoming);
    if (hasFocusWithin(incoming->view()))
        return;
    if (left && incoming->view()->isAncestorOf(left) && left->isVisibleTo(left->window()) && left->isEnabled())
        left->setFocus(Qt::OtherFocusReason);
    else
        focusStart(incoming->view());
}

void NavigationController::pushViewController(ViewController *controller, bool animated)
{
    Q_ASSERT(controller && !m_stack.contains(controller));
    ViewController *outgoing = topViewController();
    adopt(controller);
    m_stack.append(controller);
    show(controller, outgoing, animated);
}

ViewController *NavigationController::popViewController(bool animated)
{
    if (m_stack.size() < 2)
        return nullptr;
    ViewController *outgoing = m_stack.takeLast();
    show(m_stack.last(), outgoing, animated);
    if (m_pages && outgoing->isViewLoaded())
        m_pages->removeWidget(outgoing->view());
    release(outgoing);
    return outgoing;
}

QList<ViewController *> NavigationController::popToRootViewController(bool animated)
{
    QList<ViewController *> popped;
    if (m_stack.size() < 2)
        return popped;
    ViewController *outgoing = m_stack.last();
    popped = m_stack.mid(1);
    m_stack = m_stack.mid(0, 1);
    show(m_stack.first(), outgoing, animated);
    for (ViewController *controller : std::as_const(popped)) {
        if (m_pages && controller->isViewLoaded())
            m_pages->removeWidget(controller->view());
        release(controller);
    }
    return popped;
}

void NavigationController::setViewControllers(const QList<ViewController *> &controllers, bool animated)
{
    ViewController *outgoing = topViewController();
    const QList<ViewController *> previous = m_stack;
    for (ViewController *controller : controllers)
        adopt(controller);
    m_stack = controllers;
    ViewController *incoming = topViewController();
    if (incoming != outgoing)
        show(incoming, outgoing, animated);
    else
        updateBars();
    for (ViewController *controller : previous) {
        if (controllers.contains(controller))
            continue;
        if (m_pages && controller->isViewLoaded())
            m_pages->removeWidget(controller->view());
        release(controller);
    }
}

void NavigationController::release(ViewController *controller)
{
    m_lastFocus.remove(controller);
    disconnect(controller, nullptr, this, nullptr);
    controller->setParentViewController(nullptr);
    if (controller->parent() == this)
        controller->deleteLater();
}

QWidget *NavigationController::navigationBar()
{
    view();
    return m_bar;
}

QToolBar *NavigationController::toolbar()
{
    view();
    return m_toolbar;
}

void NavigationController::setToolbarHidden(bool hidden)
{
    m_toolbarHidden = hidden;
    if (m_toolbar)
        m_toolbar->setVisible(!hidden);
}

void NavigationController::setNavigationBarHidden(bool hidden)
{
    navigationBar()->setVisible(!hidden);
}

void NavigationController::setBarColors(const QColor &background, const QColor &foreground)
{
    QPalette palette = navigationBar()->palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::Button, background);
    palette.setColor(QPalette::WindowText, foreground);
    palette.setColor(QPalette::ButtonText, foreground);
    // A disabled item is drawn half way to the bar, so that it does not read as one to click.
    const QColor faded = QColor::fromRgbF((foreground.redF() + background.redF()) / 2,
        (foreground.greenF() + background.greenF()) / 2, (foreground.blueF() + background.blueF()) / 2);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, faded);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, faded);
    m_bar->setPalette(palette);
    m_title->setPalette(palette);
    m_backButton->setPalette(palette);
}

QString NavigationController::backButtonTitle() const
{
    if (m_stack.size() < 2 || m_stack.last()->navigationItem().hidesBackButton())
        return {};
    const QString previous = m_stack.at(m_stack.size() - 2)->title();
    return previous.isEmpty() ? tr("Back") : previous;
}

QString NavigationController::barTitle() const
{
    return m_stack.isEmpty() ? QString() : m_stack.last()->title();
}

namespace
{

void fillBarItems(QHBoxLayout *layout, const QList<QAction *> &items, QWidget *bar)
{
    // The buttons of items that stay are kept, with the focus one of them may have.
    QHash<QAction *, QToolButton *> kept;
    while (QLayoutItem *item = layout->takeAt(0)) {
        auto *button = qobject_cast<QToolButton *>(item->widget());
        if (button && items.contains(button->defaultAction()) && !kept.contains(button->defaultAction()))
            kept.insert(button->defaultAction(), button);
        else
            delete item->widget();
        delete item;
    }
    for (QAction *action : items) {
        QToolButton *button = kept.take(action);
        if (!button) {
            button = new QToolButton(bar);
            button->setDefaultAction(action);
            button->setAutoRaise(true);
            button->setObjectName(action->objectName());
        }
        layout->addWidget(button);
    }
}

// The shown, enabled widgets of `container` that Tab reaches.
QList<QWidget *> reachable(QWidget *container)
{
    QList<QWidget *> widgets = tabOrder(container);
    widgets.removeIf([](const QWidget *widget) { return !widget->isVisible() || !widget->isEnabled(); });
    return widgets;
}

} // namespace

void NavigationController::updateBars()
{
    if (!m_bar)
        return;
    const QString back = backButtonTitle();
    m_backButton->setText(QStringLiteral("\u2039 ") + back);
    m_backButton->setAccessibleName(back);
    m_backButton->setVisible(!back.isEmpty());
    m_backShortcut->setEnabled(!back.isEmpty());
    ViewController *top = topViewController();
    // A button with the focus that goes with its item hands the focus to the one in its place.
    QWidget *focusedBar = hasFocusWithin(m_bar) ? m_bar : hasFocusWithin(m_toolbar) ? m_toolbar : nullptr;
    const QPointer<QWidget> focused = focusedBar ? focusedBar->window()->focusWidget() : nullptr;
    const qsizetype focusedAt = focusedBar ? reachable(focusedBar).indexOf(focused) : qsizetype(-1);
    // Else a button that goes would pass the focus on to whatever widget comes next.
    if (focused)
        focused->clearFocus();
    fillBarItems(m_leftItems, top ? top->navigationItem().leftBarButtonItems() : QList<QAction *> {}, m_bar);
    fillBarItems(m_rightItems, top ? top->navigationItem().rightBarButtonItems() : QList<QAction *> {}, m_bar);
    m_title->setText(barTitle());
    const QList<QAction *> toolbarItems = top ? top->toolbarItems() : QList<QAction *> {};
    const QList<QAction *> shown = m_toolbar->actions();
    // Element by element: comparing empty lists whole hands the byte compare a null pointer.
    if (shown.size() != toolbarItems.size() || !std::equal(shown.cbegin(), shown.cend(), toolbarItems.cbegin())) {
        m_toolbar->clear();
        for (QAction *item : toolbarItems) {
            m_toolbar->addAction(item);
            // A toolbar's buttons take no focus of their own; these are reached by Tab.
            if (auto *button = qobject_cast<QToolButton *>(m_toolbar->widgetForAction(item))) {
                button->setFocusPolicy(Qt::TabFocus);
                button->setObjectName(item->objectName());
            }
        }
    }
    if (focusedBar)
        refocusBar(focusedBar, focused, focusedAt, true);
}

void NavigationController::refocusBar(QWidget *bar, const QPointer<QWidget> &focused, qsizetype at, bool mayWait)
{
    if (hasFocusWithin(view()))
        return;
    const QList<QWidget *> buttons = reachable(bar);
    if (focused && buttons.contains(focused)) {
        focused->setFocus(Qt::OtherFocusReason);
    } else if (!buttons.isEmpty()) {
        buttons.at(std::clamp<qsizetype>(at, 0, buttons.size() - 1))->setFocus(Qt::OtherFocusReason);
    } else if (mayWait) {
        // New buttons show from the next turn of the event loop on.
        QMetaObject::invokeMethod(
            this,
            [this, bar = QPointer<QWidget>(bar), at] {
                if (bar)
                    refocusBar(bar, nullptr, at, false);
            },
            Qt::QueuedConnection);
    } else if (ViewController *top = topViewController()) {
        focusStart(top->view());
    }
}

QList<ViewController *> NavigationController::childViewControllersForAppearance() const
{
    return m_stack.isEmpty() ? QList<ViewController *> {} : QList<ViewController *> { m_stack.last() };
}

void NavigationController::dismissByUser()
{
    if (m_stack.isEmpty())
        ViewController::dismissByUser();
    else
        m_stack.first()->dismissByUser();
}

ScrollingContent *NavigationController::scrollingContent()
{
    view();
    if (!m_scrollingPages) {
        m_scrollingPages = new ScrollingContent(view());
        delete view()->layout()->replaceWidget(m_pages, m_scrollingPages);
        m_scrollingPages->setContent(m_pages);
    }
    return m_scrollingPages;
}

QSize NavigationController::contentSizeForPresentation() const
{
    if (!preferredContentSize().isEmpty() || !topViewController())
        return preferredContentSize();
    return topViewController()->contentSizeForPresentation();
}

ViewController *topOf(ViewController *controller)
{
    if (auto *navigation = qobject_cast<NavigationController *>(controller))
        return navigation->topViewController();
    return controller;
}

} // namespace ui
