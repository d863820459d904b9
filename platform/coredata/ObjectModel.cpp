/*
 * Turns the JSON text of a model into a linked graph of entities, attributes and relationships, or
 * into an error and no model. Reading goes in three steps that need their order: the first copies
 * the text into descriptions that refer to each other by name, the second replaces those names by
 * pointers and lays out inherited properties, and the third derives families and digests from the
 * finished links. The steps share the model's owned entities and its table of names. The first two
 * stop at the first mistake, and the half-built model is then dropped, so callers see a complete
 * model or null.
 */
#include "platform/coredata/ObjectModel.h"

#include "platform/coredata/CoreDataErrors.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

namespace ns
{

namespace
{

// The largest count an unsigned 16-bit number holds. Inherited attributes count towards it, so a
// child entity can reach it with few attributes of its own.
constexpr qsizetype kMaximumAttributes = 65535;

// Names become table and column names of the stores, so they are held to plain identifiers.
bool isIdentifier(const QString &name)
{
    // Built once and kept, since each entity and property name passes through here. The pattern
    // asks for a leading letter, so an empty name fails, as do "_id" and "2nd".
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*$"));
    return pattern.match(name).hasMatch();
}

Error modelError(const QString &message)
{
    return Error::withDescription(
        CocoaErrorDomain, ObjectModelInvalidError, QStringLiteral("The object model is invalid: %1").arg(message));
}

// Leaves the rule untouched and returns false for an unknown name. The comparison heeds case, so
// "Cascade" is refused while "cascade" is taken.
bool deleteRuleFromName(const QString &name, DeleteRule *rule)
{
    // A relationship without a "deleteRule" arrives here with an empty name and so gets nullify.
    if (name.isEmpty() || name == QLatin1String("nullify"))
        *rule = DeleteRule::Nullify;
    else if (name == QLatin1String("cascade"))
        *rule = DeleteRule::Cascade;
    else if (name == QLatin1String("deny"))
        *rule = DeleteRule::Deny;
    else
        return false;
    return true;
}

// Reads the attribute's type to decide how the JSON is understood, so the type must be set before
// the call. An invalid result is reported through ok, which is written on each path.
QVariant defaultFromJson(const AttributeDescription &attribute, const QJsonValue &json, bool *ok)
{
    *ok = true;
    // No default and an explicit null are the same: an empty value that counts as correct, even
    // for an attribute that is not optional.
    if (json.isUndefined() || json.isNull())
        return {};
    QVariant value;
    // JSON has no dates or bytes, so these two come as text and are decoded here. Other types take
    // the JSON value as it is.
    switch (attribute.attributeType()) {
    case AttributeType::Date:
        value = QDateTime::fromString(json.toString(), Qt::ISODateWithMs);
        break;
    case AttributeType::Binary:
        value = QByteArray::fromBase64(json.toString().toLatin1());
        break;
    default:
        value = json.toVariant();
        break;
    }
    // Coerced before it is tested, so that the check sees the very value the attribute will keep.
    // A transformable attribute skips the check and takes whatever JSON value was given.
    value = attribute.coerced(value);
    *ok = attribute.attributeType() == AttributeType::Transformable || attribute.accepts(value);
    return value;
}

} // namespace

std::shared_ptr<const ObjectModel> ObjectModel::modelFromFile(const QString &path, Error *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error,
            Error::withDescription(CocoaErrorDomain, FileReadNoSuchFileError,
                QStringLiteral("The object model %1 cannot be read: %2").arg(path, file.errorString()), {},
                { { FilePathErrorKey, path } }));
        return nullptr;
    }
    // The file closes itself when it goes out of scope; parsing works on the bytes read and no
    // longer needs it.
    return modelFromJson(file.readAll(), error);
}

std::shared_ptr<const ObjectModel> ObjectModel::modelFromJson(const QByteArray &json, Error *error)
{
    // The constructor is private, so std::make_shared could not call it. The model stays at this
    // address for life, which the back pointers in its entities rely on.
    std::shared_ptr<ObjectModel> model(new ObjectModel);
    // The second step runs only if the first succeeded, as it takes for granted that each entity
    // is named and listed. On failure the pointer goes out of scope and takes the partly filled
    // entities with it.
    if (!model->load(json, error) || !model->resolve(error))
        return nullptr;
    model->finish();
    return model;
}

