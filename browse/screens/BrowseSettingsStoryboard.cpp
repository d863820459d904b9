/*
 * Ties the names of the settings, schedule, picker and move screens to functions that make them.
 * An opener then needs only a storyboard and an identifier, not the screen's class. The registry
 * is shared by the whole program, so this has to run before the first of these screens is asked
 * for.
 */
#include "browse/screens/BrowseStoryboard.h"
#include "browse/screens/RZCaseSettingsViewController.h"
#include "browse/screens/RZManualCaseViewController.h"
#include "browse/screens/RZMoveCaseViewController.h"
#include "browse/screens/RZMoveNotesViewController.h"
#include "browse/screens/RZScheduleViewController.h"
#include "platform/ui/RZDatePickerViewController.h"
#include "platform/ui/RZListPickerViewController.h"
#include "platform/ui/RZRadioListViewController.h"
#include "platform/ui/Storyboard.h"
#include "screenkit/RZBrowseStoryboardNames.h"

void RZRegisterBrowseSettingsStoryboards()
{
    using ui::Storyboard;
    namespace names = RZBrowseStoryboardNames;
    // The reference serves only the calls below; the lambdas capture nothing, so they can outlive
    // this function.
    const QString &cases = names::Cases;
    Storyboard::registerViewController(
        cases, names::CollectionCaseSettings, [] { return new RZCollectionCaseViewController; });
    Storyboard::registerViewController(cases, names::ManualCaseSettings, [] { return new RZManualCaseViewController; });
    Storyboard::registerViewController(cases, names::SmartCaseSettings, [] { return new RZSmartCaseViewController; });
    Storyboard::registerViewController(cases, names::Schedule, [] { return new RZScheduleViewController; });
    Storyboard::registerViewController(cases, names::RadioList, [] { return new RZRadioListViewController; });
    // This name and the interval picker's lead to general pickers of the platform layer, so
    // identifier and class name differ.
    Storyboard::registerViewController(cases, names::TargetDatePicker, [] { return new RZDatePickerViewController; });
    Storyboard::registerViewController(
        cases, names::RegularIntervalPicker, [] { return new RZListPickerViewController; });
    Storyboard::registerViewController(cases, names::MoveCase, [] { return new RZMoveCaseViewController; });
    // The notes lists move notes through the move-notes screen of their own storyboard.
    Storyboard::registerViewController(
        names::NotesPhone, names::MoveNotes, [] { return new RZMoveNotesViewController; });
}
