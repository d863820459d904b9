#pragma once

#include "platform/coredata/PersistentStore.h"
#include "platform/sync/QLNMergePlan.h"

#include <QStringList>
#include <functional>
#include <mutex>
#include <optional>

// The commit hook of a leeched store: inside the transaction of every save of the store
// file, from any stack, it turns what the save changed into a change set of this machine
// (stamped as QLNClock tells) and keeps it for sending, with the stamps
// and identifiers the merges need. A merge's own save (told apart by its transaction
// author) writes the merge's plan instead, and only what the save did beyond the plan
// becomes a change set. In a store that left the cloud it keeps the stamps and deletions up to
// date, for the next join, and makes no change set.
class QLNCapture
{
public:
    // The global identifiers of new objects, one per object in order; an empty answer
    // gives each a fresh unique one.
    using GlobalIdentifiers = std::function<QStringList(const QList<const ns::ManagedObject *> &objects)>;

    QLNCapture(QString mergeAuthor, GlobalIdentifiers globalIdentifiers);

    const QString &mergeAuthor() const { return m_mergeAuthor; }
    const GlobalIdentifiers &globalIdentifiers() const { return m_globalIdentifiers; }
    // The plan the next merge save writes; null after it.
    void setPlan(const QLNMergePlan *plan);

    bool record(const ns::StoreTransactionChanges &changes, sql::Database &database, ns::Error *error);

    // The save token of the last change set this thread captured for a save of `context`
    // in the store `storeIdentifier`; taken once.
    static std::optional<QString> takeSaveToken(const void *context, const QString &storeIdentifier);

private:
    QString m_mergeAuthor;
    GlobalIdentifiers m_globalIdentifiers;
    std::mutex m_mutex;
    const QLNMergePlan *m_plan = nullptr;
};
