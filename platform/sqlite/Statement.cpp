/*
 * Wraps a prepared SQLite statement so that values are bound, rows stepped and columns read
 * through Qt types. A bind by name looks up the index and goes on to the bind by index; text and
 * blobs then pass through bindHeld(), which keeps their bytes in m_held while SQLite points at
 * them. A failed bind is remembered in m_bindError, and step() refuses to run until
 * clearBindings() drops it. Callers bind, step, reset and bind again, because SQLite rejects a
 * bind on a statement that has been stepped but not reset.
 */
#include "platform/sqlite/Statement.h"

#include "platform/sqlite/SqlError.h"

#include <cstring>
#include <limits>
#include <sqlite3.h>

namespace sql
{

namespace
{

// The error that binds by index and step() give when there is no handle, so a default-constructed
// or moved-from statement fails in the same way as SQLite's own misuse.
ns::Error notPreparedError()
{
    return makeError(SQLITE_MISUSE, QStringLiteral("the statement is not prepared"));
}

} // namespace

void Statement::Finalizer::operator()(sqlite3_stmt *statement) const
{
    // The result repeats the last step's outcome, which step() has already reported.
    sqlite3_finalize(statement);
}

Statement::Statement() = default;
Statement::~Statement() = default;
// Moving hands over the handle together with the held bytes. The arrays keep their buffers, so the
// addresses SQLite was given stay valid, and the source is left without a handle.
Statement::Statement(Statement &&other) noexcept = default;
Statement &Statement::operator=(Statement &&other) noexcept = default;

// Takes ownership of the handle: the Finalizer releases it when this object, or the one it is
// moved into, goes away.
Statement::Statement(sqlite3_stmt *statement)
    : m_statement(statement)
{
}

int Statement::parameterCount() const
{
    return m_statement ? sqlite3_bind_parameter_count(m_statement.get()) : 0;
}

int Statement::parameterIndex(const QString &name) const
{
    // SQLite answers 0 for an unknown name, which cannot clash with a real parameter because those
    // start at 1. The temporary UTF-8 array lives until the call returns.
    return m_statement ? sqlite3_bind_parameter_index(m_statement.get(), name.toUtf8().constData()) : 0;
}

// Records a failed bind in two places: the caller's `error` gets this one, while m_bindError keeps
// the first since the last clearBindings(). The copy has to come before the move. Returns false so
// that callers can return its result directly.
bool Statement::failBind(ns::Error bindError, ns::Error *error)
{
    if (m_bindError.isNull())
        m_bindError = bindError;
    ns::setError(error, std::move(bindError));
    return false;
}

bool Statement::checkBind(int resultCode, int index, ns::Error *error)
{
    if (resultCode == SQLITE_OK)
        return true;
    // The text is built from the code rather than taken from the connection. Binding index 9 of a
    // statement with three parameters gives "parameter index 9 is out of range (the statement has
    // 3)".
    const QString message = resultCode == SQLITE_RANGE
        ? QStringLiteral("parameter index %1 is out of range (the statement has %2)").arg(index).arg(parameterCount())
        : QString::fromUtf8(sqlite3_errstr(resultCode));
    return failBind(makeError(resultCode, message), error);
}

// Returns 0 after recording the failure, so the binds by name only have to test the index. Without
// a handle no name is found, and the recorded code is SQLITE_RANGE.
int Statement::indexForName(const QString &name, ns::Error *error)
{
    const int index = parameterIndex(name);
    if (index == 0)
        failBind(makeError(SQLITE_RANGE, QStringLiteral("the statement has no parameter named %1").arg(name)), error);
    return index;
}

bool Statement::bindHeld(int index, QByteArray bytes, bool text, ns::Error *error)
{
    if (!m_statement)
        return failBind(notPreparedError(), error);
    // Bytes that only point at someone else's memory are copied: their owner may let it go
    // before the statement runs.
    const bool held = bytes.data_ptr().d_ptr() != nullptr;
    // SQLITE_STATIC makes SQLite keep the bare pointer, so the array must outlive the binding;
    // SQLITE_TRANSIENT makes it copy before the call returns.
    const sqlite3_destructor_type keeping = held ? SQLITE_STATIC : SQLITE_TRANSIENT;
    // constData() of an empty array is "", never null, so empty text stays text.
    const int result = text
        ? sqlite3_bind_text64(
            m_statement.get(), index, bytes.constData(), sqlite3_uint64(bytes.size()), keeping, SQLITE_UTF8)
        : sqlite3_bind_blob64(m_statement.get(), index, bytes.constData(), sqlite3_uint64(bytes.size()), keeping);
    // Stored only on success. A refused bind can leave the former value in place, and SQLite may
    // still point at the bytes held for it. Success also proves that index is at least 1, so index
    // - 1 cannot wrap around. Binding parameter 3 first grows m_held to three entries and fills
    // entry 2.
    if (result == SQLITE_OK && held) {
        if (m_held.size() < size_t(index))
            m_held.resize(size_t(index));
        // Moved, the bytes stay where SQLite was told they are.
        m_held[size_t(index - 1)] = std::move(bytes);
    }
    return checkBind(result, index, error);
}

bool Statement::bindText(int index, const QString &value, ns::Error *error)
{
    return bindHeld(index, value.toUtf8(), true, error);
}

bool Statement::bindInt64(int index, qint64 value, ns::Error *error)
{
    if (!m_statement)
        return failBind(notPreparedError(), error);
    return checkBind(sqlite3_bind_int64(m_statement.get(), index, value), index, error);
}

bool Statement::bindDouble(int index, double value, ns::Error *error)
{
    if (!m_statement)
        return failBind(notPreparedError(), error);
    return checkBind(sqlite3_bind_double(m_statement.get(), index, value), index, error);
}

bool Statement::bindBlob(int index, const QByteArray &value, ns::Error *error)
{
    // The array passed on shares its buffer with the caller's. If the caller later modifies its
    // own array, Qt detaches that one, and the bytes SQLite points at stay unchanged.
    return bindHeld(index, value, false, error);
}

bool Statement::bindNull(int index, ns::Error *error)
{
    if (!m_statement)
        return failBind(notPreparedError(), error);
    return checkBind(sqlite3_bind_null(m_statement.get(), index), index, error);
}

// Picks the bind from the variant's type id and not from what the variant could be converted to,
// so a date is refused instead of being stored quietly as text.
bool Statement::bindValue(int index, const QVariant &value, ns::Error *error)
{
    if (!value.isValid())
        return bindNull(index, error);
    switch (value.typeId()) {
    case QMetaType::Bool:
        return bindInt64(index, value.toBool() ? 1 : 0, error);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return bindInt64(index, value.toLongLong(), error);
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong unsignedValue = value.toULongLong();
        // SQLite integers are signed 64-bit. 9223372036854775807 still fits, but one more would
        // turn negative in the cast below, so it is refused.
        if (unsignedValue > qulonglong(std::numeric_limits<qint64>::max()))
            return failBind(makeError(SQLITE_MISMATCH,
                                QStringLiteral("the value %1 for parameter %2 is too large for an integer column")
                                    .arg(unsignedValue)
                                    .arg(index)),
                error);
        return bindInt64(index, qint64(unsignedValue), error);
    }
    case QMetaType::Float:
    case QMetaType::Double:
        return bindDouble(index, value.toDouble(), error);
    case QMetaType::QString:
        return bindText(index, value.toString(), error);
    case QMetaType::QByteArray:
        return bindBlob(index, value.toByteArray(), error);
    default:
        return failBind(makeError(SQLITE_MISMATCH,
                            QStringLiteral("a value of type %1 cannot be bound to parameter %2")
                                .arg(QString::fromLatin1(value.typeName()))
                                .arg(index)),
            error);
    }
}