bool ObjectModel::load(const QByteArray &json, Error *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // Valid JSON is not enough: a document with an array at its top is refused too.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        setError(error,
            modelError(QStringLiteral("not a JSON object (%1 at offset %2)")
                           .arg(parseError.errorString())
                           .arg(parseError.offset)));
        return false;
    }
    const QJsonObject root = document.object();
    m_name = root.value(QLatin1String("name")).toString();

    // A missing or mistyped "entities" reads as an empty array, which gives a model without
    // entities and no error.
    const QJsonArray entities = root.value(QLatin1String("entities")).toArray();
    for (const QJsonValue &entityValue : entities) {
        const QJsonObject entityJson = entityValue.toObject();
        auto entity = std::make_unique<EntityDescription>();
        entity->m_model = this;
        entity->m_name = entityJson.value(QLatin1String("name")).toString();
        // An array element that is not an object reads as an empty one, so it has an empty name
        // and is refused here.
        if (!isIdentifier(entity->m_name)) {
            setError(error, modelError(QStringLiteral("entity name \"%1\" is not an identifier").arg(entity->m_name)));
            return false;
        }
        // The table of names would silently keep the first entity of a repeated name, so the
        // repetition has to be caught before inserting.
        if (m_byName.contains(entity->m_name)) {
            setError(error, modelError(QStringLiteral("entity %1 is declared twice").arg(entity->m_name)));
            return false;
        }
        // Without a "className" the entity's own name serves as the class name.
        entity->m_className = entityJson.value(QLatin1String("className")).toString(entity->m_name);
        entity->m_abstract = entityJson.value(QLatin1String("abstract")).toBool();
        entity->m_userInfo = entityJson.value(QLatin1String("userInfo")).toObject().toVariantMap();
        // Just the name for now: the parent may stand later in the array, so it is looked up when
        // all entities are known. Destinations, inverses and tie breakers wait in the same way.
        entity->m_superentityName = entityJson.value(QLatin1String("parent")).toString();

        for (const QJsonValue &attributeValue : entityJson.value(QLatin1String("attributes")).toArray()) {
            const QJsonObject attributeJson = attributeValue.toObject();
            auto attribute = std::make_unique<AttributeDescription>();
            attribute->m_name = attributeJson.value(QLatin1String("name")).toString();
            attribute->m_entity = entity.get();
            // Optional unless the model says otherwise; the same holds for relationships below.
            attribute->m_optional = attributeJson.value(QLatin1String("optional")).toBool(true);
            attribute->m_userInfo = attributeJson.value(QLatin1String("userInfo")).toObject().toVariantMap();
            attribute->m_valueTransformerName = attributeJson.value(QLatin1String("valueTransformerName")).toString();
            const QString typeName = attributeJson.value(QLatin1String("type")).toString();
            if (!AttributeDescription::typeFromName(typeName, &attribute->m_type)) {
                setError(error,
                    modelError(QStringLiteral("attribute %1.%2 has unknown type \"%3\"")
                                   .arg(entity->m_name, attribute->m_name, typeName)));
                return false;
            }
            // Comes after the type has been read, because the default is decoded and checked by
            // that type.
            bool defaultOk = true;
            attribute->m_defaultValue
                = defaultFromJson(*attribute, attributeJson.value(QLatin1String("default")), &defaultOk);
            if (!defaultOk) {
                setError(error,
                    modelError(QStringLiteral("attribute %1.%2 has a default of the wrong type")
                                   .arg(entity->m_name, attribute->m_name)));
                return false;
            }
            entity->m_ownProperties.push_back(std::move(attribute));
        }
        for (const QJsonValue &relationshipValue : entityJson.value(QLatin1String("relationships")).toArray()) {
            const QJsonObject relationshipJson = relationshipValue.toObject();
            auto relationship = std::make_unique<RelationshipDescription>();
            relationship->m_name = relationshipJson.value(QLatin1String("name")).toString();
            relationship->m_entity = entity.get();
            relationship->m_optional = relationshipJson.value(QLatin1String("optional")).toBool(true);
            relationship->m_userInfo = relationshipJson.value(QLatin1String("userInfo")).toObject().toVariantMap();
            relationship->m_toMany = relationshipJson.value(QLatin1String("toMany")).toBool();
            // "ordered" on a to-one relationship is dropped without an error, so an ordered
            // relationship is always to-many.
            relationship->m_ordered
                = relationship->m_toMany && relationshipJson.value(QLatin1String("ordered")).toBool();
            relationship->m_destinationName = relationshipJson.value(QLatin1String("destination")).toString();
            relationship->m_inverseName = relationshipJson.value(QLatin1String("inverse")).toString();
            relationship->m_orderTieBreakerName = relationshipJson.value(QLatin1String("orderTiesBrokenBy")).toString();
            const QString ruleName = relationshipJson.value(QLatin1String("deleteRule")).toString();
            if (!deleteRuleFromName(ruleName, &relationship->m_deleteRule)) {
                setError(error,
                    modelError(QStringLiteral("relationship %1.%2 has unknown delete rule \"%3\"")
                                   .arg(entity->m_name, relationship->m_name, ruleName)));
                return false;
            }
            entity->m_ownProperties.push_back(std::move(relationship));
        }
        // The table and the list hold plain pointers into the entity. They stay valid after the
        // move below, since that moves the owning pointer and not the entity itself.
        m_byName.insert(entity->m_name, entity.get());
        m_entities.append(entity.get());
        m_ownedEntities.push_back(std::move(entity));
    }

    const QJsonObject templates = root.value(QLatin1String("fetchRequestTemplates")).toObject();
    for (auto it = templates.begin(); it != templates.end(); ++it) {
        const QJsonObject templateJson = it.value().toObject();
        FetchRequestTemplate fetchTemplate { templateJson.value(QLatin1String("entity")).toString(),
            templateJson.value(QLatin1String("predicate")).toString() };
        // Entities must all be read by now, as the template's entity is looked up among them. The
        // predicate is kept as text and is not parsed here, so a mistake in it does not fail the
        // load.
        if (!m_byName.contains(fetchTemplate.entityName)) {
            setError(error,
                modelError(QStringLiteral("fetch request template %1 names unknown entity \"%2\"")
                               .arg(it.key(), fetchTemplate.entityName)));
            return false;
        }
        m_templates.insert(it.key(), fetchTemplate);
    }
    return true;
}

