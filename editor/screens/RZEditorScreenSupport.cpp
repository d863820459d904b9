/*
 * Places, shows and closes the editor's panels and runs their delayed steps. On the pad a panel
 * gets its own navigation stack inside a popover, and closePanel() searches the open popovers for
 * that nesting before it falls back on ui::dismissChooser().
 */
#include "editor/screens/RZEditorScreenSupport.h"

#include "platform/ui/Device.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PopoverController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/RZChooserDismissal.h"

#include <QWidget>

namespace rzeditor
{

QRect popoverAnchor(const QWidget *row, const QWidget *view)
{
    const QRect bounds = row->rect();
    // Two fifths come off each side: a row 100 wide loses 40 left and right, which leaves 20 in
    // the middle.
    const int dx = bounds.width() * 2 / 5;
    const int dy = bounds.height() * 2 / 5;
    const QRect middle = bounds.adjusted(dx, dy, -dx, -dy);
    return QRect(row->mapTo(view, middle.topLeft()), middle.size());
}

void showPanel(ui::ViewController *panel, ui::ViewController *from, const QRect &anchor, QWidget *anchorView)
{
    // Without an anchor view a popover has nothing to point at, so the panel is pushed even on the
    // pad.
    if (ui::Device::userInterfaceIdiom() == ui::Device::Idiom::Pad && anchorView) {
        auto *popover = new ui::PopoverController(new ui::NavigationController(panel), from);
        // The popover is still running its own callback here, so its deletion is put off.
        popover->didDismiss = [popover] { popover->deleteLater(); };
        popover->presentFromRect(anchor, anchorView);
        return;
    }
    if (ui::NavigationController *navigation = from->navigationController())
        navigation->pushViewController(panel, true);
}

void closePanel(ui::ViewController *panel)
{
    // A panel shown by showPanel() on the pad sits in a navigation stack inside its popover.
    for (ui::PopoverController *popover : ui::Presenter::shared().popovers()) {
        auto *navigation = qobject_cast<ui::NavigationController *>(popover->contentViewController());
        if (navigation && navigation != panel && navigation->viewControllers().contains(panel)) {
            popover->dismiss();
            popover->deleteLater();
            return;
        }
    }
    ui::dismissChooser(panel);
}

void DelayedSteps::after(double seconds, std::function<void()> step)
{
    ns::TimerSource &source = ns::TimerSource::current();
    // The pending ids belong to the old source, so they are cancelled there before the pointer
    // changes.
    if (m_source != &source) {
        cancelAll();
        m_source = &source;
    }
    // The step needs its id before afterDelay() has returned it, so both share one that is filled
    // in afterwards.
    auto id = std::make_shared<ns::TimerSource::TimerId>(0);
    *id = source.afterDelay(m_owner, seconds, [this, id, step = std::move(step)] {
        // Taken off the list before the step runs, so hasPending() counts only the others and the
        // step may queue another.
        m_pending.removeAll(*id);
        step();
    });
    m_pending.append(*id);
}

void DelayedSteps::cancelAll()
{
    if (m_source) {
        for (ns::TimerSource::TimerId id : std::as_const(m_pending))
            m_source->cancel(id);
    }
    m_pending.clear();
}

} // namespace rzeditor
