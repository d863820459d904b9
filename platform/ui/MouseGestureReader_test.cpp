/*
 * Drives the reader with scripted mouse input on a stepped clock, so no test sleeps. The first
 * test runs a table of scripts, each through a fresh Reading, and compares what the handlers wrote
 * down with the expected lines. The other two cover what the table cannot: destroying a reader
 * while its timers wait, and swapping the timer source between presses.
 */
#include "platform/ui/MouseGestureReader.h"

#include <QApplication>
#include <QStringList>
#include <gtest/gtest.h>

#include <memory>

namespace
{

using State = ui::MouseGestureReader::State;

constexpr double kHold = 0.5;

// In seconds, as the timer source counts, and read from the application so that the waits below
// match the one release schedules.
double doubleClickInterval()
{
    return QApplication::doubleClickInterval() / 1000.0;
}

QString text(const QPointF &point)
{
    return QStringLiteral("%1,%2").arg(point.x()).arg(point.y());
}

QString text(State state)
{
    switch (state) {
    case State::Began:
        return QStringLiteral("began");
    case State::Changed:
        return QStringLiteral("changed");
    case State::Ended:
        break;
    }
    return QStringLiteral("ended");
}

// A reader on a stepped clock that writes down what it reads; clicks right of x = 100 may
// become double clicks.
struct Reading {
    // Declared before the reader and so destroyed after it: the reader's destructor still cancels
    // its timers on this clock.
    ns::SteppedTimerSource clock;
    QStringList heard;
    std::unique_ptr<ui::MouseGestureReader> reader;

