#pragma once

// Turning the event loop as the program does while a screen opens, and the longest time the
// window went meanwhile without handling its events.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <functional>

namespace bench
{

// A step that may hold the window: the milliseconds from its start to the end of `done`,
// and the longest of them without handling events.
struct WindowWait {
    double milliseconds = 0;
    double longestStall = 0;
};

// Runs `step`, then turns the event loop until `done` or ten minutes, then `finish` (a
// drawing of the window, say). A stall runs from one turn of the event loop to the next,
// `done` and `finish` included.
inline WindowWait waitForWindow(
    const std::function<void()> &step, const std::function<bool()> &done, const std::function<void()> &finish = {})
{
    WindowWait wait;
    QElapsedTimer timer;
    timer.start();
    QElapsedTimer stall;
    stall.start();
    step();
    // `done` runs on the window's thread too, and may itself do what the window would (a
    // table asked for its rows, say).
    while (!done() && timer.elapsed() < 600000) {
        wait.longestStall = std::max(wait.longestStall, stall.nsecsElapsed() / 1e6);
        stall.restart();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents();
    }
    wait.longestStall = std::max(wait.longestStall, stall.nsecsElapsed() / 1e6);
    if (finish) {
        stall.restart();
        finish();
        wait.longestStall = std::max(wait.longestStall, stall.nsecsElapsed() / 1e6);
    }
    wait.milliseconds = timer.nsecsElapsed() / 1e6;
    return wait;
}

} // namespace bench
