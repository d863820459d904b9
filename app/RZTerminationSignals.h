#pragma once

#include <QSocketNotifier>

#include <functional>
#include <memory>

// A session that ends, a service manager that stops the program and `kill` send a signal,
// not a close of the window. While an object of this class lives, SIGTERM, SIGINT and SIGHUP
// run `quit` on the main thread instead of ending the process at once, so that the quit
// saves what the user did, as closing the window does. One object at a time.
class RZTerminationSignals
{
public:
    explicit RZTerminationSignals(std::function<void()> quit);
    ~RZTerminationSignals();
    RZTerminationSignals(const RZTerminationSignals &) = delete;
    RZTerminationSignals &operator=(const RZTerminationSignals &) = delete;

    // False when the signals could not be taken over; they then end the process as before.
    bool isActive() const { return m_notifier != nullptr; }

private:
    std::function<void()> m_quit;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
