/*
 * Keeps tags as managed objects and finds or makes them by label. Accessors go through the model's
 * keys, and the static functions run fetch requests on the context they are given. A lookup that
 * finds nothing inserts a tag, places it in the wanted store, then labels it, so asking again for
 * the same label and store gives the same tag. Creation dates come from the clock on insertion, or
 * on fetch when the stored one is missing.
 */
#include "model/RZTag.h"

#include "model/ModelLogging.h"
#include "model/RZNote.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/Clock.h"

#include <QSet>
#include <algorithm>

QString RZTag::label() const
{
    return valueForKey(QStringLiteral("label")).toString();
}

void RZTag::setLabel(const QString &value)
{
    // A null string clears the attribute, while an empty string that is not null is stored as it
    // is.
    setValue(value.isNull() ? QVariant() : QVariant(value), QStringLiteral("label"));
}

QDateTime RZTag::creationDate() const
{
    return valueForKey(QStringLiteral("creationDate")).toDateTime();
}

void RZTag::setCreationDate(const QDateTime &value)
{
    setValue(value.isValid() ? QVariant(value) : QVariant(), QStringLiteral("creationDate"));
}

QList<RZNote *> RZTag::notes() const
{
    return objectsOfClassForKey<RZNote>(QStringLiteral("notes"));
}

void RZTag::setNotes(const QList<RZNote *> &objects)
{
    setObjectsOfClassForKey(objects, QStringLiteral("notes"));
}

void RZTag::addNotesObject(RZNote *object)
{
    addObject(object, QStringLiteral("notes"));
}

void RZTag::removeNotesObject(RZNote *object)
{
    removeObject(object, QStringLiteral("notes"));
}

void RZTag::makeTagsWithLabel(const QString &label, ns::ManagedObjectContext *mainContext,
    ns::PersistentStore *localStore, ns::PersistentStore *syncedStore)
{
    // The returned tags are not needed: the lookup itself creates what is missing, so repeating
    // the pair of calls adds nothing.
    tagWithLabel(label, mainContext, localStore);
    tagWithLabel(label, mainContext, syncedStore);
}

RZTag *RZTag::tagWithLabel(const QString &label, ns::ManagedObjectContext *context, ns::PersistentStore *store)
{
    if (!context || label.isEmpty())
        return nullptr;

    // Equality, not LIKE: a label holding "*" or "?" must find only itself.
    ns::FetchRequest request(QStringLiteral("RZTag"));
    request.setPredicate(ns::Predicate::predicateWithFormat(QStringLiteral("label == %@"), { label }));
    request.setFetchLimit(1);
    if (store)
        request.setAffectedStores({ store });
    ns::Error error;
    const QList<ns::ManagedObject *> found = context->executeFetchRequest(request, &error);
    if (!error.isNull()) {
        qCWarning(lcModel) << "RZTag: cannot look up the tag" << label << ":" << error.debugDescription();
        return nullptr;
    }
    // The cast gives null when the object found is not an RZTag, and no new tag is made in that
    // case.
    if (!found.isEmpty())
        return dynamic_cast<RZTag *>(found.last());

    auto *tag = context->insertNewObject<RZTag>(QStringLiteral("RZTag"));
    if (!tag)
        return nullptr;
    // A failed placement is logged and no more: the tag stays in the context and is still labelled
    // and returned.
    if (store && !context->assignObject(tag, store))
        qCWarning(lcModel) << "RZTag: the new tag" << label << "cannot be placed in its store";
    tag->setLabel(label);
    // The label serves as the unique id too, so tags for one label in two stores carry equal ids.
    tag->setUniqueId(label);
    // Asked for before the first save, so that callers can keep the ID across it. A failure is
    // logged and the tag is returned all the same.
    if (!context->obtainPermanentIDsForObjects({ tag }, &error))
        qCWarning(lcModel) << "RZTag: no permanent ID for the new tag" << label << ":" << error.debugDescription();
    return tag;
}

QList<RZTag *> RZTag::unusedTagsInManagedObjectContext(ns::ManagedObjectContext *context)
{
    if (!context)
        return {};
    ns::FetchRequest request(QStringLiteral("RZTag"));
    // The condition counts the objects in the notes relationship, so a tag leaves the result as
    // soon as one note carries it.
    request.setPredicate(ns::Predicate::predicateWithFormat(QStringLiteral("notes.@count = 0")));
    ns::Error error;
    const QList<ns::ManagedObject *> found = context->executeFetchRequest(request, &error);
    if (!error.isNull())
        qCWarning(lcModel) << "RZTag: cannot look up unused tags:" << error.debugDescription();
    QList<RZTag *> tags;
    for (ns::ManagedObject *object : found) {
        if (auto *tag = dynamic_cast<RZTag *>(object))
            tags.append(tag);
    }
    return tags;
}

QStringList RZTag::allTagLabelsInManagedObjectContext(ns::ManagedObjectContext *context)
{
    if (!context)
        return {};
    ns::FetchRequest request(QStringLiteral("RZTag"));
    request.setResultType(ns::FetchRequestResultType::Dictionary);
    request.setPropertiesToFetch({ QStringLiteral("label") });
    request.setReturnsDistinctResults(true);
    ns::Error error;
    const QList<QVariantMap> rows = context->executeFetchRequestForDictionaries(request, &error);
    if (!error.isNull())
        qCWarning(lcModel) << "RZTag: cannot read the tag labels:" << error.debugDescription();
    // A set as well as the distinct fetch: a label held by tags of two stores appears once,
    // however the rows come back.
    QSet<QString> labels;
    for (const QVariantMap &row : rows) {
        const QVariant label = row.value(QStringLiteral("label"));
        if (label.isValid())
            labels.insert(label.toString());
    }
    QStringList sorted(labels.cbegin(), labels.cend());
    // QString's own order compares code units, not the user's language, so "Zoo" comes before
    // "apple".
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

void RZTag::awakeFromInsert()
{
    RZManagedObject::awakeFromInsert();
    setCreationDate(ns::Clock::now());
}

void RZTag::awakeFromFetch()
{
    RZManagedObject::awakeFromFetch();
    // A date that was stored is kept; a tag without one gets the time of this fetch.
    if (!creationDate().isValid())
        setCreationDate(ns::Clock::now());
}
