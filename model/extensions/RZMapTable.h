/*
 * Implements an identity-keyed map on top of std::map, with weak pointers as keys in both modes. A
 * strong table differs only in that each entry also holds a shared pointer to its key, which keeps
 * the key from expiring. Setting and removing clear out entries whose key has ended; the const
 * readers cannot, so they skip them instead.
 */
#pragma once

#include "model/extensions/RZCollectionExtensions.h"

#include <QList>
#include <map>
#include <memory>

namespace rz
{

// A map from objects to values that holds its keys either strongly (std::shared_ptr) or
// weakly (std::weak_ptr). Keys match by identity. An entry whose weakly held key has been
// destroyed no longer counts and is never answered.
template <typename Key, typename Value> class MapTable
{
public:
    enum class KeyOwnership { Strong, Weak };

    explicit MapTable(KeyOwnership keys)
        : m_keys(keys)
    {
    }

    void setObject(Value value, const std::shared_ptr<Key> &key)
    {
        if (!key)
            return;
        // An ended entry, and the value it holds, stays in memory until the next call that sets or
        // removes something.
        removeEndedKeys();
        m_entries.insert_or_assign(
            std::weak_ptr<Key>(key), Entry { m_keys == KeyOwnership::Strong ? key : nullptr, std::move(value) });
    }

    ElementOrNil<Value> objectForKey(const std::shared_ptr<Key> &key) const
    {
        if (!key)
            return ElementOrNil<Value> {};
        // No expiry check is needed: the caller holds the key, so a matching entry's key is still
        // alive.
        const auto found = m_entries.find(std::weak_ptr<Key>(key));
        if (found == m_entries.end())
            return ElementOrNil<Value> {};
        return found->second.value;
    }

    void removeObjectForKey(const std::shared_ptr<Key> &key)
    {
        // An empty key matches nothing here, since setObject stores none.
        m_entries.erase(std::weak_ptr<Key>(key));
        removeEndedKeys();
    }

    qsizetype count() const
    {
        // The size of the map would also count ended entries that have not been cleared out yet.
        qsizetype live = 0;
        for (const auto &[key, entry] : m_entries)
            live += key.expired() ? 0 : 1;
        return live;
    }

    // The live keys, and their values in the same order.
    QList<std::shared_ptr<Key>> allKeys() const
    {
        QList<std::shared_ptr<Key>> keys;
        for (const auto &[key, entry] : m_entries) {
            // Locking tests and takes the key in one step, so it cannot end between the two.
            if (auto live = key.lock())
                keys.append(std::move(live));
        }
        return keys;
    }
    QList<Value> allValues() const
    {
        QList<Value> values;
        for (const auto &[key, entry] : m_entries) {
            if (!key.expired())
                values.append(entry.value);
        }
        return values;
    }

private:
    // The shared pointer stays empty in a weak table. There, a value that itself owns its key
    // would keep the entry alive.
    struct Entry {
        std::shared_ptr<Key> strongKey;
        Value value;
    };

    void removeEndedKeys()
    {
        std::erase_if(m_entries, [](const auto &item) { return item.first.expired(); });
    }

    KeyOwnership m_keys;
    // Ordered by owner, not by address: the order of a key stays the same after its object has
    // ended, and a new object at a reused address is not taken for the old one. Iteration
    // therefore follows neither insertion nor contents.
    std::map<std::weak_ptr<Key>, Entry, std::owner_less<std::weak_ptr<Key>>> m_entries;
};

template <typename Key, typename Value> QList<std::shared_ptr<Key>> allKeys(const MapTable<Key, Value> &table)
{
    return table.allKeys();
}

template <typename Key, typename Value> QList<Value> allValues(const MapTable<Key, Value> &table)
{
    return table.allValues();
}

template <typename Key, typename Value> MapTable<Key, Value> rz_strongToStrongObjectsMapTable()
{
    return MapTable<Key, Value>(MapTable<Key, Value>::KeyOwnership::Strong);
}

template <typename Key, typename Value> MapTable<Key, Value> rz_weakToStrongObjectsMapTable()
{
    return MapTable<Key, Value>(MapTable<Key, Value>::KeyOwnership::Weak);
}

} // namespace rz
