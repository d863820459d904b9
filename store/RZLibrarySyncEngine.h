#pragma once

#include "platform/foundation/Error.h"

#include <functional>

// What the library asks of sync, as RZSyncControl offers it over the engine. A library
// without a cloud file system has no engine, and each of its sync operations completes at
// once, successfully, as if sync were switched off.
//
// The engine reports back through the library's QLNPersistentStoreTollivaneDelegate answers.
class RZLibrarySyncEngine
{
public:
    using Completion = std::function<void(const ns::Error &error)>;

    virtual ~RZLibrarySyncEngine() = default;

    // Whether the engine is connected to the cloud store.
    virtual bool isLeeched() const = 0;
    // Runs one sync; the completion runs on the main queue.
    virtual void synchronize(Completion completion) = 0;
    // Connects to or disconnects from the cloud store; the completion runs on the main queue.
    virtual void setUsingCloudStorage(bool usingCloudStorage, Completion completion) = 0;
    // Stops a merge under way, without waiting for it.
    virtual void cancelMerge() = 0;
};
