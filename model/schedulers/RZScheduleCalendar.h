#pragma once

#include <QDateTime>

// Intervals between reviews are whole multiples of this many seconds, not calendar days.
inline constexpr qint64 kSecondsPerDay = 86400;

// Day arithmetic of the schedulers: Gregorian calendar days in the zone of ns::Clock.
// A null date stands for "no date" throughout.
class RZScheduleCalendar
{
public:
    // The first instant of the calendar day that holds `date` (not always midnight: a
    // daylight-saving change may skip it); null for null.
    static QDateTime startOfDayOnDate(const QDateTime &date);
    // The first instant of the following calendar day, however long the day is.
    static QDateTime startOfNextDayOnDate(const QDateTime &date);
    // Calendar days from the day of `from` to the day of `to`; negative when `to` is earlier.
    static qint64 daysFromDayOfDate(const QDateTime &from, const QDateTime &to);

    // At most 0.1 s apart.
    static bool isApproximatelyEqualToDate(const QDateTime &date, const QDateTime &other);
    // At most `seconds` apart; two null dates match, a null and a set one do not.
    static bool datesAreWithin(const QDateTime &date, const QDateTime &other, double seconds);
    // Seconds from `from` to `to`, as a double.
    static double secondsFromDate(const QDateTime &from, const QDateTime &to);
    // `date` moved by whole days of kSecondsPerDay each; null when out of range.
    static QDateTime dateByAddingDays(const QDateTime &date, qint64 days);
};
