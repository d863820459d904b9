#pragma once

#include "platform/foundation/Error.h"
#include "platform/sync/QLNErrors.h"

#include <QThread>
#include <QThreadPool>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// Ends the waits of an engine that is taken down. A cloud file system may answer on the main
// thread, and whoever takes the engine down there waits for its step to end: a wait for such
// an answer would last until that wait gave up.
class QLNAwaitAbort
{
public:
    void abort()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_aborted = true;
        }
        m_changed.notify_all();
    }
    bool isAborted() const
    {
        const std::lock_guard lock(m_mutex);
        return m_aborted;
    }

private:
    template <typename Result>
    friend Result QLNAwait(
        const std::shared_ptr<QLNAwaitAbort> &, const std::function<void(std::function<void(Result)>)> &);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_aborted = false;
};

// What a wait ended by QLNAwaitAbort answers: the cancelled error, in the result's shape.
inline ns::Error QLNAbortedError()
{
    return ns::Error::withDescription(
        QLNErrorDomain, QLNErrorCodeCancelled, QStringLiteral("The sync engine was taken down."));
}
template <typename Result> Result QLNAbortedResult()
{
    if constexpr (std::is_same_v<Result, ns::Error>)
        return QLNAbortedError();
    else
        return Result { {}, QLNAbortedError() };
}

// Waits on an engine thread for an asynchronous call to call back, or for `abort`. The waiting
// thread is given back to the pool meanwhile, so that callbacks, which need a pool thread of
// their own, always find one however many engines wait. A callback that comes after an
// abort is dropped.
template <typename Result>
Result QLNAwait(
    const std::shared_ptr<QLNAwaitAbort> &abort, const std::function<void(std::function<void(Result)>)> &start)
{
    auto answer = std::make_shared<std::optional<Result>>();
    start([abort, answer](Result result) {
        {
            const std::lock_guard lock(abort->m_mutex);
            *answer = std::move(result);
        }
        abort->m_changed.notify_all();
    });
    QThreadPool *pool = QThreadPool::globalInstance();
    const bool pooled = pool->contains(QThread::currentThread());
    if (pooled)
        pool->releaseThread();
    std::optional<Result> result;
    {
        std::unique_lock lock(abort->m_mutex);
        abort->m_changed.wait(lock, [&] { return answer->has_value() || abort->m_aborted; });
        result = answer->has_value() ? std::move(*answer) : QLNAbortedResult<Result>();
    }
    if (pooled)
        pool->reserveThread();
    return std::move(*result);
}
