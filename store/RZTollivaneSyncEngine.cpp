#include "store/RZTollivaneSyncEngine.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/sync/QLNErrors.h"

void RZTollivaneSyncEngine::merge(Completion completion)
{
    if (!m_cloudFileSystem->respondsTo(QLNCloudFileSystem::Optional::PrimeForActivity)) {
        m_tollivane->mergeWithCompletion(std::move(completion));
        return;
    }
    m_priming->priming = true;
    m_priming->cancelled = false;
    const std::weak_ptr<Priming> priming = m_priming;
    QLNPersistentStoreTollivane *tollivane = m_tollivane.get();
    // A file system may answer on any thread; the priming's state, the engine and the caller
    // are the main thread's, and only there does the engine's going first show as a lost hold.
    m_cloudFileSystem->primeForActivity([priming, tollivane, completion](const ns::Error &error) {
        ns::DispatchQueue::main()->async([priming, tollivane, completion, error] {
            const std::shared_ptr<Priming> state = priming.lock();
            if (!state)
                return;
            state->priming = false;
            if (error) {
                if (completion)
                    completion(error);
            } else if (state->cancelled) {
                if (completion)
                    completion(ns::Error::withDescription(
                        QLNErrorDomain, QLNErrorCodeCancelled, QStringLiteral("The merge was cancelled.")));
            } else {
                tollivane->mergeWithCompletion(completion);
            }
        });
    });
}

void RZTollivaneSyncEngine::cancelMerge(Completion completion)
{
    // A merge still priming has not reached the engine, which would forget the cancellation
    // when the merge begins.
    if (m_priming->priming)
        m_priming->cancelled = true;
    m_tollivane->cancelMergeWithCompletion(std::move(completion));
}
