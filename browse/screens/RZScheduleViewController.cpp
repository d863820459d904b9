/*
 * Shows the study modes as a table in which the row number is the mode number, and writes the
 * chosen mode straight to the stack. For the deadline and regular rows, chooseRow then opens a
 * picker, in a popover on a tablet and through a segue elsewhere, and both routes fill it with the
 * same initialize methods. When the picker is about to disappear, its delegate callback copies the
 * choice into the stack's current scheduler, installs that scheduler again and reloads the table.
 * The stack has to be set before any of this has an effect.
 */
#include "browse/screens/RZScheduleViewController.h"

#include "browse/screens/RZCaseSettingsTables.h"
#include "model/RZManualCase.h"
#include "model/schedulers/RZRegularStudyScheduler.h"
#include "model/schedulers/RZTargetedStudyScheduler.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/ui/Device.h"
#include "platform/ui/PopoverController.h"
#include "platform/ui/Storyboard.h"
#include "screenkit/RZBrowseStoryboardNames.h"

#include <QLocale>

namespace
{

// Gives null for a missing stack, a missing scheduler or a scheduler of another kind, so callers
// need one check to cover all three. The result shares ownership with the stack.
template <class Scheduler> std::shared_ptr<Scheduler> schedulerOf(const RZManualCase *stack)
{
    return stack ? std::dynamic_pointer_cast<Scheduler>(stack->studyScheduler()) : nullptr;
}

// Never returns null: when the storyboard yields nothing or a controller of another class, a plain
// Picker is built instead. The unique_ptr destroys a controller of the wrong class and gives up
// ownership only once the cast has succeeded.
template <class Picker> Picker *instantiatePicker(const QString &identifier)
{
    std::unique_ptr<ui::ViewController> made(
        ui::Storyboard::named(RZBrowseStoryboardNames::Cases).instantiateViewControllerWithIdentifier(identifier));
    if (auto *picker = qobject_cast<Picker *>(made.get())) {
        made.release();
        return picker;
    }
    return new Picker;
}

} // namespace

RZScheduleViewController::RZScheduleViewController(QObject *parent)
    : ui::ViewController(parent)
{
    setTitle(RZLocalizedString(QStringLiteral("Schedule")));
    addSegue(kToDeadlineSegue, SegueKind::Push,
        [] { return instantiatePicker<RZDatePickerViewController>(RZBrowseStoryboardNames::TargetDatePicker); });
    addSegue(kToTimeIntervalsSegue, SegueKind::Push,
        [] { return instantiatePicker<RZListPickerViewController>(RZBrowseStoryboardNames::RegularIntervalPicker); });
}

// The QPointers become null when a picker is destroyed, so only pickers that still exist are
// touched here.
RZScheduleViewController::~RZScheduleViewController()
{
    // A picker that outlives the screen must not report to it.
    if (m_listPicker)
        m_listPicker->setDelegate(nullptr);
    if (m_datePicker)
        m_datePicker->setDelegate(nullptr);
}

bool RZScheduleViewController::rowIsChecked(int row) const
{
    return m_manualCase && m_manualCase->studyMode() == row;
}

QString RZScheduleViewController::regularIntervalText() const
{
    if (!m_manualCase || m_manualCase->studyMode() != kRegularRow)
        return {};
    const auto scheduler = schedulerOf<RZRegularStudyScheduler>(m_manualCase);
    if (!scheduler)
        return {};
    const auto &intervals = browse::regularScheduleIntervals();
    // A period that matches no table entry gives -1, which becomes an empty text.
    const qsizetype index = browse::indexOfValue(intervals, double(scheduler->timePeriodInDays()));
    return index < 0 ? QString() : intervals.at(index).title;
}

QString RZScheduleViewController::targetDateText() const
{
    if (!m_manualCase || m_manualCase->studyMode() != kDeadlineRow)
        return {};
    const auto scheduler = schedulerOf<RZTargetedStudyScheduler>(m_manualCase);
    if (!scheduler || !scheduler->targetDate().isValid())
        return {};
    // The conversion to local time comes before the date is taken, as the day can differ: 23:00
    // UTC on 4 March shows as 5 March in a zone two hours ahead.
    return QLocale().toString(scheduler->targetDate().toLocalTime().date(), QLocale::ShortFormat);
}

void RZScheduleViewController::updateView()
{
    if (m_tableView)
        m_tableView->reloadData();
}

void RZScheduleViewController::chooseRow(int row)
{
    if (!m_manualCase || row < 0 || row >= browse::kNumberOfStudyModes)
        return;
    // The mode is set before a picker opens because the initialize methods look for the scheduler
    // of that mode. With the scheduler of another mode still in place their cast would give null
    // and the picker would start without a value.
    m_manualCase->setStudyMode(row);
    updateView();
    if (row == kDeadlineRow || row == kRegularRow) {
        if (ui::Device::userInterfaceIdiom() == ui::Device::Idiom::Pad) {
            if (row == kDeadlineRow) {
                m_datePicker = instantiatePicker<RZDatePickerViewController>(RZBrowseStoryboardNames::TargetDatePicker);
                initializeDatePicker(m_datePicker);
                presentInPopover(m_datePicker);
            } else {
                m_listPicker
                    = instantiatePicker<RZListPickerViewController>(RZBrowseStoryboardNames::RegularIntervalPicker);
                initializeListPicker(m_listPicker);
                presentInPopover(m_listPicker);
            }
        } else {
            // The picker is not filled here: prepareForSegue receives it as the segue's
            // destination and does that.
            performSegueWithIdentifier(row == kDeadlineRow ? kToDeadlineSegue : kToTimeIntervalsSegue);
        }
    }
    if (m_tableView)
        m_tableView->deselectRow(ns::IndexPath { 0, row });
}

