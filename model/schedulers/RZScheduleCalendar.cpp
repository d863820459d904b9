/*
 * Does the date arithmetic behind due days and intervals in two ways. Functions about days convert
 * to the clock's zone, work on the calendar date and return UTC instants; dateByAddingDays() and
 * the comparisons work on elapsed time and need no zone. The zone is read on each call, so a
 * change takes effect at once.
 */
#include "model/schedulers/RZScheduleCalendar.h"

#include "platform/foundation/Clock.h"

#include <QtNumeric>
#include <cmath>

QDateTime RZScheduleCalendar::startOfDayOnDate(const QDateTime &date)
{
    if (!date.isValid())
        return {};
    const QTimeZone zone = ns::Clock::timeZone();
    return date.toTimeZone(zone).date().startOfDay(zone).toUTC();
}

QDateTime RZScheduleCalendar::startOfNextDayOnDate(const QDateTime &date)
{
    if (!date.isValid())
        return {};
    const QTimeZone zone = ns::Clock::timeZone();
    // One is added to the calendar date, not 24 hours to the instant, which would miss the day
    // start around a clock change.
    return date.toTimeZone(zone).date().addDays(1).startOfDay(zone).toUTC();
}

qint64 RZScheduleCalendar::daysFromDayOfDate(const QDateTime &from, const QDateTime &to)
{
    const QTimeZone zone = ns::Clock::timeZone();
    // The answer is 0 when either date is null.
    return from.toTimeZone(zone).date().daysTo(to.toTimeZone(zone).date());
}

bool RZScheduleCalendar::isApproximatelyEqualToDate(const QDateTime &date, const QDateTime &other)
{
    return datesAreWithin(date, other, 0.1);
}

bool RZScheduleCalendar::datesAreWithin(const QDateTime &date, const QDateTime &other, double seconds)
{
    if (!date.isValid() || !other.isValid())
        return date.isValid() == other.isValid();
    // Both dates are valid here, which the millisecond difference relies on.
    return std::abs(secondsFromDate(date, other)) <= seconds;
}

double RZScheduleCalendar::secondsFromDate(const QDateTime &from, const QDateTime &to)
{
    return double(to.toMSecsSinceEpoch() - from.toMSecsSinceEpoch()) / 1000.0;
}

QDateTime RZScheduleCalendar::dateByAddingDays(const QDateTime &date, qint64 days)
{
    // A span of days too long for 64-bit seconds (only a damaged archive holds one) has no
    // date, as Qt answers for sums beyond its range.
    qint64 seconds = 0;
    if (qMulOverflow(days, kSecondsPerDay, &seconds))
        return {};
    return date.addSecs(seconds);
}
