#pragma once

#include <functional>

class QObject;

// Blocks run later on the event loop: the usual way to wait between interface steps.
namespace rz
{

// Runs the block once on the calling thread after `seconds` (0: the next turn of the event
// loop). The block is bound to `receiver`: ns::cancelDelayedBlocks(receiver) cancels it, and it
// is dropped unrun when the receiver is destroyed first, since it usually works on the receiver.
void afterDelay(QObject *receiver, double seconds, std::function<void()> block);
// The same, bound to nothing.
void afterDelay(double seconds, std::function<void()> block);

// After `seconds` on the calling thread, adds the block to the main operation queue. Bound to
// `receiver` as above; a null receiver binds to nothing.
void afterDelayAddBlockToMainQueue(QObject *receiver, double seconds, std::function<void()> block);

// Adds the block to the main operation queue at once; it runs on the main thread.
void addBlockToMainQueue(std::function<void()> block);

// Runs the block, if there is one.
void callBlock(const std::function<void()> &block);

} // namespace rz
