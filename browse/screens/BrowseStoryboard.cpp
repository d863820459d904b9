/*
 * Registers the screens that browsing starts from. An initial view controller is the one a
 * storyboard gives without an identifier, the others are asked for by name, and each function
 * makes a new screen when called.
 */
#include "browse/screens/BrowseStoryboard.h"

#include "browse/screens/RZCasesViewController.h"
#include "browse/screens/RZLibraryNavigationController.h"
#include "browse/screens/RZNotesActionViewController.h"
#include "browse/screens/RZNotesBrowserViewController.h"
#include "browse/screens/RZNotesViewController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "screenkit/RZBrowseStoryboardNames.h"

void RZRegisterBrowseStoryboards()
{
    ui::Storyboard::registerInitialViewController(
        RZBrowseStoryboardNames::Cases, [] { return new RZLibraryNavigationController(new RZCasesViewController); });
    // The same list as above but without the navigation controller, for pushing onto one that is
    // already there.
    ui::Storyboard::registerViewController(RZBrowseStoryboardNames::Cases, RZBrowseStoryboardNames::CasesViewController,
        [] { return new RZCasesViewController; });
    ui::Storyboard::registerInitialViewController(
        RZBrowseStoryboardNames::NotesPhone, [] { return new RZNotesViewController; });
    ui::Storyboard::registerInitialViewController(
        RZBrowseStoryboardNames::NotesBrowserPad, [] { return new RZNotesBrowserViewController; });
    ui::Storyboard::registerViewController(
        RZBrowseStoryboardNames::NotesBrowserPad, RZBrowseStoryboardNames::NotesActionsNavigationController, [] {
            auto *actions = new RZNotesActionViewController;
            auto *navigation = new ui::NavigationController(actions);
            // Whoever shows the actions gets the navigation controller, so it has to carry the
            // size of the screen inside it.
            navigation->setPreferredContentSize(actions->preferredContentSize());
            return navigation;
        });
}
