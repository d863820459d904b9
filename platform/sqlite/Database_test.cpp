/*
 * Runs connections against real files in a temporary folder and compares three things: what a call
 * returns, the error it sets and what is left on disk. Helpers fill a table through SQLite, or
 * read and write raw bytes without it, to plant files that are foreign, cut short or out of date.
 * A failed ASSERT inside a helper ends only that helper, and the test goes on after it.
 */
#include "platform/sqlite/Database.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace
{

// A file that cannot be opened gives the same empty result as an empty one; the tests expect
// content, so either fails them.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because ASSERT leaves the function without a value. The file is closed on return,
// so the bytes are written out before SQLite opens it.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Gives -1 when the query cannot be prepared or stepped, so a failure is not mistaken for an empty
// table. The table name is joined to the text because SQL parameters stand for values, not names;
// pass fixed names only.
qint64 countRows(sql::Database &database, const QString &table, ns::Error *error)
{
    sql::Statement count = database.prepare(QStringLiteral("SELECT count(*) FROM ") + table, error);
    if (!count || count.step(error) != sql::StepResult::Row)
        return -1;
    return count.columnInt64(0);
}

// A database with `rows` rows in table "notes", spread over many pages.
void createNotes(const QString &path, int rows)
{
    sql::Database database;
    ns::Error error;
    ASSERT_TRUE(database.open(path, sql::OpenMode::ReadWriteCreate, &error)) << error.debugDescription().toStdString();
    ASSERT_TRUE(database.exec(QStringLiteral("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)"), &error));
    // One transaction for all the rows; otherwise each INSERT would be committed on its own, which
    // is slow for hundreds of them.
    ASSERT_TRUE(database.exec(QStringLiteral("BEGIN"), &error));
    sql::Statement insert = database.prepare(QStringLiteral("INSERT INTO notes (body) VALUES (?)"), &error);
    ASSERT_TRUE(insert);
    for (int row = 0; row < rows; ++row) {
        // The letters repeat after 26 rows: row 27 is filled with 'b'. At 200 characters a row,
        // 500 rows hold 100000 bytes of text.
        insert.bindText(1, QString(200, QLatin1Char('a' + row % 26)));
        ASSERT_EQ(insert.step(&error), sql::StepResult::Done) << error.debugDescription().toStdString();
        // SQLite refuses to bind a statement that has been stepped and not reset, so the next row
        // depends on this.
        insert.reset();
    }
    ASSERT_TRUE(database.exec(QStringLiteral("COMMIT"), &error));
}

// Each test gets a new fixture and so an empty folder of its own, which lets tests list the folder
// and expect exact contents.
class DatabaseTest : public ::testing::Test
{
protected:
    QString pathOf(const QString &name) const { return m_directory.filePath(name); }

    QTemporaryDir m_directory;
};

TEST_F(DatabaseTest, OpenModesDecideWhetherAFileIsCreatedAndWritten)
{
    struct Case {
        sql::OpenMode mode;
        bool creates;
    };
    for (const Case &c : { Case { sql::OpenMode::ReadOnly, false }, Case { sql::OpenMode::ReadWrite, false },
             Case { sql::OpenMode::ReadWriteCreate, true } }) {
        // Each mode gets its own name, so a file made for one mode cannot be found by another.
        const QString path = pathOf(QStringLiteral("missing-%1.sqlite").arg(int(c.mode)));
        sql::Database database;
        ns::Error error;
        EXPECT_EQ(database.open(path, c.mode, &error), c.creates);
        // No statement has written anything yet, so a file found here was made by opening alone.
        EXPECT_EQ(QFile::exists(path), c.creates);
        if (!c.creates) {
            EXPECT_EQ(error.domain(), sql::ErrorDomain);
            EXPECT_EQ(error.code(), SQLITE_CANTOPEN);
            EXPECT_EQ(error.userInfo().value(ns::FilePathErrorKey).toString(), path);
        }
    }

    const QString path = pathOf(QStringLiteral("notes.sqlite"));
    createNotes(path, 3);
    sql::Database readOnly;
    ns::Error error;
    ASSERT_TRUE(readOnly.open(path, sql::OpenMode::ReadOnly, &error));
    EXPECT_EQ(countRows(readOnly, QStringLiteral("notes"), &error), 3);
    EXPECT_FALSE(readOnly.exec(QStringLiteral("INSERT INTO notes (body) VALUES ('x')"), &error));
    EXPECT_EQ(error.code(), SQLITE_READONLY);
    EXPECT_EQ(countRows(readOnly, QStringLiteral("notes"), &error), 3);

    sql::Database readWrite;
    ASSERT_TRUE(readWrite.open(path, sql::OpenMode::ReadWrite, &error));
    // `readOnly` is still open, but its counting statements are gone, so it holds no read lock
    // that would block this write.
    EXPECT_TRUE(readWrite.exec(QStringLiteral("INSERT INTO notes (body) VALUES ('x')"), &error));
    EXPECT_EQ(readWrite.changes(), 1);
    // The table holds ids 1 to 3, and the INSERT refused above used none.
    EXPECT_EQ(readWrite.lastInsertRowId(), 4);
}

TEST_F(DatabaseTest, PathsAreFileNamesNeverURIs)
{
    const QString previous = QDir::currentPath();
    // The name has to be relative, since an absolute path cannot begin with "file:". It is
    // resolved against the current directory, which is therefore moved into the test's folder.
    ASSERT_TRUE(QDir::setCurrent(m_directory.path()));
    sql::Database database;
    ns::Error error;
    const bool opened
        = database.open(QStringLiteral("file:notes.sqlite?mode=memory"), sql::OpenMode::ReadWriteCreate, &error);
    // Restored before the result is asserted: a failing ASSERT returns at once and would leave
    // later tests in a folder that is about to be deleted.
    QDir::setCurrent(previous);
    ASSERT_TRUE(opened) << error.debugDescription().toStdString();
    // Read as a URI, the name would ask for a database in memory and no such file would appear.
    EXPECT_TRUE(QFileInfo::exists(pathOf(QStringLiteral("file:notes.sqlite?mode=memory"))));

    sql::Database inMemory;
    ASSERT_TRUE(
        inMemory.open(QString::fromLatin1(sql::Database::kInMemoryPath), sql::OpenMode::ReadWriteCreate, &error));
    EXPECT_TRUE(inMemory.exec(QStringLiteral("CREATE TABLE t (x)"), &error));
    // The table made in memory must leave no file, so the first database is alone in the folder.
    EXPECT_EQ(QDir(m_directory.path()).entryList(QDir::Files),
        QStringList { QStringLiteral("file:notes.sqlite?mode=memory") });
}

TEST_F(DatabaseTest, AFileThatIsNotADatabaseIsRefusedAndLeftUntouched)
{
    const QString path = pathOf(QStringLiteral("letter.sqlite"));
    // 5000 bytes of text without SQLite's header at the start. ReadWriteCreate is tried as well,
    // since it may create a file but must not replace this one.
    const QByteArray contents = QByteArray("Dear reader, this is a letter and not a database.\n").repeated(100);
    writeAll(path, contents);

    for (sql::OpenMode mode : { sql::OpenMode::ReadOnly, sql::OpenMode::ReadWrite, sql::OpenMode::ReadWriteCreate }) {
        sql::Database database;
        ns::Error error;
        EXPECT_FALSE(database.open(path, mode, &error));
        EXPECT_FALSE(database.isOpen());
        EXPECT_EQ(error.code(), SQLITE_NOTADB);
        EXPECT_FALSE(error.localizedDescription().isEmpty());
    }
    EXPECT_EQ(readAll(path), contents);
    // No journal or other side file may stay behind either.
    EXPECT_EQ(QDir(m_directory.path()).entryList(QDir::Files), QStringList { QStringLiteral("letter.sqlite") });
}

TEST_F(DatabaseTest, ATruncatedDatabaseReportsAnErrorInsteadOfFewerRows)
{
    const QString path = pathOf(QStringLiteral("truncated.sqlite"));
    createNotes(path, 500);
    const QByteArray whole = readAll(path);
    // More than 65536 bytes, so the half that is kept still holds the first page whole: the file
    // looks like a database and only its later pages are gone.
    ASSERT_GT(whole.size(), 16 * 4096);
    writeAll(path, whole.left(whole.size() / 2));

    sql::Database database;
    ns::Error error;
    // The damage may be found while opening or while counting. Both write to the same `error`, so
    // the checks below hold for either path.
    if (database.open(path, sql::OpenMode::ReadOnly, &error)) {
        EXPECT_EQ(countRows(database, QStringLiteral("notes"), &error), -1);
    }
    EXPECT_EQ(error.domain(), sql::ErrorDomain);
    EXPECT_EQ(error.code(), SQLITE_CORRUPT) << error.debugDescription().toStdString();
}

TEST_F(DatabaseTest, FailedStatementsCarrySQLiteMessage)
{
    sql::Database database;
    ns::Error error;
    ASSERT_TRUE(database.open(pathOf(QStringLiteral("d.sqlite")), sql::OpenMode::ReadWriteCreate, &error));

    struct Case {
        QString sqlText;
        int code;
        QString messagePart;
    };
    // SQLite itself rejects the first two texts, and its message is passed on. The other two give
    // no SQLite error for the first statement; prepare() refuses them because a second statement
    // follows or because nothing was compiled.
    for (const Case &c : {
             Case { QStringLiteral("SELEC 1"), SQLITE_ERROR, QStringLiteral("syntax error") },
             Case { QStringLiteral("SELECT * FROM nowhere"), SQLITE_ERROR, QStringLiteral("no such table: nowhere") },
             Case { QStringLiteral("SELECT 1; SELECT 2"), SQLITE_MISUSE, QStringLiteral("more than one statement") },
             Case { QStringLiteral("  -- nothing here\n"), SQLITE_MISUSE, QStringLiteral("no statement") },
         }) {
        // Cleared so that the error of the case before cannot satisfy the checks.
        error = {};
        EXPECT_FALSE(database.prepare(c.sqlText, &error).isValid()) << c.sqlText.toStdString();
        EXPECT_EQ(error.domain(), sql::ErrorDomain);
        EXPECT_EQ(error.code(), c.code) << c.sqlText.toStdString();
        EXPECT_TRUE(error.localizedDescription().contains(c.messagePart)) << error.debugDescription().toStdString();
    }

    // The comment and the lone semicolon compile to nothing, so they do not count as a second
    // statement.
    EXPECT_TRUE(database.prepare(QStringLiteral("SELECT 1; -- trailing comment\n ;"), &error).isValid());

    // exec() runs the statements in turn: the first creates the table, and the second fails
    // because of it.
    EXPECT_FALSE(database.exec(QStringLiteral("CREATE TABLE t (x); CREATE TABLE t (x)"), &error));
    EXPECT_EQ(error.code(), SQLITE_ERROR);
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("table t already exists")));
}

