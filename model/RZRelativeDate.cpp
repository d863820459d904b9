/*
 * Keeps a date as a fixed offset in seconds and turns it back into an absolute date by adding that
 * offset to the clock's current time. The calendar matters when withTimeDifference() fixes the
 * offset and when whole units are counted, both in the shared Gregorian calendar's zone. The
 * predicate functions at the end rebuild a predicate tree and swap relative dates for the dates
 * they stand for at the call, so a resolved predicate no longer moves with the clock.
 */
#include "model/RZRelativeDate.h"

#include "model/extensions/RZDateExtensions.h"
#include "platform/foundation/Clock.h"

#include <QHashFunctions>
#include <QTimeZone>
#include <cmath>

namespace
{

// The two keys are part of the archive format: with a new name, the values in existing archives
// would not be found.
const QString kTimeIntervalSinceNowKey = QStringLiteral("timeIntervalSinceNow");
const QString kDateUnitsKey = QStringLiteral("dateUnits");

// The constant exists only for its initializer, which registers the class during static
// initialization.
[[maybe_unused]] const bool kArchivedClassRegistered
    = ns::KeyedArchive::registerClass<RZRelativeDate>(RZRelativeDate::kClassName);
[[maybe_unused]] const bool kMetaTypeRegistered = [] {
    qRegisterMetaType<RZRelativeDate>();
    return true;
}();

constexpr double kMillisecondsPerSecond = 1000.0;
constexpr qint64 kDaysPerWeek = 7;
// Rough lengths, only to start the search for the whole number of calendar units.
constexpr double kSecondsPerDay = 86400.0;
constexpr double kSecondsPerMonth = 2629746.0;

QDateTime referenceDate()
{
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
}

// Calendar arithmetic in the calendar's zone, so that a day across a clock change is still
// one day.
QDateTime addUnits(const QDateTime &local, qint64 count, RZRelativeDate::DateUnits units)
{
    switch (units) {
    case RZRelativeDate::Days:
        return local.addDays(count);
    case RZRelativeDate::Weeks:
        return local.addDays(count * kDaysPerWeek);
    case RZRelativeDate::Months:
        // addMonths() falls back to the last day of a shorter month: 31 March 2027 less one month
        // is 28 February.
        return local.addMonths(int(count));
    }
    return local;
}

double roughUnitLength(RZRelativeDate::DateUnits units)
{
    switch (units) {
    case RZRelativeDate::Days:
        return kSecondsPerDay;
    case RZRelativeDate::Weeks:
        return kSecondsPerDay * kDaysPerWeek;
    case RZRelativeDate::Months:
        return kSecondsPerMonth;
    }
    return kSecondsPerDay;
}

// The whole number of units from `from` to `to`: the largest count whose step from `from`
// does not pass `to` (negative when `to` lies before `from`).
qint64 wholeUnitsBetween(const QDateTime &from, const QDateTime &to, RZRelativeDate::DateUnits units)
{
    const QTimeZone zone = rz::sharedGregorianCalendar().timeZone();
    const QDateTime start = from.toTimeZone(zone);
    const QDateTime end = to.toTimeZone(zone);
    // Only a first guess, which the loops below correct on the calendar. From 15 January to 15
    // March 2027 at 09:00 is 59 days or 5097600 s; divided by 2629746 that truncates to 1, and the
    // second loop raises it to 2.
    qint64 count = qint64(std::trunc(double(start.secsTo(end)) / roughUnitLength(units)));
    if (end >= start) {
        // Takes back a guess that is too high. From 1 July to 31 August at midnight is 61 days,
        // which gives 2, but two months lead to 1 September, past the end, so 1 remains.
        while (count > 0 && addUnits(start, count, units) > end)
            --count;
        while (addUnits(start, count + 1, units) <= end)
            ++count;
    } else {
        // The comparisons are mirrored for an end before the start, so the count is still cut
        // toward zero: two days and one hour back gives -2, not -3.
        while (count < 0 && addUnits(start, count, units) < end)
            ++count;
        while (addUnits(start, count - 1, units) >= end)
            --count;
    }
    return count;
}

QString unitName(RZRelativeDate::DateUnits units)
{
    switch (units) {
    case RZRelativeDate::Days:
        return QStringLiteral("days");
    case RZRelativeDate::Weeks:
        return QStringLiteral("weeks");
    case RZRelativeDate::Months:
        return QStringLiteral("months");
    }
    return QString();
}

} // namespace

// A past date gives a negative offset. An invalid date gives 0, because msecsTo() returns 0 for
// it.
RZRelativeDate::RZRelativeDate(const QDateTime &date, DateUnits units)
    : m_timeIntervalSinceNow(double(ns::Clock::now().msecsTo(date)) / kMillisecondsPerSecond)
    , m_dateUnits(units)
{
}

RZRelativeDate::RZRelativeDate(ns::KeyedUnarchiver &unarchiver)
{
    m_timeIntervalSinceNow = unarchiver.decodeDouble(kTimeIntervalSinceNowKey).value_or(0.0);
    // Days and Months are passed as the lowest and highest unit accepted, so a unit added to the
    // enum must widen this range too.
    m_dateUnits = DateUnits(unarchiver.decodeInt64(kDateUnitsKey, Days, Months).value_or(Days));
}

