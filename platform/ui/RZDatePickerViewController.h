#pragma once

#include "platform/ui/ViewController.h"

#include <QDateTime>
#include <QPointer>

class QCalendarWidget;
class RZDatePickerViewController;

class RZDatePickerViewControllerDelegate
{
public:
    virtual ~RZDatePickerViewControllerDelegate() = default;
    // The picker is closing; its date() is the confirmed date, null unless confirmed.
    virtual void datePickerViewControllerWillDisappear(RZDatePickerViewController *picker) { Q_UNUSED(picker); }
};

// A calendar with a confirm button and Cancel. It hands back a date only when the user
// confirms; every other way of closing hands back none.
class RZDatePickerViewController : public ui::ViewController
{
    Q_OBJECT

public:
    explicit RZDatePickerViewController(QObject *parent = nullptr);

    // In: the date to show. Out: the confirmed date; null until confirmed.
    const QDateTime &date() const { return m_date; }
    void setDate(const QDateTime &date) { m_date = date; }
    // Not owned.
    void setDelegate(RZDatePickerViewControllerDelegate *delegate) { m_delegate = delegate; }

    // The day the calendar shows and what picking another one does.
    QDate shownDay() const;
    void pickDay(const QDate &day);
    // Takes the shown day, at the time of day of the date it was given, and closes.
    void changeTargetDate();
    void cancel();

protected:
    QWidget *loadView() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    QDateTime m_date;
    // The date that was shown, whose time of day a confirmed day keeps, so that confirming
    // the day shown hands back the same date.
    QDateTime m_shownDate;
    RZDatePickerViewControllerDelegate *m_delegate = nullptr;
    QPointer<QCalendarWidget> m_picker;
};
