#pragma once

#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObject.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/Error.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <functional>

namespace ns
{
class EntityDescription;
class PersistentStore;
} // namespace ns

// Fetch shortcuts, refreshing, duplicate folding and batch processing that every context
// of the program can use, the library's own contexts and plain ones alike. Each runs on the
// context's queue: callers off that queue wrap the call in the context's perform.
namespace rz
{

// The date entities stamp on what a save changes: a library context answers the date of the
// save in progress (invalid outside a save). Any other context answers none and nothing is
// stamped: its saves are the sync engine's merges, which store what other machines saved
// with the dates they saved it on, and background work that changes no case.
QDateTime dateOfCurrentSave(const ns::ManagedObjectContext &context);

// Fetch shortcuts for the entity of that name in the context's model. A failed fetch is
// logged and answers an empty list.
//
// Objects whose `attribute` equals `value`.
QList<ns::ManagedObject *> fetchObjectsForEntityWithName(
    ns::ManagedObjectContext &context, const QString &entityName, const QString &attribute, const QVariant &value);
// The same, sorted by one key.
QList<ns::ManagedObject *> fetchObjectsForEntityWithName(ns::ManagedObjectContext &context, const QString &entityName,
    const QString &attribute, const QVariant &value, const QString &sortKey, bool ascending);
// Every object of the entity.
QList<ns::ManagedObject *> fetchObjectsForEntityWithName(ns::ManagedObjectContext &context, const QString &entityName);
// Every object of the entity in one store.
QList<ns::ManagedObject *> fetchObjectsForEntityWithName(
    ns::ManagedObjectContext &context, const QString &entityName, ns::PersistentStore *store);
// The objects of each entity in one store, entity after entity in the order of the names.
QList<ns::ManagedObject *> fetchObjectsForEntitiesWithNames(
    ns::ManagedObjectContext &context, const QStringList &entityNames, ns::PersistentStore *store);
// Every object in one store, each once.
QList<ns::ManagedObject *> fetchAllObjectsFromStore(ns::ManagedObjectContext &context, ns::PersistentStore *store);
// Runs the model's fetch request template of that name with the variables; an empty list
// with the error when the template is unknown, a variable is missing or the fetch fails.
QList<ns::ManagedObject *> fetchObjectsWithTemplate(ns::ManagedObjectContext &context, const QString &templateName,
    const QVariantMap &substitutionVariables, ns::Error *error);

// Re-reads every registered object, keeping its unsaved changes on top of the stored values.
void refreshRegisteredObjects(ns::ManagedObjectContext &context);

// Folds the saved objects of `entity` (not its sub-entities) that share a value for `key`
// into one, by the base merge rule of the library's objects, and saves. Values are counted
// in every store of the coordinator, so duplicates split across stores are found too. The
// object met last among equal values survives. A failed save is logged and the walk goes on.
void deduplicateEntity(ns::ManagedObjectContext &context, const ns::EntityDescription &entity, const QString &key);

// Fetches the IDs the request finds and hands each object to `process`, saving the context
// after every `batchSize` objects (never when 0) and refreshing the objects of each saved
// batch, so that a large fetch is held in memory one batch at a time. Objects gone since
// the fetch are logged and skipped. A failed intermediate save stops the walk. Answers
// whether the context ends without unsaved changes (after a final save if needed); false,
// with a log line, when the fetch fails.
bool enumerateResultsOfFetchRequest(ns::ManagedObjectContext &context, const ns::FetchRequest &request,
    quint64 batchSize, const std::function<void(ns::ManagedObject *)> &process);

} // namespace rz
