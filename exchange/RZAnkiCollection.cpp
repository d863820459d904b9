/*
 * Opens a collection database read-only under a time limit and turns failures into messages for
 * the user, beside two helpers for checksums and media names. `open` configures the connection,
 * starts the deadline and registers `progress`, which SQLite calls while statements run.
 * `progress` notes a timeout in `m_timedOut`, and `readError` looks at that flag first. The
 * deadline is set once per `open`, so all reading shares it.
 */
#include "exchange/RZAnkiCollection.h"

#include "platform/foundation/LocalizedString.h"
#include "platform/sqlite/SqlError.h"

#include <QCryptographicHash>
#include <sqlite3.h>

namespace rz::anki
{

namespace
{

// Virtual-machine steps between two looks at the deadline.
constexpr int kStepsPerProgressCheck = 10000;

} // namespace

qint64 fieldChecksum(const QString &text)
{
    // The first byte is the highest: bytes 01 02 03 04 give 0x01020304, or 16909060. Going through
    // quint8 keeps a byte of 0x80 or more from being sign-extended over the others.
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1);
    return qint64((quint32(quint8(digest[0])) << 24) | (quint32(quint8(digest[1])) << 16)
        | (quint32(quint8(digest[2])) << 8) | quint32(quint8(digest[3])));
}

bool isSingleFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar::Null);
}

PackageCollection::PackageCollection(std::function<bool()> shouldStop)
    : m_shouldStop(std::move(shouldStop))
{
}

PackageCollection::~PackageCollection() = default;

bool PackageCollection::open(const QString &path, ns::Error *error)
{
    ns::Error openError;
    if (!m_database.open(path, sql::OpenMode::ReadOnly, &openError)) {
        ns::setError(error, readError(openError));
        return false;
    }
    sqlite3 *connection = m_database.nativeHandle();
    int applied = 0;
    // SQLite writes the setting now in force into `applied`, so each value is checked as well as
    // the return code.
    const bool configured = sqlite3_db_config(connection, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &applied) == SQLITE_OK
        && applied == 0 && sqlite3_db_config(connection, SQLITE_DBCONFIG_DEFENSIVE, 1, &applied) == SQLITE_OK
        && applied == 1
        && sqlite3_db_config(connection, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &applied) == SQLITE_OK
        && applied == 0;
    if (!configured) {
        m_database.close();
        ns::setError(
            error, readError(sql::makeError(SQLITE_MISUSE, QStringLiteral("the connection cannot be secured"))));
        return false;
    }
    m_deadline = QDeadlineTimer(kMaximumReadMilliseconds);
    // SQLite keeps the bare `this`, so the object must stay at its address while the connection is
    // open.
    sqlite3_progress_handler(connection, kStepsPerProgressCheck, &PackageCollection::progress, this);
    return true;
}

int PackageCollection::progress(void *collection)
{
    auto *self = static_cast<PackageCollection *>(collection);
    if (self->m_deadline.hasExpired())
        self->m_timedOut = true;
    // A nonzero answer interrupts the running statement. A stop by `m_shouldStop` leaves
    // `m_timedOut` unset, so `readError` does not call it a timeout.
    return self->m_timedOut || (self->m_shouldStop && self->m_shouldStop()) ? 1 : 0;
}

ns::Error PackageCollection::readError(const ns::Error &underlying) const
{
    QString description;
    if (m_timedOut)
        description = RZLocalizedString(QStringLiteral("Reading the package's collection took too long."));
    else if (underlying.domain() == sql::ErrorDomain
        && (underlying.code() == SQLITE_CORRUPT || underlying.code() == SQLITE_NOTADB))
        description = RZLocalizedString(QStringLiteral("The collection in this package is damaged."));
    else
        description = RZLocalizedString(QStringLiteral("Tavlora could not read the collection in this package."));
    QVariantMap userInfo;
    if (underlying)
        userInfo.insert(ns::UnderlyingErrorKey, QVariant::fromValue(underlying));
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeUnexpectedFailure, description, {}, userInfo);
}

} // namespace rz::anki
