#pragma once

#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/Error.h"

#include <QString>
#include <memory>

// The objects of an older library's "Data.sqlite", read into an in-memory store under the
// older product's model (the resource "KorvantineDataModelv3"), where the entity version
// migrations read them from.
//
// The one store layout read is the one the older product wrote, found from the file's own
// tables and columns:
// - Z_METADATA holds a row with Z_VERSION 1; Z_PRIMARYKEY names every entity of the model
//   (Z_NAME) with its number (Z_ENT).
// - One table per root entity, "Z" and the entity's name in upper case (ZRZNOTE), keyed by
//   Z_PK, with the row's entity number in Z_ENT; every attribute and every to-one relationship
//   of the entity and its sub-entities in a column "Z" and its name in upper case, a to-one
//   relationship holding the Z_PK of its target in the target's root table. A missing column
//   reads as nil.
// - A many-to-many relationship in a join table "Z_<n><NAME>", n being the number of the
//   entity that declares the relationship NAME (or the same from the inverse's side), with the
//   keys of the declaring entity in "Z_<n><INVERSE>" and those of its targets in
//   "Z_<m><NAME>", m being the target entity's number.
// - Dates as seconds since 2001-01-01 UTC; booleans and integers as integers; binary values as
//   blobs; transformable values as the bytes of the model's value transformer (keyed archives
//   for schedulers' and smart cases' values, colour text for colours).
// Any other layout, a file that is not SQLite, or a missing table is refused with RZErrorDomain
// code 100.
class RZOlderLibraryStore
{
public:
    // Null, with the error, when the file cannot be read as such a store.
    static std::unique_ptr<RZOlderLibraryStore> openStoreAtPath(const QString &path, ns::Error *error);

    // A private-queue context without undo over the in-memory store of the file's objects.
    ns::ManagedObjectContext *context() const { return m_context.get(); }

    // The error every failure to read the older library gives.
    static ns::Error unreadableLibraryError(const QString &reason);

private:
    RZOlderLibraryStore() = default;

    std::shared_ptr<ns::PersistentStoreCoordinator> m_coordinator;
    std::unique_ptr<ns::ManagedObjectContext> m_context;
};
