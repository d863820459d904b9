#pragma once

#include "platform/sync/QLNCloudFileSystem.h"
#include "platform/sync/QLNPersistentStoreTollivane.h"
#include "store/RZSyncEngine.h"

#include <memory>

// Sync control's view of the real engine: each call goes straight to it, except that a merge
// first primes the cloud file system. A file system that answers listings from a cache of its
// own would otherwise show the engine only what it knew at its last priming, and another
// machine's change sets would not arrive.
class RZTollivaneSyncEngine : public RZSyncEngine
{
public:
    // `cloudFileSystem` is the one the engine syncs through.
    RZTollivaneSyncEngine(
        std::unique_ptr<QLNPersistentStoreTollivane> tollivane, std::shared_ptr<QLNCloudFileSystem> cloudFileSystem)
        : m_tollivane(std::move(tollivane))
        , m_cloudFileSystem(std::move(cloudFileSystem))
    {
    }

    QLNPersistentStoreTollivane &tollivane() const { return *m_tollivane; }

    bool isLeeched() const override { return m_tollivane->isLeeched(); }
    bool isLeeching() const override { return m_tollivane->isLeeching(); }
    // Priming counts as merging, so that no second merge starts meanwhile.
    bool isMerging() const override { return m_priming->priming || m_tollivane->isMerging(); }
    bool isDeleeching() const override { return m_tollivane->isDeleeching(); }
    void leech(Completion completion) override
    {
        m_tollivane->leechPersistentStoreWithCompletion(std::move(completion));
    }
    void deleech(Completion completion) override
    {
        m_tollivane->deleechPersistentStoreWithCompletion(std::move(completion));
    }
    // A priming error ends the merge as a merge error would.
    void merge(Completion completion) override;
    void processPendingChanges(Completion completion) override
    {
        m_tollivane->processPendingChangesWithCompletion(std::move(completion));
    }
    void cancelMerge(Completion completion) override;
    void deleteFiles(const QStringList &fileNames, const QString &localDirectory, const QString &cloudDirectory,
        Completion completion) override
    {
        m_tollivane->deleteFiles(fileNames, localDirectory, cloudDirectory, std::move(completion));
    }

private:
    // Held weakly by a priming under way, which finds it gone when the engine went first.
    // Touched on the main thread only.
    struct Priming {
        bool priming = false;
        bool cancelled = false;
    };

    std::unique_ptr<QLNPersistentStoreTollivane> m_tollivane;
    std::shared_ptr<QLNCloudFileSystem> m_cloudFileSystem;
    std::shared_ptr<Priming> m_priming = std::make_shared<Priming>();
};
