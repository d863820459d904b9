#include "platform/coredata/ManagedObjectIDList.h"

namespace ns
{

ManagedObjectIDList::ManagedObjectIDList(const QList<ManagedObjectID> &identifiers)
{
    reserve(identifiers.size());
    for (const ManagedObjectID &identifier : identifiers)
        append(identifier);
}

void ManagedObjectIDList::reserve(qsizetype size)
{
    if (m_first.isNull() && !m_identifiers.isEmpty())
        m_identifiers.reserve(size);
    else
        m_primaryKeys.reserve(size);
}

void ManagedObjectIDList::append(const ManagedObjectID &identifier)
{
    const bool keptAsKey = !identifier.isNull() && !identifier.isTemporaryID();
    if (isEmpty() && keptAsKey)
        m_first = identifier;
    // A key stands for the identifier only when its sibling is the identifier, field for field.
    if (!m_first.isNull() && keptAsKey && identifier.entity() == m_first.entity()
        && sibling(identifier.primaryKey()) == identifier) {
        m_primaryKeys.append(identifier.primaryKey());
        return;
    }
    keepWhole();
    m_identifiers.append(identifier);
}

void ManagedObjectIDList::keepWhole()
{
    // Keys, or room reserved for them: there are no keys without a first identifier.
    if (m_primaryKeys.capacity() == 0)
        return;
    m_identifiers.reserve(std::max(m_primaryKeys.capacity(), m_primaryKeys.size() + 1));
    for (const qint64 key : std::as_const(m_primaryKeys))
        m_identifiers.append(sibling(key));
    m_primaryKeys = {};
    m_first = {};
}

ManagedObjectID ManagedObjectIDList::at(qsizetype index) const
{
    if (index < 0 || index >= size())
        return {};
    return m_first.isNull() ? m_identifiers.at(index) : sibling(m_primaryKeys.at(index));
}

qsizetype ManagedObjectIDList::indexOf(const ManagedObjectID &identifier) const
{
    if (m_first.isNull())
        return m_identifiers.indexOf(identifier);
    // An identifier equal to one of the list's, though it may name the entity through another
    // model, is equal to the sibling with its key.
    if (identifier.isNull() || !(sibling(identifier.primaryKey()) == identifier))
        return -1;
    return m_primaryKeys.indexOf(identifier.primaryKey());
}

QList<ManagedObjectID> ManagedObjectIDList::toList() const
{
    if (m_first.isNull())
        return m_identifiers;
    QList<ManagedObjectID> identifiers;
    identifiers.reserve(m_primaryKeys.size());
    for (const qint64 key : m_primaryKeys)
        identifiers.append(sibling(key));
    return identifiers;
}

} // namespace ns
