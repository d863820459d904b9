/*
 * Works out where calendar days begin and end, and compares dates with a small tolerance. Both day
 * functions convert the date to the calendar's zone, take its calendar date there and hand that to
 * one helper, which answers in UTC.
 */
#include "model/extensions/RZDateExtensions.h"

#include "platform/foundation/Clock.h"

#include <cstdlib>

namespace rz
{

namespace
{

constexpr qint64 kApproximateEqualityMilliseconds = 100;

QDateTime startOfCalendarDay(const GregorianCalendar &calendar, const QDate &day)
{
    // QDate::startOfDay finds the first valid instant when the zone skips midnight that day.
    return day.startOfDay(calendar.timeZone()).toUTC();
}

} // namespace

GregorianCalendar::GregorianCalendar()
    : m_locale(QLocale::system())
{
}

QTimeZone GregorianCalendar::timeZone() const
{
    return ns::Clock::timeZone();
}

const GregorianCalendar &sharedGregorianCalendar()
{
    static const GregorianCalendar shared;
    return shared;
}

QDateTime startOfDayOnDate(const GregorianCalendar &calendar, const QDateTime &date)
{
    if (!date.isValid())
        return {};
    return startOfCalendarDay(calendar, date.toTimeZone(calendar.timeZone()).date());
}

QDateTime endOfDayOnDate(const GregorianCalendar &calendar, const QDateTime &date)
{
    if (!date.isValid())
        return {};
    // The day is added to the calendar date, not as 24 hours to the instant, so days of 23 or 25
    // hours end where the next one starts.
    return startOfCalendarDay(calendar, date.toTimeZone(calendar.timeZone()).date().addDays(1));
}

bool isApproximatelyEqualToDate(const QDateTime &date, const QDateTime &other)
{
    if (!date.isValid() || !other.isValid())
        return false;
    return std::llabs(date.toMSecsSinceEpoch() - other.toMSecsSinceEpoch()) <= kApproximateEqualityMilliseconds;
}

} // namespace rz
