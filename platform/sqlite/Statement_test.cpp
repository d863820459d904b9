/*
 * Exercises sql::Statement against a real database file, from binding through stepping to reading
 * back. The fixture opens a new database with one table for each test, and the tests prepare their
 * statements on it. They cover exact round trips, the storage class chosen for a variant, named
 * parameters, error reporting and the lifetime of bound bytes. Statements that run more than once
 * are reset before new values are bound, as SQLite requires.
 */
#include "platform/sqlite/Database.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <limits>
#include <sqlite3.h>

namespace
{

// Gives each test an empty `notes` table in its own temporary directory, so row counts and UNIQUE
// titles do not depend on other tests.
class StatementTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ns::Error error;
        ASSERT_TRUE(
            m_database.open(m_directory.filePath(QStringLiteral("s.sqlite")), sql::OpenMode::ReadWriteCreate, &error));
        // The column `anything` has no type on purpose: SQLite then stores a value in the class it
        // was bound with, and the declared type reads as empty.
        ASSERT_TRUE(m_database.exec(QStringLiteral("CREATE TABLE notes (title TEXT UNIQUE, position INTEGER,"
                                                   " weight REAL, drawing BLOB, anything)"),
            &error));
    }

    // Declared before the database, so it is destroyed after it: the file is closed before its
    // directory is removed.
    QTemporaryDir m_directory;
    sql::Database m_database;
};

// Writes rows at the edges of each type and reads them back through both the typed accessors and
// columnValue().
TEST_F(StatementTest, EveryTypeRoundTripsWithItsDeclaredType)
{
    struct Row {
        QString title;
        qint64 position;
        double weight;
        QByteArray drawing;
    };
    // The rows cover both int64 limits, a null title and blob, and a blob of 70000 bytes.
    // "nul\0inside" is given its length of 10 (3 + 1 + 6), as the text would otherwise end at the
    // zero byte. -0.0 compares equal to 0.0, so its sign is not checked.
    const Row rows[] = {
        { QStringLiteral("plain"), 1, 0.5, QByteArray("\x01\x02\x03", 3) },
        { QString(), std::numeric_limits<qint64>::max(), -1e300, QByteArray() },
        { QString::fromUtf8("nul\0inside", 10), std::numeric_limits<qint64>::min(), 0.1, QByteArray("\0\0", 2) },
        { QStringLiteral("Ελληνικά 漢字 \U0001F600"), 0, -0.0, QByteArray(70000, '\xff') },
        // U+FEFF at the start is text, not a byte order mark to drop.
        { QStringLiteral("\uFEFFmarked, \uFEFF inside"), 2, 1.5, QByteArray("m") },
        { QStringLiteral("\uFEFF\uFEFF"), 3, 2.5, QByteArray("mm") },
    };

    ns::Error error;
    // Prepared once and run for every row, which also tests that new binds replace the values of
    // the previous run.
    sql::Statement insert = m_database.prepare(
        QStringLiteral("INSERT INTO notes (title, position, weight, drawing, anything) VALUES (?, ?, ?, ?, ?)"),
        &error);
    ASSERT_TRUE(insert) << error.debugDescription().toStdString();
    EXPECT_EQ(insert.parameterCount(), 5);
    int inserted = 0;
    for (const Row &row : rows) {
        // Each row needs a distinct title for the UNIQUE column; the null title binds empty text.
        EXPECT_TRUE(insert.bindText(1, row.title));
        EXPECT_TRUE(insert.bindInt64(2, row.position));
        EXPECT_TRUE(insert.bindDouble(3, row.weight));
        EXPECT_TRUE(insert.bindBlob(4, row.drawing));
        EXPECT_TRUE(insert.bindNull(5));
        ASSERT_EQ(insert.step(&error), sql::StepResult::Done) << error.debugDescription().toStdString();
        EXPECT_EQ(m_database.changes(), 1);
        // Without the reset SQLite would refuse the binds of the next row.
        insert.reset();
        ++inserted;
    }

    // Ordering by rowid returns the rows in the order of insertion, so the loop below can walk the
    // same array alongside the result.
    sql::Statement select = m_database.prepare(
        QStringLiteral("SELECT title, position, weight, drawing, anything FROM notes ORDER BY rowid"), &error);
    ASSERT_TRUE(select);
    ASSERT_EQ(select.columnCount(), 5);
    EXPECT_EQ(select.columnNames(),
        (QStringList { QStringLiteral("title"), QStringLiteral("position"), QStringLiteral("weight"),
            QStringLiteral("drawing"), QStringLiteral("anything") }));
    EXPECT_EQ(select.columnDeclaredType(0), QStringLiteral("TEXT"));
    EXPECT_EQ(select.columnDeclaredType(1), QStringLiteral("INTEGER"));
    EXPECT_EQ(select.columnDeclaredType(2), QStringLiteral("REAL"));
    EXPECT_EQ(select.columnDeclaredType(3), QStringLiteral("BLOB"));
    EXPECT_EQ(select.columnDeclaredType(4), QString());

    int read = 0;
    for (const Row &row : rows) {
        ASSERT_EQ(select.step(&error), sql::StepResult::Row);
        EXPECT_EQ(select.columnType(0), sql::ColumnType::Text);
        EXPECT_EQ(select.columnText(0), row.title.isNull() ? QStringLiteral("") : row.title);
        EXPECT_EQ(select.columnType(1), sql::ColumnType::Integer);
        EXPECT_EQ(select.columnInt64(1), row.position);
        EXPECT_EQ(select.columnType(2), sql::ColumnType::Real);
        EXPECT_EQ(select.columnDouble(2), row.weight);
        // Holds for the null QByteArray too: it was bound as an empty blob, so the column is a
        // blob of length 0 and not NULL.
        EXPECT_EQ(select.columnType(3), sql::ColumnType::Blob);
        EXPECT_EQ(select.columnBlob(3), row.drawing);
        // bindNull() must come back as NULL both ways: by storage class and as an invalid variant.
        EXPECT_TRUE(select.isColumnNull(4));
        EXPECT_FALSE(select.columnValue(4).isValid());
        EXPECT_EQ(select.columnValue(1), QVariant::fromValue(row.position));
        EXPECT_EQ(select.columnValue(3), QVariant(row.drawing));
        ++read;
    }
    // One step past the last expected row must report Done, which shows that the table holds no
    // extra rows.
    EXPECT_EQ(select.step(&error), sql::StepResult::Done);
    EXPECT_EQ(read, inserted);
}

