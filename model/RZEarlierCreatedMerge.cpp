/*
 * Compares the creationDate values of two duplicates, read by key, and deletes the loser from its
 * own context.
 */
#include "model/RZEarlierCreatedMerge.h"

#include "model/RZManagedObject.h"
#include "platform/coredata/ManagedObjectContext.h"

#include <QDateTime>

RZManagedObject *rz::keepEarlierCreatedObject(RZManagedObject *first, RZManagedObject *second)
{
    const QDateTime firstDate = first->valueForKey(QStringLiteral("creationDate")).toDateTime();
    const QDateTime secondDate = second->valueForKey(QStringLiteral("creationDate")).toDateTime();
    // With 3 May for the first and 1 May for the second, the second is kept; equal dates fail the
    // strict comparison.
    const bool keepSecond = firstDate.isValid() && secondDate.isValid() && secondDate < firstDate;
    RZManagedObject *kept = keepSecond ? second : first;
    RZManagedObject *deleted = keepSecond ? first : second;
    // An object without a context is left undeleted.
    if (ns::ManagedObjectContext *context = deleted->ns::ManagedObject::managedObjectContext())
        context->deleteObject(deleted);
    return kept;
}
