#pragma once

#include <QString>
#include <QStringView>

#include <cstring>
#include <vector>

namespace ns
{

// Entities and properties by name. Objects look their keys up on every access, with names
// the model fixed when it loaded: a handful of short identifiers per table. Hashing those
// from a few characters and comparing the one candidate costs a fraction of hashing the
// whole text, which dominated reading and writing values by key.
template <typename T> class NameTable
{
public:
    bool contains(QStringView name) const { return value(name) != nullptr; }

    const T *value(QStringView name) const
    {
        if (m_slots.empty())
            return nullptr;
        const size_t mask = m_slots.size() - 1;
        for (size_t index = hashOf(name) & mask;; index = (index + 1) & mask) {
            const Slot &slot = m_slots[index];
            if (!slot.value)
                return nullptr;
            if (slot.name.size() == name.size()
                && std::memcmp(slot.name.constData(), name.data(), size_t(name.size()) * sizeof(QChar)) == 0)
                return slot.value;
        }
    }

    // A name already present keeps its first value: the model refuses duplicates before.
    void insert(const QString &name, const T *value)
    {
        if (!value || contains(name))
            return;
        if ((m_count + 1) * 2 > m_slots.size())
            grow();
        place(name, value);
        ++m_count;
    }

private:
    struct Slot {
        QString name;
        const T *value = nullptr;
    };

    static size_t hashOf(QStringView name)
    {
        const qsizetype size = name.size();
        if (size == 0)
            return 0;
        size_t hash = size_t(size) * 0x9E3779B1u;
        hash ^= size_t(name[0].unicode()) * 31u;
        hash ^= size_t(name[size / 2].unicode()) << 7;
        hash ^= size_t(name[size - 1].unicode()) << 13;
        if (size > 3)
            hash ^= size_t(name[size - 2].unicode()) << 19;
        return hash ^ (hash >> 11);
    }

    void place(const QString &name, const T *value)
    {
        const size_t mask = m_slots.size() - 1;
        size_t index = hashOf(name) & mask;
        while (m_slots[index].value)
            index = (index + 1) & mask;
        m_slots[index] = { name, value };
    }

    void grow()
    {
        std::vector<Slot> old = std::move(m_slots);
        m_slots.assign(old.empty() ? 16 : old.size() * 2, Slot());
        for (Slot &slot : old) {
            if (slot.value)
                place(slot.name, slot.value);
        }
    }

    std::vector<Slot> m_slots;
    size_t m_count = 0;
};

} // namespace ns
