/*
 * Ties storyboard names to the code that builds their first screens. Nothing is built here: the
 * registry gets a function for each name, and each call of it makes a new controller.
 * RZRegisterStoryboards() is the full set, and calls RZRegisterAppStoryboards() for the shell's
 * own part.
 */
#include "app/AppStoryboard.h"

#include "app/RZFirstLaunchViewController.h"
#include "app/RZHelpViewControllers.h"
#include "app/RZMoreViewController.h"
#include "app/RZNavigationControllers.h"
#include "app/RZStoryboardNames.h"
#include "browse/screens/BrowseStoryboard.h"
#include "editor/screens/EditorStoryboard.h"
#include "exchange/screens/ExchangeStoryboard.h"
#include "platform/ui/Storyboard.h"
#include "store/screens/RZSharingStoryboardNames.h"
#include "study/screens/StudyStoryboard.h"

void RZRegisterAppStoryboards()
{
    // More and Help come inside a navigation controller, which the caller gets as the initial one;
    // Acknowledgements and Licenses come bare.
    ui::Storyboard::registerInitialViewController(
        RZStoryboardNames::More, [] { return new RZPopoverNavigationController(new RZMoreViewController); });
    ui::Storyboard::registerInitialViewController(
        RZStoryboardNames::Help, [] { return new RZHelpNavigationController(new RZHelpTopicsViewController); });
    ui::Storyboard::registerInitialViewController(
        RZStoryboardNames::Acknowledgements, [] { return new RZAcknowledgementsViewController; });
    ui::Storyboard::registerInitialViewController(
        RZStoryboardNames::Licenses, [] { return new RZLicensesViewController; });
}

// Of these families only the editor takes the media backend, so a caller can swap it without
// touching the other screens.
void RZRegisterStoryboards(const RZEditorMediaBackend &media)
{
    RZRegisterAppStoryboards();
    RZRegisterFirstLaunchStoryboard();
    RZRegisterBrowseStoryboards();
    RZRegisterBrowseSettingsStoryboards();
    RZRegisterStudyStoryboards();
    RZRegisterExchangeStoryboards();
    RZRegisterEditorStoryboards(media);
    RZRegisterSharingStoryboards();
}
