/*
 * Turns store failures into errors, judges from file permissions whether a store can be opened and
 * saved, and builds pieces of SQL for ordered relationships. The access check looks at the folder,
 * then the file, then SQLite's companion files, and leaves at the first refusal; it and saveError
 * both build their errors through storeError. The SQL helpers look up column indexes in a
 * StoreSchema::Table, and memberOrderSql takes its leading term from positionColumnName. Nothing
 * is remembered between calls.
 */
#include "platform/coredata/StoreSupport.h"

#include "platform/coredata/CoreDataErrors.h"
#include "platform/sqlite/SqlError.h"

#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ns::storesupport
{

Error storeError(qint64 code, const QString &description, const QString &path, const Error &underlying)
{
    // A key is added only when there is something to put under it, so its presence means a
    // non-empty path or a real underlying error.
    QVariantMap userInfo;
    if (!path.isEmpty())
        userInfo.insert(FilePathErrorKey, path);
    if (underlying)
        userInfo.insert(UnderlyingErrorKey, QVariant::fromValue(underlying));
    return Error::withDescription(CocoaErrorDomain, code, description, {}, userInfo);
}

QString placeholders(qsizetype count)
{
    // Joining puts separators only between marks: 3 gives "?, ?, ?" and 0 gives an empty string.
    QStringList marks;
    for (qsizetype i = 0; i < count; ++i)
        marks.append(QStringLiteral("?"));
    return marks.join(QLatin1String(", "));
}

Error saveError(const Error &underlying, const QString &path)
{
    // A value that cannot be stored already says which object and key.
    if (underlying.domain() == CocoaErrorDomain)
        return underlying;
    constexpr qint64 kSqliteFull = 13;
    // The domain is compared as well as the code, because 13 means a full disk only among SQLite's
    // codes.
    if (underlying.domain() == sql::ErrorDomain && underlying.code() == kSqliteFull)
        return storeError(FileWriteOutOfSpaceError, QStringLiteral("The store could not be saved: the disk is full."),
            path, underlying);
    return storeError(PersistentStoreSaveError,
        QStringLiteral("The store could not be saved: %1").arg(underlying.localizedDescription()), path, underlying);
}

namespace
{

enum class Access { Search, Read, Write };

// Granted by the system to this process, and by the mode to someone at all.
bool permits(const QString &path, mode_t mode, Access access)
{
    const QByteArray name = QFile::encodeName(path);
    // Both tests must pass. A superuser may be granted W_OK on a file of mode 0444, but no write
    // bit is set there, so the answer is no; another user's file of mode 0600 has the bit but
    // fails access().
    switch (access) {
    case Access::Search:
        return ::access(name.constData(), X_OK) == 0 && (mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    case Access::Read:
        return ::access(name.constData(), R_OK) == 0 && (mode & (S_IRUSR | S_IRGRP | S_IROTH)) != 0;
    case Access::Write:
        return ::access(name.constData(), W_OK) == 0 && (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    }
    return false;
}

// errno is left as stat set it.
bool statusOf(const QString &path, struct stat *status)
{
    return ::stat(QFile::encodeName(path).constData(), status) == 0;
}

} // namespace

bool checkStoreFileAccess(const QString &path, bool mustExist, bool *isNew, Error *error)
{
    const QFileInfo info(path);
    const QString fileName = info.fileName();
    const QString folder = info.absolutePath();
    // Returns false in every case, so that a check can set the error and leave in one return
    // statement.
    auto refuse = [&](qint64 code, const QString &description) {
        setError(error, storeError(code, description.arg(fileName), path));
        return false;
    };
    const QString unreadableFolder
        = QStringLiteral("The store \"%1\" cannot be opened because you don't have permission to open its folder.");
    const QString missing = QStringLiteral("The store \"%1\" does not exist: its data is missing.");

    struct stat folderStatus;
    // EACCES here means that a directory above the folder cannot be searched. Other failures count
    // as a missing folder, which is refused only when the store has to exist.
    if (!statusOf(folder, &folderStatus)) {
        if (errno == EACCES)
            return refuse(FileReadNoPermissionError, unreadableFolder);
        if (mustExist)
            return refuse(FileReadNoSuchFileError, missing);
        // SQLite reports the missing folder.
        *isNew = true;
        return true;
    }
    if (!permits(folder, folderStatus.st_mode, Access::Search))
        return refuse(FileReadNoPermissionError, unreadableFolder);
    // Needed twice below: for creating a new file and for writing the companion files.
    const bool folderWritable = permits(folder, folderStatus.st_mode, Access::Write);

    struct stat fileStatus;
    // The folder can be searched by now, but stat follows symbolic links, so EACCES can still come
    // from a directory on the way to a link's target.
    if (!statusOf(path, &fileStatus)) {
        if (errno == EACCES)
            return refuse(FileReadNoPermissionError, unreadableFolder);
        if (mustExist)
            return refuse(FileReadNoSuchFileError, missing);
        *isNew = true;
        if (!folderWritable)
            return refuse(FileWriteNoPermissionError,
                QStringLiteral("The store \"%1\" cannot be created because you don't have permission to write in "
                               "its folder."));
        return true;
    }
    *isNew = fileStatus.st_size == 0;
    // SQLite says that a folder is no store.
    if (S_ISDIR(fileStatus.st_mode))
        return true;
    if (!permits(path, fileStatus.st_mode, Access::Read))
        return refuse(FileReadNoPermissionError,
            QStringLiteral("The store \"%1\" cannot be opened because you don't have permission to read it."));
    // Asked after the read check, so an empty file that is also unreadable is reported as a
    // permission problem.
    if (*isNew && mustExist)
        return refuse(FileReadNoSuchFileError, QStringLiteral("The store \"%1\" is empty: its data is missing."));
    // SQLite writes its companion files beside the store.
    bool writable = folderWritable && permits(path, fileStatus.st_mode, Access::Write);
    // A writable store is still refused when a leftover "-wal" has mode 0444. After such a finding
    // a second stat decides: the answer stays yes only if that stat fails with ENOENT, and errno
    // is read only after the failure.
    for (const char *suffix : { "-wal", "-shm" }) {
        const QString companion = path + QLatin1String(suffix);
        struct stat companionStatus;
        // One that went between the two looks, as another connection closing removes it,
        // refuses nothing: SQLite makes it anew.
        if (writable && statusOf(companion, &companionStatus)
            && !permits(companion, companionStatus.st_mode, Access::Write))
            writable = !statusOf(companion, &companionStatus) && errno == ENOENT;
    }
    // There is no read-only fallback: a store that can be read but not written is refused as a
    // whole.
    if (!writable)
        return refuse(FileWriteNoPermissionError,
            QStringLiteral("The store \"%1\" cannot be saved because you don't have permission to write it or in its "
                           "folder."));
    return true;
}

QList<const RelationshipDescription *> positionRelationshipsOf(
    const StoreSchema::Table &table, const EntityDescription *entity)
{
    QList<const RelationshipDescription *> relationships;
    for (auto it = table.positionColumnOf.cbegin(); it != table.positionColumnOf.cend(); ++it) {
        // Rows of a sub-entity count too: a relationship to a parent entity is included when
        // `entity` descends from it.
        if (entity->isKindOfEntity(it.key()->destinationEntity()))
            relationships.append(it.key());
    }
    // Sorting by column index makes the result independent of the order in which the map is
    // walked.
    std::sort(relationships.begin(), relationships.end(),
        [&table](auto *a, auto *b) { return table.positionColumnOf.value(a) < table.positionColumnOf.value(b); });
    return relationships;
}

QString positionColumnName(const StoreSchema::Table &table, const RelationshipDescription *relationship)
{
    // The relationship must have a position column in this table, since value() does not tell an
    // absent key from a stored default.
    return StoreSchema::quoted(table.columns.at(table.positionColumnOf.value(relationship)).name);
}

QString memberOrderSql(
    const StoreSchema::Table &table, const RelationshipDescription *relationship, const QString &alias)
{
    // For alias m the terms are m.position, m.tiebreaker and m.z_pk, with the real column names in
    // the first two; without a tie breaker the middle one is left out. The key comes last, to
    // settle rows that are equal in the earlier terms.
    QStringList terms { alias + QLatin1Char('.') + positionColumnName(table, relationship) };
    if (const AttributeDescription *tieBreaker = relationship->orderTieBreaker())
        terms.append(alias + QLatin1Char('.')
            + StoreSchema::quoted(table.columns.at(table.columnOfProperty.value(tieBreaker)).name));
    terms.append(alias + QStringLiteral(".z_pk"));
    return terms.join(QLatin1String(", "));
}

} // namespace ns::storesupport
