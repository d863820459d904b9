#include "app/RZNavigationControllers.h"

#include "app/RZAppearanceManager.h"

void RZAuxiliaryNavigationController::viewDidLoad()
{
    RZPopoverNavigationController::viewDidLoad();
    RZAppearanceManager::setupCustomTavloraNavigationBarWithoutTint(this);
}
