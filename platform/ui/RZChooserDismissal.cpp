/*
 * Tries the ways a chooser can be on screen in turn, popover, pushed, then presented, and closes
 * by the first that fits.
 */
#include "platform/ui/RZChooserDismissal.h"

#include "platform/ui/NavigationController.h"
#include "platform/ui/PopoverController.h"

namespace ui
{

void dismissChooser(ViewController *chooser)
{
    if (auto *popover = qobject_cast<PopoverController *>(chooser->parent())) {
        popover->dismiss();
        return;
    }
    NavigationController *navigation = chooser->navigationController();
    // A chooser alone on its stack has no screen below to return to, so it goes on to the modal
    // case.
    if (navigation && navigation->viewControllers().size() > 1 && navigation->topViewController() == chooser) {
        navigation->popViewController(true);
        return;
    }
    ViewController *presented = navigation && !chooser->presentingViewController() ? navigation : chooser;
    presented->dismissViewController(true);
}

} // namespace ui
