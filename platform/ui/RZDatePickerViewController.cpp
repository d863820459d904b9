/*
 * Shows a calendar of local days and reports to its delegate when the view goes away. On
 * appearing, the date given moves from m_date to m_shownDate, which leaves m_date null unless
 * changeTargetDate fills it. Both buttons settle m_date first and then close through
 * dismissChooser, since the delegate reads date() during viewWillDisappear.
 */
#include "platform/ui/RZDatePickerViewController.h"

#include "platform/foundation/LocalizedString.h"
#include "platform/ui/RZChooserDismissal.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

RZDatePickerViewController::RZDatePickerViewController(QObject *parent)
    : ui::ViewController(parent)
{
}

QDate RZDatePickerViewController::shownDay() const
{
    return m_picker ? m_picker->selectedDate() : QDate();
}

void RZDatePickerViewController::pickDay(const QDate &day)
{
    // Has the view loaded first, as m_picker is null until loadView has run.
    view();
    m_picker->setSelectedDate(day);
}

void RZDatePickerViewController::changeTargetDate()
{
    const QDate day = shownDay();
    // An unchanged day returns the stored date itself, because a local time that occurs twice at a
    // clock change could be rebuilt as the other instant. Another day is joined with the old local
    // time: two hours ahead of UTC, 14:30 UTC is 16:30, and picking 20 June gives 16:30 there,
    // 14:30 UTC again.
    if (m_shownDate.isValid() && m_shownDate.toLocalTime().date() == day)
        m_date = m_shownDate;
    else if (day.isValid())
        m_date = QDateTime(day, m_shownDate.isValid() ? m_shownDate.toLocalTime().time() : QTime(0, 0)).toUTC();
    ui::dismissChooser(this);
}

void RZDatePickerViewController::cancel()
{
    m_date = QDateTime();
    ui::dismissChooser(this);
}

QWidget *RZDatePickerViewController::loadView()
{
    auto *root = new QWidget;
    auto *layout = new QVBoxLayout(root);
    m_picker = new QCalendarWidget(root);
    m_picker->setObjectName(QStringLiteral("picker"));
    layout->addWidget(m_picker);
    auto *buttons = new QHBoxLayout;
    auto *cancelButton = new QPushButton(RZLocalizedString(QStringLiteral("Cancel")), root);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    connect(cancelButton, &QPushButton::clicked, this, &RZDatePickerViewController::cancel);
    auto *doneButton = new QPushButton(RZLocalizedString(QStringLiteral("Done")), root);
    doneButton->setObjectName(QStringLiteral("doneButton"));
    doneButton->setDefault(true);
    connect(doneButton, &QPushButton::clicked, this, &RZDatePickerViewController::changeTargetDate);
    buttons->addWidget(cancelButton);
    buttons->addStretch();
    buttons->addWidget(doneButton);
    layout->addLayout(buttons);
    return root;
}

void RZDatePickerViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    m_shownDate = m_date;
    // Without a valid date the calendar stays on the day it already has.
    if (m_date.isValid())
        m_picker->setSelectedDate(m_date.toLocalTime().date());
    m_date = QDateTime();
}

void RZDatePickerViewController::viewWillDisappear(bool animated)
{
    ui::ViewController::viewWillDisappear(animated);
    if (m_delegate)
        m_delegate->datePickerViewControllerWillDisappear(this);
}
