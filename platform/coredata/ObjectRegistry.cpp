#include "platform/coredata/ObjectRegistry.h"

#include "platform/coredata/EntityDescription.h"
#include "platform/coredata/ManagedObject.h"

#include <algorithm>

namespace ns
{

size_t ObjectRegistry::hashOf(const ManagedObjectID &id)
{
    // Rows come in key order and neighbouring keys are used together, so a run of keys stays
    // in neighbouring slots, and each run lands at a well-mixed place.
    constexpr int kRunBits = 3;
    const quint64 key = quint64(id.primaryKey());
    quint64 hash = (key >> kRunBits) ^ (id.entity() ? quint64(id.entity()->rootNameHash()) : 0)
        ^ (quint64(id.isTemporaryID()) << 63);
    hash ^= hash >> 30;
    hash *= 0xBF58476D1CE4E5B9ULL;
    hash ^= hash >> 27;
    hash *= 0x94D049BB133111EBULL;
    hash ^= hash >> 31;
    return size_t((hash << kRunBits) | (key & ((1u << kRunBits) - 1)));
}

size_t ObjectRegistry::find(const ManagedObjectID &id, size_t hash) const
{
    const size_t mask = m_slots.size() - 1;
    for (size_t index = hash & mask;; index = (index + 1) & mask) {
        const Slot &slot = m_slots[index];
        if (!slot.object || (slot.hash == hash && slot.object->objectID() == id))
            return index;
    }
}

ManagedObject *ObjectRegistry::value(const ManagedObjectID &id) const
{
    if (m_count == 0)
        return nullptr;
    return m_slots[find(id, hashOf(id))].object;
}

void ObjectRegistry::insert(ManagedObject *object)
{
    if ((m_count + 1) * 2 > m_slots.size())
        grow();
    const size_t hash = hashOf(object->objectID());
    Slot &slot = m_slots[find(object->objectID(), hash)];
    if (!slot.object)
        ++m_count;
    slot = { hash, object };
}

void ObjectRegistry::remove(const ManagedObject *object)
{
    if (m_count == 0)
        return;
    size_t hole = find(object->objectID(), hashOf(object->objectID()));
    if (m_slots[hole].object != object)
        return;
    // Entries after the hole that could sit earlier move back into it, so that every entry
    // stays reachable from its home slot without markers for removed ones.
    const size_t mask = m_slots.size() - 1;
    for (size_t index = (hole + 1) & mask; m_slots[index].object; index = (index + 1) & mask) {
        const size_t home = m_slots[index].hash & mask;
        const bool reachable = hole <= index ? (home <= hole || home > index) : (home <= hole && home > index);
        if (reachable) {
            m_slots[hole] = m_slots[index];
            hole = index;
        }
    }
    m_slots[hole] = Slot();
    --m_count;
}

void ObjectRegistry::clear()
{
    // The table keeps its size: a context that is reset is usually filled again to much the
    // same extent, and growing back through every doubling costs more than the table.
    std::fill(m_slots.begin(), m_slots.end(), Slot());
    m_count = 0;
}

void ObjectRegistry::grow()
{
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(old.empty() ? 64 : old.size() * 2, Slot());
    const size_t mask = m_slots.size() - 1;
    for (const Slot &slot : old) {
        if (!slot.object)
            continue;
        size_t index = slot.hash & mask;
        while (m_slots[index].object)
            index = (index + 1) & mask;
        m_slots[index] = slot;
    }
}

} // namespace ns
