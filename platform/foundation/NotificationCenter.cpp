/*
 * Keeps a registry of observers and calls the matching ones when a notification is posted. The
 * center owns the registry, while tokens hold a weak reference and an id, so a token can end its
 * registration without keeping the registry alive. One mutex guards the list; blocks run after it
 * is released, working from a snapshot taken under it.
 */
#include "platform/foundation/NotificationCenter.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace ns
{

namespace detail
{

struct Observer {
    quint64 id;
    QString name;
    const void *object;
    NotificationCenter::Block block;
    std::atomic<bool> removed { false };

    bool matches(const Notification &notification) const
    {
        // A null sender in the notification is no wildcard: an observer registered for a given
        // object does not get a post without one.
        return (name.isEmpty() || name == notification.name) && (!object || object == notification.object);
    }
};

struct ObserverRegistry {
    std::mutex mutex;
    std::vector<std::shared_ptr<Observer>> observers;
    // Ids start at 1 because a token uses 0 to say that it holds no registration.
    quint64 nextId = 1;

    void remove(quint64 id)
    {
        // Declared before the lock and so destroyed after it: what the block captured is released
        // with the mutex free. A captured token may then call remove() itself without deadlocking.
        std::shared_ptr<Observer> removed;
        std::lock_guard lock(mutex);
        for (auto it = observers.begin(); it != observers.end(); ++it) {
            if ((*it)->id == id) {
                (*it)->removed = true;
                removed = std::move(*it);
                observers.erase(it);
                return;
            }
        }
    }
};

} // namespace detail

NotificationObservation::NotificationObservation(std::weak_ptr<detail::ObserverRegistry> registry, quint64 id)
    : m_registry(std::move(registry))
    , m_id(id)
{
}

NotificationObservation::~NotificationObservation()
{
    reset();
}

// Clearing the other token's id keeps its destructor from ending the registration that has just
// moved here.
NotificationObservation::NotificationObservation(NotificationObservation &&other) noexcept
    : m_registry(std::move(other.m_registry))
    , m_id(std::exchange(other.m_id, 0))
{
}

NotificationObservation &NotificationObservation::operator=(NotificationObservation &&other) noexcept
{
    if (this != &other) {
        reset();
        m_registry = std::move(other.m_registry);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void NotificationObservation::reset()
{
    if (m_id == 0)
        return;
    // The lock fails once the center and its registry are gone; there is then nothing to remove
    // and just the token is cleared.
    if (auto registry = m_registry.lock())
        registry->remove(m_id);
    m_registry.reset();
    m_id = 0;
}

NotificationCenter::NotificationCenter()
    : m_registry(std::make_shared<detail::ObserverRegistry>())
{
}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter &NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

NotificationObservation NotificationCenter::addObserver(const QString &name, const void *object, Block block)
{
    std::lock_guard lock(m_registry->mutex);
    const quint64 id = m_registry->nextId++;
    m_registry->observers.push_back(std::make_shared<detail::Observer>(id, name, object, std::move(block)));
    return NotificationObservation(m_registry, id);
}

void NotificationCenter::removeObserver(NotificationObservation &observation)
{
    observation.reset();
}

void NotificationCenter::post(const Notification &notification)
{
    // Observers are called outside the lock, so that they may post, add and remove; the
    // snapshot keeps out those added meanwhile, the flag those removed meanwhile.
    std::vector<std::shared_ptr<detail::Observer>> matching;
    {
        std::lock_guard lock(m_registry->mutex);
        for (const auto &observer : m_registry->observers) {
            if (observer->matches(notification))
                matching.push_back(observer);
        }
    }
    // The snapshot shares ownership of the observers, so a block that removes its own registration
    // stays alive until it returns.
    for (const auto &observer : matching) {
        if (!observer->removed)
            observer->block(notification);
    }
}

void NotificationCenter::post(const QString &name, const void *object, const QVariantMap &userInfo)
{
    post(Notification { name, object, userInfo });
}

} // namespace ns
