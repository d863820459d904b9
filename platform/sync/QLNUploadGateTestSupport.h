#pragma once

#include "platform/foundation/TestBackground.h"
#include "platform/sync/QLNStorageCloudFileSystem.h"

#include <condition_variable>
#include <mutex>

// Holds the cloud's uploads while closed, so that a sync stays under way for as long as the
// test looks at it. The threads it holds do not keep a stepped clock's time from moving (see
// testbackground::advance); those it lets go do from the moment it opens.
struct QLNUploadGate {
    std::mutex mutex;
    std::condition_variable opened;
    bool closed = false;
    int waiting = 0;

    ~QLNUploadGate() { open(); }

    void close()
    {
        const std::lock_guard lock(mutex);
        if (!closed)
            testbackground::heldThreadCount() += waiting;
        closed = true;
    }
    void open()
    {
        {
            const std::lock_guard lock(mutex);
            if (closed)
                testbackground::heldThreadCount() -= waiting;
            closed = false;
        }
        opened.notify_all();
    }
    int waitingUploads()
    {
        const std::lock_guard lock(mutex);
        return waiting;
    }
    QLNCloudStorage::Fault pass(const QString &operation)
    {
        if (operation != QLatin1String("upload"))
            return {};
        std::unique_lock lock(mutex);
        ++waiting;
        if (closed)
            ++testbackground::heldThreadCount();
        opened.wait(lock, [this] { return !closed; });
        --waiting;
        return {};
    }
};
