#pragma once

#include "platform/coredata/EntityDescription.h"
#include "platform/coredata/NameTable.h"
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <vector>

namespace ns
{

// A named fetch kept in the model: an entity and a predicate format that may hold
// substitution variables ($NAME).
struct FetchRequestTemplate {
    QString entityName;
    QString predicateFormat;
};

// The entities of an object graph, read from a JSON resource:
//
//   { "name": "...",
//     "entities": [ { "name": "Note", "parent": "Item", "abstract": false, "className": "...",
//                     "userInfo": {...},
//                     "attributes": [ { "name": "title", "type": "string", "optional": true,
//                                       "default": ..., "valueTransformerName": "...",
//                                       "userInfo": {...} } ],
//                     "relationships": [ { "name": "tags", "destination": "Tag",
//                                          "inverse": "notes", "toMany": true, "ordered": false,
//                                          "orderTiesBrokenBy": "label",
//                                          "deleteRule": "nullify|cascade|deny",
//                                          "optional": true, "userInfo": {...} } ] } ],
//     "fetchRequestTemplates": { "name": { "entity": "...", "predicate": "..." } } }
//
// "orderTiesBrokenBy" names an attribute of an ordered to-many's destination (see
// RelationshipDescription::orderTieBreaker). Attribute types: string, boolean, int16, int32, int64, float, double, date
// (default as ISO 8601 text), binary (default as base64), transformable. A model is immutable once loaded and shared by
// every stack that uses it.
class ObjectModel
{
public:
    static std::shared_ptr<const ObjectModel> modelFromFile(const QString &path, Error *error);
    static std::shared_ptr<const ObjectModel> modelFromJson(const QByteArray &json, Error *error);

    ObjectModel(const ObjectModel &) = delete;
    ObjectModel &operator=(const ObjectModel &) = delete;

    const QString &name() const { return m_name; }
    // In the order of the resource.
    const QList<const EntityDescription *> &entities() const { return m_entities; }
    const EntityDescription *entityNamed(const QString &name) const { return m_byName.value(name); }
    // A digest of every entity's version hash; equal hashes mean the same store layout.
    const QByteArray &versionHash() const { return m_versionHash; }

    const QHash<QString, FetchRequestTemplate> &fetchRequestTemplates() const { return m_templates; }

private:
    ObjectModel() = default;
    bool load(const QByteArray &json, Error *error);
    bool resolve(Error *error);
    void finish();

    QString m_name;
    std::vector<std::unique_ptr<EntityDescription>> m_ownedEntities;
    QList<const EntityDescription *> m_entities;
    NameTable<EntityDescription> m_byName;
    QByteArray m_versionHash;
    QHash<QString, FetchRequestTemplate> m_templates;
};

} // namespace ns