TEST_F(StatementTest, VariantsBindByTheirType)
{
    struct Case {
        QVariant value;
        sql::ColumnType storedAs;
        QVariant readBack;
    };
    // What comes back follows the storage class, not the type bound: true returns as the qint64 1.
    // 4000000000 is beyond a signed 32-bit integer, and 1 << 62 is an unsigned value that still
    // fits in qint64. 2.5f is exact in binary, so widening it to double changes nothing.
    const Case cases[] = {
        { QVariant(), sql::ColumnType::Null, QVariant() },
        { QVariant(true), sql::ColumnType::Integer, QVariant::fromValue(qint64(1)) },
        { QVariant(-42), sql::ColumnType::Integer, QVariant::fromValue(qint64(-42)) },
        { QVariant(4000000000u), sql::ColumnType::Integer, QVariant::fromValue(qint64(4000000000)) },
        { QVariant(qulonglong(1) << 62), sql::ColumnType::Integer, QVariant::fromValue(qint64(1) << 62) },
        { QVariant(2.5f), sql::ColumnType::Real, QVariant(2.5) },
        { QVariant(QStringLiteral("text")), sql::ColumnType::Text, QVariant(QStringLiteral("text")) },
        { QVariant(QByteArray("bytes")), sql::ColumnType::Blob, QVariant(QByteArray("bytes")) },
    };
    ns::Error error;
    // A bare parameter has no column and so no type affinity; the storage class seen is the one
    // bindValue() chose.
    sql::Statement echo = m_database.prepare(QStringLiteral("SELECT ?"), &error);
    ASSERT_TRUE(echo);
    for (const Case &c : cases) {
        ASSERT_TRUE(echo.bindValue(1, c.value, &error)) << error.debugDescription().toStdString();
        ASSERT_EQ(echo.step(&error), sql::StepResult::Row);
        EXPECT_EQ(echo.columnType(0), c.storedAs) << c.value.typeName();
        EXPECT_EQ(echo.columnValue(0), c.readBack) << c.value.typeName();
        echo.reset();
    }

    // The first value is 18446744073709551615, above the qint64 maximum of 9223372036854775807;
    // the other two have types without a storage class of their own.
    for (const QVariant &refused : { QVariant(std::numeric_limits<qulonglong>::max()),
             QVariant(QDateTime::currentDateTimeUtc()), QVariant(QStringList()) }) {
        // A new statement for each value, so a refusal cannot come from a bind error kept from the
        // previous one.
        sql::Statement statement
            = m_database.prepare(QStringLiteral("INSERT INTO notes (anything) VALUES (?)"), &error);
        // Emptied so that the code checked next can only come from this bind.
        error = {};
        EXPECT_FALSE(statement.bindValue(1, refused, &error)) << refused.typeName();
        EXPECT_EQ(error.code(), SQLITE_MISMATCH);
        // The statement does not run with the value missing.
        EXPECT_EQ(statement.step(&error), sql::StepResult::Error);
        EXPECT_EQ(error.code(), SQLITE_MISMATCH);
    }
    // The three refused inserts must have left the table empty; had one run with its parameter
    // unbound, a row holding NULL would be counted.
    sql::Statement count = m_database.prepare(QStringLiteral("SELECT count(*) FROM notes"), &error);
    ASSERT_EQ(count.step(&error), sql::StepResult::Row);
    EXPECT_EQ(count.columnInt64(0), 0);
}

