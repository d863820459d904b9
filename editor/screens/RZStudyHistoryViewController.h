#pragma once

#include "editor/RZStudyHistoryTexts.h"
#include "platform/ui/ViewController.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

class RZNote;

// A note's study record: when it was last and is next studied, whether it is due, its answers
// and retention; and Reset Schedule, which starts its schedule again. Filled each time it comes
// on screen.
class RZStudyHistoryViewController final : public ui::ViewController
{
    Q_OBJECT

public:
    explicit RZStudyHistoryViewController(QObject *parent = nullptr);

    RZNote *note() const { return m_note; }
    void setNote(RZNote *note) { m_note = note; }
    const RZStudyHistoryTexts &texts() const { return m_texts; }
    QPushButton *resetScheduleButton() const { return m_resetScheduleButton; }
    // The value shown beside the row of that title.
    QString shownValue(const QString &rowTitle) const;

    void updateView();
    // Asks first; the schedule starts again only on "Reset".
    void resetSchedule();

protected:
    QWidget *loadView() override;
    void viewWillAppear(bool animated) override;

private:
    RZNote *m_note = nullptr;
    RZStudyHistoryTexts m_texts;
    QList<QPair<QString, QPointer<QLabel>>> m_values;
    QPointer<QPushButton> m_resetScheduleButton;
};