void RZScheduleViewController::initializeListPicker(RZListPickerViewController *picker)
{
    picker->setDelegate(this);
    const auto &intervals = browse::regularScheduleIntervals();
    picker->setOptions(browse::titles(intervals));
    const auto scheduler = schedulerOf<RZRegularStudyScheduler>(m_manualCase);
    // An index of -1 leaves no row selected, both without a regular scheduler and for a period
    // outside the table.
    picker->setSelectedIndex(scheduler ? browse::indexOfValue(intervals, double(scheduler->timePeriodInDays())) : -1);
}

void RZScheduleViewController::initializeDatePicker(RZDatePickerViewController *picker)
{
    picker->setDelegate(this);
    const auto scheduler = schedulerOf<RZTargetedStudyScheduler>(m_manualCase);
    picker->setDate(scheduler ? scheduler->targetDate() : QDateTime());
}

void RZScheduleViewController::listPickerViewControllerWillDisappear(RZListPickerViewController *picker)
{
    const auto &intervals = browse::regularScheduleIntervals();
    const qsizetype index = picker->selectedIndex();
    const auto scheduler = schedulerOf<RZRegularStudyScheduler>(m_manualCase);
    // The index counts in the same interval table that supplied the picker's titles, so the two
    // must keep the same order. With nothing selected, or after the stack has moved to another
    // mode, the scheduler is left alone.
    if (scheduler && index >= 0 && index < intervals.size()) {
        scheduler->setTimePeriodInDays(qint64(intervals.at(index).value));
        reinstallScheduler();
    }
    m_listPicker = nullptr;
    updateView();
}

void RZScheduleViewController::datePickerViewControllerWillDisappear(RZDatePickerViewController *picker)
{
    const auto scheduler = schedulerOf<RZTargetedStudyScheduler>(m_manualCase);
    // An invalid or unchanged date is skipped, so closing the picker without a new choice does not
    // install the scheduler again.
    if (scheduler && picker->date().isValid() && picker->date() != scheduler->targetDate()) {
        scheduler->setTargetDate(picker->date());
        reinstallScheduler();
    }
    updateView();
}

ui::TableView *RZScheduleViewController::tableView()
{
    // Asking for the view first makes loadView run if it has not yet, and that is where
    // m_tableView is set.
    view();
    return m_tableView;
}

QWidget *RZScheduleViewController::loadView()
{
    auto *table = new ui::TableView;
    table->setObjectName(QStringLiteral("scheduleTable"));
    table->setDataSource(this);
    table->setDelegate(this);
    m_tableView = table;
    return table;
}

void RZScheduleViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    updateView();
}

void RZScheduleViewController::prepareForSegue(const ui::StoryboardSegue &segue, QObject *sender)
{
    Q_UNUSED(sender);
    if (segue.identifier == kToDeadlineSegue) {
        m_datePicker = qobject_cast<RZDatePickerViewController *>(segue.destination);
        if (m_datePicker)
            initializeDatePicker(m_datePicker);
    } else if (segue.identifier == kToTimeIntervalsSegue) {
        m_listPicker = qobject_cast<RZListPickerViewController *>(segue.destination);
        if (m_listPicker)
            initializeListPicker(m_listPicker);
    }
}

int RZScheduleViewController::numberOfRows(ui::TableView *table, int section) const
{
    Q_UNUSED(table);
    Q_UNUSED(section);
    return int(browse::kNumberOfStudyModes);
}

ui::TableViewCell RZScheduleViewController::cellForRow(ui::TableView *table, const ns::IndexPath &indexPath) const
{
    Q_UNUSED(table);
    const int row = int(indexPath.row());
    ui::TableViewCell cell;
    cell.reuseIdentifier = QStringLiteral("Cell");
    cell.text = browse::scheduleName(row);
    if (row == kRegularRow)
        cell.detailText = regularIntervalText();
    else if (row == kDeadlineRow)
        cell.detailText = targetDateText();
    if (rowIsChecked(row))
        cell.accessory = ui::TableViewCell::Accessory::Checkmark;
    return cell;
}

void RZScheduleViewController::didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath)
{
    Q_UNUSED(table);
    chooseRow(int(indexPath.row()));
}

void RZScheduleViewController::presentInPopover(ui::ViewController *picker)
{
    // The previous popover has closed by now; it goes once the event loop runs again, as it
    // may still be finishing its own dismissal.
    if (m_popover)
        m_popover->deleteLater();
    m_popover = new ui::PopoverController(picker, this);
    m_popover->presentFromRect(m_tableView->viewport()->rect(), m_tableView->viewport());
}

void RZScheduleViewController::reinstallScheduler()
{
    // The local pointer keeps the scheduler alive while the stack holds none. Both callers have
    // already found a scheduler on the stack, so m_manualCase is not null here.
    const std::shared_ptr<RZStudyScheduler> scheduler = m_manualCase->studyScheduler();
    m_manualCase->changeStudyScheduler(nullptr);
    m_manualCase->changeStudyScheduler(scheduler);
}
