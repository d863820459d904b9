#pragma once

#include "platform/coredata/StoreSchema.h"
#include "platform/foundation/Error.h"

#include <QList>
#include <QString>

// Pieces the store's reading and writing halves share.
namespace ns::storesupport
{

Error storeError(qint64 code, const QString &description, const QString &path, const Error &underlying = {});
// A failed write; a full disk gets its own code.
Error saveError(const Error &underlying, const QString &path);
// "?, ?, ..." for `count` bound values.
QString placeholders(qsizetype count);
// The ordered relationships whose positions live on rows of `entity`, in column order.
QList<const RelationshipDescription *> positionRelationshipsOf(
    const StoreSchema::Table &table, const EntityDescription *entity);
QString positionColumnName(const StoreSchema::Table &table, const RelationshipDescription *relationship);

} // namespace ns::storesupport
