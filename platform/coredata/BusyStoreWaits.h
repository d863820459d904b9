#pragma once

#include "platform/foundation/Error.h"

#include <QList>
#include <functional>
#include <utility>

namespace ns
{

class ManagedObjectContext;
class PersistentStore;

// How the writes of a private-queue context wait their turn at a store that another connection
// is writing (see ManagedObjectContext::setStopsWaitingForBusyStores): each try waits for the
// store only briefly, holding the coordinator's lock, and the next one comes after a pause
// without it, so that the stack's other contexts carry on meanwhile.

// Runs `write`, which takes the coordinator's lock itself and has written nothing when it
// fails on a busy store, again after a pause for as long as it fails so and the context waits
// for such stores; then answers what the last try answered.
bool writeWaitingForBusyStores(
    const ManagedObjectContext &context, const std::function<bool(Error *error)> &write, Error *error);

// While it lives, the coordinator's lock held, the stores' connections wait for a busy store
// only briefly when the context waits for it between tries; nothing for a main-queue context.
class BriefBusyWaits
{
public:
    BriefBusyWaits(const ManagedObjectContext &context, const QList<PersistentStore *> &stores);
    ~BriefBusyWaits();
    BriefBusyWaits(const BriefBusyWaits &) = delete;
    BriefBusyWaits &operator=(const BriefBusyWaits &) = delete;

private:
    QList<std::pair<PersistentStore *, int>> m_usualTimeouts;
};

} // namespace ns
