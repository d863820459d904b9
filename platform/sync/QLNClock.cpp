#include "platform/sync/QLNClock.h"

#include "platform/foundation/Clock.h"
#include "platform/sync/QLNEventStore.h"

#include <algorithm>

namespace
{

// The latest stamp within reach made here or taken in; earlier versions kept every stamp's here.
const QString kTimeKey = QStringLiteral("time");
const QString kHorizonKey = QStringLiteral("horizon");

} // namespace

QLNClock QLNClock::read(const QLNEventStore &events, ns::Error *error)
{
    ns::Error readError;
    QLNClock clock;
    clock.m_storedTime = clock.m_time = events.state(kTimeKey, &readError).toLongLong();
    clock.m_storedHorizon = events.state(kHorizonKey, &readError).toLongLong();
    clock.m_horizon = std::max(clock.m_storedHorizon, clock.m_time);
    clock.m_reading = ns::Clock::now().toMSecsSinceEpoch();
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
