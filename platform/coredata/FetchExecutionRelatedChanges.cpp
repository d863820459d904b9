#include "platform/coredata/FetchExecution.h"

#include "platform/coredata/EntityDescription.h"
#include "platform/coredata/KeyValueCoding.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/Predicate.h"
#include "platform/coredata/PropertyDescription.h"

// The part of a fetch's correction that follows its predicate's key paths through
// relationships: a change to a related object changes the answer for the objects it relates
// to, though they themselves hold no change.
namespace ns
{

namespace
{

using Chain = QList<const RelationshipDescription *>;

// The relationships each key path of the predicate walks from `entity` to reach a value of
// another object, in order. A key path that ends on a relationship compares the link itself,
// which is a change of the object holding it: its last relationship leads to no value of
// another object, and a key path of no other relationship gives none.
void collectChains(const Predicate &predicate, const EntityDescription *entity, QList<Chain> &chains)
{
    if (predicate.kind() == Predicate::Kind::Compound) {
        for (const Predicate &subpredicate : predicate.subpredicates())
            collectChains(subpredicate, entity, chains);
        return;
    }
    if (predicate.kind() != Predicate::Kind::Comparison)
        return;
    for (const Expression &side : { predicate.leftExpression(), predicate.rightExpression() }) {
        if (side.expressionType() != Expression::Type::KeyPath)
            continue;
        Chain chain;
        const EntityDescription *at = entity;
        const QStringList components = side.keyPathComponents();
        for (const QString &component : components) {
            const RelationshipDescription *relationship = at->relationshipNamed(component);
            if (!relationship)
                break;
            chain.append(relationship);
            at = relationship->destinationEntity();
        }
        if (!chain.isEmpty() && chain.size() == components.size())
            chain.removeLast();
        if (!chain.isEmpty() && !chains.contains(chain))
            chains.append(chain);
    }
}

// The objects the chain's first `depth` steps lead from to `object`, walked back along the
// inverse relationships as the objects hold them now.
QList<ManagedObject *> objectsLeadingTo(ManagedObject *object, const Chain &chain, qsizetype depth)
{
    QList<ManagedObject *> objects { object };
    for (qsizetype step = depth - 1; step >= 0 && !objects.isEmpty(); --step) {
        // Every relationship of the model has its inverse; one without leads nowhere.
        const RelationshipDescription *inverse = chain.at(step)->inverseRelationship();
        QList<ManagedObject *> previous;
        for (ManagedObject *each : std::as_const(objects)) {
            if (!inverse)
                break;
            if (inverse->isToMany())
                previous += each->objectsForKey(inverse->name());
            else if (auto *owner = dynamic_cast<ManagedObject *>(objectFromVariant(each->valueForKey(inverse->name()))))
                previous.append(owner);
        }
        objects = previous;
    }
    return objects;
}

} // namespace

const QSet<ManagedObject *> &FetchExecution::objectsWithChangedRelatedObjects() const
{
    if (m_withChangedRelatedObjects)
        return *m_withChangedRelatedObjects;
    QSet<ManagedObject *> &found = m_withChangedRelatedObjects.emplace();
    if (!m_entity || !m_request.includesPendingChanges())
        return found;
    QList<Chain> chains;
    collectChains(m_request.predicate(), m_entity, chains);
    if (chains.isEmpty())
        return found;
    QList<ManagedObject *> pending = m_context.m_inserted + m_context.m_deleted;
    pending.append(QList<ManagedObject *>(m_context.m_changed.cbegin(), m_context.m_changed.cend()));
    for (const Chain &chain : std::as_const(chains)) {
        for (qsizetype depth = 1; depth <= chain.size(); ++depth) {
            const EntityDescription *reached = chain.at(depth - 1)->destinationEntity();
            for (ManagedObject *object : std::as_const(pending)) {
                if (!object->entity()->isKindOfEntity(reached))
                    continue;
                for (ManagedObject *owner : objectsLeadingTo(object, chain, depth)) {
                    if (m_entities.contains(owner->entity()))
                        found.insert(owner);
                }
            }
        }
    }
    return found;
}

} // namespace ns
