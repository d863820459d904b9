/*
 * Shows a centre view controller with a side panel beneath it, and slides the centre to the right
 * to uncover the panel. m_open is the state the rest follows: opening and closing set it first,
 * then layoutPanels derives the geometry, the visibility of the panel, shield and grip, and the
 * Escape shortcut from it. A shield over the open centre and a grip on the closed centre's left
 * edge feed mouse events through eventFilter to handlePan, which ends in a click or in endPan.
 * Keyboard focus moves into the panel on opening and back to the centre on closing. Until loadView
 * has run, calls only record state, which the view picks up when it is built.
 */
#include "platform/ui/SideDrawerController.h"

#include "platform/ui/KeyboardFocus.h"

#include <QApplication>
#include <QEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QShortcut>
#include <QVBoxLayout>

namespace ui
{

SideDrawerController::SideDrawerController(ViewController *center, ViewController *leftPanel, QObject *parent)
    : ViewController(parent)
    , m_left(leftPanel)
{
    // A panel that already has an owner keeps it; otherwise this controller owns it and deletes it
    // along with itself.
    if (!m_left->parent())
        m_left->setParent(this);
    m_left->setParentViewController(this);
    setCenterViewController(center);
}

SideDrawerController *SideDrawerController::drawerContaining(ViewController *controller)
{
    // The search starts at the controller itself, so a drawer passed in is its own answer, and
    // with nested drawers the innermost one wins.
    for (ViewController *current = controller; current; current = current->parentViewController()) {
        if (auto *drawer = qobject_cast<SideDrawerController *>(current))
            return drawer;
    }
    return nullptr;
}

// The centre must not be null. When the drawer is visible, both controllers get the beginning of
// their transition before the views are swapped and the end after it, so their callbacks bracket
// the change.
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
            // Removing a view from a layout neither hides nor reparents it, so the old centre has
            // to be hidden explicitly or it would stay on screen.
            m_centerHolder->layout()->removeWidget(previous->view());
            previous->view()->hide();
        }
        m_centerHolder->layout()->addWidget(center->view());
        center->view()->show();
        // A view newly added to the holder stacks above its siblings and would take the clicks
        // meant for the shield.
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
    // The panel becomes a child of the root before the centre holder does, which places it lower
    // in the stacking order, so the centre covers it.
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
    m_grip = new QWidget(m_centerHolder);
    m_grip->setObjectName(QStringLiteral("drawerPanGrip"));
    m_grip->setCursor(Qt::SizeHorCursor);
    m_grip->installEventFilter(this);
    auto *toggle = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_M), root);
    connect(toggle, &QShortcut::activated, this, [this] {
        if (m_open)
            closeLeftPanel(false);
        else
            openLeftPanel(true);
    });
    // Only while the panel is open, when the centre takes no keys anyway.
    m_closeShortcut = new QShortcut(QKeySequence(Qt::Key_Escape), root);
    m_closeShortcut->setEnabled(false);
    connect(m_closeShortcut, &QShortcut::activated, this, [this] { closeLeftPanel(false); });
    // The keys moving on into the centre leave the panel, as a click on the centre does.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (m_open && now && m_centerHolder->isAncestorOf(now)) {
            // The user has already chosen a place in the centre, so the remembered widget is
            // dropped rather than given the focus back.
            m_centerFocus = nullptr;
            closeLeftPanel(false);
        }
    });
    layoutPanels(false, 1.0);
    return root;
}

void SideDrawerController::openLeftPanel(bool animated)
{
    if (m_open)
        return;
    m_open = true;
    const bool visible = isVisible();
    // The panel takes the keys while it is open; they go back where they were when it closes.
    const bool focused = m_centerHolder && hasFocusWithin(view());
    // Remembers the focused widget only if it lies in the centre; with the focus elsewhere there
    // is nothing to return to, and closing falls back to the start of the centre.
    m_centerFocus = focused && hasFocusWithin(m_centerHolder) ? view()->window()->focusWidget() : nullptr;
    if (visible)
        m_left->beginAppearanceTransition(true);
    layoutPanels(animated, 1.0);
    if (visible)
        m_left->endAppearanceTransition();
    // Comes after layoutPanels because a widget that is still hidden cannot take the focus.
    if (focused)
        focusStart(m_left->view());
}

