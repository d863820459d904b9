/*
 * Drives the study settings screen as a user would, inside a navigation stack with a real library
 * behind it, and compares the slideshow with what the screen shows. Lists are tested through a
 * full round trip of tap, choice and return, because the pick is stored only when the settings
 * screen appears again. Switches are clicked and compared directly.
 */
#include "study/screens/RZSlideshowSettingsViewController.h"

#include "study/screens/RZSlideshowOptionTitles.h"
#include "study/screens/StudyScreensTestSupport.h"

#include <QCheckBox>
#include <gtest/gtest.h>

namespace
{

// The study settings pushed on the window's navigation stack, as the More menu does.
struct SettingsFixture : StudyScreensFixture {
    RZSlideshowSettingsViewController *settings = new RZSlideshowSettingsViewController;

    SettingsFixture()
    {
        // Set before the push, since the screen looks up its slideshow from the library when it
        // appears.
        settings->setLibrary(library.get());
        navigation.pushViewController(settings, false);
    }
    // Makes one choice from start to end: the tap pushes the list, chooseRow selects, and the pop
    // brings the settings back, which stores the pick. Returns null when the tap pushed no radio
    // list.
    RZRadioListViewController *pick(RZSlideshowSettingsViewController::Row row, qsizetype option)
    {
        settings->tapRow(row);
        auto *list = qobject_cast<RZRadioListViewController *>(navigation.topViewController());
        if (list) {
            list->chooseRow(option);
            navigation.popViewController(false);
        }
        return list;
    }
};

} // namespace

TEST(RZSlideshowSettingsViewController, ListsStoreTheirPickOnReturnAndSwitchesWriteAtOnce)
{
    SettingsFixture fixture;
    RZSlideshow *slideshow = fixture.slideshow();
    slideshow->setNoteOrder(RZSlideshowNoteOrderShuffled);
    slideshow->setDefaultGrade(0);
    // The slideshow was changed behind the screen's back, and the screen reads it only when it
    // appears. Sending it away and back makes it do so.
    fixture.settings->beginAppearanceTransition(false);
    fixture.settings->endAppearanceTransition();
    fixture.settings->beginAppearanceTransition(true);
    fixture.settings->endAppearanceTransition();
    EXPECT_EQ(fixture.settings->noteOrderLabel(), QStringLiteral("Shuffled"));
    EXPECT_EQ(fixture.settings->defaultGradeLabel(), QStringLiteral("Leave Ungraded"));

    // 6 is the last of the seven note orders, so this also shows that the end of the list can be
    // reached.
    RZRadioListViewController *order = fixture.pick(RZSlideshowSettingsViewController::NoteOrderRow, 6);
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->title(), QStringLiteral("Note Order"));
    EXPECT_EQ(order->options(), RZSlideshowOptionTitles::noteOrderTitles());
    EXPECT_EQ(slideshow->noteOrder(), 6);
    EXPECT_EQ(fixture.settings->noteOrderLabel(), QStringLiteral("Recently Incorrect First"));

    RZRadioListViewController *grade = fixture.pick(RZSlideshowSettingsViewController::DefaultGradeRow, 2);
    ASSERT_NE(grade, nullptr);
    EXPECT_EQ(grade->title(), QStringLiteral("Default Grade"));
    EXPECT_EQ(slideshow->defaultGrade(), 2);
    EXPECT_EQ(fixture.settings->defaultGradeLabel(), QStringLiteral("Grade Incorrect"));
    // Both lists must be forgotten once their picks are stored, or a later appearance would write
    // them again.
    EXPECT_EQ(fixture.settings->noteOrderController(), nullptr);
    EXPECT_EQ(fixture.settings->defaultGradeController(), nullptr);

    // Each setting is read through a function, so every comparison sees the slideshow's present
    // value and not a copy from before the click.
    const struct {
        QCheckBox *checkBox;
        std::function<bool()> setting;
    } switches[] = {
        { fixture.settings->gradingAdvancesSwitch(), [slideshow] { return slideshow->gradingAdvancesImmediately(); } },
        { fixture.settings->repeatShortlyAfterSwitch(),
            [slideshow] { return slideshow->repeatWrongNotesThroughout(); } },
        { fixture.settings->repeatAtEndSwitch(), [slideshow] { return slideshow->repeatWrongNotesAtEnd(); } },
        { fixture.settings->groupByStackSwitch(), [slideshow] { return slideshow->groupNotesByCase(); } },
    };
    for (const auto &s : switches) {
        SCOPED_TRACE(s.checkBox->objectName().toStdString());
        EXPECT_EQ(s.checkBox->isChecked(), s.setting());
        // Two clicks cover both directions whatever the starting state, and leave the setting as
        // it was found.
        s.checkBox->click();
        EXPECT_EQ(s.checkBox->isChecked(), s.setting());
        s.checkBox->click();
        EXPECT_EQ(s.checkBox->isChecked(), s.setting());
    }
}