bool ObjectModel::resolve(Error *error)
{
    for (const auto &entity : m_ownedEntities) {
        if (entity->m_superentityName.isEmpty())
            continue;
        const EntityDescription *parent = m_byName.value(entity->m_superentityName);
        if (!parent) {
            setError(error,
                modelError(QStringLiteral("entity %1 has unknown parent \"%2\"")
                               .arg(entity->m_name, entity->m_superentityName)));
            return false;
        }
        entity->m_superentity = parent;
    }
    // With A a child of B and B a child of A, the walk from A meets A again and stops. Later steps
    // rely on this: the ordering loop below would wait forever for a parent that can't be
    // completed. The entity named in the error may merely descend from such a circle rather than
    // be part of it.
    for (const auto &entity : m_ownedEntities) {
        QSet<const EntityDescription *> seen;
        for (const EntityDescription *walk = entity.get(); walk; walk = walk->m_superentity) {
            if (seen.contains(walk)) {
                setError(error, modelError(QStringLiteral("entity %1 inherits from itself").arg(entity->m_name)));
                return false;
            }
            seen.insert(walk);
        }
    }

    for (const auto &entity : m_ownedEntities) {
        for (const auto &property : entity->m_ownProperties) {
            if (!property->isRelationship())
                continue;
            auto *relationship = static_cast<RelationshipDescription *>(property.get());
            relationship->m_destination = m_byName.value(relationship->m_destinationName);
            if (!relationship->m_destination) {
                setError(error,
                    modelError(QStringLiteral("relationship %1.%2 has unknown destination \"%3\"")
                                   .arg(entity->m_name, relationship->m_name, relationship->m_destinationName)));
                return false;
            }
        }
    }

    // Properties in inheritance order: a parent is completed before its children.
    QList<EntityDescription *> pending;
    for (const auto &entity : m_ownedEntities)
        pending.append(entity.get());
    QSet<const EntityDescription *> done;
    // Each pass completes at least one entity, because there are no circles. For a model that
    // lists Note before its parent Item, the first pass skips Note and completes Item, and the
    // second completes Note.
    while (!pending.isEmpty()) {
        for (auto it = pending.begin(); it != pending.end();) {
            EntityDescription *entity = *it;
            if (entity->m_superentity && !done.contains(entity->m_superentity)) {
                ++it;
                continue;
            }
            if (const EntityDescription *parent = entity->m_superentity) {
                // The child starts with copies of its parent's lists, so inherited properties keep
                // their index and slot throughout the tree. The pointers lead to the parent's own
                // descriptions, which are shared and not duplicated.
                entity->m_properties = parent->m_properties;
                entity->m_attributes = parent->m_attributes;
                entity->m_relationships = parent->m_relationships;
                entity->m_toOne = parent->m_toOne;
                entity->m_toMany = parent->m_toMany;
                entity->m_byName = parent->m_byName;
            }
            for (const auto &property : entity->m_ownProperties) {
                // Property names are checked here and not while reading, because the inherited
                // names are known only now. A child that declares a name its parent already has is
                // refused, just like a repetition within one entity.
                if (!isIdentifier(property->m_name) || entity->m_byName.contains(property->m_name)) {
                    setError(error,
                        modelError(QStringLiteral("entity %1 has an unnamed or repeated property \"%2\"")
                                       .arg(entity->m_name, property->m_name)));
                    return false;
                }
                // The position is the size before appending. Under a parent with three properties,
                // the child's first own property gets index 3.
                property->m_index = int(entity->m_properties.size());
                entity->m_properties.append(property.get());
                entity->m_byName.insert(property->m_name, property.get());
                if (property->isRelationship()) {
                    auto *relationship = static_cast<RelationshipDescription *>(property.get());
                    entity->m_relationships.append(relationship);
                    // To-one and to-many relationships are numbered apart. Declared as to-one,
                    // to-many, to-one in an entity without a parent, they get slots 0, 0 and 1.
                    QList<const RelationshipDescription *> &kind
                        = relationship->m_toMany ? entity->m_toMany : entity->m_toOne;
                    relationship->m_slot = int(kind.size());
                    kind.append(relationship);
                } else {
                    // Objects count their values in 16 bits.
                    if (entity->m_attributes.size() >= kMaximumAttributes) {
                        setError(error,
                            modelError(QStringLiteral("entity %1 has more than %2 attributes")
                                           .arg(entity->m_name)
                                           .arg(kMaximumAttributes)));
                        return false;
                    }
                    auto *attribute = static_cast<AttributeDescription *>(property.get());
                    attribute->m_slot = int(entity->m_attributes.size());
                    entity->m_attributes.append(attribute);
                }
            }
            done.insert(entity);
            it = pending.erase(it);
        }
    }

    // Needs the loop above to be finished, since an inverse is looked up by name in the
    // destination, whose properties must be complete.
    for (const auto &entity : m_ownedEntities) {
        for (const auto &property : entity->m_ownProperties) {
            if (!property->isRelationship())
                continue;
            auto *relationship = static_cast<RelationshipDescription *>(property.get());
            if (relationship->m_inverseName.isEmpty())
                continue;
            const RelationshipDescription *inverse
                = relationship->m_destination->relationshipNamed(relationship->m_inverseName);
            // The pairing must hold from both sides: if Note.tags leads to Tag and names "notes",
            // then Tag.notes must name "tags" and lead back to Note. A relationship that names no
            // inverse was skipped above and keeps none.
            const bool matches = inverse && inverse->m_inverseName == relationship->m_name
                && entity->isKindOfEntity(inverse->m_destination);
            if (!matches) {
                setError(error,
                    modelError(QStringLiteral("relationship %1.%2 has no matching inverse \"%3\"")
                                   .arg(entity->m_name, relationship->m_name, relationship->m_inverseName)));
                return false;
            }
            relationship->m_inverse = inverse;
        }
    }

    for (const auto &entity : m_ownedEntities) {
        for (const auto &property : entity->m_ownProperties) {
            auto *relationship = dynamic_cast<RelationshipDescription *>(property.get());
            if (!relationship || relationship->m_orderTieBreakerName.isEmpty())
                continue;
            relationship->m_orderTieBreaker
                = relationship->m_destination->attributeNamed(relationship->m_orderTieBreakerName);
            if (!relationship->m_ordered || !relationship->m_orderTieBreaker) {
                setError(error,
                    modelError(QStringLiteral("relationship %1.%2 is not ordered or its destination has no attribute "
                                              "\"%3\" to break ties of its order")
                                   .arg(entity->m_name, relationship->m_name, relationship->m_orderTieBreakerName)));
                return false;
            }
        }
    }
    return true;
}

