#pragma once

#include <cstddef>
#include <vector>

namespace ns
{

class ManagedObject;
class ManagedObjectID;

// A context's objects by ID. Every fetched row and every saved insertion passes through it,
// so it is a flat open-addressed table that keeps each entry's hash beside the object: a
// probe compares hashes in one cache line and touches an object only when its hash matches.
class ObjectRegistry
{
public:
    ManagedObject *value(const ManagedObjectID &id) const;
    // Under the object's current ID, in place of any other object registered with that ID.
    void insert(ManagedObject *object);
    // Only while the object is still registered under its current ID.
    void remove(const ManagedObject *object);
    // Keeps the table's capacity.
    void clear();
    size_t size() const { return m_count; }

private:
    struct Slot {
        size_t hash = 0;
        ManagedObject *object = nullptr;
    };

    static size_t hashOf(const ManagedObjectID &id);
    // The slot holding `id`, or the empty slot where it would go.
    size_t find(const ManagedObjectID &id, size_t hash) const;
    void grow();

    std::vector<Slot> m_slots;
    size_t m_count = 0;
};

} // namespace ns
