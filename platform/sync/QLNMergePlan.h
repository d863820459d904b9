#pragma once

#include "platform/sync/QLNChangeSet.h"
#include "platform/sync/QLNEventStore.h"

#include <QHash>
#include <QMap>
#include <QSet>

#include <limits>

namespace ns
{
class ManagedObject;
}

// What one merge decided, handed from the merge to the commit hook of its save, which
// writes it in the same transaction as the merged objects: whatever the save did beyond
// it (deletions by rule, repairs) the hook records as a change of this machine.
struct QLNMergePlan {
    // Objects the merge made, with their global identifiers.
    QHash<const ns::ManagedObject *, QString> inserted;
    QHash<QString, QLNStamp> insertStamps;
    // Most objects a merge stamps have a property or two: a map each costs far less than a
    // hash table each.
    QHash<QString, QMap<QString, QLNStamp>> propertyStamps;
    // Properties the merge set without a stamp of their own (a recomputed order).
    QHash<QString, QSet<QString>> derived;
    // Properties the library's repair set after the merge, by object: this machine's own
    // edits, sent out like any, whatever the merge set them to.
    QHash<const ns::ManagedObject *, QSet<QString>> repaired;
    QHash<QString, QLNStamp> tombstones;
    QSet<QString> deleted;
    // Records of objects whose rows are gone, replaced by objects the merge made.
    QSet<QString> staleRecords;
    QHash<QString, QHash<QString, QLNEventStore::PendingValue>> pending;
    QHash<QString, QLNStamp> pendingBefore;
    // Wanted relationship values to keep (valid) or forget (invalid). Most objects have one
    // or two, for which a map costs far less than a hash table.
    QHash<QString, QVariantMap> references;
    QHash<QString, qint64> integrated;
    // Copies (see QLNEventStore::copies) that went into their originals, or have nothing left to
    // go into.
    QSet<QString> foldedCopies;
    // Stand-ins (see QLNEventStore::standIns) the merge made, by identity, and identities whose
    // stand-ins it set aside.
    QHash<QString, QString> standIns;
    QSet<QString> settledStandIns;
    // What the merge read of each object's record: its `touched` time, or -1 when it had
    // none. A local save in between changes it, and the merge's save then fails.
    QHash<QString, qint64> expectedTouched;
    // How many records the merge read: when it expects most of them, one pass over the
    // records checks them for less than a look-up each.
    qsizetype recordCount = 0;
    // Set before the merge: the latest time a stamp of a right clock can have (see QLNClock).
    qint64 reach = std::numeric_limits<qint64>::max();
    // The latest stamp merged, and the latest within reach.
    qint64 time = 0;
    qint64 timeWithinReach = 0;

    bool isEmpty() const
    {
        return inserted.isEmpty() && propertyStamps.isEmpty() && derived.isEmpty() && deleted.isEmpty()
            && tombstones.isEmpty() && pending.isEmpty() && pendingBefore.isEmpty() && references.isEmpty()
            && integrated.isEmpty() && insertStamps.isEmpty() && foldedCopies.isEmpty() && standIns.isEmpty()
            && settledStandIns.isEmpty();
    }
};
