#pragma once

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

struct sqlite3_stmt;

namespace sql
{

enum class StepResult {
    Row,
    Done,
    Error,
};

// The storage class of a value in a result row.
enum class ColumnType {
    Integer,
    Real,
    Text,
    Blob,
    Null,
};

// Text as SQLite hands it out (UTF-8, `bytes` long), whole: QString::fromUtf8 takes a U+FEFF at
// the start for a byte order mark and drops it, where in a stored value it is part of the text.
QString textFromUtf8(const char *text, int bytes);

// A compiled statement, made by Database::prepare(). Values reach the statement only
// through its parameters: bind them, step through the rows, reset and bind again.
//
// Parameters are counted from 1, as in the SQL text; by-name binding takes the name as
// written there, prefix included (":title", "@title" or "$title"). Result columns are
// counted from 0.
//
// A failed bind (an index or name the statement does not have, a value of a type that
// cannot be stored) is returned at once and is also reported by every following step()
// until clearBindings(), so a forgotten check never runs the statement with a missing value.
class Statement
{
public:
    Statement();
    ~Statement();
    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&other) noexcept;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool isValid() const { return m_statement != nullptr; }
    explicit operator bool() const { return isValid(); }

    int parameterCount() const;
    // The 1-based index of a named parameter, or 0 when the statement has none of that name.
    int parameterIndex(const QString &name) const;

    // Text is stored as UTF-8; a null QString binds empty text, not NULL.
    bool bindText(int index, const QString &value, ns::Error *error = nullptr);
    bool bindInt64(int index, qint64 value, ns::Error *error = nullptr);
    bool bindDouble(int index, double value, ns::Error *error = nullptr);
    // A null QByteArray binds an empty blob, not NULL.
    bool bindBlob(int index, const QByteArray &value, ns::Error *error = nullptr);
    bool bindNull(int index, ns::Error *error = nullptr);
    // By the variant's type: an invalid variant is NULL; bool and the integer types are
    // integers; float and double are reals; QString is text; QByteArray is a blob. Other
    // types, and unsigned values above the int64 range, are refused.
    bool bindValue(int index, const QVariant &value, ns::Error *error = nullptr);

    bool bindText(const QString &name, const QString &value, ns::Error *error = nullptr);
    bool bindInt64(const QString &name, qint64 value, ns::Error *error = nullptr);
    bool bindDouble(const QString &name, double value, ns::Error *error = nullptr);
    bool bindBlob(const QString &name, const QByteArray &value, ns::Error *error = nullptr);
    bool bindNull(const QString &name, ns::Error *error = nullptr);
    bool bindValue(const QString &name, const QVariant &value, ns::Error *error = nullptr);

    StepResult step(ns::Error *error);
    // Makes the statement ready to run again; bindings stay. A failure of the previous
    // step() was already reported by it.
    void reset();
    void clearBindings();

    int columnCount() const;
    QString columnName(int column) const;
    QStringList columnNames() const;
    // The type named in the table's declaration ("TEXT", "INTEGER", ...); empty for
    // expressions and for columns declared without a type.
    QString columnDeclaredType(int column) const;

    // The accessors below read the current row; they convert between storage classes the
    // way SQLite does (NULL reads as 0, empty text or an empty blob).
    ColumnType columnType(int column) const;
    bool isColumnNull(int column) const { return columnType(column) == ColumnType::Null; }
    QString columnText(int column) const;
    qint64 columnInt64(int column) const;
    double columnDouble(int column) const;
    QByteArray columnBlob(int column) const;
    // By storage class: qint64, double, QString, QByteArray, or an invalid QVariant for NULL.
    QVariant columnValue(int column) const;

    sqlite3_stmt *nativeHandle() const { return m_statement.get(); }

private:
    friend class Database;
    explicit Statement(sqlite3_stmt *statement);

    struct Finalizer {
        void operator()(sqlite3_stmt *statement) const;
    };

    bool checkBind(int resultCode, int index, ns::Error *error);
    bool failBind(ns::Error bindError, ns::Error *error);
    int indexForName(const QString &name, ns::Error *error);
    // Binds `bytes` without SQLite copying them, keeping them until the parameter is bound
    // again or the bindings are cleared: a save binds hundreds of thousands of texts.
    bool bindHeld(int index, QByteArray bytes, bool text, ns::Error *error);

    // Before the statement, so that it is finalized while what it points at is still there.
    std::vector<QByteArray> m_held;
    std::unique_ptr<sqlite3_stmt, Finalizer> m_statement;
    ns::Error m_bindError;
};

} // namespace sql
