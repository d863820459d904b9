/*
 * Drives the radio list, the list picker and the date picker through their methods and buttons and
 * checks what their delegates are handed. Recorders act as the delegates and log a value at each
 * call, so a comparison covers both the value and the number of calls. The radio list reports at
 * each tap, while the two pickers report once, as they close.
 */
#include "platform/ui/NavigationController.h"
#include "platform/ui/PopoverController.h"
#include "platform/ui/RZDatePickerViewController.h"
#include "platform/ui/RZListPickerViewController.h"
#include "platform/ui/RZRadioListViewController.h"
#include "platform/ui/ScreenTestWindow.h"
#include "platform/ui/TestDriver.h"

#include <gtest/gtest.h>

namespace
{

// Reads the index back from the list inside the call, so the tests also show that the list has
// taken the new index before it tells the delegate.
struct RadioListRecorder : RZRadioListViewControllerDelegate {
    QList<qsizetype> calls;
    void radioListViewControllerDidChangeSelection(RZRadioListViewController *radioList) override
    {
        calls.append(radioList->selectedOptionIndex());
    }
};

// Collects the marks of all rows in section 0, so that a comparison also catches a second mark
// left on another row.
QList<ui::TableViewCell::Accessory> accessories(RZRadioListViewController &list)
{
    QList<ui::TableViewCell::Accessory> shown;
    for (int row = 0; row < list.tableView()->numberOfRows(0); ++row)
        shown.append(list.tableView()->cell(ns::IndexPath { 0, row }).accessory);
    return shown;
}

constexpr auto kNone = ui::TableViewCell::Accessory::None;
constexpr auto kCheck = ui::TableViewCell::Accessory::Checkmark;

TEST(RZRadioListViewController, EveryTapMarksItsRowAloneAndTellsTheDelegate)
{
    RZRadioListViewController list;
    ui::TestDriver driver(&list);
    RadioListRecorder recorder;
    list.setDelegate(&recorder);
    list.setOptions({ "A", "B", "C" });
    // A selection set by code is not reported: the calls compared below hold the taps alone.
    list.setSelectedOptionIndex(1);
    EXPECT_EQ(accessories(list), (QList { kNone, kCheck, kNone }));

    list.tableView()->tapRow(ns::IndexPath { 0, 2 });
    EXPECT_EQ(accessories(list), (QList { kNone, kNone, kCheck }));
    EXPECT_EQ(recorder.calls, QList<qsizetype> { 2 });

    list.tableView()->tapRow(ns::IndexPath { 0, 2 });
    EXPECT_EQ(recorder.calls, (QList<qsizetype> { 2, 2 })) << "a tap on the marked row tells again";
    EXPECT_TRUE(list.tableView()->indexPathsForSelectedRows().isEmpty()) << "the tapped row is deselected";
}

TEST(RZRadioListViewController, AnIndexOutsideTheOptionsMarksNoRowAndIsKept)
{
    // One below the range of the three options, the first index past it, and one far past it.
    for (const qsizetype index : { qsizetype(-1), qsizetype(3), qsizetype(100) }) {
        RZRadioListViewController list;
        RadioListRecorder recorder;
        list.setDelegate(&recorder);
        list.setOptions({ "A", "B", "C" });
        list.setSelectedOptionIndex(index);
        EXPECT_EQ(accessories(list), (QList { kNone, kNone, kNone })) << index;
        EXPECT_FALSE(list.checkedRow().has_value());
        // Rows just outside 0 to 2. In the round with index 100, a chooseRow that took the second
        // of them would leave 3 in its place.
        list.chooseRow(-1);
        list.chooseRow(3);
        EXPECT_EQ(list.selectedOptionIndex(), index) << "rows that are none change nothing";
        EXPECT_TRUE(recorder.calls.isEmpty());
    }
    RZRadioListViewController list;
    EXPECT_EQ(list.viewSize(), QSize(320, 500));
}

struct ListPickerRecorder : RZListPickerViewControllerDelegate {
    QList<qsizetype> closings;
    void listPickerViewControllerWillDisappear(RZListPickerViewController *picker) override
    {
        closings.append(picker->selectedIndex());
    }
};

TEST(RZListPickerViewController, ClosingHandsBackTheShownRowOrMinusOneAfterCancel)
{
    struct Case {
        const char *name;
        qsizetype initial;
        qsizetype picked; // -1: the list is not turned
        bool cancel;
        qsizetype handedBack;
    };
    // In the third case the index goes from 1 to 2 by pickRow, then to -1 by cancel, and the
    // delegate reads that -1 as the picker closes.
    const Case cases[] = {
        { "select keeps the initial row", 1, -1, false, 1 },
        { "select takes the turned row", 1, 2, false, 2 },
        { "cancel after turning", 1, 2, true, -1 },
        { "a value not in the list comes back as it was", -1, -1, false, -1 },
        { "an index past the list comes back as it was", 7, -1, false, 7 },
    };
    for (const Case &c : cases) {
        ui::ScreenTestWindow host;
        // Pushed before it has options, so setOptions and setSelectedIndex have to update a list
        // that is already made.
        auto *picker = host.push(new RZListPickerViewController);
        ListPickerRecorder recorder;
        picker->setDelegate(&recorder);
        picker->setOptions({ "Day", "Week", "Month" });
        picker->setSelectedIndex(c.initial);
        // An index of 7 shows as no row, -1, though the picker still holds the 7 that it hands
        // back below.
        EXPECT_EQ(picker->shownRow(), c.initial >= 0 && c.initial < 3 ? int(c.initial) : -1) << c.name;
        if (c.picked >= 0)
            picker->pickRow(c.picked);
        ASSERT_TRUE(host.driver->click(c.cancel ? "cancelButton" : "selectButton")) << c.name;
        EXPECT_EQ(recorder.closings, QList<qsizetype> { c.handedBack }) << c.name;
        EXPECT_NE(host.top(), picker) << c.name;
    }
}

// Logs null dates too, so closing without a confirmed date leaves one null entry and not an empty
// list.
struct DatePickerRecorder : RZDatePickerViewControllerDelegate {
    QList<QDateTime> closings;
    void datePickerViewControllerWillDisappear(RZDatePickerViewController *picker) override
    {
        closings.append(picker->date());
    }
};

TEST(RZDatePickerViewController, OnlyTheConfirmButtonHandsBackADate)
{
    // Given in UTC, while the calendar shows local days: ten hours ahead of UTC this is 00:30 on 2
    // June. The expected values therefore go through local time as well.
    const QDateTime target(QDate(2026, 6, 1), QTime(14, 30), Qt::UTC);
    const QDate otherDay(2026, 6, 20);
    enum class Close { Confirm, Cancel, Back };
    struct Case {
        const char *name;
        std::optional<QDate> picked;
        Close close;
        QDateTime handedBack;
    };
    const Case cases[] = {
        { "confirming the shown day hands back the same date", std::nullopt, Close::Confirm, target },
        { "another day keeps the time of day", otherDay, Close::Confirm,
            QDateTime(otherDay, target.toLocalTime().time()).toUTC() },
        { "cancel hands back none", otherDay, Close::Cancel, QDateTime() },
        { "going back hands back none", otherDay, Close::Back, QDateTime() },
    };
    for (const Case &c : cases) {
        ui::ScreenTestWindow host;
        auto *picker = new RZDatePickerViewController;
        DatePickerRecorder recorder;
        picker->setDelegate(&recorder);
        // Has to come before the push, because the calendar takes its day from the date when the
        // picker appears; setDate by itself does not turn it.
        picker->setDate(target);
        host.push(picker);
        EXPECT_EQ(picker->shownDay(), target.toLocalTime().date()) << c.name;
        EXPECT_FALSE(picker->date().isValid()) << c.name << ": the date is out while the picker shows";
        if (c.picked)
            picker->pickDay(*c.picked);
        // Going back runs neither changeTargetDate nor cancel, so the null date expected here
        // rests on viewWillAppear having cleared it.
        if (c.close == Close::Back)
            host.navigation.popViewController(false);
        else
            ASSERT_TRUE(host.driver->click(c.close == Close::Confirm ? "doneButton" : "cancelButton")) << c.name;
        EXPECT_EQ(recorder.closings, QList<QDateTime> { c.handedBack }) << c.name;
    }
}

TEST(RZListPickerViewController, SelectInAPopoverClosesItAndHandsBackTheRow)
{
    ui::ViewController root;
    ui::TestDriver driver(&root);
    auto *picker = new RZListPickerViewController;
    ListPickerRecorder recorder;
    picker->setDelegate(&recorder);
    // Set before the popover shows the picker, so here it is loadView that fills the list and
    // marks the row.
    picker->setOptions({ "Day", "Week" });
    picker->setSelectedIndex(0);
    ui::PopoverController popover(picker);
    popover.presentFromRect(QRect(10, 10, 20, 20), root.view());
    picker->pickRow(1);
    // The click runs select, and dismissChooser then finds the popover as the picker's parent.
    ASSERT_TRUE(driver.click("selectButton"));
    EXPECT_FALSE(popover.isPopoverVisible());
    EXPECT_EQ(recorder.closings, QList<qsizetype> { 1 });
}

} // namespace
