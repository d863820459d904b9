#pragma once

#include <QThread>
#include <QThreadPool>
#include <functional>
#include <future>
#include <memory>

// Waits on an engine thread for an asynchronous call to call back. The waiting thread is
// given back to the pool meanwhile, so that callbacks, which need a pool thread of their
// own, always find one however many engines wait.
template <typename Result> Result QLNAwait(const std::function<void(std::function<void(Result)>)> &start)
{
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> future = promise->get_future();
    start([promise](Result result) { promise->set_value(std::move(result)); });
    QThreadPool *pool = QThreadPool::globalInstance();
    const bool pooled = pool->contains(QThread::currentThread());
    if (pooled)
        pool->releaseThread();
    future.wait();
    if (pooled)
        pool->reserveThread();
    return future.get();
}