// In this and the other binds by name, && stops at index 0, so the bind by index does not run and
// the error naming the parameter is the one reported.
bool Statement::bindText(const QString &name, const QString &value, ns::Error *error)
{
    const int index = indexForName(name, error);
    return index != 0 && bindText(index, value, error);
}

bool Statement::bindInt64(const QString &name, qint64 value, ns::Error *error)
{
    const int index = indexForName(name, error);
    return index != 0 && bindInt64(index, value, error);
}

bool Statement::bindDouble(const QString &name, double value, ns::Error *error)
{
    const int index = indexForName(name, error);
    return index != 0 && bindDouble(index, value, error);
}

bool Statement::bindBlob(const QString &name, const QByteArray &value, ns::Error *error)
{
    const int index = indexForName(name, error);
    return index != 0 && bindBlob(index, value, error);
}

bool Statement::bindNull(const QString &name, ns::Error *error)
{
    const int index = indexForName(name, error);
    return index != 0 && bindNull(index, error);
}

bool Statement::bindValue(const QString &name, const QVariant &value, ns::Error *error)
{
    const int index = indexForName(name, error);
    return index != 0 && bindValue(index, value, error);
}

StepResult Statement::step(ns::Error *error)
{
    if (!m_statement) {
        ns::setError(error, notPreparedError());
        return StepResult::Error;
    }
    // Checked before SQLite is called, so a statement with a failed bind has no effect on the
    // database. The error stays stored and the next step() returns it again.
    if (!m_bindError.isNull()) {
        ns::setError(error, m_bindError);
        return StepResult::Error;
    }
    const int resultCode = sqlite3_step(m_statement.get());
    if (resultCode == SQLITE_ROW)
        return StepResult::Row;
    if (resultCode == SQLITE_DONE)
        return StepResult::Done;
    // The message is read from the connection straight after the failing call; another call on the
    // same connection could replace it.
    ns::setError(error, makeError(resultCode, sqlite3_db_handle(m_statement.get())));
    return StepResult::Error;
}

