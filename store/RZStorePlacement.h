#pragma once

#include "platform/coredata/Predicate.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>

class RZCase;
class RZManagedObject;
class RZManualCase;
class RZNote;

namespace ns
{
class ManagedObjectContext;
class PersistentStore;
class UserDefaults;
} // namespace ns

// YES: new user-created cases go to the synced store; NO: to the local store. The library
// registers it as YES when its class initialises; nothing in the program writes it.
inline const QString RZAssignNewUserCreatedObjectsToSyncStoreKey
    = QStringLiteral("RZAssignNewUserCreatedObjectsToSyncStoreKey");

// Which of the library's two user stores holds which cases and notes: the synced store,
// which the sync engine replicates to the user's other devices, and the local store, which
// never leaves this device. Everything runs on the main thread in the library's main
// context.
//
// How the library wires it: once its stores are added and its main context is made (at
// every load, and again after a reset or a package swap, since the stores and the context
// are new then), the library makes one RZStorePlacement with those and its own save, keeps
// it, and forwards its operations of the same names to it:
//
//     m_storePlacement = std::make_unique<RZStorePlacement>(RZStorePlacement::Library {
//         m_context.get(), m_syncedStore, m_localStore, &ns::UserDefaults::standardUserDefaults(),
//         [this] { saveAndWait(true); } });
//
// The placement keeps no state of its own between calls, so remaking it is free.
class RZStorePlacement
{
public:
    // What the placement needs of the library; nothing here is owned. The save must be set:
    // the library's save of the main context, which repairs and retries on failure and
    // reports nothing back.
    struct Library {
        ns::ManagedObjectContext *mainContext = nullptr;
        ns::PersistentStore *syncedStore = nullptr;
        ns::PersistentStore *localStore = nullptr;
        ns::UserDefaults *userDefaults = nullptr;
        std::function<void()> saveAndWait;
    };

    explicit RZStorePlacement(Library library);

    // The value of RZAssignNewUserCreatedObjectsToSyncStoreKey.
    bool assignNewUserCreatedObjectsToSyncStore() const;
    // The synced store when new user content is assigned to it, else the local store.
    ns::PersistentStore *persistentStoreForNewUserContent() const;

    // Folds cases present in both stores, then moves cases out of sync from the synced to
    // the local store and cases in sync from the local to the synced store. A case already
    // in its right store is not touched.
    void assignCasesToAppropriateStores();

    // Moves every case of `fromStore` that meets the predicate, with everything its graph
    // reaches, into `toStore`, one case at a time (saved before the next). The moved case
    // and its content get new identifiers, so the copy never collides with one another
    // device still holds under the old identifiers, and the links by identifier that named
    // them (child cases, study events, prompts, slide sets, slide facet occurrences) name
    // the new ones in every store. Tags keep their identifier, which is their label. The
    // source case goes, and with a stack the source copies of its notes. Undo is off while
    // it runs; its history is cleared when anything moved. A failed fetch is logged.
    void assignCasesMeetingPredicate(
        const ns::Predicate &predicate, ns::PersistentStore *fromStore, ns::PersistentStore *toStore);

    // Deletes the local copy of every case whose uniqueId the synced store also holds; the
    // synced copy stays. A stack's notes are not lost with its local copy: those the synced
    // store lacks move into the synced copy first (with their facets, prompts and study
    // events, under their own identifiers); those it already holds go with the local copy.
    // Nothing is saved here. A failed fetch is logged.
    void mergeDuplicateCases();

    // Answers the notes in the input order, each in `store`: a note already saved there as
    // it is, any other as a clone in `store` with the same uniqueId, whose source is then
    // deleted. Saves before and after deleting. Undo is left to the caller.
    QList<RZNote *> assignNotes(const QList<RZNote *> &notes, ns::PersistentStore *store);

private:
    // Old uniqueId to new uniqueId for one moved case graph.
    using IdentifierMap = QHash<QString, QString>;

    void moveCase(RZCase *aCase, ns::PersistentStore *toStore);
    // Gives every object of the clone's graph a new uniqueId and records the change;
    // answers the renamed objects.
    static QList<RZManagedObject *> giveNewIdentities(RZManagedObject *clone, IdentifierMap &identifiers);
    void rewriteIdentifierLinks(const IdentifierMap &identifiers);
    void keepNotesOfLocalCopy(RZManualCase *localCopy);

    Library m_library;
};
