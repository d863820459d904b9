/*
 * Closes a chooser by whichever route fits how it is shown: dismissing its popover, popping it, or
 * dismissing the modal.
 */
#include "browse/screens/RZChooserDismissal.h"

#include "platform/ui/NavigationController.h"
#include "platform/ui/PopoverController.h"

namespace browse
{

void dismissChooser(ui::ViewController *chooser)
{
    if (auto *popover = qobject_cast<ui::PopoverController *>(chooser->parent())) {
        popover->dismiss();
        return;
    }
    ui::NavigationController *navigation = chooser->navigationController();
    if (navigation && navigation->viewControllers().size() > 1 && navigation->topViewController() == chooser) {
        navigation->popViewController(true);
        return;
    }
    // A chooser without its own presenter sits inside a modal navigation controller, so that
    // controller is dismissed instead.
    ui::ViewController *presented = navigation && !chooser->presentingViewController() ? navigation : chooser;
    presented->dismissViewController(true);
}

} // namespace browse
