/*
 * Registers the settings screens, makes each one by name and checks its class and the data it can
 * take. A wrong pairing of name and class would otherwise show only when a user opens the screen.
 */
#include "browse/screens/BrowseStoryboard.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/ViewController.h"
#include "screenkit/RZBrowseStoryboardNames.h"

#include <gtest/gtest.h>
#include <memory>

namespace
{

// The cases list and the notes lists reach these screens by name alone and hand them their
// data through the receiver interfaces.
TEST(BrowseSettingsStoryboard, EveryNameMakesItsScreenAndTheOpenersCanHandOverTheirData)
{
    RZRegisterBrowseSettingsStoryboards();
    // Says which receiver interface a screen must have; both are checked for every screen, so one
    // too many fails as well.
    enum class Takes { Nothing, CaseAndController, NotesToMove };
    struct Case {
        QString storyboard;
        QString identifier;
        const char *className;
        Takes takes;
    };
    namespace names = RZBrowseStoryboardNames;
    const Case cases[] = {
        { names::Cases, names::CollectionCaseSettings, "RZCollectionCaseViewController", Takes::CaseAndController },
        { names::Cases, names::ManualCaseSettings, "RZManualCaseViewController", Takes::CaseAndController },
        { names::Cases, names::SmartCaseSettings, "RZSmartCaseViewController", Takes::CaseAndController },
        { names::Cases, names::MoveCase, "RZMoveCaseViewController", Takes::CaseAndController },
        { names::NotesPhone, names::MoveNotes, "RZMoveNotesViewController", Takes::NotesToMove },
        { names::Cases, names::Schedule, "RZScheduleViewController", Takes::Nothing },
        { names::Cases, names::RadioList, "RZRadioListViewController", Takes::Nothing },
        { names::Cases, names::TargetDatePicker, "RZDatePickerViewController", Takes::Nothing },
        { names::Cases, names::RegularIntervalPicker, "RZListPickerViewController", Takes::Nothing },
    };
    for (const Case &c : cases) {
        // The caller owns the new screen, hence the unique_ptr.
        std::unique_ptr<ui::ViewController> screen(
            ui::Storyboard::named(c.storyboard).instantiateViewControllerWithIdentifier(c.identifier));
        ASSERT_TRUE(screen) << c.identifier.toStdString();
        // The name comes from Qt's meta-object, so a class without Q_OBJECT would report its base
        // class here.
        EXPECT_STREQ(screen->metaObject()->className(), c.className);
        // The same cast an opener makes: from the general view controller sideways to an interface
        // that only some screens implement.
        EXPECT_EQ(dynamic_cast<RZCaseSettingsReceiver *>(screen.get()) != nullptr, c.takes == Takes::CaseAndController)
            << c.className;
        EXPECT_EQ(dynamic_cast<RZMoveNotesReceiver *>(screen.get()) != nullptr, c.takes == Takes::NotesToMove)
            << c.className;
    }
    // Empties the shared registry, so that later tests in the same process do not find these
    // screens.
    ui::Storyboard::removeAll();
}

} // namespace
