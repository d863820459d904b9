#include "browse/screens/BrowseScreenNames.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/ViewController.h"

#include <gtest/gtest.h>
#include <memory>

namespace
{

// The cases list and the notes lists reach these screens by name alone and hand them their
// data through RZBrowseScreenInput.
TEST(BrowseSettingsStoryboard, EveryNameMakesItsScreenAndTheOpenersCanHandOverTheirData)
{
    RZRegisterBrowseSettingsStoryboards();
    struct Case {
        QString identifier;
        const char *className;
        bool takesInput;
    };
    const Case cases[] = {
        { browse::kCollectionCaseViewController, "RZCollectionCaseViewController", true },
        { browse::kManualCaseViewController, "RZManualCaseViewController", true },
        { browse::kSmartCaseViewController, "RZSmartCaseViewController", true },
        { browse::kMoveCaseViewController, "RZMoveCaseViewController", true },
        { browse::kMoveNotesViewController, "RZMoveNotesViewController", true },
        { browse::kScheduleViewController, "RZScheduleViewController", false },
        { browse::kRadioListViewController, "RZRadioListViewController", false },
        { browse::kTargetDatePickerViewController, "RZDatePickerViewController", false },
        { browse::kRegularIntervalPickerViewController, "RZListPickerViewController", false },
    };
    for (const Case &c : cases) {
        std::unique_ptr<ui::ViewController> screen(
            ui::Storyboard::named(browse::kCasesStoryboard).instantiateViewControllerWithIdentifier(c.identifier));
        ASSERT_TRUE(screen) << c.identifier.toStdString();
        EXPECT_STREQ(screen->metaObject()->className(), c.className);
        EXPECT_EQ(dynamic_cast<RZBrowseScreenInput *>(screen.get()) != nullptr, c.takesInput) << c.className;
    }
    ui::Storyboard::removeAll();
}

} // namespace
