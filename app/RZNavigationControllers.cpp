/*
 * Two navigation controllers let their base class finish loading first, and then the appearance
 * manager styles the bar of each.
 */
#include "app/RZNavigationControllers.h"

#include "app/RZAppearanceManager.h"

void RZAuxiliaryNavigationController::viewDidLoad()
{
    RZPopoverNavigationController::viewDidLoad();
    RZAppearanceManager::setupCustomTavloraNavigationBarWithoutTint(this);
}

void RZMainMenuNavigationViewController::viewDidLoad()
{
    ui::NavigationController::viewDidLoad();
    RZAppearanceManager::setupNavigationBar(this, QColor::fromRgbF(0.34f, 0.34f, 0.34f));
}
