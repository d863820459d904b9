/*
 * Records which rows a batch delete removed, grouped by entity and store, and answers whether a
 * given object was among them. Groups are filled through addDeleted, also when results are merged,
 * and it keeps each group's keys in ascending order. isDeleted depends on that order for its
 * binary search.
 */
#include "platform/coredata/BatchDeleteRequest.h"

#include "platform/coredata/EntityDescription.h"

#include <algorithm>

namespace ns
{

qsizetype BatchDeleteResult::deletedCount() const
{
    qsizetype count = 0;
    for (const Rows &rows : m_deleted)
        count += rows.keys.size();
    return count;
}

const BatchDeleteResult::Rows *BatchDeleteResult::rowsOf(const ManagedObjectID &objectID) const
{
    // A null or temporary ID names no row in a store, so it never counts as deleted.
    if (objectID.isNull() || objectID.isTemporaryID())
        return nullptr;
    // Entities by name: another stack over the same files has descriptions of its own.
    for (const Rows &rows : m_deleted) {
        if (rows.storeIdentifier == objectID.storeIdentifier() && rows.entity->name() == objectID.entity()->name())
            return &rows;
    }
    return nullptr;
}

bool BatchDeleteResult::isDeleted(const ManagedObjectID &objectID) const
{
    const Rows *rows = rowsOf(objectID);
    return rows && std::binary_search(rows->keys.cbegin(), rows->keys.cend(), objectID.primaryKey());
}

void BatchDeleteResult::forEachDeleted(const std::function<void(const ManagedObjectID &)> &visit) const
{
    for (const Rows &rows : m_deleted) {
        // Key 0 is only a placeholder: this ID serves as the pattern from which each row's own ID
        // is made.
        const ManagedObjectID inStore = ManagedObjectID::permanentID(rows.entity, rows.storeIdentifier, 0);
        for (const qint64 key : rows.keys)
            visit(inStore.siblingID(rows.entity, key));
    }
}

QList<ManagedObjectID> BatchDeleteResult::deletedObjectIDs() const
{
    QList<ManagedObjectID> ids;
    // The count is exact, as forEachDeleted visits each counted key once.
    ids.reserve(deletedCount());
    forEachDeleted([&ids](const ManagedObjectID &objectID) { ids.append(objectID); });
    return ids;
}

void BatchDeleteResult::merge(BatchDeleteResult other)
{
    // The argument is this function's own copy, so its key lists can be moved out.
    for (Rows &rows : other.m_deleted)
        addDeleted(rows.entity, rows.storeIdentifier, std::move(rows.keys));
    m_cleared.append(other.m_cleared);
}

void BatchDeleteResult::addDeleted(
    const EntityDescription *entity, const QString &storeIdentifier, QList<qint64> primaryKeys)
{
    if (primaryKeys.isEmpty())
        return;
    auto rows = std::find_if(m_deleted.begin(), m_deleted.end(),
        [&](const Rows &found) { return found.entity == entity && found.storeIdentifier == storeIdentifier; });
    if (rows == m_deleted.end()) {
        m_deleted.append({ entity, storeIdentifier, std::move(primaryKeys) });
        // Appending may move the list's storage, so the iterator is taken anew.
        rows = m_deleted.end() - 1;
    } else {
        rows->keys.append(primaryKeys);
    }
    // Adding 7, 9 to 2, 5 keeps the order and skips the sort; adding 3 gives 2, 5, 3, which is
    // sorted to 2, 3, 5. Repeated keys are not removed.
    if (!std::is_sorted(rows->keys.cbegin(), rows->keys.cend()))
        std::sort(rows->keys.begin(), rows->keys.end());
}

} // namespace ns
