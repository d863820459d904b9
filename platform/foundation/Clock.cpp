/*
 * Answers the time and zone from process-wide overrides when these are set, and from the system
 * otherwise. The overrides share one mutex, so one thread may change them while others read.
 * ScopedClock keeps its own copy of the instant, from which advance() moves on, and clears both
 * overrides when destroyed.
 */
#include "platform/foundation/Clock.h"

#include <QMutex>

namespace ns
{

namespace
{

struct Overrides {
    QMutex mutex;
    std::optional<QDateTime> now;
    std::optional<QTimeZone> zone;
};

Overrides &overrides()
{
    static Overrides instance;
    return instance;
}

} // namespace

QDateTime Clock::now()
{
    Overrides &o = overrides();
    QMutexLocker lock(&o.mutex);
    return o.now ? *o.now : QDateTime::currentDateTimeUtc();
}

QTimeZone Clock::timeZone()
{
    Overrides &o = overrides();
    QMutexLocker lock(&o.mutex);
    return o.zone ? *o.zone : QTimeZone::systemTimeZone();
}

void Clock::setFixedNow(std::optional<QDateTime> now)
{
    Overrides &o = overrides();
    QMutexLocker lock(&o.mutex);
    // Converted here so that now() answers in UTC whatever zone the caller's value carries.
    if (now)
        now = now->toUTC();
    o.now = std::move(now);
}

void Clock::setFixedTimeZone(std::optional<QTimeZone> zone)
{
    Overrides &o = overrides();
    QMutexLocker lock(&o.mutex);
    o.zone = std::move(zone);
}

ScopedClock::ScopedClock(const QDateTime &now, std::optional<QTimeZone> zone)
    : m_now(now.toUTC())
{
    Clock::setFixedNow(m_now);
    if (zone)
        Clock::setFixedTimeZone(zone);
}

ScopedClock::~ScopedClock()
{
    Clock::setFixedNow(std::nullopt);
    Clock::setFixedTimeZone(std::nullopt);
}

void ScopedClock::advance(double seconds)
{
    // Rounded to whole milliseconds: 1.5 moves by 1500 ms, and 0.0004 not at all.
    setNow(m_now.addMSecs(qRound64(seconds * 1000.0)));
}

void ScopedClock::setNow(const QDateTime &now)
{
    m_now = now.toUTC();
    Clock::setFixedNow(m_now);
}

} // namespace ns
