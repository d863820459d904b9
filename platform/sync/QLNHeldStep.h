#pragma once

#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/WaitUntil.h"
#include "platform/sqlite/Database.h"
#include "platform/sync/QLNPersistentStoreTollivane.h"

#include <QSemaphore>
#include <QThread>
#include <atomic>
#include <sqlite3.h>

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

// For tests: an engine's join held at its first moment inside its write to the store, and at the
// moment after the write, each until the test lets it go.
struct QLNHeldJoin {
    QLNPersistentStoreTollivane *engine;
    QLNHeldStep writing;
    QLNHeldStep written;

    explicit QLNHeldJoin(QLNPersistentStoreTollivane *joining)
        : engine(joining)
    {
        writing.armed = true;
        written.armed = true;
        engine->setJoinObserver([this](QLNJoinMoment moment) {
            if (moment == QLNJoinMoment::Writing)
                writing.passBy();
            else if (moment == QLNJoinMoment::Written)
                written.passBy();
        });
    }
    // Whatever the test got to, the join goes on, and holds no more.
    ~QLNHeldJoin()
    {
        engine->setJoinObserver({});
        writing.released.release();
        written.released.release();
    }
    QLNHeldJoin(const QLNHeldJoin &) = delete;
    QLNHeldJoin &operator=(const QLNHeldJoin &) = delete;
};

// For tests, while it lives: the first time a save finds the store `database` locked by another
// connection, `held` is let go, and the save waits on until the lock is free. The wait is seen on
// the main thread through SQLite's busy handler, and on any other through the object graph's
// pause between tries.
class QLNReleasedWhenQueued
{
public:
    QLNReleasedWhenQueued(QLNHeldStep &held, sql::Database &database)
        : m_held(held)
        , m_database(database)
    {
        sqlite3_busy_handler(database.nativeHandle(), &QLNReleasedWhenQueued::busy, this);
        ns::ManagedObjectContext::setBusyStoreWait([this] {
            release();
            QThread::msleep(1);
        });
    }
    ~QLNReleasedWhenQueued()
    {
        ns::ManagedObjectContext::setBusyStoreWait({});
        m_database.setBusyTimeout(m_database.busyTimeout());
    }
    QLNReleasedWhenQueued(const QLNReleasedWhenQueued &) = delete;
    QLNReleasedWhenQueued &operator=(const QLNReleasedWhenQueued &) = delete;

    bool hasWaited() const { return m_waits > 0; }

private:
    static int busy(void *self, int)
    {
        static_cast<QLNReleasedWhenQueued *>(self)->release();
        sqlite3_sleep(1);
        return 1;
    }
    void release()
    {
        if (m_waits++ == 0)
            m_held.released.release();
    }

    QLNHeldStep &m_held;
    sql::Database &m_database;
    std::atomic<int> m_waits = 0;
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
