#include "platform/sync/QLNTollivaneCore.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/sync/QLNClock.h"
#include "platform/sync/QLNLogging.h"

#include <cstdlib>

// This machine's clock measured against the cloud's before each sync. Stamps are made by the
// cloud's time from then on (see QLNClock); and a machine whose clock is off by more than a few
// minutes syncs nothing until it is set right, so that no stamp of a wrong clock reaches the
// others, and the user hears how far off it is.

using namespace qln;

namespace
{

ns::Error clockOffError(qint64 ahead)
{
    const QString difference = QLNClock::describedDifference(ahead);
    const QString description = ahead > 0
        ? RZLocalizedString(QStringLiteral("This machine's clock is %1 ahead of the server's.")).arg(difference)
        : RZLocalizedString(QStringLiteral("This machine's clock is %1 behind the server's.")).arg(difference);
    const QString remedy = RZLocalizedString(
        QStringLiteral("Set this machine's date and time right, then sync again; until then its changes stay here."));
    return ns::Error::withDescription(QLNErrorDomain, QLNErrorCodeClockOff, description + QLatin1Char(' ') + remedy, {},
        { { QLNClockDifferenceKey, ahead } });
}

} // namespace

ns::Error QLNPersistentStoreTollivane::Core::checkClock()
{
    // A cloud that tells no time is measured by this machine's clock.
    qint64 offset = 0;
    if (fileSystem->respondsTo(QLNCloudFileSystem::Optional::FetchCloudTime)) {
        using Told = std::pair<QDateTime, ns::Error>;
        const Told told = QLNAwait<Told>(awaits, [&](std::function<void(Told)> done) {
            fileSystem->fetchCloudTime([done](const QDateTime &cloudTime, const ns::Error &error) {
                done({ cloudTime, error });
            });
        });
        if (told.second)
            return told.second;
        // Read once the answer is in: the difference then holds no more than the answer's way back.
        offset = told.first.toMSecsSinceEpoch() - ns::Clock::now().toMSecsSinceEpoch();
    }
    ns::Error error;
    withEvents(&error, [&](QLNEventStore &events) {
        return !events.hasTables(&error) || QLNClock::setCloudOffset(events, offset, &error);
    });
    if (error || std::abs(offset) <= kClockTolerance)
        return error;
    QLNLog(QLNLoggingLevelError,
        QStringLiteral("This machine's clock is %1 ms off from the cloud's; nothing syncs until it is set right")
            .arg(-offset));
    return clockOffError(-offset);
}
