#pragma once

#include "platform/ui/RZDatePickerViewController.h"
#include "platform/ui/RZListPickerViewController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

#include <QPointer>

class RZManualCase;

namespace ui
{
class PopoverController;
} // namespace ui

// Chooses a stack's study mode, one row per mode, and for the deadline and the regular
// modes their target date or interval in a picker. Changes reach the stack when a picker
// closes; the stack settings save them when they disappear.
class RZScheduleViewController : public ui::ViewController,
                                 public RZListPickerViewControllerDelegate,
                                 public RZDatePickerViewControllerDelegate,
                                 private ui::TableViewDataSource,
                                 private ui::TableViewDelegate
{
    Q_OBJECT

public:
    static inline const QString kToDeadlineSegue = QStringLiteral("ToDeadlineSegue");
    static inline const QString kToTimeIntervalsSegue = QStringLiteral("ToTimeIntervalsSegue");
    static constexpr int kDeadlineRow = 2;
    static constexpr int kRegularRow = 4;

    explicit RZScheduleViewController(QObject *parent = nullptr);
    ~RZScheduleViewController() override;

    RZManualCase *manualCase() const { return m_manualCase; }
    void setManualCase(RZManualCase *manualCase) { m_manualCase = manualCase; }

    // What the rows show.
    bool rowIsChecked(int row) const;
    // The title of the stack's interval in the regular mode; empty otherwise, and for an
    // interval that is not one of the table's.
    QString regularIntervalText() const;
    // The stack's target date in the deadline mode; empty otherwise.
    QString targetDateText() const;
    void updateView();

    // What a tap on the row does: the stack takes that mode (a new scheduler only when the
    // mode changes) and the deadline and regular rows open their picker.
    void chooseRow(int row);
    void initializeListPicker(RZListPickerViewController *picker);
    void initializeDatePicker(RZDatePickerViewController *picker);
    // The picker open now (or, for the date picker, last opened); null when none.
    RZListPickerViewController *listPickerViewController() const { return m_listPicker; }
    RZDatePickerViewController *datePickerViewController() const { return m_datePicker; }

    void listPickerViewControllerWillDisappear(RZListPickerViewController *picker) override;
    void datePickerViewControllerWillDisappear(RZDatePickerViewController *picker) override;

    ui::TableView *tableView();

protected:
    QWidget *loadView() override;
    void viewWillAppear(bool animated) override;
    void prepareForSegue(const ui::StoryboardSegue &segue, QObject *sender) override;

private:
    int numberOfRows(ui::TableView *table, int section) const override;
    ui::TableViewCell cellForRow(ui::TableView *table, const ns::IndexPath &indexPath) const override;
    void didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath) override;
    void presentInPopover(ui::ViewController *picker);
    // Stores the changed scheduler anew, so that the stack's prompts are planned again.
    void reinstallScheduler();

    RZManualCase *m_manualCase = nullptr;
    QPointer<ui::TableView> m_tableView;
    QPointer<RZListPickerViewController> m_listPicker;
    QPointer<RZDatePickerViewController> m_datePicker;
    QPointer<ui::PopoverController> m_popover;
};