// Steps back on the calendar first and measures the offset afterwards, so a clock change in
// between is part of it: 7 days before 12:00 on 1 April 2027 in Berlin is 604800 - 3600 = 601200
// s. A negative difference gives a future date.
RZRelativeDate RZRelativeDate::withTimeDifference(qint64 difference, DateUnits units)
{
    const QDateTime now = ns::Clock::now().toTimeZone(rz::sharedGregorianCalendar().timeZone());
    return RZRelativeDate(addUnits(now, -difference, units).toUTC(), units);
}

QString RZRelativeDate::className() const
{
    return kClassName;
}

void RZRelativeDate::encodeWithCoder(ns::KeyedArchiver &archiver) const
{
    archiver.encodeDouble(m_timeIntervalSinceNow, kTimeIntervalSinceNowKey);
    archiver.encodeInt64(m_dateUnits, kDateUnitsKey);
}

double RZRelativeDate::timeIntervalSinceReferenceDate() const
{
    // The offset is added as a double and not rounded to milliseconds as in date(), so the two can
    // differ by a fraction of a millisecond.
    return double(referenceDate().msecsTo(ns::Clock::now())) / kMillisecondsPerSecond + m_timeIntervalSinceNow;
}

QDateTime RZRelativeDate::date() const
{
    return evaluateRelativeDateRelativeToDate(ns::Clock::now());
}

QDateTime RZRelativeDate::evaluateRelativeDateRelativeToDate(const QDateTime &date) const
{
    // Rounds to the nearest millisecond; a plain cast would lose one whenever the product falls
    // just short of a whole number.
    return date.addMSecs(qint64(std::llround(m_timeIntervalSinceNow * kMillisecondsPerSecond))).toUTC();
}

qint64 RZRelativeDate::valueOfTimeDifferenceInUnits() const
{
    // The offset is fixed but the units are counted afresh, so the result can change as the clock
    // moves on: 601200 s is 7 days across the March clock change, and 6 in a week without one.
    return wholeUnitsBetween(date(), ns::Clock::now(), m_dateUnits);
}

QString RZRelativeDate::description() const
{
    // The +0000 is literal text and holds because date() returns UTC.
    return QStringLiteral("<%1 (%2 %3 ago)>")
        .arg(date().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000")))
        .arg(valueOfTimeDifferenceInUnits())
        .arg(unitName(m_dateUnits));
}

bool RZRelativeDate::operator==(const RZRelativeDate &other) const
{
    return m_timeIntervalSinceNow == other.m_timeIntervalSinceNow && m_dateUnits == other.m_dateUnits;
}

size_t qHash(const RZRelativeDate &date, size_t seed) noexcept
{
    // +0.0 and -0.0 are equal offsets and must hash alike.
    const double offset = date.timeIntervalSinceNow() == 0.0 ? 0.0 : date.timeIntervalSinceNow();
    return qHashMulti(seed, offset, qint64(date.dateUnits()));
}

namespace
{

QVariant resolvedConstant(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<RZRelativeDate>())
        return value.value<RZRelativeDate>().date();
    if (value.metaType() == QMetaType::fromType<QVariantList>()) {
        QVariantList resolved;
        // Recursion reaches relative dates in nested lists as well.
        for (const QVariant &element : value.toList())
            resolved.append(resolvedConstant(element));
        return resolved;
    }
    return value;
}

} // namespace

// Works from the leaves up: compound predicates recurse and keep their type, and comparisons keep
// their modifier, operator and options. The map receives each side of a comparison whole, so it
// must itself descend into an expression that contains others.
ns::Predicate rz::predicateByMappingExpressions(
    const ns::Predicate &predicate, const std::function<ns::Expression(const ns::Expression &)> &map)
{
    switch (predicate.kind()) {
    case ns::Predicate::Kind::Comparison:
        return ns::Predicate::comparisonPredicate(map(predicate.leftExpression()), map(predicate.rightExpression()),
            predicate.comparisonPredicateModifier(), predicate.predicateOperatorType(), predicate.options());
    case ns::Predicate::Kind::Compound: {
        QList<ns::Predicate> subpredicates;
        for (const ns::Predicate &subpredicate : predicate.subpredicates())
            subpredicates.append(predicateByMappingExpressions(subpredicate, map));
        switch (predicate.compoundPredicateType()) {
        case ns::CompoundPredicateType::And:
            return ns::Predicate::andPredicateWithSubpredicates(subpredicates);
        case ns::CompoundPredicateType::Or:
            return ns::Predicate::orPredicateWithSubpredicates(subpredicates);
        case ns::CompoundPredicateType::Not:
            // value(0) gives a default-constructed predicate for an empty list, where at(0) would
            // be out of range.
            return ns::Predicate::notPredicateWithSubpredicate(subpredicates.value(0));
        }
        return predicate;
    }
    case ns::Predicate::Kind::Null:
    case ns::Predicate::Kind::True:
    case ns::Predicate::Kind::False:
        return predicate;
    }
    return predicate;
}

ns::Predicate rz::predicateResolvingRelativeDates(const ns::Predicate &predicate)
{
    return predicateByMappingExpressions(predicate, [](const ns::Expression &expression) {
        // Checked first, so that constantValue() is asked only of constants; other expressions
        // pass through unchanged.
        if (expression.expressionType() != ns::Expression::Type::ConstantValue)
            return expression;
        return ns::Expression::expressionForConstantValue(resolvedConstant(expression.constantValue()));
    });
}