TEST_F(StatementTest, NamedParameters)
{
    ns::Error error;
    // `:title` occurs twice but is one parameter, so there are three parameters for four result
    // columns: :title is 1, @position 2 and $weight 3.
    sql::Statement statement = m_database.prepare(QStringLiteral("SELECT :title, @position, $weight, :title"), &error);
    ASSERT_TRUE(statement);
    EXPECT_EQ(statement.parameterCount(), 3);
    EXPECT_EQ(statement.parameterIndex(QStringLiteral("@position")), 2);
    // The prefix is part of the name, so the bare word is not found.
    EXPECT_EQ(statement.parameterIndex(QStringLiteral("position")), 0);

    // This one bind fills both places where the name occurs, columns 0 and 3.
    EXPECT_TRUE(statement.bindText(QStringLiteral(":title"), QStringLiteral("Verbs")));
    EXPECT_TRUE(statement.bindInt64(QStringLiteral("@position"), 3));
    EXPECT_TRUE(statement.bindValue(QStringLiteral("$weight"), 1.5));
    ASSERT_EQ(statement.step(&error), sql::StepResult::Row);
    EXPECT_EQ(statement.columnText(0), QStringLiteral("Verbs"));
    EXPECT_EQ(statement.columnInt64(1), 3);
    EXPECT_EQ(statement.columnDouble(2), 1.5);
    EXPECT_EQ(statement.columnText(3), QStringLiteral("Verbs"));

    // Needed before the binds below, so that they fail for their name or index and not because the
    // statement is still on a row.
    statement.reset();
    EXPECT_FALSE(statement.bindText(QStringLiteral(":titel"), QStringLiteral("typo"), &error));
    EXPECT_EQ(error.code(), SQLITE_RANGE);
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral(":titel")));
    // The second failure reaches the caller's `error`, although the statement itself keeps the
    // first one.
    EXPECT_FALSE(statement.bindNull(9, &error));
    EXPECT_EQ(error.code(), SQLITE_RANGE);
    // The step is refused even though the values bound earlier are still in place. Passing nullptr
    // shows that the error argument is optional.
    EXPECT_EQ(statement.step(nullptr), sql::StepResult::Error);

    // Drops the kept error and the old values, so the statement runs again and its title is NULL
    // instead of "Verbs".
    statement.clearBindings();
    ASSERT_EQ(statement.step(&error), sql::StepResult::Row);
    EXPECT_TRUE(statement.isColumnNull(0));
}

TEST_F(StatementTest, AFailedStepCarriesTheConstraintMessage)
{
    ns::Error error;
    sql::Statement insert = m_database.prepare(QStringLiteral("INSERT INTO notes (title) VALUES (?)"), &error);
    ASSERT_TRUE(insert.bindText(1, QStringLiteral("twice")));
    ASSERT_EQ(insert.step(&error), sql::StepResult::Done);
    // reset() keeps the bindings, so the next step inserts "twice" a second time and breaks the
    // UNIQUE rule.
    insert.reset();
    ASSERT_EQ(insert.step(&error), sql::StepResult::Error);
    EXPECT_EQ(error.domain(), sql::ErrorDomain);
    // The primary code is expected even if SQLite gives the extended one: SQLITE_CONSTRAINT_UNIQUE
    // is 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT.
    EXPECT_EQ(error.code(), SQLITE_CONSTRAINT);
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("UNIQUE constraint failed: notes.title"));
    // No other statement has run on the connection since the failure, so its message is still the
    // one the error was made from.
    EXPECT_EQ(m_database.errorMessage(), error.localizedDescription());

    // After a failure the statement is usable again.
    insert.reset();
    ASSERT_TRUE(insert.bindText(1, QStringLiteral("once")));
    EXPECT_EQ(insert.step(&error), sql::StepResult::Done);
}