void Statement::reset()
{
    // The return code is dropped because it only repeats the failure of the last step().
    if (m_statement)
        sqlite3_reset(m_statement.get());
}

void Statement::clearBindings()
{
    if (m_statement)
        sqlite3_clear_bindings(m_statement.get());
    // Released after SQLite has let go of its pointers; the parameters are all NULL from here on.
    // Dropping m_bindError is what lets step() run again.
    m_held.clear();
    m_bindError = ns::Error();
}

int Statement::columnCount() const
{
    return m_statement ? sqlite3_column_count(m_statement.get()) : 0;
}

QString Statement::columnName(int column) const
{
    return m_statement ? QString::fromUtf8(sqlite3_column_name(m_statement.get(), column)) : QString();
}

QStringList Statement::columnNames() const
{
    QStringList names;
    const int count = columnCount();
    names.reserve(count);
    for (int column = 0; column < count; ++column)
        names.append(columnName(column));
    return names;
}

QString Statement::columnDeclaredType(int column) const
{
    // SQLite returns a null pointer for an expression, and fromUtf8() turns that into an empty
    // string.
    return m_statement ? QString::fromUtf8(sqlite3_column_decltype(m_statement.get(), column)) : QString();
}

ColumnType Statement::columnType(int column) const
{
    if (!m_statement)
        return ColumnType::Null;
    switch (sqlite3_column_type(m_statement.get(), column)) {
    case SQLITE_INTEGER:
        return ColumnType::Integer;
    case SQLITE_FLOAT:
        return ColumnType::Real;
    case SQLITE_TEXT:
        return ColumnType::Text;
    case SQLITE_BLOB:
        return ColumnType::Blob;
    default:
        return ColumnType::Null;
    }
}

// Counts and strips the leading marks, converts the rest and puts the marks back. The seven bytes
// EF BB BF EF BB BF 61 give two marks and "a", so the result has three characters.
QString textFromUtf8(const char *text, int bytes)
{
    static constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
    qsizetype marks = 0;
    // A loop, because converting a rest that still began with a mark would lose that one. The
    // length test comes first, so a null `text` with 0 bytes, as a NULL column gives, is never
    // read.
    while (bytes >= 3 && std::memcmp(text, kByteOrderMark, 3) == 0) {
        ++marks;
        text += 3;
        bytes -= 3;
    }
    const QString rest = QString::fromUtf8(text, bytes);
    // Marks further inside the text are left to fromUtf8(), which drops only one at the start.
    return marks == 0 ? rest : QString(marks, QChar(0xFEFF)) + rest;
}

QString Statement::columnText(int column) const
{
    if (!m_statement)
        return {};
    // The text pointer must be taken before the byte count, which refers to the converted form.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement.get(), column));
    return textFromUtf8(text, sqlite3_column_bytes(m_statement.get(), column));
}

qint64 Statement::columnInt64(int column) const
{
    return m_statement ? sqlite3_column_int64(m_statement.get(), column) : 0;
}

double Statement::columnDouble(int column) const
{
    return m_statement ? sqlite3_column_double(m_statement.get(), column) : 0.0;
}

QByteArray Statement::columnBlob(int column) const
{
    if (!m_statement)
        return {};
    // Pointer first, then length, as in columnText(). For an empty blob the pointer is null and
    // the length 0, which gives an empty array.
    const auto *data = static_cast<const char *>(sqlite3_column_blob(m_statement.get(), column));
    const int bytes = sqlite3_column_bytes(m_statement.get(), column);
    // This constructor copies the bytes, which is needed because SQLite's pointer is good only
    // until the next step, reset or conversion of the column.
    return QByteArray(data, bytes);
}

QVariant Statement::columnValue(int column) const
{
    // The type is asked for before the value is read, since reading a column as another type may
    // convert it and leave its reported type undefined.
    switch (columnType(column)) {
    case ColumnType::Integer:
        return QVariant::fromValue(columnInt64(column));
    case ColumnType::Real:
        return columnDouble(column);
    case ColumnType::Text:
        return columnText(column);
    case ColumnType::Blob:
        return columnBlob(column);
    case ColumnType::Null:
        break;
    }
    return {};
}

} // namespace sql
