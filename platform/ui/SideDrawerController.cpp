#include "platform/ui/SideDrawerController.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace ui
{

SideDrawerController::SideDrawerController(ViewController *center, ViewController *leftPanel, QObject *parent)
    : ViewController(parent)
    , m_left(leftPanel)
{
    if (!m_left->parent())
        m_left->setParent(this);
    m_left->setParentViewController(this);
    setCenterViewController(center);
}

SideDrawerController *SideDrawerController::drawerContaining(ViewController *controller)
{
    for (ViewController *current = controller; current; current = current->parentViewController()) {
        if (auto *drawer = qobject_cast<SideDrawerController *>(current))
            return drawer;
    }
    return nullptr;
}

void SideDrawerController::setCenterViewController(ViewController *center)
{
    if (center == m_center)
        return;
    ViewController *previous = m_center;
    if (!center->parent())
        center->setParent(this);
    center->setParentViewController(this);
    const bool visible = isVisible();
    if (visible) {
        if (previous)
            previous->beginAppearanceTransition(false);
        center->beginAppearanceTransition(true);
    }
    m_center = center;
    if (m_centerHolder) {
        if (previous && previous->isViewLoaded()) {
            m_centerHolder->layout()->removeWidget(previous->view());
            previous->view()->hide();
        }
        m_centerHolder->layout()->addWidget(center->view());
        center->view()->show();
        m_shield->raise();
    }
    if (visible) {
        if (previous)
            previous->endAppearanceTransition();
        center->endAppearanceTransition();
    }
}

QWidget *SideDrawerController::loadView()
{
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("sideDrawer"));
    root->installEventFilter(this);
    m_left->view()->setParent(root);
    m_centerHolder = new QWidget(root);
    m_centerHolder->setObjectName(QStringLiteral("drawerCenter"));
    m_centerHolder->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(m_centerHolder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_center->view());
    // Over the centre while the panel is open: it takes the clicks that close the panel.
    m_shield = new QWidget(m_centerHolder);
    m_shield->setObjectName(QStringLiteral("drawerCenterShield"));
    m_shield->installEventFilter(this);
    m_shield->hide();
    layoutPanels(false, 1.0);
    return root;
}

void SideDrawerController::openLeftPanel(bool animated)
{
    if (m_open)
        return;
    m_open = true;
    const bool visible = isVisible();
    if (visible)
        m_left->beginAppearanceTransition(true);
    layoutPanels(animated, 1.0);
    if (visible)
        m_left->endAppearanceTransition();
}

void SideDrawerController::closeLeftPanel(bool bounce)
{
    if (!m_open)
        return;
    m_open = false;
    const bool visible = isVisible();
    if (visible)
        m_left->beginAppearanceTransition(false);
    layoutPanels(true, bounce ? m_bounceDurationFactor : 1.0);
    if (visible)
        m_left->endAppearanceTransition();
}

void SideDrawerController::layoutPanels(bool animated, double durationFactor)
{
    if (!m_centerHolder)
        return;
    QWidget *root = m_centerHolder->parentWidget();
    const QRect bounds = root->rect();
    const int offset = m_open ? kLeftPanelWidth : 0;
    const int trailing = int((kLeftPanelWidth - offset) * m_parallax);
    m_left->view()->setGeometry(-trailing, 0, kLeftPanelWidth, bounds.height());
    m_left->view()->setVisible(m_open || (m_animation && m_animation->state() == QAbstractAnimation::Running));
    const QRect target(offset, 0, bounds.width(), bounds.height());
    m_shield->setGeometry(m_centerHolder->rect());
    m_shield->setVisible(m_open);
    m_shield->raise();
    if (m_animation)
        m_animation->stop();
    if (!animated || !root->isVisible()) {
        m_centerHolder->setGeometry(target);
        return;
    }
    m_left->view()->show();
    m_animation = new QPropertyAnimation(m_centerHolder, "geometry", this);
    m_animation->setDuration(int(kSlideSeconds * 1000 * durationFactor));
    m_animation->setEndValue(target);
    const bool open = m_open;
    connect(m_animation, &QPropertyAnimation::finished, this, [this, open] {
        if (!open)
            m_left->view()->hide();
    });
    m_animation->start(QAbstractAnimation::DeleteWhenStopped);
}

bool SideDrawerController::eventFilter(QObject *watched, QEvent *event)
{
    if (m_centerHolder && watched == m_centerHolder->parentWidget() && event->type() == QEvent::Resize)
        layoutPanels(false, 1.0);
    if (watched == m_shield && event->type() == QEvent::MouseButtonPress) {
        closeLeftPanel(false);
        return true;
    }
    return ViewController::eventFilter(watched, event);
}

QList<ViewController *> SideDrawerController::childViewControllersForAppearance() const
{
    return m_open ? QList<ViewController *> { m_center, m_left } : QList<ViewController *> { m_center };
}

} // namespace ui
