#include "platform/sync/QLNClock.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/sync/QLNEventStore.h"

#include <algorithm>
#include <cstdlib>

namespace
{

// The latest stamp within reach made here or taken in; earlier versions kept every stamp's here.
const QString kTimeKey = QStringLiteral("time");
const QString kHorizonKey = QStringLiteral("horizon");
const QString kCloudOffsetKey = QStringLiteral("cloudOffset");

constexpr qint64 kMinute = 60 * 1000;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;

} // namespace

QLNClock QLNClock::read(const QLNEventStore &events, ns::Error *error)
{
    ns::Error readError;
    QLNClock clock;
    clock.m_storedTime = clock.m_time = events.state(kTimeKey, &readError).toLongLong();
    clock.m_storedHorizon = events.state(kHorizonKey, &readError).toLongLong();
    clock.m_horizon = std::max(clock.m_storedHorizon, clock.m_time);
    clock.m_reading = ns::Clock::now().toMSecsSinceEpoch() + events.state(kCloudOffsetKey, &readError).toLongLong();
    // A time beyond reach was reckoned from a clock set wrong: this machine's, since set right,
    // or another's whose stamps an earlier version took in. Stamps go on from the clock.
    if (clock.m_time > clock.reach())
        clock.m_time = 0;
    if (readError)
        ns::setError(error, readError);
    return clock;
}

qint64 QLNClock::base() const
{
    return std::max(m_time + 1, m_reading);
}

void QLNClock::takeIn(qint64 stamp)
{
    m_horizon = std::max(m_horizon, stamp);
    if (stamp <= reach())
        m_time = std::max(m_time, stamp);
}

bool QLNClock::write(QLNEventStore &events, ns::Error *error) const
{
    return (m_time == m_storedTime || events.setState(kTimeKey, m_time, error))
        && (m_horizon == m_storedHorizon || events.setState(kHorizonKey, m_horizon, error));
}

bool QLNClock::setCloudOffset(QLNEventStore &events, qint64 offset, ns::Error *error)
{
    ns::Error readError;
    if (events.state(kCloudOffsetKey, &readError).toLongLong() == offset && !readError)
        return true;
    return events.setState(kCloudOffsetKey, offset, error);
}

QString QLNClock::describedDifference(qint64 milliseconds)
{
    const qint64 size = std::abs(milliseconds);
    // Rounded to the unit a person would name it in: a clock 23 hours 50 minutes off is a day off.
    const qint64 unit = size >= kDay - kHour / 2 ? kDay : size >= kHour - kMinute / 2 ? kHour : kMinute;
    const qint64 count = std::max<qint64>(1, (size + unit / 2) / unit);
    if (unit == kDay)
        return count == 1 ? RZLocalizedString(QStringLiteral("1 day"))
                          : RZLocalizedString(QStringLiteral("%1 days")).arg(count);
    if (unit == kHour)
        return count == 1 ? RZLocalizedString(QStringLiteral("1 hour"))
                          : RZLocalizedString(QStringLiteral("%1 hours")).arg(count);
    return count == 1 ? RZLocalizedString(QStringLiteral("1 minute"))
                      : RZLocalizedString(QStringLiteral("%1 minutes")).arg(count);
}