void SideDrawerController::closeLeftPanel(bool bounce)
{
    if (!m_open)
        return;
    m_open = false;
    const bool visible = isVisible();
    const bool focused = m_centerHolder && hasFocusWithin(m_left->view());
    // Else hiding the panel would pass the focus on to whatever widget comes next.
    if (focused)
        view()->window()->focusWidget()->clearFocus();
    if (visible)
        m_left->beginAppearanceTransition(false);
    // A bounce changes only how long the slide lasts, not where it ends.
    layoutPanels(true, bounce ? m_bounceDurationFactor : 1.0);
    if (visible)
        m_left->endAppearanceTransition();
    if (focused && !hasFocusWithin(m_centerHolder)) {
        const QPointer<QWidget> before = std::exchange(m_centerFocus, nullptr);
        // While the panel was open the remembered widget may have been deleted, moved out of the
        // centre, hidden or disabled.
        if (before && m_centerHolder->isAncestorOf(before) && before->isVisible() && before->isEnabled())
            before->setFocus(Qt::OtherFocusReason);
        else
            focusStart(m_center->view());
    }
}

int SideDrawerController::panOffset(int startOffset, int dx)
{
    // Clamped so that the centre never leaves a gap on the left or slides past the panel's width.
    // With a width of 200, a start of 200 and dx of -70 give 130, while dx of 50 stays at 200.
    return qBound(0, startOffset + dx, kLeftPanelWidth);
}

bool SideDrawerController::opensAfterPan(int offset)
{
    // Half the width or more counts as open: with a width of 200, an offset of 100 opens and 99
    // closes.
    return offset * 2 >= kLeftPanelWidth;
}

int SideDrawerController::centerOffset() const
{
    return m_open ? kLeftPanelWidth : 0;
}

void SideDrawerController::movePanels(int offset)
{
    QWidget *root = m_centerHolder->parentWidget();
    // The panel trails the centre by a share of the distance still to go. With a width of 200, a
    // parallax of 0.5 and an offset of 100, it sits at x = -50, and it reaches 0 when fully open.
    const int trailing = int((kLeftPanelWidth - offset) * m_parallax);
    m_left->view()->setGeometry(-trailing, 0, kLeftPanelWidth, root->height());
    m_centerHolder->setGeometry(offset, 0, root->width(), root->height());
}

void SideDrawerController::layoutPanels(bool animated, double durationFactor)
{
    if (!m_centerHolder)
        return;
    QWidget *root = m_centerHolder->parentWidget();
    const QRect bounds = root->rect();
    const int offset = centerOffset();
    const int trailing = int((kLeftPanelWidth - offset) * m_parallax);
    m_left->view()->setGeometry(-trailing, 0, kLeftPanelWidth, bounds.height());
    // Reads the animation's state before the stop below, so a panel closed in the middle of a
    // slide is not hidden at this point.
    m_left->view()->setVisible(m_open || (m_animation && m_animation->state() == QAbstractAnimation::Running));
    const QRect target(offset, 0, bounds.width(), bounds.height());
    m_shield->setGeometry(m_centerHolder->rect());
    m_shield->setVisible(m_open);
    m_shield->raise();
    m_grip->setGeometry(0, 0, kPanGripWidth, bounds.height());
    m_grip->setVisible(!m_open);
    m_grip->raise();
    m_closeShortcut->setEnabled(m_open);
    // Stopping an animation early does not emit finished, so a closing slide that is overtaken by
    // an opening one cannot hide the panel afterwards.
    if (m_animation)
        m_animation->stop();
    // A slide nobody can see is skipped, and the centre goes straight to its target.
    if (!animated || !root->isVisible()) {
        m_centerHolder->setGeometry(target);
        return;
    }
    // When closing, the panel may just have been hidden above, yet it must stay visible until the
    // centre has covered it again.
    m_left->view()->show();
    // No start value is set, so the slide begins at the holder's current geometry, wherever a drag
    // or a stopped slide left it. Only the centre is animated; the panel is already at its end
    // position.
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
    // The root has no layout of its own, so its children are placed again by hand on each resize,
    // without a slide.
    if (m_centerHolder && watched == m_centerHolder->parentWidget() && event->type() == QEvent::Resize)
        layoutPanels(false, 1.0);
    if ((watched == m_shield || watched == m_grip) && handlePan(static_cast<QWidget *>(watched), event))
        return true;
    return ViewController::eventFilter(watched, event);
}

