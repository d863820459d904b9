/*
 * Checks day boundaries, day counts and tolerances of the calendar arithmetic, mainly around
 * daylight-saving changes, where a day does not last 24 hours. The dates are fixed and the zone is
 * set through the scoped clock, so the machine's own zone plays no part.
 */
#include "model/schedulers/RZScheduleCalendar.h"
#include "model/schedulers/SchedulerTestSupport.h"
#include "platform/foundation/Clock.h"

#include <gtest/gtest.h>

using namespace schedulertest;

TEST(RZScheduleCalendar, DayStartsFollowTheClockZone)
{
    struct Case {
        const char *name;
        QTimeZone zone;
        QDateTime date;
        QDateTime startOfDay;
        QDateTime startOfNextDay;
    };
    const QTimeZone zone = berlin();
    const QTimeZone saoPaulo("America/Sao_Paulo");
    // Expected values are UTC instants. In the last case the day begins at 01:00 at UTC-2, which
    // is 03:00 UTC, and the next one at 00:00, which is 02:00 UTC, 23 hours later.
    const Case cases[] = {
        { "utc late evening", QTimeZone::utc(), utc(2026, 6, 1, 23, 59, 59), utc(2026, 6, 1), utc(2026, 6, 2) },
        // 23:30 UTC is already the next day in Berlin.
        { "berlin after utc midnight", zone, utc(2026, 6, 1, 23, 30), utc(2026, 6, 1, 22), utc(2026, 6, 2, 22) },
        // The spring-forward day has 23 hours; the next day starts 23 h after this one.
        { "berlin spring forward", zone, local(zone, 2026, 3, 29, 12), utc(2026, 3, 28, 23), utc(2026, 3, 29, 22) },
        // The fall-back day has 25 hours.
        { "berlin fall back", zone, local(zone, 2026, 10, 25, 12), utc(2026, 10, 24, 22), utc(2026, 10, 25, 23) },
        // This zone once skipped midnight itself: the day began at 01:00.
        { "midnight gap", saoPaulo, local(saoPaulo, 2018, 11, 4, 12), utc(2018, 11, 4, 3), utc(2018, 11, 5, 2) },
    };
    for (const Case &c : cases) {
        // The functions take their zone from the clock, so each case installs its own; the clock's
        // time is irrelevant here.
        ns::ScopedClock clock(utc(2026, 1, 1), c.zone);
        EXPECT_EQ(RZScheduleCalendar::startOfDayOnDate(c.date), c.startOfDay) << c.name;
        EXPECT_EQ(RZScheduleCalendar::startOfNextDayOnDate(c.date), c.startOfNextDay) << c.name;
    }
    EXPECT_FALSE(RZScheduleCalendar::startOfDayOnDate(QDateTime()).isValid());
}

TEST(RZScheduleCalendar, DaysBetweenCountCalendarDaysNotMultiplesOf24Hours)
{
    const QTimeZone zone = berlin();
    ns::ScopedClock clock(utc(2026, 1, 1), zone);
    // 00:30 on 29 March to 00:10 on 30 March is 22 h 40 min but one calendar day.
    EXPECT_EQ(
        RZScheduleCalendar::daysFromDayOfDate(local(zone, 2026, 3, 29, 0, 30), local(zone, 2026, 3, 30, 0, 10)), 1);
    // The spring change lies between the two, so the span is 28 days and 23 hours; dividing by 24
    // hours and cutting off would give 28.
    EXPECT_EQ(RZScheduleCalendar::daysFromDayOfDate(local(zone, 2026, 3, 30), local(zone, 2026, 3, 1)), -29);
}

TEST(RZScheduleCalendar, ApproximateEqualityAndTolerances)
{
    const QDateTime date = utc(2026, 1, 1, 12);
    // The limit itself still counts as equal: 100 ms is exactly 0.1 s.
    EXPECT_TRUE(RZScheduleCalendar::isApproximatelyEqualToDate(date, date.addMSecs(100)));
    EXPECT_FALSE(RZScheduleCalendar::isApproximatelyEqualToDate(date, date.addMSecs(110)));
    EXPECT_TRUE(RZScheduleCalendar::datesAreWithin(QDateTime(), QDateTime(), 0.01));
    EXPECT_FALSE(RZScheduleCalendar::datesAreWithin(QDateTime(), date, 0.01));
    // The earlier date may be on either side, as the absolute difference is compared.
    EXPECT_TRUE(RZScheduleCalendar::datesAreWithin(date, date.addMSecs(-10), 0.01));
    EXPECT_FALSE(RZScheduleCalendar::datesAreWithin(date, date.addMSecs(-20), 0.01));
}
