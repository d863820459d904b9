/*
 * Drives the schedule screen as a user would, by choosing rows and clicking the buttons of the
 * pickers they open, then checks both the stack's scheduler and the texts the screen shows. Each
 * test builds a fixture that pushes the screen for a stack of three notes. The scheduler is read
 * back through a cast that gives null for another kind, so a check on the pointer is also a check
 * on the installed mode. The interval list is tried on the pad and the date picker on the phone.
 */
#include "browse/screens/BrowseScreensTestSupport.h"
#include "browse/screens/RZScheduleViewController.h"
#include "model/schedulers/RZRegularStudyScheduler.h"
#include "model/schedulers/RZTargetedStudyScheduler.h"

#include <QPushButton>
#include <gtest/gtest.h>

namespace
{

std::shared_ptr<RZRegularStudyScheduler> regular(RZManualCase *stack)
{
    return std::dynamic_pointer_cast<RZRegularStudyScheduler>(stack->studyScheduler());
}

std::shared_ptr<RZTargetedStudyScheduler> deadline(RZManualCase *stack)
{
    return std::dynamic_pointer_cast<RZTargetedStudyScheduler>(stack->studyScheduler());
}

struct ScheduleFixture : ScreenFixture<> {
    RZManualCase *verbs = stack("Verbs");
    RZScheduleViewController *screen = nullptr;

    ScheduleFixture()
    {
        notes(verbs, "n", 3);
        screen = new RZScheduleViewController;
        screen->setManualCase(verbs);
        push(screen);
    }
    // Needs the regular mode to be set already, since the cast's result is used unchecked. The
    // local shared pointer keeps the scheduler alive while the stack has none, and the second
    // change installs the same object again with its new period.
    void setPeriod(qint64 days)
    {
        auto scheduler = regular(verbs);
        scheduler->setTimePeriodInDays(days);
        verbs->changeStudyScheduler(nullptr);
        verbs->changeStudyScheduler(scheduler);
    }
    QList<bool> checkedRows() const
    {
        QList<bool> rows;
        for (int row = 0; row < 5; ++row)
            rows.append(screen->rowIsChecked(row));
        return rows;
    }
};

TEST(RZScheduleViewController, TheRegularIntervalReachesTheStackWhenThePickerClosesOtherThanByCancel)
{
    struct Case {
        const char *name;
        qint64 storedDays;
        int pickedRow; // -1: the list is not turned
        const char *button;
        qint64 daysAfter;
        const char *detailAfter;
    };
    // In the first case 1 stored day shows as row 0, and turning to row 3 stores 7 days. Five days
    // match no row, so the picker shows -1 and, with nothing turned, the select button leaves the
    // 5 in place.
    const Case cases[] = {
        { "a turned row is stored", 1, 3, "selectButton", 7, "Every Week" },
        { "cancel leaves the period", 1, 3, "cancelButton", 1, "Every Day" },
        { "a period not in the table shows empty and stays", 5, -1, "selectButton", 5, "" },
    };
    for (const Case &c : cases) {
        ScheduleFixture f;
        // The row constant doubles as the study mode. This has to come before setPeriod, which
        // dereferences the regular scheduler.
        f.verbs->setStudyMode(RZScheduleViewController::kRegularRow);
        f.setPeriod(c.storedDays);
        f.screen->chooseRow(RZScheduleViewController::kRegularRow);
        RZListPickerViewController *picker = f.screen->listPickerViewController();
        ASSERT_TRUE(picker) << c.name << ": the pad opens the picker in a popover";
        EXPECT_EQ(picker->shownRow(), c.storedDays == 5 ? -1 : 0) << c.name;
        if (c.pickedRow >= 0)
            picker->pickRow(c.pickedRow);
        ASSERT_TRUE(f.driver->click(c.button)) << c.name;
        EXPECT_EQ(regular(f.verbs)->timePeriodInDays(), c.daysAfter) << c.name;
        EXPECT_EQ(f.screen->regularIntervalText(), c.detailAfter) << c.name;
        EXPECT_FALSE(f.screen->listPickerViewController()) << c.name << ": the closed picker is dropped";
    }
}

TEST(RZScheduleViewController, ChoosingDeadlineOnThePhoneInstallsItAndConfirmsTheDate)
{
    // Declared before the fixture so that the screen is both built and destroyed under the phone
    // idiom.
    const ui::IdiomScope phone(ui::Device::Idiom::Phone);
    ScheduleFixture f;
    f.screen->chooseRow(RZScheduleViewController::kDeadlineRow);
    ASSERT_TRUE(deadline(f.verbs)) << "a deadline scheduler is installed";
    auto *picker = qobject_cast<RZDatePickerViewController *>(f.top());
    ASSERT_TRUE(picker) << "the date picker is pushed";
    const QDate day = QDate(2026, 7, 15);
    picker->pickDay(day);
    ASSERT_TRUE(f.driver->click("doneButton"));
    EXPECT_EQ(f.top(), f.screen);
    // The day is compared in local time: in a zone at UTC+2, midnight on 15 July is 22:00 on 14
    // July in UTC, so a UTC date could be a day off.
    EXPECT_EQ(deadline(f.verbs)->targetDate().toLocalTime().date(), day);
    EXPECT_FALSE(f.screen->targetDateText().isEmpty());
    EXPECT_EQ(f.checkedRows(), (QList { false, false, true, false, false }));

    // The same row opens the picker again without a new scheduler; the same date changes
    // nothing in the library.
    ASSERT_TRUE(f.save());
    f.screen->chooseRow(RZScheduleViewController::kDeadlineRow);
    picker = qobject_cast<RZDatePickerViewController *>(f.top());
    ASSERT_TRUE(picker);
    // The button is looked up under this picker's own view, so the click cannot land on another
    // button of the same name.
    ASSERT_TRUE(f.driver->click(picker->view()->findChild<QPushButton *>("doneButton")));
    EXPECT_EQ(deadline(f.verbs)->targetDate().toLocalTime().date(), day);
    EXPECT_FALSE(f.context()->hasChanges());
}

TEST(RZScheduleViewController, DetailsFollowTheMode)
{
    ScheduleFixture f;
    f.verbs->setStudyMode(RZScheduleViewController::kRegularRow);
    // The mode was set on the stack and the screen was not told, so its texts have to follow the
    // stack. No period was set either: one day is what the regular mode starts with.
    EXPECT_EQ(f.screen->regularIntervalText(), "Every Day");
    EXPECT_EQ(f.screen->targetDateText(), "");
    f.screen->chooseRow(0);
    EXPECT_EQ(f.verbs->studyMode(), 0);
    EXPECT_EQ(f.screen->regularIntervalText(), "");
    EXPECT_EQ(f.checkedRows(), (QList { true, false, false, false, false }));
    EXPECT_EQ(f.screen->tableView()->cell(ns::IndexPath { 0, 4 }).detailText, "");
    EXPECT_EQ(f.screen->tableView()->cell(ns::IndexPath { 0, 0 }).accessory, ui::TableViewCell::Accessory::Checkmark);
    // Passing through row 3 makes the return to the regular row start from a mode other than 0.
    f.screen->chooseRow(3);
    f.screen->chooseRow(RZScheduleViewController::kRegularRow);
    EXPECT_EQ(f.screen->tableView()->cell(ns::IndexPath { 0, 4 }).detailText, "Every Day");
    EXPECT_FALSE(f.screen->datePickerViewController());
}

} // namespace
