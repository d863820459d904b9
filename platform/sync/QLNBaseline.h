#pragma once

#include "platform/foundation/Error.h"
#include "platform/sync/QLNChangeSet.h"
#include "platform/sync/QLNEventStore.h"

#include <QHash>
#include <optional>

namespace ns
{
class ManagedObjectContext;
class PersistentStore;
} // namespace ns

class QIODevice;

// A full picture of the synced state as one machine held it after integrating the change
// sets its vector names (machine -> last sequence), so that change sets it covers can leave
// the cloud. Every value keeps the stamp it won with, so a machine loads a baseline as it
// merges change sets: per property the higher stamp wins, and loading one twice changes
// nothing.
struct QLNBaseline {
    QString machine;
    QHash<QString, qint64> vector;
    // The values, grouped by the stamps they carry, in stamp order; numbered 0, since they
    // are no change set of any machine.
    QList<QLNChangeSet> changeSets;
    QHash<QString, QLNStamp> tombstones;

    // The sum of the vector: a baseline that covers more has a greater one.
    qint64 coverage() const;
    // The latest time of the stamps it carries.
    qint64 latestStamp() const;
    // Its name in the cloud, unique to its writer and coverage, ordered by coverage.
    QString fileName() const;
    static qint64 coverageOfFileName(const QString &name, bool *ok);

    // The deletions in their places among the values, ready for QLNChangeSetApplier.
    QList<QLNChangeSet> stampOrdered() const;

    QByteArray encoded() const;
    // Refuses, with QLNErrorCodeCorruptChangeSet, anything that is not a whole baseline.
    static std::optional<QLNBaseline> decode(const QByteArray &data, ns::Error *error);

    // The machine and vector of the baseline of the store as `events` records it, without its
    // values: enough for its name.
    static QLNBaseline headerOf(QLNEventStore &events, ns::Error *error);
    // Writes the baseline of the store as `events` records it into `device`, which must be
    // seekable, in the form encoded() gives: the objects are read a few at a time, and what is
    // written is never held whole. Runs on the context's queue with the store's coordinator
    // locked, inside one read transaction; the context is reset before and after. `identifiers`,
    // when given, are the records' global identifiers by row as
    // QLNEventStore::globalIdentifiersByRow() reads them; they are read here when not.
    static bool write(ns::ManagedObjectContext &context, ns::PersistentStore &store, QLNEventStore &events,
        QIODevice &device, ns::Error *error, const QLNRowIdentifiers *identifiers = nullptr);
};
