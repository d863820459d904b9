/*
 * Checks when a transaction's rows become visible, what nesting does and when the write lock is
 * taken, against a real database file in a temporary directory. Results are judged from a second
 * connection, because the writing connection would also see its own uncommitted rows.
 */
#include "platform/sqlite/Transaction.h"

#include "platform/sqlite/Database.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace
{

class TransactionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ns::Error error;
        ASSERT_TRUE(m_database.open(path(), sql::OpenMode::ReadWriteCreate, &error));
        // In WAL mode a reader is not blocked by an open write transaction, so committedRows() can
        // look in while one is running.
        ASSERT_TRUE(
            m_database.exec(QStringLiteral("PRAGMA journal_mode = WAL; CREATE TABLE notes (body TEXT)"), &error));
    }

    QString path() const { return m_directory.filePath(QStringLiteral("t.sqlite")); }

    // Counted through a second connection, which sees only committed rows.
    qint64 committedRows()
    {
        sql::Database other;
        ns::Error error;
        // A failed open or query gives -1, which matches no expected count, so it cannot pass for
        // an empty table.
        if (!other.open(path(), sql::OpenMode::ReadOnly, &error))
            return -1;
        sql::Statement count = other.prepare(QStringLiteral("SELECT count(*) FROM notes"), &error);
        return count.step(&error) == sql::StepResult::Row ? count.columnInt64(0) : -1;
    }

    bool insertNote(ns::Error *error)
    {
        return m_database.exec(QStringLiteral("INSERT INTO notes VALUES ('n')"), error);
    }

    QTemporaryDir m_directory;
    sql::Database m_database;
};

TEST_F(TransactionTest, CommitKeepsAndTheDestructorRollsBack)
{
    ns::Error error;
    {
        sql::Transaction transaction(m_database, sql::Transaction::Mode::Immediate, &error);
        ASSERT_TRUE(transaction.isActive());
        ASSERT_TRUE(insertNote(&error));
        EXPECT_EQ(committedRows(), 0);
        ASSERT_TRUE(transaction.commit(&error));
        EXPECT_FALSE(transaction.isActive());
        // The first commit cleared the active state, so a second one is refused without reaching
        // SQLite.
        EXPECT_FALSE(transaction.commit(&error));
    }
    EXPECT_EQ(committedRows(), 1);

    {
        sql::Transaction transaction(m_database, sql::Transaction::Mode::Deferred, &error);
        ASSERT_TRUE(insertNote(&error));
        ASSERT_TRUE(insertNote(&error));
    }
    // Two rows were inserted without a commit; the destructor undid both, so the count stays at
    // the 1 from the first block.
    EXPECT_FALSE(m_database.isInTransaction());
    EXPECT_EQ(committedRows(), 1);
}

TEST_F(TransactionTest, NestingIsRefusedAndLeavesTheOuterTransactionAlone)
{
    ns::Error error;
    sql::Transaction outer(m_database, sql::Transaction::Mode::Deferred, &error);
    ASSERT_TRUE(insertNote(&error));
    {
        sql::Transaction inner(m_database, sql::Transaction::Mode::Immediate, &error);
        EXPECT_FALSE(inner.isActive());
        EXPECT_EQ(error.code(), SQLITE_MISUSE);
    }
    // The inner object has been destroyed by now; as it never became active, its destructor sent
    // no ROLLBACK.
    EXPECT_TRUE(m_database.isInTransaction());
    ASSERT_TRUE(outer.commit(&error));
    EXPECT_EQ(committedRows(), 1);
}

TEST_F(TransactionTest, ImmediateTakesTheWriteLockAtOnce)
{
    sql::Database other;
    ns::Error error;
    ASSERT_TRUE(other.open(path(), sql::OpenMode::ReadWrite, &error));
    // Without a busy timeout a held lock is reported at once as SQLITE_BUSY instead of being
    // waited for.
    other.setBusyTimeout(0);

    {
        // BEGIN DEFERRED takes no lock until a statement needs one, so the other connection can
        // still become the writer.
        sql::Transaction deferred(m_database, sql::Transaction::Mode::Deferred, &error);
        sql::Transaction writer(other, sql::Transaction::Mode::Immediate, &error);
        EXPECT_TRUE(writer.isActive());
    }
    {
        sql::Transaction immediate(m_database, sql::Transaction::Mode::Immediate, &error);
        // Cleared so that the code checked below can only come from the second BEGIN.
        error = {};
        sql::Transaction writer(other, sql::Transaction::Mode::Immediate, &error);
        EXPECT_FALSE(writer.isActive());
        EXPECT_EQ(error.code(), SQLITE_BUSY);
    }
}

} // namespace
