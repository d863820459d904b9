#pragma once

#include "platform/foundation/Error.h"

namespace sql
{

class Database;

// A transaction on one connection for the lifetime of the object: begun by the
// constructor, rolled back by the destructor unless commit() succeeded.
//
// Transactions do not nest: beginning one on a connection that is already inside a
// transaction fails (isActive() is false and the error says so), and the outer
// transaction is left as it was. Code that needs a partial undo inside a transaction
// uses SAVEPOINT statements itself.
class Transaction
{
public:
    enum class Mode {
        // Takes the write lock at the first write; a read-only transaction never waits.
        Deferred,
        // Takes the write lock at once, so a writer waits (busy timeout) at the start
        // rather than failing half-way.
        Immediate,
    };

    Transaction(Database &database, Mode mode, ns::Error *error);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    // True from a successful begin until commit or rollback.
    bool isActive() const { return m_active; }

    // A commit that fails because another connection is reading (SQLITE_BUSY) leaves the
    // transaction open: commit can be tried again, or the destructor rolls it back.
    bool commit(ns::Error *error);
    bool rollback(ns::Error *error);

private:
    Database &m_database;
    bool m_active = false;
};

} // namespace sql