TEST_F(DatabaseTest, ClosedDatabaseRefusesWork)
{
    sql::Database database;
    ns::Error error;
    EXPECT_FALSE(database.exec(QStringLiteral("SELECT 1"), &error));
    EXPECT_EQ(error.code(), SQLITE_MISUSE);

    ASSERT_TRUE(database.open(pathOf(QStringLiteral("d.sqlite")), sql::OpenMode::ReadWriteCreate, &error));
    // Kept alive across close() on purpose: SQLite holds the connection's resources until this
    // statement is finalized, so it can still be stepped, while the Database refuses new work.
    sql::Statement statement = database.prepare(QStringLiteral("SELECT 7"), &error);
    database.close();
    EXPECT_FALSE(database.prepare(QStringLiteral("SELECT 1"), &error).isValid());
    // A statement that outlives its connection still finalizes cleanly.
    EXPECT_EQ(statement.step(&error), sql::StepResult::Row);
    EXPECT_EQ(statement.columnInt64(0), 7);
}

TEST_F(DatabaseTest, BackupOfAWalDatabaseIncludesUncheckpointedContent)
{
    const QString path = pathOf(QStringLiteral("live.sqlite"));
    sql::Database live;
    ns::Error error;
    ASSERT_TRUE(live.open(path, sql::OpenMode::ReadWriteCreate, &error));
    // With automatic checkpoints off and this connection kept open, the table and its rows stay in
    // the log. The recursion starts at 1 and adds a row while i is below 300, so it gives exactly
    // 300.
    ASSERT_TRUE(live.exec(QStringLiteral("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                                         "CREATE TABLE notes (body TEXT);"
                                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
                                         " INSERT INTO notes SELECT 'note ' || i FROM n;"),
        &error))
        << error.debugDescription().toStdString();
    // Makes sure the log has content; without it the backup would prove nothing about the log.
    ASSERT_GT(QFileInfo(path + QStringLiteral("-wal")).size(), 0);

    // Copying the main file alone would lose the notes: they are still only in the log.
    const QString plainCopy = pathOf(QStringLiteral("plain-copy.sqlite"));
    ASSERT_TRUE(QFile::copy(path, plainCopy));
    {
        sql::Database copy;
        ASSERT_TRUE(copy.open(plainCopy, sql::OpenMode::ReadOnly, &error));
        // The table was created after the switch to the log, so the copy lacks the table itself
        // and the count fails instead of giving 0.
        EXPECT_EQ(countRows(copy, QStringLiteral("notes"), &error), -1);
    }

    const QString backupPath = pathOf(QStringLiteral("backup.sqlite"));
    // Not a database, so the backup succeeds only by replacing the file, not by opening it.
    writeAll(backupPath, "an older backup");
    ASSERT_TRUE(live.backupTo(backupPath, &error)) << error.debugDescription().toStdString();
    // The backup must be complete as one file, with no log or journal that would have to travel
    // with it.
    EXPECT_FALSE(QFile::exists(backupPath + QStringLiteral("-wal")));
    EXPECT_FALSE(QFile::exists(backupPath + QStringLiteral("-journal")));

    sql::Database backup;
    ASSERT_TRUE(backup.open(backupPath, sql::OpenMode::ReadWrite, &error)) << error.debugDescription().toStdString();
    EXPECT_EQ(countRows(backup, QStringLiteral("notes"), &error), 300);
    backup.close();

    // The live database goes on working, and nothing but the backup was left beside it.
    EXPECT_TRUE(live.exec(QStringLiteral("INSERT INTO notes VALUES ('after')"), &error));
    EXPECT_EQ(countRows(live, QStringLiteral("notes"), &error), 301);
    // The temporary copy is named after the destination with a dot and further characters, so the
    // dot at the end tells a leftover from the backup itself.
    EXPECT_FALSE(QDir(m_directory.path())
                     .entryList(QDir::Files)
                     .join(QLatin1Char(' '))
                     .contains(QStringLiteral("backup.sqlite.")));

    // The temporary file goes beside the destination, so a missing folder fails before any page is
    // copied, and the folder is not created.
    EXPECT_FALSE(live.backupTo(pathOf(QStringLiteral("no-such-folder/backup.sqlite")), &error));
    EXPECT_EQ(error.domain(), sql::ErrorDomain);
    EXPECT_FALSE(QDir(pathOf(QStringLiteral("no-such-folder"))).exists());
}

} // namespace
