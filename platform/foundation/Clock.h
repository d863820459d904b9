#pragma once

#include <QDateTime>
#include <QTimeZone>
#include <optional>

namespace ns
{

// The current date and the user's time zone. Everything that asks "what time is it" or
// "where does a day begin" goes through here, so that tests can fix both.
class Clock
{
public:
    // The current instant, in UTC.
    static QDateTime now();
    // The zone in which calendar days are counted (the system's zone unless replaced).
    static QTimeZone timeZone();

    // Replaces the answers of now() and timeZone() process-wide; an empty optional
    // restores the real one.
    static void setFixedNow(std::optional<QDateTime> now);
    static void setFixedTimeZone(std::optional<QTimeZone> zone);
};

// Fixes the clock (and optionally the zone) for the lifetime of the object.
class ScopedClock
{
public:
    explicit ScopedClock(const QDateTime &now, std::optional<QTimeZone> zone = std::nullopt);
    ~ScopedClock();
    ScopedClock(const ScopedClock &) = delete;
    ScopedClock &operator=(const ScopedClock &) = delete;

    // Moves the fixed "now" by the given number of seconds (may be negative or fractional).
    void advance(double seconds);
    void setNow(const QDateTime &now);

private:
    QDateTime m_now;
};

} // namespace ns
