// The session extension's declarations are behind these switches; the system's SQLite is
// built with both.
#define SQLITE_ENABLE_SESSION
#define SQLITE_ENABLE_PREUPDATE_HOOK
#include <sqlite3.h>

#include "platform/coredata/SaveJournal.h"

#include "platform/coredata/CoreDataLogging.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/coredata/StoreSupport.h"
#include "platform/sqlite/SqlError.h"
#include "platform/sqlite/Transaction.h"

#include <QSet>
#include <QStringList>
#include <QUuid>

#include <cstring>

namespace ns
{

using namespace storesupport;

namespace
{

// A store that takes part in a save keeps its undo in the first table; the deciding store notes
// the save in the second. Both names are also spelled out in the SQL below, so a rename has to
// change those strings too.
const char kJournalTable[] = "z_savejournal";
const char kRecordTable[] = "z_saverecord";

// Whether the query finds a row; asked without a lock, before a lock is waited for.
bool findsRow(sql::Database &database, const QString &sqlText, const QString &parameter = {})
{
    // A query that fails to prepare, bind or step counts as no row found. A null parameter means
    // the SQL has no placeholder to bind.
    sql::Statement query = database.prepare(sqlText, nullptr);
    return query && (parameter.isNull() || query.bindText(1, parameter)) && query.step(nullptr) == sql::StepResult::Row;
}

bool hasTable(sql::Database &database, const char *name)
{
    return findsRow(database, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"),
        QString::fromLatin1(name));
}

// The journal's own tables are not part of any save's undo.
int isUndoneWithTheSave(void *, const char *table)
{
    // Zero keeps a table's changes out of the session, so an undo holds no change to the journal
    // or record rows.
    return std::strcmp(table, kJournalTable) != 0 && std::strcmp(table, kRecordTable) != 0;
}

// Undo restores only what is still as the save left it: a row someone changed or removed
// since keeps that later change.
int keepLaterChanges(void *, int, sqlite3_changeset_iter *)
{
    // Only the clashing change is skipped; the rest of the undo is still applied and the call does
    // not fail because of it.
    return SQLITE_CHANGESET_OMIT;
}

// Runs inside the caller's transaction, so that the undo and the removal of its journal row can be
// committed together. SQLite wraps the apply in a savepoint of its own, so a failed one leaves
// none of its changes behind.
bool applyUndo(PersistentStore *store, const QByteArray &undo, Error *error)
{
    // A save that changed nothing in this store leaves no undo bytes.
    if (undo.isEmpty())
        return true;
    sqlite3 *connection = store->database().nativeHandle();
    const int resultCode = sqlite3changeset_apply(
        connection, int(undo.size()), const_cast<char *>(undo.constData()), nullptr, keepLaterChanges, nullptr);
    if (resultCode != SQLITE_OK) {
        setError(error, saveError(sql::makeError(resultCode, connection), store->path()));
        return false;
    }
    return true;
}

// A table name cannot be bound as a parameter, so it is put into the text; callers pass only the
// two constants above. Deleting a row that is already gone still counts as success.
bool deleteRow(PersistentStore *store, const char *table, const QString &identifier, Error *error)
{
    Error sqlError;
    sql::Statement statement = store->database().prepare(
        QStringLiteral("DELETE FROM %1 WHERE saveId = ?").arg(QString::fromLatin1(table)), &sqlError);
    if (!statement || !statement.bindText(1, identifier, &sqlError)
        || statement.step(&sqlError) != sql::StepResult::Done) {
        setError(error, saveError(sqlError, store->path()));
        return false;
    }
    return true;
}

// The result is false in every case, so that callers can report an error and return in one
// expression.
bool fail(PersistentStore *store, const Error &sqlError, Error *error)
{
    setError(error, saveError(sqlError, store->path()));
    return false;
}

// Rolls back or drops the journals in `store` of saves decided by `deciding`.
bool settleJournals(PersistentStore *store, PersistentStore *deciding, Error *error)
{
    // A cheap look that takes no write lock, as there is usually nothing to settle. The table must
    // exist, which recover makes sure of by passing only stores that have it.
    if (!findsRow(store->database(), QStringLiteral("SELECT 1 FROM z_savejournal WHERE deciding = ?"),
            deciding->identifier()))
        return true;
    Error sqlError;
    sql::Transaction transaction(store->database(), sql::Transaction::Mode::Immediate, &sqlError);
    if (!transaction.isActive())
        return fail(store, sqlError, error);
    // Read again now that the lock is held, since the first look was made without it. Newest first
    // matters: if save A set a value from 1 to 2 and save B from 2 to 3, undoing B gives 2 and
    // undoing A gives 1. In the other order A's undo would find 3 instead of 2, take it for a
    // later change and skip it.
    sql::Statement journals = store->database().prepare(
        QStringLiteral("SELECT saveId, undo FROM z_savejournal WHERE deciding = ? ORDER BY rowid DESC"), &sqlError);
    if (!journals || !journals.bindText(1, deciding->identifier(), &sqlError))
        return fail(store, sqlError, error);
    QList<std::pair<QString, QByteArray>> pending;
    sql::StepResult step;
    while ((step = journals.step(&sqlError)) == sql::StepResult::Row)
        pending.append({ journals.columnText(0), journals.columnBlob(1) });
    // Ends the query before the loop below deletes rows from the table it reads.
    journals = sql::Statement();
    if (step == sql::StepResult::Error)
        return fail(store, sqlError, error);
    if (pending.isEmpty())
        return true;

    // Under the deciding store's write lock: a save that committed here but not yet there
    // holds that lock until it is decided.
    QSet<QString> committed;
    {
        sql::Transaction decidingLock(deciding->database(), sql::Transaction::Mode::Immediate, &sqlError);
        if (!decidingLock.isActive())
            return fail(deciding, sqlError, error);
        // Without the table no save was ever recorded as decided here, so the set stays empty and
        // each pending journal is rolled back.
        if (hasTable(deciding->database(), kRecordTable)) {
            sql::Statement records
                = deciding->database().prepare(QStringLiteral("SELECT saveId FROM z_saverecord"), &sqlError);
            if (!records)
                return fail(deciding, sqlError, error);
            while ((step = records.step(&sqlError)) == sql::StepResult::Row)
                committed.insert(records.columnText(0));
            if (step == sql::StepResult::Error)
                return fail(deciding, sqlError, error);
        }
    }
    for (const auto &[identifier, undo] : std::as_const(pending)) {
        // The record in the deciding store settles the outcome. With journals for saves A and B
        // but a record only for A, B is undone, while A's changes stay and just its journal goes.
        if (!committed.contains(identifier)) {
            qCWarning(lcCoreData,
                "ns::SaveJournal: a save over several stores did not finish; %s is rolled back from its journal",
                qPrintable(store->path().isEmpty() ? store->identifier() : store->path()));
            if (!applyUndo(store, undo, error))
                return false;
        }
        // The journal is removed in the same transaction as the undo; otherwise a later recovery
        // would apply that undo a second time.
        if (!deleteRow(store, kJournalTable, identifier, error))
            return false;
    }
    return transaction.commit(&sqlError) || fail(store, sqlError, error);
}

// Drops the records in `deciding` whose every store is present and holds no journal of them.
bool dropSettledRecords(PersistentStore *deciding, const QList<PersistentStore *> &stores, Error *error)
{
    if (!findsRow(deciding->database(), QStringLiteral("SELECT 1 FROM z_saverecord")))
        return true;
    Error sqlError;
    sql::Transaction transaction(deciding->database(), sql::Transaction::Mode::Immediate, &sqlError);
    if (!transaction.isActive())
        return fail(deciding, sqlError, error);
    // Records name their participants by identifier, so the open stores are looked up the same
    // way.
    QHash<QString, PersistentStore *> present;
    for (PersistentStore *store : stores)
        present.insert(store->identifier(), store);
    sql::Statement records
        = deciding->database().prepare(QStringLiteral("SELECT saveId, participants FROM z_saverecord"), &sqlError);
    if (!records)
        return fail(deciding, sqlError, error);
    QList<std::pair<QString, QStringList>> all;
    sql::StepResult step;
    // An empty participant list gives no parts, so the loop below has nothing to wait for and the
    // record counts as settled. That happens when the other stores of the save were all in memory.
    while ((step = records.step(&sqlError)) == sql::StepResult::Row)
        all.append({ records.columnText(0), records.columnText(1).split(QLatin1Char(' '), Qt::SkipEmptyParts) });
    records = sql::Statement();
    if (step == sql::StepResult::Error)
        return fail(deciding, sqlError, error);
    bool dropped = false;
    for (const auto &[identifier, participants] : std::as_const(all)) {
        bool settled = true;
        for (const QString &participant : participants) {
            PersistentStore *store = present.value(participant);
            // An absent store may still hold its journal. Without the record, a later recovery
            // would take that save for unfinished and undo it there, so the record has to stay.
            if (!store) {
                settled = false;
                break;
            }
            // A journal committed before this record did, and this lock keeps new records out.
            if (hasTable(store->database(), kJournalTable)) {
                sql::Statement journal = store->database().prepare(
                    QStringLiteral("SELECT 1 FROM z_savejournal WHERE saveId = ?"), &sqlError);
                if (!journal || !journal.bindText(1, identifier, &sqlError))
                    return fail(store, sqlError, error);
                step = journal.step(&sqlError);
                if (step == sql::StepResult::Error)
                    return fail(store, sqlError, error);
                // Done means that no journal row was found. A store without the journal table
                // skips this check and leaves settled true.
                settled = step == sql::StepResult::Done;
            }
            if (!settled)
                break;
        }
        if (settled) {
            if (!deleteRow(deciding, kRecordTable, identifier, error))
                return false;
            dropped = true;
        }
    }
    if (!dropped)
        return true;
    return transaction.commit(&sqlError) || fail(deciding, sqlError, error);
}

} // namespace

SaveJournal::SaveJournal() = default;
SaveJournal::~SaveJournal() = default;

// Journals are settled first because a record can be dropped only once its journals are gone. A
// journal whose deciding store is not in the list is left alone. On failure m_needsRecovery keeps
// its value, so a pending recovery stays pending.
bool SaveJournal::recover(const QList<PersistentStore *> &stores, Error *error)
{
    QList<PersistentStore *> withJournals;
    for (PersistentStore *store : stores) {
        if (hasTable(store->database(), kJournalTable))
            withJournals.append(store);
    }
    for (PersistentStore *deciding : stores) {
        for (PersistentStore *store : std::as_const(withJournals)) {
            // A store writes no journal for a save it decides itself, so it is not paired with
            // itself.
            if (store != deciding && !settleJournals(store, deciding, error))
                return false;
        }
    }
    for (PersistentStore *deciding : stores) {
        if (hasTable(deciding->database(), kRecordTable) && !dropSettledRecords(deciding, stores, error))
            return false;
    }
    // What was left to drop is gone now or waits in the files for the next recovery.
    m_finished.clear();
    m_needsRecovery = false;
    return true;
}

// Deletes rows left by finished saves but leaves m_finished as it is, noting each deletion in
// tidying. The caller passes that to confirm once the deletions are committed; if they are not,
// memory still matches the files. For journals in A and B and a record in C, the record goes only
// when tidy runs on C after confirm has emptied the journal list.
bool SaveJournal::tidy(PersistentStore *store, Tidying *tidying, Error *error)
{
    for (const Finished &finished : std::as_const(m_finished)) {
        if (finished.journals.contains(store)) {
            if (!deleteRow(store, kJournalTable, finished.identifier, error))
                return false;
            tidying->journals.append({ store, finished.identifier });
        } else if (finished.deciding == store && finished.journals.isEmpty()) {
            if (!deleteRow(store, kRecordTable, finished.identifier, error))
                return false;
            tidying->records.append({ store, finished.identifier });
        }
    }
    return true;
}

// Call this only after the transaction that tidy worked in has committed. An entry whose journals
// are all gone stays in the list until its record has been deleted too.
void SaveJournal::confirm(const Tidying &tidying)
{
    for (const auto &[store, identifier] : tidying.journals) {
        for (Finished &finished : m_finished) {
            if (finished.identifier == identifier)
                finished.journals.removeOne(store);
        }
    }
    for (const auto &[store, identifier] : tidying.records) {
        m_finished.removeIf([&](const Finished &finished) { return finished.identifier == identifier; });
    }
}

// The whole entry goes, since it holds pointers to the store. Rows still in the files are left for
// recover to settle.
void SaveJournal::forgetStore(PersistentStore *store)
{
    m_finished.removeIf(
        [store](const Finished &finished) { return finished.deciding == store || finished.journals.contains(store); });
}

void SaveJournal::Save::SessionDeleter::operator()(sqlite3_session *session) const
{
    sqlite3session_delete(session);
}

// One fresh identifier is shared by all stores of the save; it is what ties each journal row to
// the record.
SaveJournal::Save::Save(SaveJournal &journal, QList<PersistentStore *> stores)
    : m_journal(journal)
    , m_stores(std::move(stores))
    , m_identifier(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

SaveJournal::Save::~Save() = default;

// Must run before the save's first change to the store, since the session records only what
// happens after it is attached. Both tables are created in each store, because a store that
// decides one save may hold a journal in another.
bool SaveJournal::Save::begin(PersistentStore *store, Error *error)
{
    Error sqlError;
    if (!store->database().exec(
            QStringLiteral(
                "CREATE TABLE IF NOT EXISTS z_savejournal "
                "(saveId TEXT PRIMARY KEY, deciding TEXT NOT NULL, undo BLOB NOT NULL);"
                "CREATE TABLE IF NOT EXISTS z_saverecord (saveId TEXT PRIMARY KEY, participants TEXT NOT NULL)"),
            &sqlError))
        return fail(store, sqlError, error);
    if (store == deciding())
        return true;
    sqlite3 *connection = store->database().nativeHandle();
    sqlite3_session *raw = nullptr;
    int resultCode = sqlite3session_create(connection, "main", &raw);
    // Ownership is taken before the result is checked, so the session is freed on the error paths
    // as well.
    Session session(raw);
    if (resultCode == SQLITE_OK) {
        // The filter is set before attaching. The null table name then covers every table the
        // filter lets through, though SQLite sessions ignore tables without a declared primary
        // key.
        sqlite3session_table_filter(raw, isUndoneWithTheSave, nullptr);
        resultCode = sqlite3session_attach(raw, nullptr);
    }
    if (resultCode != SQLITE_OK)
        return fail(store, sql::makeError(resultCode, connection), error);
    m_sessions.emplace(store, std::move(session));
    return true;
}

// Runs after the save's changes to the store and before they are committed. The row written here
// has to commit together with those changes, or a crash in between could leave changes that
// recovery knows nothing about.
bool SaveJournal::Save::seal(PersistentStore *store, Error *error)
{
    Error sqlError;
    if (store == deciding()) {
        // A store in memory does not outlive a crash, so recovery never waits for it.
        QStringList participants;
        for (PersistentStore *participant : std::as_const(m_stores)) {
            if (participant != store && participant->type() != InMemoryStoreType)
                participants.append(participant->identifier());
        }
        sql::Statement record = store->database().prepare(
            QStringLiteral("INSERT INTO z_saverecord (saveId, participants) VALUES (?, ?)"), &sqlError);
        const bool ok = record && record.bindText(1, m_identifier, &sqlError)
            && record.bindText(2, participants.join(QLatin1Char(' ')), &sqlError)
            && record.step(&sqlError) == sql::StepResult::Done;
        return ok || fail(store, sqlError, error);
    }

    sqlite3 *connection = store->database().nativeHandle();
    const auto found = m_sessions.find(store);
    // The session is moved out of the map, so it ends with this call whether or not sealing
    // succeeds. Sealing a store twice, or one that begin never prepared, finds no session and
    // fails.
    const Session session = found != m_sessions.end() ? std::move(found->second) : Session();
    m_sessions.erase(store);
    if (!session)
        return fail(store, sql::makeError(SQLITE_MISUSE, QStringLiteral("no changes were recorded")), error);
    int size = 0;
    void *changes = nullptr;
    int resultCode = sqlite3session_changeset(session.get(), &size, &changes);
    const std::unique_ptr<void, decltype(&sqlite3_free)> changesOwner(changes, &sqlite3_free);
    int undoSize = 0;
    void *undo = nullptr;
    // Inverting turns an update from 1 to 2 into one from 2 to 1, an insert into a delete and a
    // delete into an insert. With no changes there is nothing to invert and undo stays null.
    if (resultCode == SQLITE_OK && size > 0)
        resultCode = sqlite3changeset_invert(size, changes, &undoSize, &undo);
    const std::unique_ptr<void, decltype(&sqlite3_free)> undoOwner(undo, &sqlite3_free);
    if (resultCode != SQLITE_OK)
        return fail(store, sql::makeError(resultCode, connection), error);
    // Copies the bytes, because SQLite's buffer is freed when this function returns.
    const QByteArray undoBytes(static_cast<const char *>(undo), undoSize);
    sql::Statement journal = store->database().prepare(
        QStringLiteral("INSERT INTO z_savejournal (saveId, deciding, undo) VALUES (?, ?, ?)"), &sqlError);
    const bool ok = journal && journal.bindText(1, m_identifier, &sqlError)
        && journal.bindText(2, deciding()->identifier(), &sqlError) && journal.bindBlob(3, undoBytes, &sqlError)
        && journal.step(&sqlError) == sql::StepResult::Done;
    if (!ok)
        return fail(store, sqlError, error);
    // Kept in memory as well, so that rollBack need not read the journal back.
    m_undo.insert(store, undoBytes);
    return true;
}

// Call this once all stores have committed. Nothing is reported on failure, as the save itself
// already stands and only leftover rows are at stake.
void SaveJournal::Save::committed()
{
    QList<PersistentStore *> journals;
    // The last store is passed over, so the list must end with the deciding one, which has a
    // record and no journal.
    for (PersistentStore *store : m_stores.mid(0, m_stores.size() - 1)) {
        // A journal in memory goes at once: that costs no write to disk, and the record of
        // the save, which names no store in memory, need not wait for it.
        if (store->type() == InMemoryStoreType) {
            Error error;
            sql::Transaction transaction(store->database(), sql::Transaction::Mode::Immediate, &error);
            if (transaction.isActive() && deleteRow(store, kJournalTable, m_identifier, &error)
                && transaction.commit(&error))
                continue;
        }
        // Reached also by a store in memory whose journal could not be deleted, so that tidy tries
        // again later.
        journals.append(store);
    }
    m_journal.m_finished.append({ m_identifier, deciding(), journals });
}

// Undoes the stores in the reverse of their commit order, each in its own transaction, so one
// failure does not stop the others.
void SaveJournal::Save::rollBack(const QList<PersistentStore *> &committedStores)
{
    for (auto it = committedStores.crbegin(); it != committedStores.crend(); ++it) {
        PersistentStore *store = *it;
        Error error;
        sql::Transaction transaction(store->database(), sql::Transaction::Mode::Immediate, &error);
        if (transaction.isActive() && applyUndo(store, m_undo.value(store), &error)
            && deleteRow(store, kJournalTable, m_identifier, &error) && transaction.commit(&error))
            continue;
        qCWarning(lcCoreData, "ns::SaveJournal: %s cannot be rolled back now (%s); it will be before the next save",
            qPrintable(store->path().isEmpty() ? store->identifier() : store->path()),
            qPrintable(error.debugDescription()));
        // The journal row is still in the store, and without a record in the deciding store the
        // next recovery applies the same undo from it.
        m_journal.m_needsRecovery = true;
    }
}

} // namespace ns
