#include "model/RZManagedObjectContext.h"

#include "model/ModelLogging.h"
#include "model/RZExistingObjectCache.h"
#include "platform/coredata/EntityDescription.h"
#include "platform/coredata/PersistentStoreCoordinator.h"
#include "platform/foundation/Clock.h"

#include <QDebug>
#include <QHash>
#include <QVarLengthArray>
#include <exception>

namespace
{

// Sets the save date for the duration of one save and puts back what was there before, so
// a save started from inside another save's hook does not leave the outer one without a date.
class SaveDateScope
{
public:
    SaveDateScope(std::atomic<qint64> &date, qint64 now)
        : m_date(date)
        , m_previous(date.exchange(now))
    {
    }
    ~SaveDateScope() { m_date.store(m_previous); }
    SaveDateScope(const SaveDateScope &) = delete;
    SaveDateScope &operator=(const SaveDateScope &) = delete;

private:
    std::atomic<qint64> &m_date;
    qint64 m_previous;
};

using OwnerRelationships = QHash<const ns::EntityDescription *, QList<const ns::RelationshipDescription *>>;

// The to-one relationships that lead to an owner: those whose other side deletes this
// object along with itself.
const QList<const ns::RelationshipDescription *> &ownerRelationships(
    const ns::EntityDescription *entity, OwnerRelationships &known)
{
    auto found = known.find(entity);
    if (found != known.end())
        return found.value();
    QList<const ns::RelationshipDescription *> owners;
    for (const ns::RelationshipDescription *relationship : entity->toOneRelationships()) {
        const ns::RelationshipDescription *inverse = relationship->inverseRelationship();
        if (inverse && inverse->deleteRule() == ns::DeleteRule::Cascade)
            owners.append(relationship);
    }
    return known.insert(entity, owners).value();
}

// The objects met on a walk up the owners; chains are short, and every inserted object of a
// save walks one, so they stay off the heap.
using MetObjects = QVarLengthArray<const ns::ManagedObject *, 8>;

// The store of the nearest owner up the chain that has one; null when none has.
ns::PersistentStore *storeOfOwner(const ns::ManagedObjectContext &context, const ns::ManagedObject *object,
    OwnerRelationships &known, MetObjects &met)
{
    met.append(object);
    for (const ns::RelationshipDescription *relationship : ownerRelationships(object->entity(), known)) {
        const ns::ManagedObject *owner = object->objectForKey(relationship->name());
        if (!owner || met.contains(owner))
            continue;
        if (ns::PersistentStore *store = context.persistentStoreOfObject(owner))
            return store;
        if (ns::PersistentStore *store = storeOfOwner(context, owner, known, met))
            return store;
    }
    return nullptr;
}

ns::Error exceptionError(const QString &what)
{
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported,
        QStringLiteral("Exception thrown during save: %1").arg(what));
}

} // namespace

RZManagedObjectContext::RZManagedObjectContext(ConcurrencyType type)
    : ns::ManagedObjectContext(type)
{
}

QDateTime RZManagedObjectContext::dateOfCurrentSave() const
{
    const qint64 milliseconds = m_dateOfCurrentSave.load();
    return milliseconds == kNoSave ? QDateTime() : QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}

bool RZManagedObjectContext::save(ns::Error *error)
{
    SaveDateScope scope(m_dateOfCurrentSave, ns::Clock::now().toMSecsSinceEpoch());
    try {
        assignInsertedObjectsToTheirOwnersStores();
        ns::Error saveError;
        const bool saved = ns::ManagedObjectContext::save(&saveError);
        ns::setError(error, saveError);
        return saved;
    } catch (const std::exception &exception) {
        const ns::Error saveError = exceptionError(QString::fromUtf8(exception.what()));
        qCWarning(lcModel).noquote() << saveError.debugDescription();
        ns::setError(error, saveError);
    } catch (...) {
        const ns::Error saveError = exceptionError(QStringLiteral("unknown exception"));
        qCWarning(lcModel).noquote() << saveError.debugDescription();
        ns::setError(error, saveError);
    }
    return false;
}

void RZManagedObjectContext::assignInsertedObjectsToTheirOwnersStores()
{
    const auto coordinator = persistentStoreCoordinator();
    // With one store there is nowhere else to go.
    if (!coordinator || coordinator->persistentStores().size() < 2)
        return;
    OwnerRelationships known;
    for (ns::ManagedObject *object : insertedObjects()) {
        if (persistentStoreOfObject(object))
            continue;
        MetObjects met;
        if (ns::PersistentStore *store = storeOfOwner(*this, object, known, met))
            assignObject(object, store);
    }
}

ns::ManagedObject *RZManagedObjectContext::existingOrFetchedObjectWithID(const ns::ManagedObjectID &objectID)
{
    // existingObjectWithID already reads the row when the object is not registered, which
    // is all a fetch of "SELF = objectID" would find.
    return existingObjectWithID(objectID, nullptr);
}

void RZManagedObjectContext::reset()
{
    ns::ManagedObjectContext::reset();
    RZExistingObjectCache::clearExistingObjectsByUniqueAttributeCache();
}
