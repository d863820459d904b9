#pragma once

#include "platform/coredata/StoreSchema.h"
#include "platform/foundation/Error.h"

#include <QList>
#include <QString>

// Pieces the store's reading and writing halves share.
namespace ns::storesupport
{

Error storeError(qint64 code, const QString &description, const QString &path, const Error &underlying = {});
// A failed write; a full disk gets its own code, and an error of the object graph's own
// domain passes unchanged.
Error saveError(const Error &underlying, const QString &path);
// Whether a store file at `path` may be opened for reading and saving, asked before SQLite
// touches it: a folder or file without read permission gives FileReadNoPermissionError,
// one without write permission (the folder's, for the companion files SQLite keeps beside
// the store) FileWriteNoPermissionError, and with `mustExist` a missing or empty file
// FileReadNoSuchFileError. Permissions count as the system grants them and as the file's
// mode states them, so that a file marked read-only for everyone stays unwritten also for
// a user the system would let write it. `*isNew` tells whether the file is missing or empty.
bool checkStoreFileAccess(const QString &path, bool mustExist, bool *isNew, Error *error);
// "?, ?, ..." for `count` bound values.
QString placeholders(qsizetype count);
// The ordered relationships whose positions live on rows of `entity`, in column order.
QList<const RelationshipDescription *> positionRelationshipsOf(
    const StoreSchema::Table &table, const EntityDescription *entity);
QString positionColumnName(const StoreSchema::Table &table, const RelationshipDescription *relationship);
// The order of an ordered to-many's members, rows of `table` under the name `alias`, as SQL: by
// position, members at one position by the relationship's tie breaker, then by key.
QString memberOrderSql(
    const StoreSchema::Table &table, const RelationshipDescription *relationship, const QString &alias);

} // namespace ns::storesupport