bool SideDrawerController::handlePan(QWidget *source, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *press = static_cast<QMouseEvent *>(event);
        if (press->button() != Qt::LeftButton)
            return false;
        if (m_animation)
            m_animation->stop();
        // Global coordinates are used because the shield and the grip move with the centre, which
        // would shift positions local to them during the drag.
        m_panStart = std::make_pair(int(press->globalPosition().x()), centerOffset());
        m_panMoved = false;
        return true;
    }
    case QEvent::MouseMove: {
        if (!m_panStart)
            return false;
        const int dx = int(static_cast<QMouseEvent *>(event)->globalPosition().x()) - m_panStart->first;
        // Small jitters still count as a click. Once the threshold is passed, m_panMoved stays
        // set, so dragging back to the start remains a pan.
        if (!m_panMoved && qAbs(dx) < QApplication::startDragDistance())
            return true;
        m_panMoved = true;
        m_left->view()->show();
        movePanels(panOffset(m_panStart->second, dx));
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (!m_panStart || static_cast<QMouseEvent *>(event)->button() != Qt::LeftButton)
            return false;
        const int dx = int(static_cast<QMouseEvent *>(event)->globalPosition().x()) - m_panStart->first;
        const int offset = panOffset(m_panStart->second, dx);
        const bool moved = m_panMoved;
        m_panStart.reset();
        m_panMoved = false;
        // A pan settles open or closed by its offset. Without movement, a click on the shield
        // closes the panel, and one on the grip is passed to the widget below.
        if (moved)
            endPan(offset);
        else if (source == m_shield)
            closeLeftPanel(false);
        else
            forwardClick(static_cast<QMouseEvent *>(event));
        return true;
    }
    default:
        return false;
    }
}

void SideDrawerController::forwardClick(const QMouseEvent *release)
{
    // A press on the grip that never moved was a click on what lies below it.
    const QPointF global = release->globalPosition();
    // childAt skips hidden widgets; with the grip visible it would find the grip itself.
    m_grip->hide();
    QWidget *target = m_centerHolder->childAt(m_centerHolder->mapFromGlobal(global).toPoint());
    m_grip->show();
    if (!target)
        return;
    const QPointF local = target->mapFromGlobal(global);
    // The grip consumed the real press, so the target gets a press and a release of its own, both
    // at the release position. The release reports no buttons held, as the left one is up by then.
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, release->modifiers());
    QApplication::sendEvent(target, &press);
    QMouseEvent forwarded(
        QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, release->modifiers());
    QApplication::sendEvent(target, &forwarded);
}

// When the pan ends on the side it began, m_open already matches and the open or close call would
// return at once, so layoutPanels alone slides the centre back to rest.
void SideDrawerController::endPan(int offset)
{
    // The slide to the end position starts from where the pointer let the centre go.
    if (opensAfterPan(offset) && !m_open)
        openLeftPanel(true);
    else if (!opensAfterPan(offset) && m_open)
        closeLeftPanel(false);
    else
        layoutPanels(true, 1.0);
}

QList<ViewController *> SideDrawerController::childViewControllersForAppearance() const
{
    // The panel counts as a child on screen only while it is open; opening and closing send it
    // their own transitions.
    return m_open ? QList<ViewController *> { m_center, m_left } : QList<ViewController *> { m_center };
}

} // namespace ui
