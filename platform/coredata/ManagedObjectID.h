#pragma once

#include <QHashFunctions>
#include <QMetaType>
#include <QString>
#include <QUrl>

namespace ns
{

class EntityDescription;

// The identity of an object: the store it lives in, its entity and its primary key. A new
// object has a temporary identity until its first save or until permanent IDs are obtained
// for it. IDs are plain values that may cross threads and stacks; the URI form resolves in
// any stack that has the same store file open (see
// PersistentStoreCoordinator::managedObjectIDForURIRepresentation).
class ManagedObjectID
{
public:
    ManagedObjectID() = default;

    static ManagedObjectID temporaryID(const EntityDescription *entity);
    static ManagedObjectID permanentID(
        const EntityDescription *entity, const QString &storeIdentifier, qint64 primaryKey);

    // Another permanent ID in the same store, made without looking at the store's identifier.
    ManagedObjectID siblingID(const EntityDescription *entity, qint64 primaryKey) const;

    bool isNull() const { return m_entity == nullptr; }
    bool isTemporaryID() const { return m_entity && !m_storeIdentifier; }
    const EntityDescription *entity() const { return m_entity; }
    // The UUID of the store; empty while temporary.
    const QString &storeIdentifier() const;
    // The row's key; for a temporary ID a number unique in the process.
    qint64 primaryKey() const { return m_primaryKey; }

    // x-tavlora-object://<store UUID>/<entity>/p<key>, or .../temporary/<entity>/t<number>.
    QUrl URIRepresentation() const;
    static QString uriScheme();

    // IDs from two stacks over the same file are equal when they name the same row.
    bool operator==(const ManagedObjectID &other) const;
    bool operator!=(const ManagedObjectID &other) const { return !(*this == other); }

    QString debugDescription() const;

private:
    const EntityDescription *m_entity = nullptr;
    // Interned: equal identifiers are the same pointer. Null for a temporary ID.
    const QString *m_storeIdentifier = nullptr;
    qint64 m_primaryKey = 0;
};

size_t qHash(const ManagedObjectID &id, size_t seed = 0) noexcept;

} // namespace ns

// Small and relocatable, so that a QVariant holds an ID without allocating.
Q_DECLARE_TYPEINFO(ns::ManagedObjectID, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(ns::ManagedObjectID)
