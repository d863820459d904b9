/*
 * Checks relative dates under a fixed clock in the Berlin zone: offsets across clock changes, the
 * counting of whole units, and archiving. Tests whose results depend on the time set an
 * ns::ScopedClock first, because creating, evaluating and describing a value all read the current
 * time. The last test only decodes stored numbers and needs no clock; it writes them through
 * ForeignRelativeDate, which can hold units that the enum lacks.
 */
#include "model/RZRelativeDate.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/KeyedArchive.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QTimeZone>
#include <limits>

namespace
{

const QTimeZone kBerlin("Europe/Berlin");

// Takes Berlin wall time and returns the instant in UTC: 12:00 on 20 January 2027 becomes 11:00,
// and 12:00 on 1 April becomes 10:00.
QDateTime berlin(int year, int month, int day, int hour, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), kBerlin).toUTC();
}

// Writes what an archive from elsewhere may hold, under the relative date's class name.
class ForeignRelativeDate : public ns::Coding
{
public:
    ForeignRelativeDate(double offset, qint64 units)
        : m_offset(offset)
        , m_units(units)
    {
    }
    // Borrowing the class name makes the archive decode as an RZRelativeDate.
    QString className() const override { return RZRelativeDate::kClassName; }
    void encodeWithCoder(ns::KeyedArchiver &archiver) const override
    {
        // The keys are spelled out again here, so renaming one in RZRelativeDate alone makes the
        // cases that must decode fail.
        archiver.encodeDouble(m_offset, QStringLiteral("timeIntervalSinceNow"));
        archiver.encodeInt64(m_units, QStringLiteral("dateUnits"));
    }

private:
    double m_offset;
    qint64 m_units;
};

} // namespace

TEST(RZRelativeDate, SevenDaysBeforeNowWithoutAClockChange)
{
    ns::ScopedClock clock(berlin(2027, 1, 20, 12), kBerlin);
    const RZRelativeDate week = RZRelativeDate::withTimeDifference(7, RZRelativeDate::Days);

    // No clock change falls in this week, so the offset is exactly 7 * 86400 s.
    EXPECT_DOUBLE_EQ(week.timeIntervalSinceNow(), -604800.0);
    EXPECT_EQ(week.dateUnits(), RZRelativeDate::Days);
    const QDateTime somewhen = berlin(2030, 6, 1, 8, 30);
    EXPECT_EQ(week.evaluateRelativeDateRelativeToDate(somewhen), somewhen.addSecs(-604800));
    EXPECT_EQ(week.description(), QStringLiteral("<2027-01-13 11:00:00 +0000 (7 days ago)>"));

    // The absolute date is taken from now: it moves with the clock, by the fixed offset.
    const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_DOUBLE_EQ(week.timeIntervalSinceReferenceDate(), double(reference.secsTo(berlin(2027, 1, 13, 12))));
    clock.advance(3600);
    EXPECT_DOUBLE_EQ(week.timeIntervalSinceReferenceDate(), double(reference.secsTo(berlin(2027, 1, 13, 13))));
    EXPECT_EQ(week.date(), berlin(2027, 1, 13, 13));
}

TEST(RZRelativeDate, CalendarUnitsFollowTheZoneAcrossClockChanges)
{
    // The cases separate calendar days from days of 86400 s. A week back from 1 April crosses the
    // forward change and lasts 601200 s, an hour less than usual; three days back from 1 November
    // cross the backward change and last 262800 s, an hour more.
    struct Case {
        QDateTime now;
        qint64 difference;
        RZRelativeDate::DateUnits units;
        double expectedOffset;
    };
    // Berlin moves its clocks forward on 2027-03-28 and back on 2027-10-31.
    const Case cases[] = {
        { berlin(2027, 4, 1, 12), 7, RZRelativeDate::Days, -(7 * 86400.0 - 3600) },
        { berlin(2027, 4, 1, 12), 1, RZRelativeDate::Weeks, -(7 * 86400.0 - 3600) },
        { berlin(2027, 11, 1, 12), 3, RZRelativeDate::Days, -(3 * 86400.0 + 3600) },
        { berlin(2027, 3, 15, 9), 2, RZRelativeDate::Months,
            -double(berlin(2027, 1, 15, 9).secsTo(berlin(2027, 3, 15, 9))) },
        { berlin(2027, 5, 10, 9), 2, RZRelativeDate::Months,
            -double(berlin(2027, 3, 10, 9).secsTo(berlin(2027, 5, 10, 9))) },
        { berlin(2027, 4, 1, 12), 0, RZRelativeDate::Days, 0.0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.now.toString(Qt::ISODate) + QStringLiteral(" minus %1 units %2").arg(c.difference).arg(c.units))
                         .toStdString());
        ns::ScopedClock clock(c.now, kBerlin);
        const RZRelativeDate date = RZRelativeDate::withTimeDifference(c.difference, c.units);
        EXPECT_DOUBLE_EQ(date.timeIntervalSinceNow(), c.expectedOffset);
        // Needs the calendar correction in the count: 601200 / 86400 truncates to 6, yet the
        // answer must be 7.
        EXPECT_EQ(date.valueOfTimeDifferenceInUnits(), c.difference);
    }
}

