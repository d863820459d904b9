/*
 * Keeps the open stores of one stack in a list it owns and hands out plain pointers to them.
 * Opening a store checks its path against the list, appends it and lets the save journal settle
 * interrupted saves before the caller gets the pointer. Lookups by identifier or URL walk the same
 * list, and object IDs from URIs or other stacks are rebuilt on this stack's model. A recursive
 * mutex guards the list, since some methods call others while holding it.
 */
#include "platform/coredata/PersistentStoreCoordinator.h"

#include "platform/coredata/CoreDataErrors.h"

#include <QFileInfo>

namespace ns
{

PersistentStoreCoordinator::PersistentStoreCoordinator(std::shared_ptr<const ObjectModel> model)
    : m_model(std::move(model))
{
}

PersistentStoreCoordinator::~PersistentStoreCoordinator() = default;

PersistentStore *PersistentStoreCoordinator::addPersistentStoreWithType(
    const QString &type, const QUrl &url, Error *error)
{
    return addPersistentStoreWithType(type, url, StoreOptions(), error);
}

PersistentStore *PersistentStoreCoordinator::addPersistentStoreWithType(
    const QString &type, const QUrl &url, const StoreOptions &options, Error *error)
{
    std::lock_guard locker(m_mutex);
    // An in-memory store gets an empty path, which keeps it out of the path comparisons here and
    // in persistentStoreForURL().
    const QString path = type == InMemoryStoreType ? QString() : url.toLocalFile();
    if (type == SQLiteStoreType) {
        if (path.isEmpty()) {
            setError(error,
                Error::withDescription(
                    CocoaErrorDomain, PersistentStoreOpenError, QStringLiteral("A store needs a file URL."), {}));
            return nullptr;
        }
        // Both sides are made absolute first: with /data as the working directory, "a.db" and
        // "/data/a.db" are the same file and the second add is refused.
        const QString canonical = QFileInfo(path).absoluteFilePath();
        for (const auto &store : m_stores) {
            if (!store->path().isEmpty() && QFileInfo(store->path()).absoluteFilePath() == canonical) {
                setError(error,
                    Error::withDescription(CocoaErrorDomain, PersistentStoreOpenError,
                        QStringLiteral("The store %1 is already added.").arg(path), {},
                        { { FilePathErrorKey, path } }));
                return nullptr;
            }
        }
    }
    std::unique_ptr<PersistentStore> store = PersistentStore::open(type, path, m_model, options, error);
    if (!store)
        return nullptr;
    // The store joins the list before recovery runs, because recover() is given persistentStores()
    // and may need this very store to settle a save. On failure pop_back() destroys it again, so
    // the list is as it was before the call.
    m_stores.push_back(std::move(store));
    Error recoveryError;
    if (!m_saveJournal.recover(persistentStores(), &recoveryError)) {
        m_stores.pop_back();
        setError(error,
            Error::withDescription(CocoaErrorDomain, PersistentStoreOpenError,
                QStringLiteral(
                    "The store %1 cannot be added: a save that was interrupted cannot be completed or undone.")
                    .arg(path),
                {}, { { FilePathErrorKey, path }, { UnderlyingErrorKey, QVariant::fromValue(recoveryError) } }));
        return nullptr;
    }
    return m_stores.back().get();
}

bool PersistentStoreCoordinator::removePersistentStore(PersistentStore *store, Error *error)
{
    std::lock_guard locker(m_mutex);
    for (auto it = m_stores.begin(); it != m_stores.end(); ++it) {
        if (it->get() == store) {
            // The journal lets go of the store while the object still exists; erase() then
            // destroys it, and pointers handed out earlier dangle.
            m_saveJournal.forgetStore(store);
            m_stores.erase(it);
            return true;
        }
    }
    setError(error,
        Error::withDescription(CocoaErrorDomain, PersistentStoreOperationError,
            QStringLiteral("The store is not part of this coordinator.")));
    return false;
}

QList<PersistentStore *> PersistentStoreCoordinator::persistentStores() const
{
    std::lock_guard locker(m_mutex);
    QList<PersistentStore *> stores;
    for (const auto &store : m_stores)
        stores.append(store.get());
    return stores;
}

PersistentStore *PersistentStoreCoordinator::persistentStoreForIdentifier(const QString &identifier) const
{
    std::lock_guard locker(m_mutex);
    for (const auto &store : m_stores) {
        // The IDs a store makes carry its identifier as it is: that exact text is met first,
        // and cheaply, before the comparison without case that a URI's host needs.
        if (store->identifier() == identifier || store->identifier().compare(identifier, Qt::CaseInsensitive) == 0)
            return store.get();
    }
    return nullptr;
}

PersistentStore *PersistentStoreCoordinator::persistentStoreForURL(const QUrl &url) const
{
    std::lock_guard locker(m_mutex);
    const QString canonical = QFileInfo(url.toLocalFile()).absoluteFilePath();
    for (const auto &store : m_stores) {
        if (!store->path().isEmpty() && QFileInfo(store->path()).absoluteFilePath() == canonical)
            return store.get();
    }
    return nullptr;
}

ManagedObjectID PersistentStoreCoordinator::managedObjectIDForURIRepresentation(const QUrl &uri) const
{
    if (uri.scheme() != ManagedObjectID::uriScheme())
        return {};
    const QStringList parts = uri.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The path must be an entity name and a key marked with p: "/Person/p12" splits into "Person"
    // and "p12", and the key read below is 12. A bare "p" leaves no digits, so ok becomes false
    // and the result is a null ID.
    if (parts.size() != 2 || !parts.at(1).startsWith(QLatin1Char('p')))
        return {};
    bool ok = false;
    const qint64 key = parts.at(1).mid(1).toLongLong(&ok);
    const EntityDescription *entity = m_model->entityNamed(parts.at(0));
    PersistentStore *store = persistentStoreForIdentifier(uri.host());
    if (!ok || !entity || !store)
        return {};
    // The identifier comes from the store and not from the URI, whose host QUrl turns into lower
    // case.
    return ManagedObjectID::permanentID(entity, store->identifier(), key);
}

ManagedObjectID PersistentStoreCoordinator::translatedID(const ManagedObjectID &id) const
{
    if (id.isNull() || id.entity()->model() == m_model.get())
        return id;
    const EntityDescription *entity = m_model->entityNamed(id.entity()->name());
    if (!entity)
        return {};
    // A temporary ID names no stored row that two stacks could share, so it passes only within its
    // own model, above.
    if (id.isTemporaryID())
        return {};
    return ManagedObjectID::permanentID(entity, id.storeIdentifier(), id.primaryKey());
}

QVariantMap PersistentStoreCoordinator::metadataForPersistentStore(PersistentStore *store) const
{
    std::lock_guard locker(m_mutex);
    return store ? store->metadata() : QVariantMap();
}

bool PersistentStoreCoordinator::setMetadata(const QVariantMap &metadata, PersistentStore *store, Error *error)
{
    std::lock_guard locker(m_mutex);
    return store->setMetadata(metadata, error);
}

void PersistentStoreCoordinator::performBlockAndWait(const std::function<void()> &block)
{
    // The mutex is recursive, so the block may call this coordinator on the same thread; the guard
    // releases it also when the block throws.
    std::lock_guard locker(m_mutex);
    block();
}

} // namespace ns