void ObjectModel::finish()
{
    // Completes the children of all entities before any family is gathered below. It must run once
    // per model, as a second run would append each child again.
    for (const auto &entity : m_ownedEntities) {
        if (entity->m_superentity)
            const_cast<EntityDescription *>(entity->m_superentity)->m_subentities.append(entity.get());
    }
    for (const auto &entity : m_ownedEntities) {
        QList<const EntityDescription *> family { entity.get() };
        // The list grows while it is walked, hence the index and the size read anew each time.
        // Item with children Note and Task, and Memo under Note, grows from Item to Item, Note,
        // Task and then gains Memo. One parent per entity and no circles mean that nothing appears
        // twice and the walk ends.
        for (qsizetype i = 0; i < family.size(); ++i)
            family.append(family.at(i)->subentities());
        // Model order, so that fetches over a tree list entities predictably.
        std::sort(family.begin(), family.end(), [this](const EntityDescription *a, const EntityDescription *b) {
            return m_entities.indexOf(a) < m_entities.indexOf(b);
        });
        entity->m_family = family;
        // Taken from the root's name, so the entities of one inheritance tree share the value.
        entity->m_rootNameHash = qHash(entity->rootEntity()->name());

        // What goes into this digest decides which model changes alter it. Class name, optional
        // flag, default, delete rule, tie breaker and user info are left out, so changing those
        // keeps the hash. Inherited properties go in too, so a new attribute on a parent changes
        // its children's hashes. Properties are added in their index order, so reordering them
        // changes the hash as well.
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(entity->m_name.toUtf8());
        hash.addData(QByteArrayView("|parent:"));
        hash.addData(entity->m_superentityName.toUtf8());
        hash.addData(entity->m_abstract ? QByteArrayView("|abstract") : QByteArrayView("|concrete"));
        for (const PropertyDescription *property : entity->m_properties) {
            hash.addData(QByteArrayView("|"));
            // The declaring entity, which for an inherited property is the ancestor and not the
            // entity being hashed.
            hash.addData(property->entity()->name().toUtf8());
            hash.addData(QByteArrayView("."));
            hash.addData(property->name().toUtf8());
            if (property->isRelationship()) {
                const auto *relationship = static_cast<const RelationshipDescription *>(property);
                // A to-many, unordered Note.tags to Tag with the inverse "notes" adds
                // "|Note.tags:Tag:notes:1:0" in all. Changing the form of this text would change
                // the hash of each entity with relationships.
                hash.addData(QStringLiteral(":%1:%2:%3:%4")
                                 .arg(relationship->destinationEntity()->name(), relationship->m_inverseName)
                                 .arg(relationship->isToMany())
                                 .arg(relationship->isOrdered())
                                 .toUtf8());
            } else {
                const auto *attribute = static_cast<const AttributeDescription *>(property);
                hash.addData(
                    AttributeDescription::nameOfType(attribute->attributeType()).prepend(QLatin1Char(':')).toUtf8());
            }
        }
        entity->m_versionHash = hash.result();
    }

    // A sorted copy, so that moving entities about in the resource does not change the model's
    // hash, while the list itself keeps the resource's order. Names are unique, which leaves no
    // ties.
    QList<const EntityDescription *> sorted = m_entities;
    std::sort(sorted.begin(), sorted.end(),
        [](const EntityDescription *a, const EntityDescription *b) { return a->name() < b->name(); });
    QCryptographicHash modelHash(QCryptographicHash::Sha256);
    // Runs after the loop above has set each entity's hash. The model's name and its fetch
    // templates do not enter.
    for (const EntityDescription *entity : sorted)
        modelHash.addData(entity->versionHash());
    m_versionHash = modelHash.result();
}

} // namespace ns
