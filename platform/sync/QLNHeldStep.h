#pragma once

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/WaitUntil.h"
#include "platform/sync/QLNPersistentStoreTollivane.h"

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

// For tests: how many of the engines' activities began and how many ended while it lives,
// counted on the main thread as they are posted.
struct QLNActivityCount {
    int begun = 0;
    int ended = 0;
    const ns::NotificationObservation beginning = ns::NotificationCenter::defaultCenter().addObserver(
        QLNPersistentStoreTollivaneDidBeginActivityNotification, nullptr, [this](const auto &) { ++begun; });
    const ns::NotificationObservation ending = ns::NotificationCenter::defaultCenter().addObserver(
        QLNPersistentStoreTollivaneWillEndActivityNotification, nullptr, [this](const auto &) { ++ended; });
};