// The value would end the string literal and start a new command if it were pasted into the SQL
// text. As a parameter it is never parsed.
TEST_F(StatementTest, QuotesInBoundValuesAreJustText)
{
    const QString hostile = QStringLiteral("Robert'); DROP TABLE notes; --\"`");
    ns::Error error;
    sql::Statement insert = m_database.prepare(QStringLiteral("INSERT INTO notes (title) VALUES (:title)"), &error);
    ASSERT_TRUE(insert.bindText(QStringLiteral(":title"), hostile));
    ASSERT_EQ(insert.step(&error), sql::StepResult::Done) << error.debugDescription().toStdString();

    // The same value is bound in the comparison, so the row is found only if both the stored and
    // the searched text are unchanged.
    sql::Statement select = m_database.prepare(QStringLiteral("SELECT title FROM notes WHERE title = ?"), &error);
    ASSERT_TRUE(select.bindText(1, hostile));
    ASSERT_EQ(select.step(&error), sql::StepResult::Row) << error.debugDescription().toStdString();
    EXPECT_EQ(select.columnText(0), hostile);
    EXPECT_EQ(select.step(&error), sql::StepResult::Done);
}

// Checks both ways bindHeld() keeps a value alive, by holding the array or by having SQLite copy
// it, and that bindings survive reset().
TEST_F(StatementTest, BoundValuesOutliveWhatTheyWereBoundFromAndStayForTheNextRun)
{
    ns::Error error;
    sql::Statement insert
        = m_database.prepare(QStringLiteral("INSERT INTO notes (title, position, drawing) VALUES (?, ?, ?)"), &error);
    ASSERT_TRUE(insert) << error.debugDescription().toStdString();
    {
        // The inner block ends the life of `scratch` before the statement runs.
        QByteArray scratch("raw!", 4);
        // A text made for the call and bytes that only point into someone else's buffer.
        ASSERT_TRUE(insert.bindText(1, QStringLiteral("first ") + QString::number(1)));
        // fromRawData() makes an array that does not own its bytes, so bindHeld() has SQLite copy
        // them at once.
        ASSERT_TRUE(insert.bindBlob(3, QByteArray::fromRawData(scratch.constData(), scratch.size())));
        // Overwrites the buffer in place. Had SQLite kept the pointer, the row could hold "xxxx"
        // instead of "raw!".
        scratch.fill('x');
    }
    ASSERT_TRUE(insert.bindInt64(2, 1));
    ASSERT_EQ(insert.step(&error), sql::StepResult::Done) << error.debugDescription().toStdString();
    insert.reset();
    // Only the title and position change; the drawing bound before runs again.
    ASSERT_TRUE(insert.bindText(1, QStringLiteral("second")));
    ASSERT_TRUE(insert.bindInt64(2, 2));
    ASSERT_EQ(insert.step(&error), sql::StepResult::Done) << error.debugDescription().toStdString();
    insert.reset();
    // All three parameters become NULL. The insert that follows succeeds because a UNIQUE column
    // accepts NULL.
    insert.clearBindings();
    ASSERT_EQ(insert.step(&error), sql::StepResult::Done) << error.debugDescription().toStdString();

    sql::Statement select
        = m_database.prepare(QStringLiteral("SELECT title, drawing FROM notes ORDER BY rowid"), &error);
    // The second row repeats "raw!" from the binding left in place, and the invalid variants stand
    // for the NULLs of the third.
    const std::pair<QVariant, QVariant> expected[] = {
        { QStringLiteral("first 1"), QByteArray("raw!") },
        { QStringLiteral("second"), QByteArray("raw!") },
        { QVariant(), QVariant() },
    };
    // columnValue() tells NULL from empty text or an empty blob by storage class, so each row is
    // compared through it.
    for (const auto &[title, drawing] : expected) {
        ASSERT_EQ(select.step(&error), sql::StepResult::Row);
        EXPECT_EQ(select.columnValue(0), title);
        EXPECT_EQ(select.columnValue(1), drawing);
    }
    EXPECT_EQ(select.step(&error), sql::StepResult::Done);
}

// Covers a statement without a handle: its methods return errors or zero and do not pass a null
// pointer to SQLite.
TEST_F(StatementTest, AnInvalidStatementFailsWithoutCrashing)
{
    sql::Statement statement;
    ns::Error error;
    EXPECT_FALSE(statement.bindInt64(1, 1, &error));
    // The missing handle is checked before the stored bind error; both carry SQLITE_MISUSE here.
    EXPECT_EQ(statement.step(&error), sql::StepResult::Error);
    EXPECT_EQ(error.code(), SQLITE_MISUSE);
    EXPECT_EQ(statement.columnCount(), 0);

    sql::Statement moved = m_database.prepare(QStringLiteral("SELECT 1"), &error);
    // The assignment also replaces the bind error left by the refused bindInt64() above. Otherwise
    // the step below would fail although the handle is now valid.
    statement = std::move(moved);
    EXPECT_TRUE(statement.isValid());
    EXPECT_EQ(statement.step(&error), sql::StepResult::Row);
}

} // namespace
