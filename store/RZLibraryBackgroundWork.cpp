#include "store/RZLibrary.h"

#include "platform/foundation/DispatchQueue.h"

// Work on the library from other threads, which the library's owner stops and waits for
// before the library goes: quitting during an export or an import then cancels it, and the
// work ends on a library that is still there.

RZLibrary::BackgroundWork RZLibrary::beginBackgroundWork(std::function<void()> cancel)
{
    const std::shared_ptr<BackgroundWorks> works = m_backgroundWorks;
    quint64 identifier = 0;
    bool stopping = false;
    {
        const std::lock_guard lock(works->mutex);
        identifier = ++works->last;
        works->cancels.emplace(identifier, cancel);
        stopping = works->stopping;
    }
    if (stopping && cancel)
        cancel();
    // The token owns nothing; dropping it is what ends the work's registration.
    return BackgroundWork(nullptr, [works, identifier](void *) {
        std::vector<std::function<void()>> idle;
        {
            const std::lock_guard lock(works->mutex);
            works->cancels.erase(identifier);
            if (works->cancels.empty())
                idle.swap(works->whenIdle);
        }
        for (std::function<void()> &block : idle)
            ns::DispatchQueue::main()->async(std::move(block));
    });
}

void RZLibrary::stopBackgroundWork(std::function<void()> idle)
{
    std::vector<std::function<void()>> cancels;
    {
        const std::lock_guard lock(m_backgroundWorks->mutex);
        m_backgroundWorks->stopping = true;
        for (const auto &[identifier, cancel] : m_backgroundWorks->cancels) {
            if (cancel)
                cancels.push_back(cancel);
        }
        if (!m_backgroundWorks->cancels.empty() && idle) {
            m_backgroundWorks->whenIdle.push_back(std::move(idle));
            idle = nullptr;
        }
    }
    for (const std::function<void()> &cancel : cancels)
        cancel();
    if (idle)
        ns::DispatchQueue::main()->async(std::move(idle));
}

bool RZLibrary::hasBackgroundWork() const
{
    const std::lock_guard lock(m_backgroundWorks->mutex);
    return !m_backgroundWorks->cancels.empty();
}
