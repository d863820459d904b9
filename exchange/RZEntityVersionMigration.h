#pragma once

#include "platform/coredata/ManagedObjectID.h"
#include "platform/coredata/SortDescriptor.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace ns
{
class Error;
class ManagedObject;
class ManagedObjectContext;
} // namespace ns

// Copies every object of one entity from a context over a store of another model version
// into a destination context, attribute by attribute and chunk by chunk, and remembers which
// destination object stands for which source object. It knows no entity: reuse keys, changed
// values, store placement and fix-ups come in through the properties and blocks below.
//
// Context work runs inside performBlockAndWait on the source context and on the destination
// context in turn; only object IDs and values cross between them. The source context is reset
// after every chunk; with a batch size of 1 or more the destination context is saved and
// reset after every chunk too, so that objects of earlier chunks must be reached again
// through the maps.
class RZEntityVersionMigration
{
public:
    // Called on the source context's queue with a source object and the values that will be
    // applied to a new destination object; may change, add or remove values.
    using PrepareAttributesBlock = std::function<void(ns::ManagedObject *source, QVariantMap &values)>;
    // Called on the destination context's queue.
    using ObjectBlock = std::function<void(ns::ManagedObject *destination)>;

    RZEntityVersionMigration(const QString &entityName, ns::ManagedObjectContext *sourceContext,
        ns::ManagedObjectContext *destinationContext);

    const QString &entityName() const { return m_entityName; }
    ns::ManagedObjectContext *sourceContext() const { return m_sourceContext; }
    ns::ManagedObjectContext *destinationContext() const { return m_destinationContext; }

    // An attribute by whose value an existing destination object is reused (its values left
    // as they are) instead of a new one being made; empty for none.
    const QString &keyForReusingExistingObjects() const { return m_reuseKey; }
    void setKeyForReusingExistingObjects(const QString &key) { m_reuseKey = key; }
    // Objects per chunk; 0 or less: one chunk of all objects, and no save by the migration.
    qint64 batchSize() const { return m_batchSize; }
    void setBatchSize(qint64 size) { m_batchSize = size; }

    void setPrepareAttributesBlock(PrepareAttributesBlock block) { m_prepareAttributes = std::move(block); }
    // For each destination object of a chunk, made or reused, before it gets a permanent ID
    // (the place to assign a store).
    void setPrepareNewObjectBlock(ObjectBlock block) { m_prepareNewObject = std::move(block); }
    // For each destination object of a chunk once the maps hold it.
    void setFinalizeObjectBlock(ObjectBlock block) { m_finalizeObject = std::move(block); }

    // Saves the destination context and resets it, on its queue; false, with the error, when
    // that failed. Without one the context is saved as it is.
    using SaveBlock = std::function<bool(ns::Error *error)>;
    void setSaveBlock(SaveBlock block) { m_save = std::move(block); }

    // Copies all objects; false when a chunk failed (earlier chunks stay copied).
    bool migrate();
    // A save of the destination context between two chunks, on its queue.
    bool saveDestinationContext() const;
    // The attributes copied: those of the source entity that the destination entity has too.
    QStringList commonAttributeKeys() const;

    const QHash<ns::ManagedObjectID, ns::ManagedObjectID> &destinationIDBySourceID() const
    {
        return m_destinationIDBySourceID;
    }
    const QHash<ns::ManagedObjectID, ns::ManagedObjectID> &sourceIDByDestinationID() const
    {
        return m_sourceIDByDestinationID;
    }
    // The source IDs of the map in the order they were copied.
    const QList<ns::ManagedObjectID> &migratedSourceIDs() const { return m_migratedSourceIDs; }

    // The number of objects a chunk of `count` objects takes.
    qint64 chunkSize(qsizetype count) const;

private:
    struct ChunkValues {
        QList<ns::ManagedObjectID> sourceIDs;
        QList<QVariantMap> values;
        QVariantList reuseValues;
    };

    bool fetchSourceObjectIDs(QList<ns::ManagedObjectID> *ids);
    bool prepareAttributeValues(const QList<ns::ManagedObjectID> &chunk, ChunkValues *chunkValues);
    bool makeObjectsInDestinationContext(const ChunkValues &chunkValues);
    ns::ManagedObject *reusableObject(const QVariant &reuseValue);

    QString m_entityName;
    ns::ManagedObjectContext *m_sourceContext;
    ns::ManagedObjectContext *m_destinationContext;
    QString m_reuseKey;
    qint64 m_batchSize = 0;
    PrepareAttributesBlock m_prepareAttributes;
    ObjectBlock m_prepareNewObject;
    ObjectBlock m_finalizeObject;
    SaveBlock m_save;
    QHash<ns::ManagedObjectID, ns::ManagedObjectID> m_destinationIDBySourceID;
    QHash<ns::ManagedObjectID, ns::ManagedObjectID> m_sourceIDByDestinationID;
    QList<ns::ManagedObjectID> m_migratedSourceIDs;
};

// Rebuilds one relationship between objects that two entity migrations have copied, through
// their maps. An owner whose related objects were not all copied keeps its relationship as
// it was. Both entity migrations must have run before it.
class RZEntityVersionRelationshipMigration
{
public:
    RZEntityVersionRelationshipMigration(const QString &relationshipKey,
        RZEntityVersionMigration *entityVersionMigration, RZEntityVersionMigration *relatedEntityVersionMigration);

    // The order of a to-many relationship's source objects before they are mapped; a source
    // relationship without order becomes an ordered one this way.
    void setSourceSortDescriptors(const QList<ns::SortDescriptor> &descriptors)
    {
        m_sourceSortDescriptors = descriptors;
    }
    // The order of the destination objects before they are set.
    void setDestinationSortDescriptors(const QList<ns::SortDescriptor> &descriptors)
    {
        m_destinationSortDescriptors = descriptors;
    }

    // False when a save of the destination context failed.
    bool migrate();

private:
    // The related destination IDs of each owner by its source ID; none where one related
    // object was not copied.
    using RelatedIDs = QHash<ns::ManagedObjectID, std::optional<QList<ns::ManagedObjectID>>>;

    RelatedIDs relatedDestinationIDs(const QList<ns::ManagedObjectID> &owners) const;
    bool setDestinationRelationships(const QList<ns::ManagedObjectID> &owners, const RelatedIDs &related) const;

    QString m_relationshipKey;
    RZEntityVersionMigration *m_owners;
    RZEntityVersionMigration *m_related;
    QList<ns::SortDescriptor> m_sourceSortDescriptors;
    QList<ns::SortDescriptor> m_destinationSortDescriptors;
};
