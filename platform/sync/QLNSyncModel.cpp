/*
 * Decides which side of a relationship speaks for both, and turns a property of an object into the
 * value that is carried for it. QLNCarriedValue asks QLNRoleOfProperty for the role first and then
 * reads the object accordingly, naming related objects through the caller's function. An invalid
 * QVariant stands for "nothing to carry".
 */
#include "platform/sync/QLNSyncModel.h"

#include "platform/coredata/AttributeStorage.h"
#include "platform/sync/QLNLogging.h"

QLNPropertyRole QLNRoleOfProperty(const ns::PropertyDescription *property)
{
    if (!property->isRelationship())
        return QLNPropertyRole::Attribute;
    const auto *relationship = static_cast<const ns::RelationshipDescription *>(property);
    if (!relationship->isToMany())
        return QLNPropertyRole::ToOne;
    const ns::RelationshipDescription *inverse = relationship->inverseRelationship();
    if (!inverse)
        return QLNPropertyRole::Set;
    if (!inverse->isToMany())
        return relationship->isOrdered() ? QLNPropertyRole::Order : QLNPropertyRole::NotCarried;
    // Both sides reach this line with the names swapped, so exactly one of two differently named
    // sides is carried: "Note.tags" sorts before "Tag.notes" and becomes the Set, the other
    // NotCarried.
    const QString side = relationship->entity()->name() + QLatin1Char('.') + relationship->name();
    const QString otherSide = inverse->entity()->name() + QLatin1Char('.') + inverse->name();
    return side < otherSide ? QLNPropertyRole::Set : QLNPropertyRole::NotCarried;
}

QVariant QLNCarriedValue(const ns::ManagedObject *object, const ns::PropertyDescription *property,
    const std::function<QString(const ns::ManagedObject *)> &globalIdentifierOf)
{
    switch (QLNRoleOfProperty(property)) {
    case QLNPropertyRole::Attribute: {
        QVariant stored;
        ns::Error error;
        if (!ns::storedValueOf(static_cast<const ns::AttributeDescription *>(property),
                object->primitiveValueForKey(property->name()), &stored, &error)) {
            qCWarning(lcSync).noquote() << "A value cannot be carried:" << error.debugDescription();
            return {};
        }
        return stored;
    }
    case QLNPropertyRole::ToOne: {
        const ns::ManagedObject *target = object->objectForKey(property->name());
        const QString identifier = target ? globalIdentifierOf(target) : QString();
        // A missing target and a target without an identifier give the same invalid value.
        return identifier.isEmpty() ? QVariant() : QVariant(identifier);
    }
    case QLNPropertyRole::Order:
    case QLNPropertyRole::Set: {
        QStringList identifiers;
        for (const ns::ManagedObject *target : object->objectsForKey(property->name())) {
            const QString identifier = globalIdentifierOf(target);
            // Targets without an identifier are left out, so the list can be shorter than the
            // relationship.
            if (!identifier.isEmpty())
                identifiers.append(identifier);
        }
        // A set has no order of its own; sorted, {b, a} and {a, b} give equal values. An Order
        // list must keep its sequence.
        if (QLNRoleOfProperty(property) == QLNPropertyRole::Set)
            identifiers.sort();
        return identifiers;
    }
    case QLNPropertyRole::NotCarried:
        break;
    }
    return {};
}
