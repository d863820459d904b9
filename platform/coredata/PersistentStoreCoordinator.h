#pragma once

#include "platform/coredata/ManagedObjectID.h"
#include "platform/coredata/ObjectModel.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/coredata/SaveJournal.h"
#include "platform/foundation/Error.h"

#include <QList>
#include <QUrl>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ns
{

// Holds the stores of one stack and serializes their use: contexts on any thread reach the
// stores only through here, with the coordinator's lock held.
class PersistentStoreCoordinator
{
public:
    explicit PersistentStoreCoordinator(std::shared_ptr<const ObjectModel> model);
    ~PersistentStoreCoordinator();
    PersistentStoreCoordinator(const PersistentStoreCoordinator &) = delete;
    PersistentStoreCoordinator &operator=(const PersistentStoreCoordinator &) = delete;

    const ObjectModel &managedObjectModel() const { return *m_model; }
    const std::shared_ptr<const ObjectModel> &sharedModel() const { return m_model; }

    // Adds an SQLite store at a file URL, or the in-memory store (URL ignored). Stores are
    // kept in the order they were added; the first takes new objects not assigned to one.
    //
    // A save that spans several stores is all or nothing, also across a crash (see
    // SaveJournal). Adding a store therefore settles what a save interrupted between its
    // commits left behind, as soon as the stores of that save are added: a store that
    // committed a save which its deciding store (the last SQLite store of the save in the
    // order the stores were added) never committed is rolled back to before that save.
    // Until the deciding store is added such a store may show that save in part. When the
    // settling fails, the store is not added and the error says why.
    PersistentStore *addPersistentStoreWithType(const QString &type, const QUrl &url, Error *error);
    // The same with options for opening the file (see StoreOptions). Each refusal has its own
    // code, and the files stay exactly as they were (no companion file, nothing written):
    // FileReadNoSuchFileError for a missing or empty file that must exist,
    // FileReadNoPermissionError for a file or folder this process may not read,
    // FileWriteNoPermissionError for one it may not write, FileReadCorruptFileError for a file
    // that is no store or is damaged (with checkIntegrity, also behind an intact header).
    PersistentStore *addPersistentStoreWithType(
        const QString &type, const QUrl &url, const StoreOptions &options, Error *error);
    // Closes the store; objects from it can no longer be read or saved.
    bool removePersistentStore(PersistentStore *store, Error *error);
    QList<PersistentStore *> persistentStores() const;
    PersistentStore *persistentStoreForIdentifier(const QString &identifier) const;
    PersistentStore *persistentStoreForURL(const QUrl &url) const;

    // An ID of this stack for a URI made by ManagedObjectID::URIRepresentation() in any stack
    // that has the same store open; a null ID when the store or entity is unknown here.
    ManagedObjectID managedObjectIDForURIRepresentation(const QUrl &uri) const;
    // The same row as `id` (which may come from another stack) with this stack's entity.
    ManagedObjectID translatedID(const ManagedObjectID &id) const;

    QVariantMap metadataForPersistentStore(PersistentStore *store) const;
    bool setMetadata(const QVariantMap &metadata, PersistentStore *store, Error *error);

    // Runs the block with the stores locked against every other context of this stack.
    void performBlockAndWait(const std::function<void()> &block);
    std::recursive_mutex &mutex() const { return m_mutex; }

    // What makes saves over several stores all or nothing; used with the lock held.
    SaveJournal &saveJournal() { return m_saveJournal; }

private:
    std::shared_ptr<const ObjectModel> m_model;
    std::vector<std::unique_ptr<PersistentStore>> m_stores;
    SaveJournal m_saveJournal;
    mutable std::recursive_mutex m_mutex;
};

} // namespace ns
