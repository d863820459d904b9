#pragma once

#include "platform/ui/Device.h"
#include "platform/ui/NavigationController.h"

// The stack of the library's lists; it keeps to portrait where the shape matters.
class RZLibraryNavigationController : public ui::NavigationController
{
    Q_OBJECT

public:
    using ui::NavigationController::NavigationController;
    static unsigned supportedInterfaceOrientations() { return RZInterfaceOrientationMaskPortrait; }
};