    // The handlers and the timer provider capture this, so a Reading has to stay where it was
    // built.
    Reading()
    {
        ui::MouseGestureReader::Handlers handlers;
        handlers.tap = [this](const QPointF &point) { heard << "tap " + text(point); };
        handlers.doubleTap = [this](const QPointF &point) { heard << "double tap " + text(point); };
        // Strictly greater, so the scripts use x = 10 for clicks that tap at once and x = 200 or
        // more for clicks that wait.
        handlers.waitsForDoubleTap = [](const QPointF &point) { return point.x() > 100; };
        handlers.longPress
            = [this](State state, const QPointF &point) { heard << "hold " + text(state) + " " + text(point); };
        handlers.drag = [this](State state, const QPointF &start, const QPointF &point) {
            heard << "drag " + text(state) + " " + text(start) + " " + text(point);
        };
        reader = std::make_unique<ui::MouseGestureReader>(
            kHold, handlers, [this]() -> ns::TimerSource & { return clock; });
    }
};

// One line of a script. Wait uses seconds and ignores the point; the other kinds use the point and
// ignore seconds.
struct Step {
    enum Kind { Press, Move, Release, DoublePress, Wait } kind;
    QPointF point;
    double seconds = 0;
};

const auto press = [](qreal x, qreal y) { return Step { Step::Press, { x, y } }; };
const auto move = [](qreal x, qreal y) { return Step { Step::Move, { x, y } }; };
const auto release = [](qreal x, qreal y) { return Step { Step::Release, { x, y } }; };
const auto doublePress = [](qreal x, qreal y) { return Step { Step::DoublePress, { x, y } }; };
const auto wait = [](double seconds) { return Step { Step::Wait, {}, seconds }; };

TEST(MouseGestureReader, ClicksHoldsAndDragsReadAsTheTouchesTheyStandFor)
{
    const double interval = doubleClickInterval();
    struct Case {
        const char *name;
        QList<Step> steps;
        QStringList heard;
    };
    // In the double click row, the first release leaves a tap waiting and the press at 201,10 arms
    // a hold. The double press cancels both and reports the double tap, and the last release is
    // swallowed. Waits of 5 seconds at the end of a row give a timer left behind by mistake the
    // time to fire and add a line.
    const Case cases[] = {
        { "a click where no double click counts is a tap at once", { press(10, 10), release(11, 12) },
            { "tap 11,12" } },
        { "a click where one counts waits out the interval",
            { press(200, 10), release(200, 10), wait(interval - 0.01) }, {} },
        { "and then is a tap", { press(200, 10), release(200, 10), wait(interval) }, { "tap 200,10" } },
        // The window system sends the second press, then the double click in its place.
        { "a double click is a double tap and nothing more",
            { press(200, 10), release(200, 10), press(201, 10), doublePress(201, 10), release(201, 10), wait(5) },
            { "double tap 201,10" } },
        { "a double click where none counts is two taps",
            { press(10, 10), release(10, 10), press(10, 10), doublePress(10, 10), release(10, 10) },
            { "tap 10,10", "tap 10,10" } },
        { "a second click that is no double click lets the first tap go first",
            { press(200, 10), release(200, 10), press(300, 10), release(300, 10), wait(interval) },
            { "tap 200,10", "tap 300,10" } },
        { "a press held still is a long press that follows the mouse to the release",
            { press(10, 10), wait(kHold), move(40, 50), release(40, 50), wait(5) },
            { "hold began 10,10", "hold changed 40,50", "hold ended 40,50" } },
        { "a press let go before the hold is a tap", { press(10, 10), wait(kHold - 0.01), release(10, 10), wait(5) },
            { "tap 10,10" } },
        { "a tremble within the slop is no drag", { press(10, 10), move(15, 5), wait(kHold), release(15, 5) },
            { "hold began 10,10", "hold ended 15,5" } },
        { "a press that moves past the slop is a drag and never a hold",
            { press(10, 10), move(10, 16), wait(kHold), move(10, 30), release(10, 40), wait(5) },
            { "drag began 10,10 10,16", "drag changed 10,10 10,16", "drag changed 10,10 10,30",
                "drag ended 10,10 10,40" } },
        { "moves and releases with no press are nothing", { move(50, 50), release(50, 50), wait(5) }, {} },
    };
    for (const Case &c : cases) {
        // A new reader and clock for each row, so that no flag or waiting tap carries over.
        Reading reading;
        for (const Step &step : c.steps) {
            switch (step.kind) {
            case Step::Press:
                reading.reader->press(step.point);
                break;
            case Step::Move:
                reading.reader->move(step.point);
                break;
            case Step::Release:
                reading.reader->release(step.point);
                break;
            case Step::DoublePress:
                reading.reader->doublePress(step.point);
                break;
            case Step::Wait:
                reading.clock.advance(step.seconds);
                break;
            }
        }
        // The whole list is compared, so an extra or misplaced event fails as a missing one does.
        // The name tells which row failed, and the rows after it still run.
        EXPECT_EQ(reading.heard, c.heard) << c.name;
    }
}

TEST(MouseGestureReader, AReaderThatGoesLeavesNothingWaiting)
{
    Reading reading;
    reading.reader->press({ 200, 10 });
    reading.reader->release({ 200, 10 });
    // This press leaves the waiting tap of the first click alone and arms a hold, which makes two
    // timers.
    reading.reader->press({ 10, 10 });
    EXPECT_EQ(reading.clock.pendingCount(), 2) << "a tap and a hold wait";
    reading.reader.reset();
    EXPECT_EQ(reading.clock.pendingCount(), 0);
    // Past both waits: a callback that had survived would run here on a reader that is gone.
    reading.clock.advance(5);
    EXPECT_TRUE(reading.heard.isEmpty());
}

TEST(MouseGestureReader, WaitsOnTheTimerSourceItsOwnerHandsItNow)
{
    ns::SteppedTimerSource first;
    ns::SteppedTimerSource second;
    ns::SteppedTimerSource *current = &first;
    int holds = 0;
    ui::MouseGestureReader::Handlers handlers;
    // Counts the beginnings alone, so one hold adds one.
    handlers.longPress = [&holds](State state, const QPointF &) { holds += state == State::Began ? 1 : 0; };
    // Captures the pointer by reference, so assigning current below changes what the reader gets
    // at its next use.
    ui::MouseGestureReader reader(kHold, handlers, [&current]() -> ns::TimerSource & { return *current; });
    reader.press({ 0, 0 });
    // Cancels the hold while the first source is still current. Without waitsForDoubleTap no tap
    // waits either, so nothing is left on that source when it is swapped.
    reader.release({ 0, 0 });
    current = &second;
    reader.press({ 0, 0 });
    EXPECT_EQ(first.pendingCount(), 0);
    // The second press armed its hold on the new source, so advancing that clock alone brings the
    // hold about.
    second.advance(kHold);
    EXPECT_EQ(holds, 1);
}

} // namespace
