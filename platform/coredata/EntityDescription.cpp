/*
 * Answers questions about an entity's place in the inheritance tree by walking the superentity
 * pointers upwards, and looks up properties by name in one table shared by attributes and
 * relationships.
 */
#include "platform/coredata/EntityDescription.h"

namespace ns
{

const EntityDescription *EntityDescription::rootEntity() const
{
    const EntityDescription *entity = this;
    while (entity->m_superentity)
        entity = entity->m_superentity;
    return entity;
}

bool EntityDescription::isKindOfEntity(const EntityDescription *other) const
{
    for (const EntityDescription *entity = this; entity; entity = entity->m_superentity) {
        if (entity == other)
            return true;
    }
    return false;
}

const AttributeDescription *EntityDescription::attributeNamed(const QString &name) const
{
    const PropertyDescription *property = m_byName.value(name);
    // The kind is checked before the cast, so a relationship's name gives null here, just as an
    // unknown name does.
    return property && !property->isRelationship() ? static_cast<const AttributeDescription *>(property) : nullptr;
}

const RelationshipDescription *EntityDescription::relationshipNamed(const QString &name) const
{
    const PropertyDescription *property = m_byName.value(name);
    return property && property->isRelationship() ? static_cast<const RelationshipDescription *>(property) : nullptr;
}

} // namespace ns
