/*
 * Drives the detector with a stepped clock and a device list that the test changes under it. The
 * delegate notes the pen state at each report, so its list shows both how many reports came and
 * what each one said.
 */
#include "editor/RZPencilDetector.h"

#include "platform/foundation/TimerSource.h"

#include <gtest/gtest.h>

namespace
{

struct DetectorDelegate : RZPencilDetectorDelegate {
    QList<bool> told;
    void pencilDetectorConnectionStateDidChange(RZPencilDetector *detector) override
    {
        told.append(detector->isPencilConnected());
    }
};

TEST(RZPencilDetector, LooksEverySecondAndTellsAfterEachLookOnALaterTurn)
{
    ns::SteppedTimerSource clock;
    // Must be in place before the detector is made, which picks up the current timer source in its
    // constructor.
    const ns::CurrentTimerSource current(clock);
    QList<RZPencilDetector::InputDevice> devices { { QStringLiteral("Touchpad"), false } };
    DetectorDelegate delegate;
    RZPencilDetector detector(&delegate, [&] { return devices; });
    EXPECT_FALSE(detector.isPencilConnected());
    EXPECT_TRUE(delegate.told.isEmpty());
    clock.advance(0);
    EXPECT_EQ(delegate.told, QList<bool> { false });

    devices.append({ QStringLiteral("Wacom Pen stylus"), true });
    clock.advance(0.9);
    // The pen is listed already, but no scan has run since; the next 0.1 seconds complete the
    // interval.
    EXPECT_EQ(delegate.told, QList<bool> { false });
    clock.advance(0.1);
    EXPECT_EQ(delegate.told, (QList<bool> { false, true }));
    clock.advance(1);
    EXPECT_EQ(delegate.told, (QList<bool> { false, true, true }));

    devices.removeLast();
    detector.terminate();
    clock.advance(5);
    EXPECT_EQ(delegate.told.size(), 3);
    // A scan by hand still refreshes the state after terminate(), but queues no report.
    detector.scan();
    EXPECT_FALSE(detector.isPencilConnected());
}

} // namespace
