#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace ns
{

class EntityDescription;
class RelationshipDescription;

enum class AttributeType {
    String,
    Boolean,
    Integer16,
    Integer32,
    Integer64,
    Float,
    Double,
    Date,
    Binary,
    Transformable,
};

enum class DeleteRule {
    Nullify,
    Cascade,
    Deny,
};

// A named property of an entity. Sub-entities share the descriptions they inherit, so a
// property's index and slot are the same in the entity that declares it and in every
// entity below it.
class PropertyDescription
{
public:
    virtual ~PropertyDescription() = default;
    PropertyDescription(const PropertyDescription &) = delete;
    PropertyDescription &operator=(const PropertyDescription &) = delete;

    const QString &name() const { return m_name; }
    // The entity that declares the property (for an inherited one, an ancestor).
    const EntityDescription *entity() const { return m_entity; }
    bool isOptional() const { return m_optional; }
    const QVariantMap &userInfo() const { return m_userInfo; }
    virtual bool isRelationship() const = 0;

    // Position among all properties of the entity, inherited ones first.
    int index() const { return m_index; }
    // Position among the properties of the same kind (attributes, to-one relationships or
    // to-many relationships): where a managed object keeps the value.
    int slot() const { return m_slot; }

protected:
    PropertyDescription() = default;

private:
    friend class ObjectModel;
    QString m_name;
    const EntityDescription *m_entity = nullptr;
    bool m_optional = true;
    QVariantMap m_userInfo;
    int m_index = -1;
    int m_slot = -1;
};

class AttributeDescription final : public PropertyDescription
{
public:
    AttributeDescription() = default;
    bool isRelationship() const override { return false; }

    AttributeType attributeType() const { return m_type; }
    // Already of the attribute's value type; invalid for no default.
    const QVariant &defaultValue() const { return m_defaultValue; }
    // The name a transformable attribute's values go through on their way to the store.
    const QString &valueTransformerName() const { return m_valueTransformerName; }

    // Brings a value to the form objects hold for this type (qint64 for integers, double for
    // floating point, a UTC QDateTime for dates). A value that does not convert is answered
    // unchanged so that validation can name it.
    QVariant coerced(const QVariant &value) const;
    // Whether a non-nil value has this attribute's type and fits its range.
    bool accepts(const QVariant &value) const;

    static bool typeFromName(const QString &name, AttributeType *type);
    static QString nameOfType(AttributeType type);

private:
    friend class ObjectModel;
    AttributeType m_type = AttributeType::String;
    QVariant m_defaultValue;
    QString m_valueTransformerName;
};

class RelationshipDescription final : public PropertyDescription
{
public:
    RelationshipDescription() = default;
    bool isRelationship() const override { return true; }

    const EntityDescription *destinationEntity() const { return m_destination; }
    const RelationshipDescription *inverseRelationship() const { return m_inverse; }
    bool isToMany() const { return m_toMany; }
    bool isOrdered() const { return m_ordered; }
    DeleteRule deleteRule() const { return m_deleteRule; }
    // Of an ordered to-many: the attribute of its members that orders two stored at one
    // position, a value every copy of the store holds alike where a row's key differs from copy
    // to copy; null when the model names none (the key then breaks the tie).
    const AttributeDescription *orderTieBreaker() const { return m_orderTieBreaker; }

private:
    friend class ObjectModel;
    const EntityDescription *m_destination = nullptr;
    const RelationshipDescription *m_inverse = nullptr;
    const AttributeDescription *m_orderTieBreaker = nullptr;
    bool m_toMany = false;
    bool m_ordered = false;
    DeleteRule m_deleteRule = DeleteRule::Nullify;
    QString m_destinationName;
    QString m_inverseName;
    QString m_orderTieBreakerName;
};

} // namespace ns
