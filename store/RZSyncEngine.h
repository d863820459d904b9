#pragma once

#include "platform/foundation/Error.h"

#include <QStringList>
#include <functional>

// The sync engine as sync control uses it: the calls of QLNPersistentStoreTollivane that
// decide and run one sync. Completions come on the main thread.
class RZSyncEngine
{
public:
    using Completion = std::function<void(const ns::Error &error)>;

    virtual ~RZSyncEngine() = default;

    virtual bool isLeeched() const = 0;
    virtual bool isLeeching() const = 0;
    virtual bool isMerging() const = 0;
    // A leave was asked for and has not ended.
    virtual bool isDeleeching() const = 0;
    virtual void leech(Completion completion) = 0;
    virtual void deleech(Completion completion) = 0;
    virtual void merge(Completion completion) = 0;
    virtual void processPendingChanges(Completion completion) = 0;
    // Stops the merge or the join under way at its next checkpoint.
    virtual void cancelMerge(Completion completion) = 0;
    virtual void deleteFiles(const QStringList &fileNames, const QString &localDirectory, const QString &cloudDirectory,
        Completion completion)
        = 0;
};
