#pragma once

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

// Calendar days and date comparison. A null QDateTime stands for "no date".
namespace rz
{

// The one Gregorian calendar of the process. Its days are counted in the zone of ns::Clock,
// read at each use, so that a zone fixed for a test or changed by the user applies at once.
class GregorianCalendar
{
public:
    QTimeZone timeZone() const;
    // The system locale when the calendar was first used.
    const QLocale &locale() const { return m_locale; }

private:
    friend const GregorianCalendar &sharedGregorianCalendar();
    GregorianCalendar();

    QLocale m_locale;
};

// Made on first use; safe when the first uses come from several threads at once.
const GregorianCalendar &sharedGregorianCalendar();

// The first instant of the calendar day that holds `date`, in UTC: midnight, or the first
// instant after it where a clock change skips midnight. Null for null.
QDateTime startOfDayOnDate(const GregorianCalendar &calendar, const QDateTime &date);

// The start of the next calendar day (one calendar day on, however long the day is). Null for
// null.
QDateTime endOfDayOnDate(const GregorianCalendar &calendar, const QDateTime &date);

// True when both dates are set and lie at most 0.1 s apart.
bool isApproximatelyEqualToDate(const QDateTime &date, const QDateTime &other);

} // namespace rz
