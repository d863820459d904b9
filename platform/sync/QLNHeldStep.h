#pragma once

#include "platform/foundation/WaitUntil.h"

#include <QSemaphore>
#include <atomic>

// For tests: one step of the sync engine, held on the thread that takes it until the test lets
// it go; only the first time it comes once armed.
struct QLNHeldStep {
    QSemaphore reached;
    QSemaphore released;
    std::atomic<bool> armed = false;

    void passBy()
    {
        if (!armed.exchange(false))
            return;
        reached.release();
        released.acquire();
    }
    bool waitUntilReached()
    {
        return ns::waitUntil([this] { return reached.tryAcquire(); });
    }
};
