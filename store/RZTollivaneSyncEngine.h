#pragma once

#include "platform/sync/QLNPersistentStoreTollivane.h"
#include "store/RZSyncEngine.h"

#include <memory>

// Sync control's view of the real engine: each call goes straight to it.
class RZTollivaneSyncEngine : public RZSyncEngine
{
public:
    explicit RZTollivaneSyncEngine(std::unique_ptr<QLNPersistentStoreTollivane> tollivane)
        : m_tollivane(std::move(tollivane))
    {
    }

    QLNPersistentStoreTollivane &tollivane() const { return *m_tollivane; }

    bool isLeeched() const override { return m_tollivane->isLeeched(); }
    bool isLeeching() const override { return m_tollivane->isLeeching(); }
    bool isMerging() const override { return m_tollivane->isMerging(); }
    void leech(Completion completion) override
    {
        m_tollivane->leechPersistentStoreWithCompletion(std::move(completion));
    }
    void deleech(Completion completion) override
    {
        m_tollivane->deleechPersistentStoreWithCompletion(std::move(completion));
    }
    void merge(Completion completion) override { m_tollivane->mergeWithCompletion(std::move(completion)); }
    void processPendingChanges(Completion completion) override
    {
        m_tollivane->processPendingChangesWithCompletion(std::move(completion));
    }
    void cancelMerge(Completion completion) override { m_tollivane->cancelMergeWithCompletion(std::move(completion)); }
    void deleteFiles(const QStringList &fileNames, const QString &localDirectory, const QString &cloudDirectory,
        Completion completion) override
    {
        m_tollivane->deleteFiles(fileNames, localDirectory, cloudDirectory, std::move(completion));
    }

private:
    std::unique_ptr<QLNPersistentStoreTollivane> m_tollivane;
};
