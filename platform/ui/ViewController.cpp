/*
 * Runs a screen's life: it makes the root widget on demand, links a presenting controller with the
 * one it presents, and steps each controller through its appearance states. Presenting and
 * dismissing both go through the shared Presenter for the window and then through a begin and end
 * pair for the hooks, all before the call returns. Segues build a destination and feed it into the
 * same push or present paths.
 */
#include "platform/ui/ViewController.h"

#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/ScrollingContent.h"

namespace ui
{

ViewController::ViewController(QObject *parent)
    : QObject(parent)
{
}

ViewController::~ViewController()
{
    // A QPointer clears only in ~QObject, after this body, so the link is cut here. The comparison
    // spares a presenter that has since presented another controller.
    if (m_presenting && m_presenting->m_presented == this)
        m_presenting->m_presented = nullptr;
    // A view that sits in a container's widget is deleted with it; one that never did is ours.
    delete m_view.data();
}

QWidget *ViewController::view()
{
    // m_view is set before viewDidLoad() runs, so a hook that calls view() gets the widget instead
    // of loading again. If the widget was deleted with its container, the next call loads a new
    // one.
    if (!m_view) {
        m_view = loadView();
        viewDidLoad();
    }
    return m_view;
}

QWidget *ViewController::loadView()
{
    return new QWidget;
}

ScrollingContent *ViewController::scrollingContent()
{
    if (!m_scrollingContent)
        m_scrollingContent = ScrollingContent::aroundLayoutOf(view());
    return m_scrollingContent;
}

void ViewController::setTitle(const QString &title)
{
    if (title == m_navigationItem.title())
        return;
    m_navigationItem.setTitle(title);
    Q_EMIT titleChanged(title);
}

void ViewController::setToolbarItems(const QList<QAction *> &items)
{
    m_toolbarItems = items;
    Q_EMIT toolbarItemsChanged();
}

NavigationController *ViewController::navigationController() const
{
    // The search starts at the parent, so a navigation controller never finds itself, and the
    // nearest enclosing stack wins.
    for (ViewController *controller = m_parentController; controller; controller = controller->m_parentController) {
        if (auto *navigation = qobject_cast<NavigationController *>(controller))
            return navigation;
    }
    return nullptr;
}

void ViewController::presentViewController(ViewController *controller, bool animated, Completion completion)
{
    Q_ASSERT(controller && !m_presented);
    m_presented = controller;
    controller->m_presenting = this;
    Presenter::shared().presentModal(controller, view()->window());
    controller->beginAppearanceTransition(true);
    controller->endAppearanceTransition();
    // Where a user starts, unless the screen put the focus somewhere as it appeared.
    focusStart(controller->view());
    Q_UNUSED(animated);
    if (completion)
        completion();
}

void ViewController::dismissViewController(bool animated, Completion completion)
{
    Q_UNUSED(animated);
    // If root presents a sheet that presents nothing, both root and the sheet resolve to the sheet
    // here, with root as its presenter.
    ViewController *dismissed = m_presented ? m_presented.data() : this;
    ViewController *presenting = dismissed->m_presenting;
    if (!presenting) {
        if (completion)
            completion();
        return;
    }
    // Whatever the dismissed controller presented goes with it.
    if (dismissed->m_presented)
        dismissed->dismissViewController(false);
    dismissed->beginAppearanceTransition(false);
    Presenter::shared().dismissModal(dismissed);
    dismissed->endAppearanceTransition();
    // The links last through the disappearance hooks, which can still ask who presented them, and
    // are gone before the completion, which may present again.
    presenting->m_presented = nullptr;
    dismissed->m_presenting = nullptr;
    if (completion)
        completion();
}

void ViewController::dismissByUser()
{
    // This controller goes, with whatever it presents in turn; at the root of a presented
    // navigation stack, the stack goes.
    ViewController *presented = m_presenting ? this : navigationController();
    // Asking the presenter matters: a controller that itself presents something would dismiss only
    // that and stay.
    if (presented && presented->presentingViewController())
        presented->presentingViewController()->dismissViewController(true);
}

void ViewController::addSegue(const QString &identifier, SegueKind kind, Factory destination)
{
    m_segues[identifier] = Segue { kind, std::move(destination) };
}

bool ViewController::performSegueWithIdentifier(const QString &identifier, QObject *sender)
{
    const auto found = m_segues.find(identifier);
    if (found == m_segues.end())
        return false;
    ViewController *destination = found->second.destination();
    prepareForSegue(StoryboardSegue { identifier, this, destination }, sender);
    // A push segue outside any navigation stack falls through to presentation.
    if (found->second.kind == SegueKind::Push && navigationController()) {
        navigationController()->pushViewController(destination, true);
    } else {
        // Presenting does not take ownership, so the source becomes the destination's parent.
        destination->setParent(this);
        presentViewController(destination, true);
    }
    return true;
}

void ViewController::beginAppearanceTransition(bool appearing)
{
    // Repeated calls are dropped, but a transition may turn round midway: Appearing goes straight
    // to Disappearing, and viewDidAppear() is then skipped.
    if (appearing && (m_appearance == Appearance::Appeared || m_appearance == Appearance::Appearing))
        return;
    if (!appearing && (m_appearance == Appearance::Disappeared || m_appearance == Appearance::Disappearing))
        return;
    view();
    m_appearance = appearing ? Appearance::Appearing : Appearance::Disappearing;
    if (appearing)
        viewWillAppear(true);
    else
        viewWillDisappear(true);
    for (ViewController *child : childViewControllersForAppearance())
        child->beginAppearanceTransition(appearing);
}

void ViewController::endAppearanceTransition()
{
    if (m_appearance == Appearance::Appearing || m_appearance == Appearance::Disappearing) {
        for (ViewController *child : childViewControllersForAppearance())
            child->endAppearanceTransition();
    }
    if (m_appearance == Appearance::Appearing) {
        // The state changes before the hook, so isVisible() is already true inside
        // viewDidAppear().
        m_appearance = Appearance::Appeared;
        viewDidAppear(true);
    } else if (m_appearance == Appearance::Disappearing) {
        m_appearance = Appearance::Disappeared;
        viewDidDisappear(true);
    }
}

} // namespace ui
