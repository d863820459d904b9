/*
 * Runs blocks after a delay or through the main operation queue. Each path ends in callBlock, so
 * an empty std::function is skipped instead of throwing std::bad_function_call.
 */
#include "model/extensions/RZDelayedBlocks.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/OperationQueue.h"

namespace rz
{

void afterDelay(QObject *receiver, double seconds, std::function<void()> block)
{
    ns::afterDelay(receiver, seconds, [block = std::move(block)] { callBlock(block); });
}

void afterDelay(double seconds, std::function<void()> block)
{
    afterDelay(nullptr, seconds, std::move(block));
}

void afterDelayAddBlockToMainQueue(QObject *receiver, double seconds, std::function<void()> block)
{
    // Mutable, because a const capture could not be moved from; the wrapper gives its block away
    // on its single run.
    ns::afterDelay(receiver, seconds, [block = std::move(block)]() mutable { addBlockToMainQueue(std::move(block)); });
}

void addBlockToMainQueue(std::function<void()> block)
{
    ns::OperationQueue::mainQueue().addOperation([block = std::move(block)] { callBlock(block); });
}

void callBlock(const std::function<void()> &block)
{
    if (block)
        block();
}

} // namespace rz
