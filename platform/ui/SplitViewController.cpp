/*
 * Shows two controllers' views side by side in a splitter, which exists only once the view has
 * been loaded. The pair may be set before or after that: setViewControllers() stores it, and
 * place() puts the views into the splitter, called from there if it exists and otherwise from
 * loadView(). Whether the primary is hidden is likewise remembered until there is a view to apply
 * it to.
 */
#include "platform/ui/SplitViewController.h"

#include <QSplitter>

namespace ui
{

namespace
{

constexpr int kPrimaryWidth = 320;

} // namespace

SplitViewController::SplitViewController(QObject *parent)
    : ViewController(parent)
{
}

QList<ViewController *> SplitViewController::viewControllers() const
{
    QList<ViewController *> controllers;
    for (ViewController *controller : { m_primary, m_secondary }) {
        if (controller)
            controllers.append(controller);
    }
    return controllers;
}

void SplitViewController::setViewControllers(ViewController *primary, ViewController *secondary)
{
    for (ViewController *controller : { primary, secondary }) {
        // Both pointers must be non-null. A controller that already has a QObject parent keeps
        // that owner.
        if (!controller->parent())
            controller->setParent(this);
        controller->setParentViewController(this);
    }
    m_primary = primary;
    m_secondary = secondary;
    if (m_splitter)
        place();
    if (isVisible()) {
        for (ViewController *controller : { primary, secondary }) {
            controller->beginAppearanceTransition(true);
            controller->endAppearanceTransition();
        }
    }
}

void SplitViewController::setPrimaryHidden(bool hidden)
{
    m_primaryHidden = hidden;
    if (m_primary && m_primary->isViewLoaded())
        m_primary->view()->setVisible(!hidden);
}

QSplitter *SplitViewController::splitter()
{
    // loadView() sets m_splitter, so the view is asked for first.
    view();
    return m_splitter;
}

QWidget *SplitViewController::loadView()
{
    m_splitter = new QSplitter(Qt::Horizontal);
    m_splitter->setObjectName(QStringLiteral("splitView"));
    m_splitter->setChildrenCollapsible(false);
    place();
    return m_splitter;
}

void SplitViewController::place()
{
    if (!m_primary || !m_secondary)
        return;
    m_splitter->insertWidget(0, m_primary->view());
    m_splitter->insertWidget(1, m_secondary->view());
    m_splitter->setCollapsible(0, true);
    m_splitter->setCollapsible(1, false);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    // Starting widths in a ratio of one to two; later growth goes to the secondary, which alone
    // has a stretch factor.
    m_splitter->setSizes({ kPrimaryWidth, 2 * kPrimaryWidth });
    m_primary->view()->setVisible(!m_primaryHidden);
}

QList<ViewController *> SplitViewController::childViewControllersForAppearance() const
{
    return viewControllers();
}

} // namespace ui
