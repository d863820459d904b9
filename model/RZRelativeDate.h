#pragma once

#include "platform/coredata/Predicate.h"
#include "platform/foundation/KeyedArchive.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <functional>

// A date given relative to the moment it was made: a fixed offset in seconds, and the unit
// (days, weeks or months) in which the offset was given and is described. Older libraries
// store such dates inside smart-case rules; they are only ever read back from archives.
//
// An immutable value. Two relative dates are equal when their offsets are exactly equal and
// their units are the same.
class RZRelativeDate : public ns::Coding
{
public:
    enum DateUnits : qint64 {
        Days = 0,
        Weeks = 1,
        Months = 2,
    };

    inline static const QString kClassName = QStringLiteral("RZRelativeDate");

    RZRelativeDate() = default;
    // The offset is `date`'s distance from now at this moment.
    RZRelativeDate(const QDateTime &date, DateUnits units);
    // Archives come from other machines: a unit outside 0 to 2 or an offset that is not a
    // finite number makes the whole archive fail.
    explicit RZRelativeDate(ns::KeyedUnarchiver &unarchiver);

    // The date `difference` days, weeks or months before now on the shared Gregorian
    // calendar, as a relative date in those units.
    static RZRelativeDate withTimeDifference(qint64 difference, DateUnits units);

    // Archived under kClassName; registered with ns::KeyedArchive when the program starts.
    QString className() const override;
    void encodeWithCoder(ns::KeyedArchiver &archiver) const override;

    double timeIntervalSinceNow() const { return m_timeIntervalSinceNow; }
    DateUnits dateUnits() const { return m_dateUnits; }

    // The date the value stands for, taken from now: now moved by the offset, in seconds since
    // the platform's reference date (2001-01-01 00:00 UTC).
    double timeIntervalSinceReferenceDate() const;
    // The same as a date.
    QDateTime date() const;
    // `date` moved by the offset. The offset is a fixed number of seconds: no calendar
    // arithmetic is redone.
    QDateTime evaluateRelativeDateRelativeToDate(const QDateTime &date) const;
    // Whole days, weeks or months (by the units) from date() up to now on the shared
    // Gregorian calendar; positive for a past date.
    qint64 valueOfTimeDifferenceInUnits() const;
    // "<date (n units ago)>", the date in UTC.
    QString description() const;

    bool operator==(const RZRelativeDate &other) const;
    bool operator!=(const RZRelativeDate &other) const { return !(*this == other); }

private:
    double m_timeIntervalSinceNow = 0;
    DateUnits m_dateUnits = Days;
};

size_t qHash(const RZRelativeDate &date, size_t seed = 0) noexcept;

Q_DECLARE_METATYPE(RZRelativeDate)

namespace rz
{

// The predicate rebuilt with every expression of its comparisons passed through `map`.
ns::Predicate predicateByMappingExpressions(
    const ns::Predicate &predicate, const std::function<ns::Expression(const ns::Expression &)> &map);
// The predicate with every relative-date constant (also inside a list) replaced by the date
// it stands for now, so that stores compare plain dates and memory gives the same verdicts.
ns::Predicate predicateResolvingRelativeDates(const ns::Predicate &predicate);

} // namespace rz
