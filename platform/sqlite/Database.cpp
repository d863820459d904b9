#include "platform/sqlite/Database.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <filesystem>
#include <sqlite3.h>

namespace sql
{

namespace
{

constexpr int kBackupRetryMilliseconds = 20;

ns::Error withPath(const ns::Error &error, const QString &path)
{
    QVariantMap userInfo = error.userInfo();
    userInfo.insert(ns::FilePathErrorKey, path);
    return ns::Error(error.domain(), error.code(), userInfo);
}

// Text after the first statement is allowed only when it compiles to nothing (white
// space, comments, semicolons).
bool hasFurtherStatement(sqlite3 *connection, const char *tail)
{
    while (tail && *tail) {
        sqlite3_stmt *next = nullptr;
        const char *nextTail = nullptr;
        const int resultCode = sqlite3_prepare_v2(connection, tail, -1, &next, &nextTail);
        if (resultCode != SQLITE_OK || next) {
            sqlite3_finalize(next);
            return true;
        }
        if (nextTail == tail)
            return false;
        tail = nextTail;
    }
    return false;
}

} // namespace

void Database::Closer::operator()(sqlite3 *connection) const
{
    // close_v2 waits for statements still alive instead of failing with SQLITE_BUSY.
    sqlite3_close_v2(connection);
}

Database::Database() = default;
Database::~Database() = default;
Database::Database(Database &&other) noexcept = default;
Database &Database::operator=(Database &&other) noexcept = default;

ns::Error Database::notOpenError() const
{
    return makeError(SQLITE_MISUSE, QStringLiteral("the database is not open"));
}

bool Database::open(const QString &path, OpenMode mode, ns::Error *error)
{
    close();
    // One thread at a time uses a connection, so SQLite need not lock it on every call.
    int flags = SQLITE_OPEN_PRIVATECACHE | SQLITE_OPEN_NOMUTEX;
    switch (mode) {
    case OpenMode::ReadOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    case OpenMode::ReadWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case OpenMode::ReadWriteCreate:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    }

    sqlite3 *rawConnection = nullptr;
    // This SQLite is built to read "file:" names as URIs whose query can change how the
    // database is opened; an absolute path never starts that way.
    const QString fileName = path == QLatin1String(kInMemoryPath) ? path : QFileInfo(path).absoluteFilePath();
    int resultCode = sqlite3_open_v2(QFile::encodeName(fileName).constData(), &rawConnection, flags, nullptr);
    // A connection object is handed out even when opening fails; it carries the message.
    std::unique_ptr<sqlite3, Closer> connection(rawConnection);
    if (resultCode != SQLITE_OK) {
        ns::setError(error, withPath(makeError(resultCode, connection.get()), path));
        return false;
    }
    sqlite3_busy_timeout(connection.get(), m_busyTimeoutMilliseconds);

    // SQLite reads the file lazily; reading the schema now checks the header and first page.
    resultCode = sqlite3_exec(connection.get(), "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (resultCode != SQLITE_OK) {
        ns::setError(error, withPath(makeError(resultCode, connection.get()), path));
        return false;
    }

    m_connection = std::move(connection);
    m_path = path;
    return true;
}

void Database::close()
{
    m_connection.reset();
    m_path.clear();
}

bool Database::exec(const QString &sqlText, ns::Error *error)
{
    if (!m_connection) {
        ns::setError(error, notOpenError());
        return false;
    }
    char *rawMessage = nullptr;
    const int resultCode
        = sqlite3_exec(m_connection.get(), sqlText.toUtf8().constData(), nullptr, nullptr, &rawMessage);
    const std::unique_ptr<char, decltype(&sqlite3_free)> message(rawMessage, &sqlite3_free);
    if (resultCode != SQLITE_OK) {
        ns::setError(error, makeError(resultCode, QString::fromUtf8(message.get())));
        return false;
    }
    return true;
}

Statement Database::prepare(const QString &sqlText, ns::Error *error)
{
    if (!m_connection) {
        ns::setError(error, notOpenError());
        return {};
    }
    const QByteArray utf8 = sqlText.toUtf8();
    sqlite3_stmt *rawStatement = nullptr;
    const char *tail = nullptr;
    // The length includes the terminating NUL, which QByteArray guarantees; SQLite then
    // need not copy the text.
    const int resultCode
        = sqlite3_prepare_v2(m_connection.get(), utf8.constData(), int(utf8.size()) + 1, &rawStatement, &tail);
    Statement statement(rawStatement);
    if (resultCode != SQLITE_OK) {
        ns::setError(error, makeError(resultCode, m_connection.get()));
        return {};
    }
    if (!statement.isValid()) {
        ns::setError(error, makeError(SQLITE_MISUSE, QStringLiteral("the SQL text holds no statement")));
        return {};
    }
    if (hasFurtherStatement(m_connection.get(), tail)) {
        ns::setError(error,
            makeError(SQLITE_MISUSE, QStringLiteral("the SQL text holds more than one statement: %1").arg(sqlText)));
        return {};
    }
    return statement;
}

qint64 Database::lastInsertRowId() const
{
    return m_connection ? sqlite3_last_insert_rowid(m_connection.get()) : 0;
}

qint64 Database::changes() const
{
    return m_connection ? sqlite3_changes64(m_connection.get()) : 0;
}

QString Database::errorMessage() const
{
    return m_connection ? QString::fromUtf8(sqlite3_errmsg(m_connection.get())) : QString();
}

bool Database::setBusyTimeout(int milliseconds)
{
    m_busyTimeoutMilliseconds = milliseconds;
    return !m_connection || sqlite3_busy_timeout(m_connection.get(), milliseconds) == SQLITE_OK;
}

bool Database::isInTransaction() const
{
    return m_connection && sqlite3_get_autocommit(m_connection.get()) == 0;
}

bool Database::backupTo(const QString &destinationPath, ns::Error *error)
{
    if (!m_connection) {
        ns::setError(error, notOpenError());
        return false;
    }

    const QFileInfo destinationInfo(destinationPath);
    // Beside the destination, so that the final rename stays on one file system.
    QTemporaryFile temporary(
        destinationInfo.absolutePath() + QLatin1Char('/') + destinationInfo.fileName() + QStringLiteral(".XXXXXX"));
    if (!temporary.open()) {
        ns::setError(error, withPath(makeError(SQLITE_CANTOPEN, temporary.errorString()), destinationPath));
        return false;
    }
    temporary.close();

    Database destination;
    if (!destination.open(temporary.fileName(), OpenMode::ReadWrite, error))
        return false;

    struct Finisher {
        void operator()(sqlite3_backup *backup) const { sqlite3_backup_finish(backup); }
    };
    std::unique_ptr<sqlite3_backup, Finisher> backup(
        sqlite3_backup_init(destination.nativeHandle(), "main", m_connection.get(), "main"));
    if (!backup) {
        ns::setError(error,
            withPath(
                makeError(sqlite3_errcode(destination.nativeHandle()), destination.nativeHandle()), destinationPath));
        return false;
    }

    // Copying every page in one step holds one read transaction on this database for the
    // whole copy, which is what makes the copy a consistent snapshot.
    int stepCode = SQLITE_OK;
    for (int waited = 0;; waited += kBackupRetryMilliseconds) {
        stepCode = sqlite3_backup_step(backup.get(), -1);
        if ((stepCode != SQLITE_BUSY && stepCode != SQLITE_LOCKED) || waited >= m_busyTimeoutMilliseconds)
            break;
        sqlite3_sleep(kBackupRetryMilliseconds);
    }
    const int finishCode = sqlite3_backup_finish(backup.release());
    if (stepCode != SQLITE_DONE || finishCode != SQLITE_OK) {
        const int failure = stepCode != SQLITE_DONE ? stepCode : finishCode;
        ns::setError(error, withPath(makeError(failure, destination.nativeHandle()), destinationPath));
        return false;
    }
    // Closing the last connection folds any log of the copy into the file itself, so the
    // one file renamed below is the whole database.
    destination.close();

    std::error_code renameError;
    std::filesystem::rename(QFile::encodeName(temporary.fileName()).toStdString(),
        QFile::encodeName(destinationPath).toStdString(), renameError);
    if (renameError) {
        ns::setError(error,
            withPath(makeError(SQLITE_CANTOPEN, QString::fromStdString(renameError.message())), destinationPath));
        return false;
    }
    temporary.setAutoRemove(false);
    return true;
}

} // namespace sql
