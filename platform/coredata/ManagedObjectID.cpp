#include "platform/coredata/ManagedObjectID.h"

#include "platform/coredata/EntityDescription.h"

#include <atomic>

namespace ns
{

namespace
{
std::atomic<qint64> nextTemporaryNumber { 1 };
}

ManagedObjectID ManagedObjectID::temporaryID(const EntityDescription *entity)
{
    ManagedObjectID id;
    id.m_entity = entity;
    id.m_primaryKey = nextTemporaryNumber.fetch_add(1, std::memory_order_relaxed);
    id.m_temporary = true;
    return id;
}

ManagedObjectID ManagedObjectID::permanentID(
    const EntityDescription *entity, const QString &storeIdentifier, qint64 primaryKey)
{
    ManagedObjectID id;
    id.m_entity = entity;
    id.m_storeIdentifier = storeIdentifier;
    id.m_primaryKey = primaryKey;
    return id;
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
    url.setHost(m_temporary ? QStringLiteral("temporary") : m_storeIdentifier.toLower());
    url.setPath(QStringLiteral("/%1/%2%3")
                    .arg(m_entity->name(), m_temporary ? QStringLiteral("t") : QStringLiteral("p"))
                    .arg(m_primaryKey));
    return url;
}

bool ManagedObjectID::operator==(const ManagedObjectID &other) const
{
    if (m_primaryKey != other.m_primaryKey || m_temporary != other.m_temporary)
        return false;
    // IDs of one store share the identifier's text; only IDs from elsewhere compare it.
    if (m_storeIdentifier.constData() != other.m_storeIdentifier.constData()
        && m_storeIdentifier != other.m_storeIdentifier)
        return false;
    if (m_entity == other.m_entity)
        return true;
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
