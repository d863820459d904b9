#include "browse/screens/BrowseScreenNames.h"
#include "browse/screens/RZCaseSettingsViewController.h"
#include "browse/screens/RZDatePickerViewController.h"
#include "browse/screens/RZListPickerViewController.h"
#include "browse/screens/RZManualCaseViewController.h"
#include "browse/screens/RZMoveCaseViewController.h"
#include "browse/screens/RZMoveNotesViewController.h"
#include "browse/screens/RZRadioListViewController.h"
#include "browse/screens/RZScheduleViewController.h"
#include "platform/ui/Storyboard.h"

void RZRegisterBrowseSettingsStoryboards()
{
    using ui::Storyboard;
    const QString &cases = browse::kCasesStoryboard;
    Storyboard::registerViewController(
        cases, browse::kCollectionCaseViewController, [] { return new RZCollectionCaseViewController; });
    Storyboard::registerViewController(
        cases, browse::kManualCaseViewController, [] { return new RZManualCaseViewController; });
    Storyboard::registerViewController(
        cases, browse::kSmartCaseViewController, [] { return new RZSmartCaseViewController; });
    Storyboard::registerViewController(
        cases, browse::kScheduleViewController, [] { return new RZScheduleViewController; });
    Storyboard::registerViewController(
        cases, browse::kRadioListViewController, [] { return new RZRadioListViewController; });
    Storyboard::registerViewController(
        cases, browse::kTargetDatePickerViewController, [] { return new RZDatePickerViewController; });
    Storyboard::registerViewController(
        cases, browse::kRegularIntervalPickerViewController, [] { return new RZListPickerViewController; });
    Storyboard::registerViewController(
        cases, browse::kMoveCaseViewController, [] { return new RZMoveCaseViewController; });
    Storyboard::registerViewController(
        cases, browse::kMoveNotesViewController, [] { return new RZMoveNotesViewController; });
}
