#pragma once

#include <QEventLoop>
#include <QTimer>

namespace testloop
{

// Runs the main event loop for a while, so that timers that should not fire get the chance.
inline void spinFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace testloop
