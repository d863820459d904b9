#pragma once

#include <QList>
#include <QString>

// The fixed choices of the stack settings and the schedule screen, read once per process.
namespace browse
{

// A choice with its user-visible title.
struct TitledValue {
    QString title;
    double value = 0;
};

// Facet view times in seconds, from the bundle's "SlideDisplayTimes".
const QList<TitledValue> &displayTimes();
// Intervals of the regular schedule in days, from the bundle's "RegularScheduleTimeIntervals".
const QList<TitledValue> &regularScheduleIntervals();
// The position of the entry with that value; -1 when none has it.
qsizetype indexOfValue(const QList<TitledValue> &table, double value);
QStringList titles(const QList<TitledValue> &table);

// Due limits, 0 for none.
const QList<int> &dueLimits();
QString dueLimitLabel(int limit);
// "None", "Long Term", "Deadline", "Cram", "Regular" for study modes 0 to 4; empty for others.
QString scheduleName(qint64 studyMode);
constexpr qint64 kNumberOfStudyModes = 5;

} // namespace browse
