#include "app/AppStoryboard.h"

#include "app/RZMoreViewController.h"
#include "app/RZNavigationControllers.h"
#include "app/RZStoryboardNames.h"
#include "platform/ui/Storyboard.h"

void RZRegisterAppStoryboards()
{
    ui::Storyboard::registerInitialViewController(
        RZStoryboardNames::More, [] { return new RZPopoverNavigationController(new RZMoreViewController); });
}
