#pragma once

#include <QLocale>
#include <QString>

class RZNote;

// What the study history shows of a note: the dates in the long style without time, the
// figures as whole numbers and percentages cut toward zero.
struct RZStudyHistoryTexts {
    QString lastStudied;
    QString nextScheduled;
    QString isDue;
    QString timesStudied;
    QString ratioCorrect;
    QString recentRun;
    QString monthRetention;
    QString yearRetention;
    // Only a note whose stack has a study scheduler can have its schedule reset.
    bool canResetSchedule = false;

    static RZStudyHistoryTexts forNote(const RZNote &note, const QLocale &locale = QLocale());
    // "%ld%%" of the value times 100, cut toward zero.
    static QString percentText(double value);
};
