#include "study/screens/StudyStoryboard.h"

#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "study/screens/RZMobileSlideshowViewController.h"
#include "study/screens/RZSlideshowChooserViewController.h"
#include "study/screens/RZSlideshowCustomSettingsViewController.h"
#include "study/screens/RZSlideshowSettingsViewController.h"
#include "study/screens/RZStudySessionPresenter.h"
#include "study/screens/RZStudyStoryboardNames.h"

void RZRegisterStudyStoryboards()
{
    RZStudySessionPresenter::setSharedProvider(
        [] { return RZMobileSlideshowViewController::sharedSlideshowViewController(); });
    ui::Storyboard::registerInitialViewController(RZStudyStoryboardNames::SlideshowChooser,
        [] { return new RZSlideshowChooserNavigationController(new RZSlideshowChooserViewController); });
    ui::Storyboard::registerInitialViewController(
        RZStudyStoryboardNames::CustomSlideshow, [] { return new RZSlideshowCustomSettingsViewController; });
    // The menus open the screen in its own navigation stack, where its lists are pushed and
    // report their choice back when it comes on screen again.
    ui::Storyboard::registerInitialViewController(RZStudyStoryboardNames::SlideshowSettings,
        [] { return new ui::NavigationController(new RZSlideshowSettingsViewController); });
}
