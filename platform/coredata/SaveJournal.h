#pragma once

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <unordered_map>
#include <utility>

struct sqlite3_session;

namespace ns
{

class PersistentStore;

// Makes a save that spans several stores all or nothing, also across a crash. SQLite commits
// each file on its own, so the stores commit one after the other and the last one, the
// deciding store, is the commit point of the save:
//  - each other store writes, in the same transaction as the save's rows, an undo journal:
//    the before-images of every row the save changes in it (in its own tables, and in those
//    its commit hook writes when they have a primary key, as SQLite's sessions need), under
//    the save's identifier and the deciding store's identifier;
//  - the deciding store writes a save record under the same identifier, naming the others.
// When a later commit fails, the stores that committed already are rolled back from their
// journals at once. After a crash, recover() rolls back every journal whose save record is
// missing from its deciding store and drops the others. Journals and records of finished
// saves are dropped lazily inside later saves' transactions: the journals first, the record
// only once no journal of its save is left, so that a record is never missing for a save
// that committed.
//
// Used with the coordinator's lock held.
class SaveJournal
{
public:
    SaveJournal();
    ~SaveJournal();
    SaveJournal(const SaveJournal &) = delete;
    SaveJournal &operator=(const SaveJournal &) = delete;

    // Settles what unfinished saves left behind among `stores`: a journal whose deciding
    // store is present is rolled back when that store holds no record of its save and
    // dropped otherwise; a record is dropped once every store it names is present and holds
    // no journal of its save. Journals whose deciding store is absent wait. Waits for the
    // stores' write locks, so that a save of another stack between its commits ends first.
    bool recover(const QList<PersistentStore *> &stores, Error *error);
    // True after a rollback at run time failed: the journal it left must be settled (by
    // recover) before anything else is saved, or a retry would write the save a second time.
    bool needsRecovery() const { return m_needsRecovery; }

    // The journals and records one save drops on the way; they count as gone only once the
    // whole save committed.
    struct Tidying {
        QList<std::pair<PersistentStore *, QString>> journals;
        QList<std::pair<PersistentStore *, QString>> records;
    };
    // In a store's save transaction: drops what finished saves left in it and may go.
    bool tidy(PersistentStore *store, Tidying *tidying, Error *error);
    void confirm(const Tidying &tidying);

    // The store leaves the coordinator; what finished saves left in it waits in its file.
    void forgetStore(PersistentStore *store);

    // One save over several stores, given in commit order with the deciding store last.
    class Save
    {
    public:
        Save(SaveJournal &journal, QList<PersistentStore *> stores);
        ~Save();
        Save(const Save &) = delete;
        Save &operator=(const Save &) = delete;

        // In each store's transaction: before the save's writes, and after them.
        bool begin(PersistentStore *store, Error *error);
        bool seal(PersistentStore *store, Error *error);
        // Every store committed.
        void committed();
        // A commit failed: undoes the stores that had committed, in reverse order.
        void rollBack(const QList<PersistentStore *> &committedStores);

    private:
        struct SessionDeleter {
            void operator()(sqlite3_session *session) const;
        };
        using Session = std::unique_ptr<sqlite3_session, SessionDeleter>;

        PersistentStore *deciding() const { return m_stores.last(); }

        SaveJournal &m_journal;
        QList<PersistentStore *> m_stores;
        QString m_identifier;
        std::unordered_map<PersistentStore *, Session> m_sessions;
        QHash<PersistentStore *, QByteArray> m_undo;
    };

private:
    // A save that committed everywhere, and the stores whose journals of it are not yet
    // dropped.
    struct Finished {
        QString identifier;
        PersistentStore *deciding = nullptr;
        QList<PersistentStore *> journals;
    };

    QList<Finished> m_finished;
    bool m_needsRecovery = false;
};

} // namespace ns