TEST(RZRelativeDate, ValueInUnitsCountsWholeUnitsOnly)
{
    ns::ScopedClock clock(berlin(2027, 6, 10, 12), kBerlin);
    // One minute short of seven days leaves six whole ones.
    EXPECT_EQ(RZRelativeDate(berlin(2027, 6, 3, 12, 1), RZRelativeDate::Days).valueOfTimeDifferenceInUnits(), 6);
    EXPECT_EQ(RZRelativeDate(berlin(2027, 6, 3, 12), RZRelativeDate::Weeks).valueOfTimeDifferenceInUnits(), 1);
    EXPECT_EQ(RZRelativeDate(berlin(2027, 6, 3, 12, 1), RZRelativeDate::Weeks).valueOfTimeDifferenceInUnits(), 0);
    // 11 April to 10 June is one day short of two calendar months.
    EXPECT_EQ(RZRelativeDate(berlin(2027, 4, 11, 12), RZRelativeDate::Months).valueOfTimeDifferenceInUnits(), 1);
    // A date in the future counts negative.
    EXPECT_EQ(RZRelativeDate(berlin(2027, 6, 13, 12), RZRelativeDate::Days).valueOfTimeDifferenceInUnits(), -3);
    EXPECT_EQ(RZRelativeDate(berlin(2027, 6, 13, 12), RZRelativeDate::Days).description(),
        QStringLiteral("<2027-06-13 10:00:00 +0000 (-3 days ago)>"));
}

TEST(RZRelativeDate, ArchiveRoundTripGivesEqualValuesWithEqualHashes)
{
    // With the clock held still, a value rebuilt from months.date() gets the same offset again, so
    // each inequality check below differs in one property only.
    ns::ScopedClock clock(berlin(2027, 6, 10, 12), kBerlin);
    const RZRelativeDate months = RZRelativeDate::withTimeDifference(3, RZRelativeDate::Months);
    ns::Error error;
    const QByteArray data = ns::KeyedArchive::archivedData(months, &error);
    ASSERT_FALSE(data.isEmpty()) << error.debugDescription().toStdString();

    const auto first = ns::KeyedArchive::unarchivedObject<RZRelativeDate>(data);
    const auto second = ns::KeyedArchive::unarchivedObject<RZRelativeDate>(data);
    // Must stop the test on failure, since the lines below dereference both results.
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(*first, months);
    EXPECT_EQ(qHash(*first), qHash(*second));
    // The set keeps one entry only if equality and hash agree for separately decoded values.
    EXPECT_EQ(QSet<RZRelativeDate>({ *first, *second }).size(), 1);

    // Same offset in other units, or another offset in the same units, is another value.
    EXPECT_NE(months, RZRelativeDate(months.date(), RZRelativeDate::Days));
    // One millisecond is enough, as equality has no tolerance.
    EXPECT_NE(months, RZRelativeDate(months.date().addMSecs(1), RZRelativeDate::Months));
}

TEST(RZRelativeDate, ArchivesWithUnknownUnitsOrNoNumberAreRefused)
{
    struct Case {
        double offset;
        qint64 units;
        bool decodes;
    };
    // Units 0 and 2 are the ends of the accepted range; 3 and -1 lie one step outside it.
    const Case cases[] = {
        { -86400.0, 0, true },
        { -86400.0, 2, true },
        { -86400.0, 3, false },
        { -86400.0, -1, false },
        { std::numeric_limits<double>::infinity(), 0, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("offset %1 units %2").arg(c.offset).arg(c.units).toStdString());
        const QByteArray data = ns::KeyedArchive::archivedData(ForeignRelativeDate(c.offset, c.units));
        // A value may already be refused while writing, which counts as a refusal; a case that
        // should decode fails here.
        if (data.isEmpty()) {
            EXPECT_FALSE(c.decodes);
            continue;
        }
        ns::Error error;
        const auto decoded = ns::KeyedArchive::unarchivedObject<RZRelativeDate>(data, &error);
        EXPECT_EQ(bool(decoded), c.decodes);
        if (decoded) {
            // Compared exactly, because the archive must return the same double and not a close
            // one.
            EXPECT_EQ(decoded->timeIntervalSinceNow(), c.offset);
            EXPECT_EQ(decoded->dateUnits(), c.units);
        } else {
            // A refusal must also fill in the error, not just return nothing.
            EXPECT_TRUE(bool(error));
        }
    }
}
