#pragma once

#include "platform/coredata/NameTable.h"
#include "platform/coredata/PropertyDescription.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <vector>

namespace ns
{

class ObjectModel;

// An entity of an object model: its properties, its place in an inheritance tree and the
// C++ class that its objects are made of.
class EntityDescription
{
public:
    EntityDescription() = default;
    EntityDescription(const EntityDescription &) = delete;
    EntityDescription &operator=(const EntityDescription &) = delete;

    const QString &name() const { return m_name; }
    // The name an object class registers under; the entity name unless the model says otherwise.
    const QString &managedObjectClassName() const { return m_className; }
    bool isAbstract() const { return m_abstract; }
    const QVariantMap &userInfo() const { return m_userInfo; }
    const ObjectModel *model() const { return m_model; }

    const EntityDescription *superentity() const { return m_superentity; }
    // The direct sub-entities, in model order.
    const QList<const EntityDescription *> &subentities() const { return m_subentities; }
    // The top of the inheritance tree (the entity itself when it has no parent).
    const EntityDescription *rootEntity() const;
    // This entity and all entities below it, in model order.
    const QList<const EntityDescription *> &entityAndSubentities() const { return m_family; }
    // Whether this entity is `other` or one of its sub-entities.
    bool isKindOfEntity(const EntityDescription *other) const;

    // Inherited properties first, then the entity's own, each in declaration order.
    const QList<const PropertyDescription *> &properties() const { return m_properties; }
    const QList<const AttributeDescription *> &attributes() const { return m_attributes; }
    const QList<const RelationshipDescription *> &relationships() const { return m_relationships; }
    // Indexed by the relationships' slots.
    const QList<const RelationshipDescription *> &toOneRelationships() const { return m_toOne; }
    const QList<const RelationshipDescription *> &toManyRelationships() const { return m_toMany; }

    const PropertyDescription *propertyNamed(const QString &name) const { return m_byName.value(name); }
    const AttributeDescription *attributeNamed(const QString &name) const;
    const RelationshipDescription *relationshipNamed(const QString &name) const;

    // A digest of what the store layout depends on: names, types, inheritance and
    // relationship shapes (not defaults or user info).
    const QByteArray &versionHash() const { return m_versionHash; }
    // A hash of the root entity's name, the same in every model that has the entity.
    size_t rootNameHash() const { return m_rootNameHash; }

private:
    friend class ObjectModel;
    QString m_name;
    QString m_className;
    bool m_abstract = false;
    QVariantMap m_userInfo;
    const ObjectModel *m_model = nullptr;
    QString m_superentityName;
    const EntityDescription *m_superentity = nullptr;
    QList<const EntityDescription *> m_subentities;
    QList<const EntityDescription *> m_family;
    std::vector<std::unique_ptr<PropertyDescription>> m_ownProperties;
    QList<const PropertyDescription *> m_properties;
    QList<const AttributeDescription *> m_attributes;
    QList<const RelationshipDescription *> m_relationships;
    QList<const RelationshipDescription *> m_toOne;
    QList<const RelationshipDescription *> m_toMany;
    NameTable<PropertyDescription> m_byName;
    QByteArray m_versionHash;
    size_t m_rootNameHash = 0;
};

} // namespace ns
