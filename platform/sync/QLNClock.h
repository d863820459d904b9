#pragma once

#include "platform/foundation/Error.h"

#include <QString>

class QLNEventStore;

namespace qln
{

// How far, in milliseconds, a machine's clock may be off from the cloud's and still sync, and how
// far a stamp may lie ahead of this machine's clock and still count as one of a clock that is
// right: beyond it, a clock was set wrong.
inline constexpr qint64 kClockTolerance = 5 * 60 * 1000;

} // namespace qln

// The time a machine stamps its changes by (see QLNStamp), as its store keeps it: this
// machine's clock set by the cloud's as last measured, and the stamps made here or taken in.
//
// A clock runs ahead of the others only by so much: a stamp further ahead than the tolerance
// was made by a clock set wrong, and the next stamps are reckoned past it only where they change
// what it stamped, never as this machine's time. So a machine whose clock was wrong decides no
// conflict between machines that never saw its stamps, and once its clock is right again its
// own stamps follow that clock again, though that takes them below the ones it made while wrong.
class QLNClock
{
public:
    // From the engine's records in the store, as they are now.
    static QLNClock read(const QLNEventStore &events, ns::Error *error);

    // This machine's clock, corrected by the cloud's as last measured (milliseconds since 1970).
    qint64 reading() const { return m_reading; }
    // The latest time a stamp of a right clock can have.
    qint64 reach() const { return m_reading + qln::kClockTolerance; }
    // The least time of a new stamp: past the stamps within reach made here or taken in, and not
    // before the reading.
    qint64 base() const;
    // The latest stamp made here or taken in, however far ahead.
    qint64 horizon() const { return m_horizon; }
    // Whether a stamp the store holds may be as late as the base: a new stamp must then also be
    // past the stamps of what it changes.
    bool mayHoldLaterStamps() const { return m_horizon >= base(); }

    // A stamp made here or merged: within reach it moves the time on, beyond only the horizon.
    void takeIn(qint64 stamp);
    bool write(QLNEventStore &events, ns::Error *error) const;

    // How far the cloud's clock is from this machine's (milliseconds, positive when the cloud's is
    // ahead), kept for every stamp made until the next measure.
    static bool setCloudOffset(QLNEventStore &events, qint64 offset, ns::Error *error);
    // The difference as a user reads it: "1 day", "3 hours", "12 minutes".
    static QString describedDifference(qint64 milliseconds);

private:
    qint64 m_time = 0;
    qint64 m_horizon = 0;
    qint64 m_reading = 0;
    // As the store held them, so that only what changed is written.
    qint64 m_storedTime = -1;
    qint64 m_storedHorizon = -1;
};
