#pragma once

#include "platform/cloud/CKBackend.h"
#include "platform/cloud/CKDatabase.h"

#include <functional>
#include <memory>

namespace ns
{
class DispatchQueue;
}

namespace ck::detail
{

// Hears a database's subscription pushes (see Database::setNotificationHandler). A quiet
// database is read by no clock; a burst of writes is read once, a moment after it began. The
// watching happens on the main thread.
class PushListener
{
public:
    using NotificationHandler = Database::NotificationHandler;
    using ReachabilityHandler = Database::ReachabilityHandler;

    // Starts on `startQueue`, after what it runs already; pushes and reachability go to
    // `handlerQueue`.
    PushListener(std::unique_ptr<NotificationSource> source, NotificationHandler handler,
        std::shared_ptr<ns::DispatchQueue> handlerQueue, ReachabilityHandler reachability,
        const std::shared_ptr<ns::DispatchQueue> &startQueue);
    // Nothing is delivered once it is gone.
    ~PushListener();

    // A request found the store out of reach: reported as not answering at once, and as
    // answering again only once a read made after it had the store's answer.
    void storeWasUnreachable();
    PushListener(const PushListener &) = delete;
    PushListener &operator=(const PushListener &) = delete;

private:
    struct Reader;
    struct Watcher;

    std::shared_ptr<Reader> m_reader;
};

} // namespace ck::detail
