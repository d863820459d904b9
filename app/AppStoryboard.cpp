#include "app/AppStoryboard.h"

#include "app/RZHelpViewControllers.h"
#include "app/RZMoreViewController.h"
#include "app/RZNavigationControllers.h"
#include "app/RZStoryboardNames.h"
#include "platform/ui/Storyboard.h"

void RZRegisterAppStoryboards()
{
    ui::Storyboard::registerInitialViewController(
        RZStoryboardNames::More, [] { return new RZPopoverNavigationController(new RZMoreViewController); });
    ui::Storyboard::registerInitialViewController(
        RZStoryboardNames::Help, [] { return new RZHelpNavigationController(new RZHelpTopicsViewController); });
    ui::Storyboard::registerInitialViewController(
        RZStoryboardNames::Acknowledgements, [] { return new RZAcknowledgementsViewController; });
    ui::Storyboard::registerInitialViewController(
        RZStoryboardNames::Licenses, [] { return new RZLicensesViewController; });
}
