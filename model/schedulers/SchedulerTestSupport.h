#pragma once

#include "model/schedulers/RZStudyEventValue.h"

#include <QDateTime>
#include <QTimeZone>
#include <initializer_list>

namespace schedulertest {

inline QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

inline QDateTime local(const QTimeZone &zone, int year, int month, int day, int hour = 0, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), zone).toUTC();
}

inline QTimeZone berlin()
{
    return QTimeZone("Europe/Berlin");
}

inline QDateTime afterDays(const QDateTime &date, double days)
{
    return date.addMSecs(qint64(days * 86400.0 * 1000.0));
}

// An answer `days` after `begin` (fractions allowed).
struct Answer
{
    double days;
    bool correct;
};

inline RZStudyEventValues answers(const QDateTime &begin, std::initializer_list<Answer> list)
{
    RZStudyEventValues events;
    for (const Answer &answer : list)
        events.append({afterDays(begin, answer.days), answer.correct, false});
    return events;
}

} // namespace schedulertest
