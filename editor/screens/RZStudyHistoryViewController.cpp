/*
 * Shows a note's study record as rows of titles and values, and offers to start its schedule
 * again. The rows are built once with empty labels; each updateView, run whenever the screen
 * appears, turns the note into texts and puts them into the labels by position. The same texts
 * decide whether the reset button is enabled and whether resetSchedule goes on, and the reset
 * itself runs only from the alert's button.
 */
#include "editor/screens/RZStudyHistoryViewController.h"

#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Presenter.h"

#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

RZStudyHistoryViewController::RZStudyHistoryViewController(QObject *parent)
    : ui::ViewController(parent)
{
    setTitle(RZLocalizedString("Study History"));
}

QWidget *RZStudyHistoryViewController::loadView()
{
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("studyHistory"));
    auto *layout = new QVBoxLayout(root);
    auto *form = new QFormLayout;
    const QStringList titles { RZLocalizedString("Last Studied"), RZLocalizedString("Next Scheduled"),
        RZLocalizedString("Due for Study"), RZLocalizedString("Times Studied"), RZLocalizedString("Ratio Correct"),
        RZLocalizedString("Recent Run"), RZLocalizedString("Retention after a Month"),
        RZLocalizedString("Retention after a Year") };
    const QStringList names { "lastStudiedLabel", "nextScheduledLabel", "isDueLabel", "timesStudiedLabel",
        "ratioCorrectLabel", "recentRunLabel", "monthRetentionLabel", "yearRetentionLabel" };
    // Titles, object names and the values in updateView are matched by position alone: index 3 is
    // "Times Studied", timesStudiedLabel and timesStudied. A row added or moved in one list must
    // be added or moved in all three.
    for (qsizetype i = 0; i < titles.size(); ++i) {
        auto *value = new QLabel(root);
        value->setObjectName(names.at(i));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        form->addRow(titles.at(i), value);
        m_values.append({ titles.at(i), value });
    }
    layout->addLayout(form);
    layout->addSpacing(16);
    m_resetScheduleButton = new QPushButton(RZLocalizedString("Reset Schedule"), root);
    m_resetScheduleButton->setObjectName(QStringLiteral("resetScheduleLabel"));
    connect(m_resetScheduleButton, &QPushButton::clicked, this, &RZStudyHistoryViewController::resetSchedule);
    layout->addWidget(m_resetScheduleButton);
    layout->addStretch();
    return root;
}

void RZStudyHistoryViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    updateView();
}

// Looks the row up by its title as shown, so the caller passes the localized text. An unknown
// title, or a label already destroyed, gives a null string.
QString RZStudyHistoryViewController::shownValue(const QString &rowTitle) const
{
    for (const auto &[title, label] : m_values) {
        if (title == rowTitle && label)
            return label->text();
    }
    return {};
}

void RZStudyHistoryViewController::updateView()
{
    // The rows and the button must exist before they are filled, also when the call comes before
    // the screen was ever shown.
    view();
    if (!m_note)
        return;
    m_texts = RZStudyHistoryTexts::forNote(*m_note);
    const QStringList values { m_texts.lastStudied, m_texts.nextScheduled, m_texts.isDue, m_texts.timesStudied,
        m_texts.ratioCorrect, m_texts.recentRun, m_texts.monthRetention, m_texts.yearRetention };
    for (qsizetype i = 0; i < m_values.size(); ++i) {
        if (m_values.at(i).second)
            m_values.at(i).second->setText(values.value(i));
    }
    m_resetScheduleButton->setEnabled(m_texts.canResetSchedule);
}

void RZStudyHistoryViewController::resetSchedule()
{
    // Goes by the texts of the last updateView, not by the note as it stands now.
    if (!m_note || !m_texts.canResetSchedule)
        return;
    auto alert = ui::AlertController::alertControllerWithTitle(RZLocalizedString("Reset Schedule?"),
        RZLocalizedString("This will cause the study schedule to begin again, as if the note had just been created."));
    // The alert can outlast this screen, so the action holds a guarded pointer and reads the note
    // only when Reset is chosen.
    QPointer<RZStudyHistoryViewController> self(this);
    alert->addAction({ RZLocalizedString("Reset"), ui::AlertAction::Style::Default, [self] {
                          if (!self || !self->m_note)
                              return;
                          RZManualCase *stack = self->m_note->manualCase();
                          // The shared pointer keeps the scheduler alive through the call; a note
                          // without a stack hands over null.
                          std::shared_ptr<RZStudyScheduler> scheduler = stack ? stack->studyScheduler() : nullptr;
                          self->m_note->resetScheduleProgressesWithStudyScheduler(scheduler.get());
                      } });
    alert->addAction({ RZLocalizedString("Cancel"), ui::AlertAction::Style::Cancel, {} });
    ui::Presenter::shared().presentAlert(alert, view());
}
