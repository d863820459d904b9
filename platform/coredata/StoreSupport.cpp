#include "platform/coredata/StoreSupport.h"

#include "platform/coredata/CoreDataErrors.h"
#include "platform/sqlite/SqlError.h"

#include <QStringList>

namespace ns::storesupport
{

Error storeError(qint64 code, const QString &description, const QString &path, const Error &underlying)
{
    QVariantMap userInfo;
    if (!path.isEmpty())
        userInfo.insert(FilePathErrorKey, path);
    if (underlying)
        userInfo.insert(UnderlyingErrorKey, QVariant::fromValue(underlying));
    return Error::withDescription(CocoaErrorDomain, code, description, {}, userInfo);
}

QString placeholders(qsizetype count)
{
    QStringList marks;
    for (qsizetype i = 0; i < count; ++i)
        marks.append(QStringLiteral("?"));
    return marks.join(QLatin1String(", "));
}

Error saveError(const Error &underlying, const QString &path)
{
    constexpr qint64 kSqliteFull = 13;
    if (underlying.domain() == sql::ErrorDomain && underlying.code() == kSqliteFull)
        return storeError(FileWriteOutOfSpaceError, QStringLiteral("The store could not be saved: the disk is full."),
            path, underlying);
    return storeError(PersistentStoreSaveError,
        QStringLiteral("The store could not be saved: %1").arg(underlying.localizedDescription()), path, underlying);
}

QList<const RelationshipDescription *> positionRelationshipsOf(
    const StoreSchema::Table &table, const EntityDescription *entity)
{
    QList<const RelationshipDescription *> relationships;
    for (auto it = table.positionColumnOf.cbegin(); it != table.positionColumnOf.cend(); ++it) {
        if (entity->isKindOfEntity(it.key()->destinationEntity()))
            relationships.append(it.key());
    }
    std::sort(relationships.begin(), relationships.end(),
        [&table](auto *a, auto *b) { return table.positionColumnOf.value(a) < table.positionColumnOf.value(b); });
    return relationships;
}

QString positionColumnName(const StoreSchema::Table &table, const RelationshipDescription *relationship)
{
    return StoreSchema::quoted(table.columns.at(table.positionColumnOf.value(relationship)).name);
}

} // namespace ns::storesupport
