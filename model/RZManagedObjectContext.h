#pragma once

#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/Error.h"

#include <QDateTime>
#include <atomic>
#include <limits>
#include <memory>

class RZLibrary;
class RZWorkLedger;

// The context class of every context the library makes: it knows its library and, while
// it saves, the one date that every object changed by the save records.
class RZManagedObjectContext : public ns::ManagedObjectContext
{
public:
    explicit RZManagedObjectContext(ConcurrencyType type);

    // Not owned. The library clears it before it goes away.
    RZLibrary *library() const { return m_library; }
    void setLibrary(RZLibrary *library) { m_library = library; }
    // The ledger of the library's work, for work this context's objects send off to other
    // threads; null for a context of no library.
    const std::shared_ptr<RZWorkLedger> &workLedger() const { return m_workLedger; }
    void setWorkLedger(std::shared_ptr<RZWorkLedger> ledger) { m_workLedger = std::move(ledger); }

    // The moment the running save started; invalid outside a save. Readable from any thread.
    QDateTime dateOfCurrentSave() const;

    // An exception thrown by a save hook or a validation comes back as an error in
    // RZErrorDomain with code -1 instead of unwinding through the caller; the context keeps
    // its unsaved changes.
    //
    // Before saving, every inserted object not yet placed in a store goes to the store of the
    // object it belongs to (the one whose deletion takes it along: a facet's note, a media
    // file's facet, a prompt's or study event's note), however it was made. Otherwise it
    // would go to the first store, and a part of a note kept in another store would link
    // across stores, which no save accepts.
    bool save(ns::Error *error) override;

    // The registered object for the ID, or the stored one read in; null when there is none.
    ns::ManagedObject *existingOrFetchedObjectWithID(const ns::ManagedObjectID &objectID);

    // Also forgets the property-list reader's objects found by unique attribute, which name
    // objects of this context.
    void reset() override;

private:
    void assignInsertedObjectsToTheirOwnersStores();

    static constexpr qint64 kNoSave = std::numeric_limits<qint64>::min();

    RZLibrary *m_library = nullptr;
    std::shared_ptr<RZWorkLedger> m_workLedger;
    std::atomic<qint64> m_dateOfCurrentSave { kNoSave };
};
