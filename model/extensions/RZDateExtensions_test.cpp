/*
 * Checks day boundaries and approximate equality under a clock fixed to a chosen zone. The shared
 * calendar reads its zone from that clock, so a ScopedClock has to be alive before a day is
 * computed. Expected values are written as UTC instants, independent of the zone of the machine.
 */
#include "model/extensions/RZDateExtensions.h"

#include "platform/foundation/Clock.h"

#include <gtest/gtest.h>

namespace
{

// Accepts a Z or an offset: "2024-03-15T23:59:59+01:00" becomes 22:59:59 UTC on the same day.
QDateTime utc(const char *isoText)
{
    return QDateTime::fromString(QString::fromLatin1(isoText), Qt::ISODate).toUTC();
}

} // namespace

TEST(RZDateExtensions, SharedCalendarCountsDaysInTheClocksZone)
{
    const rz::GregorianCalendar &calendar = rz::sharedGregorianCalendar();
    // Compares addresses: both calls must give the same object.
    EXPECT_EQ(&calendar, &rz::sharedGregorianCalendar());
    {
        // The inner scope ends this clock before the next one is set. The same calendar reference
        // must then report Berlin, which it could not do if it had stored the zone.
        ns::ScopedClock clock(utc("2024-01-01T00:00:00Z"), QTimeZone("Asia/Tokyo"));
        EXPECT_EQ(calendar.timeZone(), QTimeZone("Asia/Tokyo"));
    }
    ns::ScopedClock clock(utc("2024-01-01T00:00:00Z"), QTimeZone("Europe/Berlin"));
    EXPECT_EQ(calendar.timeZone(), QTimeZone("Europe/Berlin"));
}

TEST(RZDateExtensions, StartAndEndOfDayFollowCalendarDays)
{
    struct Case {
        const char *zone;
        const char *date;
        const char *start;
        const char *end;
    };
    // The end is the start of the next day and so no longer part of the day itself. The first two
    // rows are the last second and the first instant of one day and share both bounds.
    const QList<Case> cases {
        // The last second of a day belongs to that day.
        { "Europe/Berlin", "2024-03-15T23:59:59+01:00", "2024-03-14T23:00:00Z", "2024-03-15T23:00:00Z" },
        { "Europe/Berlin", "2024-03-15T00:00:00+01:00", "2024-03-14T23:00:00Z", "2024-03-15T23:00:00Z" },
        // Clocks go forward at 02:00: a day of 23 hours.
        { "Europe/Berlin", "2024-03-31T12:00:00+02:00", "2024-03-30T23:00:00Z", "2024-03-31T22:00:00Z" },
        // Clocks go back at 03:00: a day of 25 hours.
        { "Europe/Berlin", "2024-10-27T23:30:00+01:00", "2024-10-26T22:00:00Z", "2024-10-27T23:00:00Z" },
        // Clocks went forward at midnight: that day began at 01:00.
        { "America/Sao_Paulo", "2018-11-04T15:00:00-02:00", "2018-11-04T03:00:00Z", "2018-11-05T02:00:00Z" },
        // And the day before ended when the next one began, an hour short.
        { "America/Sao_Paulo", "2018-11-03T10:00:00-03:00", "2018-11-03T03:00:00Z", "2018-11-04T03:00:00Z" },
        { "Asia/Tokyo", "2024-06-01T00:30:00+09:00", "2024-05-31T15:00:00Z", "2024-06-01T15:00:00Z" },
    };
    for (const Case &c : cases) {
        // Without zone data for a row its results would mean nothing, so the test ends here.
        ASSERT_TRUE(QTimeZone(c.zone).isValid()) << c.zone;
        ns::ScopedClock clock(utc("2024-01-01T00:00:00Z"), QTimeZone(c.zone));
        const rz::GregorianCalendar &calendar = rz::sharedGregorianCalendar();
        // The date arrives in UTC, so the functions must convert it themselves: 00:30 on 1 June in
        // Tokyo is 15:30 on 31 May in UTC, yet the day found must be 1 June.
        const QDateTime date = utc(c.date);
        EXPECT_EQ(rz::startOfDayOnDate(calendar, date), utc(c.start)) << c.zone << " " << c.date;
        EXPECT_EQ(rz::endOfDayOnDate(calendar, date), utc(c.end)) << c.zone << " " << c.date;
    }
    EXPECT_FALSE(rz::startOfDayOnDate(rz::sharedGregorianCalendar(), QDateTime()).isValid());
    EXPECT_FALSE(rz::endOfDayOnDate(rz::sharedGregorianCalendar(), QDateTime()).isValid());
}

TEST(RZDateExtensions, ApproximateEqualityAllowsATenthOfASecond)
{
    const QDateTime base = utc("2024-05-05T10:00:00Z");
    struct Case {
        qint64 offsetMilliseconds;
        bool equal;
    };
    // The limit itself, 100 ms, still counts as equal, and the sign of the difference does not
    // matter.
    for (const Case &c :
        { Case { 0, true }, Case { 100, true }, Case { -100, true }, Case { 110, false }, Case { -110, false } })
        EXPECT_EQ(rz::isApproximatelyEqualToDate(base, base.addMSecs(c.offsetMilliseconds)), c.equal)
            << c.offsetMilliseconds;
    EXPECT_FALSE(rz::isApproximatelyEqualToDate(base, QDateTime()));
    // Two missing dates are not equal either.
    EXPECT_FALSE(rz::isApproximatelyEqualToDate(QDateTime(), QDateTime()));
}
