/*
 * Builds object IDs out of an entity, a number and a pointer to a shared store identifier, then
 * compares, hashes and prints them. Temporary IDs draw their number from a process-wide counter
 * and get no store identifier here; permanent ones pass theirs through an intern table. Equality
 * relies on that table, because it compares store identifiers by address.
 */
#include "platform/coredata/ManagedObjectID.h"

#include "platform/coredata/EntityDescription.h"

#include <QMutex>

#include <atomic>
#include <unordered_set>

namespace ns
{

namespace
{
std::atomic<qint64> nextTemporaryNumber { 1 };

struct StringHash {
    size_t operator()(const QString &string) const noexcept { return qHash(string); }
};

// Store identifiers are few and IDs are many: each ID points at one shared copy, so that
// copying and comparing IDs never touches the text.
const QString *internedIdentifier(const QString &identifier)
{
    // Repeated lookups of the same identifier on one thread return here without taking the mutex.
    thread_local const QString *last = nullptr;
    if (last && *last == identifier)
        return last;
    static QMutex mutex;
    static std::unordered_set<QString, StringHash> identifiers;
    QMutexLocker locker(&mutex);
    // Set nodes stay put when the table rehashes and no entry is erased, so the address can be
    // kept in IDs and in the per-thread cache.
    last = &*identifiers.insert(identifier).first;
    return last;
}

const QString &emptyIdentifier()
{
    static const QString empty;
    return empty;
}
} // namespace

ManagedObjectID ManagedObjectID::temporaryID(const EntityDescription *entity)
{
    ManagedObjectID id;
    id.m_entity = entity;
    // Relaxed order is enough: the numbers must be distinct, but they publish no other data.
    id.m_primaryKey = nextTemporaryNumber.fetch_add(1, std::memory_order_relaxed);
    return id;
}

ManagedObjectID ManagedObjectID::permanentID(
    const EntityDescription *entity, const QString &storeIdentifier, qint64 primaryKey)
{
    ManagedObjectID id;
    id.m_entity = entity;
    id.m_storeIdentifier = internedIdentifier(storeIdentifier);
    id.m_primaryKey = primaryKey;
    return id;
}

ManagedObjectID ManagedObjectID::siblingID(const EntityDescription *entity, qint64 primaryKey) const
{
    ManagedObjectID id;
    id.m_entity = entity;
    // Reuses the already interned pointer, avoiding a lookup and lock.
    id.m_storeIdentifier = m_storeIdentifier;
    id.m_primaryKey = primaryKey;
    return id;
}

const QString &ManagedObjectID::storeIdentifier() const
{
    return m_storeIdentifier ? *m_storeIdentifier : emptyIdentifier();
}

QString ManagedObjectID::uriScheme()
{
    return QStringLiteral("x-tavlora-object");
}

QUrl ManagedObjectID::URIRepresentation() const
{
    if (isNull())
        return {};
    QUrl url;
    url.setScheme(uriScheme());
    url.setHost(isTemporaryID() ? QStringLiteral("temporary") : storeIdentifier().toLower());
    // Entity Note with key 12 gives /Note/p12 when permanent and /Note/t12 when temporary.
    url.setPath(QStringLiteral("/%1/%2%3")
                    .arg(m_entity->name(), isTemporaryID() ? QStringLiteral("t") : QStringLiteral("p"))
                    .arg(m_primaryKey));
    return url;
}

bool ManagedObjectID::operator==(const ManagedObjectID &other) const
{
    if (m_primaryKey != other.m_primaryKey || isTemporaryID() != other.isTemporaryID())
        return false;
    if (m_storeIdentifier != other.m_storeIdentifier)
        return false;
    if (m_entity == other.m_entity)
        return true;
    // Separate description objects with the same name count as the same entity, so hashing must
    // not depend on the entity's address.
    return m_entity && other.m_entity && m_entity->name() == other.m_entity->name();
}

QString ManagedObjectID::debugDescription() const
{
    return isNull() ? QStringLiteral("<null object ID>") : URIRepresentation().toString();
}

size_t qHash(const ManagedObjectID &id, size_t seed) noexcept
{
    // Keys rarely repeat across stores; equality tells those apart, and hashing the store's
    // UUID for every lookup would cost more than the few collisions.
    const size_t key = size_t(id.primaryKey()) * size_t(0x9E3779B97F4A7C15ULL);
    return seed ^ key ^ (id.entity() ? id.entity()->rootNameHash() : 0) ^ size_t(id.isTemporaryID());
}

} // namespace ns
