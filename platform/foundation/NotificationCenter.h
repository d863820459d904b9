#pragma once

#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

namespace ns
{

// A named message from a sender. The sender is known only by its address, so observers can
// tell senders apart without owning them.
struct Notification {
    QString name;
    const void *object = nullptr;
    QVariantMap userInfo;

    // The sender, for observers that know its type: T must be the type the poster passed
    // (converted to `const void *` from exactly that type).
    template <typename T> T *objectAs() const { return static_cast<T *>(const_cast<void *>(object)); }
};

namespace detail
{
struct ObserverRegistry;
}

// An observer's registration. It ends when the token is destroyed, reset or handed to
// NotificationCenter::removeObserver; tokens move but do not copy.
class NotificationObservation
{
public:
    NotificationObservation() = default;
    ~NotificationObservation();
    NotificationObservation(NotificationObservation &&other) noexcept;
    NotificationObservation &operator=(NotificationObservation &&other) noexcept;
    NotificationObservation(const NotificationObservation &) = delete;
    NotificationObservation &operator=(const NotificationObservation &) = delete;

    // Removes the observer; afterwards it is not called again, even by a post under way.
    void reset();
    bool isActive() const { return m_id != 0; }

private:
    friend class NotificationCenter;
    NotificationObservation(std::weak_ptr<detail::ObserverRegistry> registry, quint64 id);

    std::weak_ptr<detail::ObserverRegistry> m_registry;
    quint64 m_id = 0;
};

// Delivers notifications to the observers registered for them, synchronously on the posting
// thread, in the order the observers registered. Registration and posting are thread-safe.
class NotificationCenter
{
public:
    using Block = std::function<void(const Notification &)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter &) = delete;
    NotificationCenter &operator=(const NotificationCenter &) = delete;

    static NotificationCenter &defaultCenter();

    // Observes notifications called `name` (an empty name: every name) from `object` (null:
    // any sender). An observer added while a notification is being posted does not get it.
    [[nodiscard]] NotificationObservation addObserver(const QString &name, const void *object, Block block);
    void removeObserver(NotificationObservation &observation);

    void post(const Notification &notification);
    void post(const QString &name, const void *object = nullptr, const QVariantMap &userInfo = {});

private:
    std::shared_ptr<detail::ObserverRegistry> m_registry;
};

} // namespace ns
