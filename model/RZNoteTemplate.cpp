/*
 * Stores note layouts as managed objects and keeps the built-in ones in step with a property list
 * in the bundle. Lookups and listings share one fetch helper that sorts the results and either
 * hands back or logs an error. The update of built-in templates matches entries by uniqueId, which
 * is their untranslated title, and writes only what differs. Applying a template passes its
 * property list to a note's facets and then has the note rebuild its prompts. After libraries are
 * merged, templates with the same uniqueId are reduced to one by their creation date, which is why
 * a date is filled in on insert and on fetch.
 */
#include "model/RZNoteTemplate.h"

#include "model/ModelLogging.h"
#include "model/RZEarlierCreatedMerge.h"
#include "model/RZNote.h"
#include "model/RZPropertyListForm.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/UndoSuppression.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

#include <QtDebug>
#include <cmath>

namespace
{

const QString kEntityName = QStringLiteral("RZNoteTemplate");
const QString kTitleKey = QStringLiteral("title");
const QString kPropertyListKey = QStringLiteral("propertyList");
// Closer than this, a stored order priority counts as already in place.
constexpr double kOrderPriorityTolerance = 0.001;

// A failed fetch answers no template, with the error; without `error` it is logged.
QList<RZNoteTemplate *> fetchTemplates(ns::ManagedObjectContext *context, const ns::Predicate &predicate,
    qint64 fetchLimit = 0, ns::Error *error = nullptr)
{
    if (!context)
        return {};
    ns::FetchRequest request(kEntityName);
    request.setPredicate(predicate);
    request.setSortDescriptors(RZManagedObject::orderPrioritySortDescriptors());
    // A limit of 0 means no limit, which is what the listing methods rely on.
    request.setFetchLimit(fetchLimit);
    ns::Error fetchError;
    const QList<ns::ManagedObject *> found = context->executeFetchRequest(request, &fetchError);
    if (fetchError) {
        if (!error)
            qCWarning(lcModel) << "RZNoteTemplate: fetching templates failed:" << fetchError.debugDescription();
        ns::setError(error, fetchError);
        return {};
    }
    QList<RZNoteTemplate *> templates;
    for (ns::ManagedObject *object : found) {
        // Objects of another class are dropped instead of being cast blindly, so the result holds
        // no null pointers.
        if (auto *noteTemplate = dynamic_cast<RZNoteTemplate *>(object))
            templates.append(noteTemplate);
    }
    return templates;
}

QList<RZNoteTemplate *> fetchTemplatesUserCreated(ns::ManagedObjectContext *context, bool userCreated)
{
    return fetchTemplates(
        context, ns::Predicate::predicateWithFormat(QStringLiteral("userCreated = %d"), { userCreated ? 1 : 0 }));
}

// Null means either that no template has this id or that the fetch failed; only the error tells
// them apart. Should several share the id, the sort order of the fetch decides which one is
// returned.
RZNoteTemplate *templateWithUniqueId(
    const QString &uniqueId, ns::ManagedObjectContext *context, ns::Error *error = nullptr)
{
    const QList<RZNoteTemplate *> found = fetchTemplates(
        context, ns::Predicate::predicateWithFormat(QStringLiteral("uniqueId = %@"), { uniqueId }), 1, error);
    return found.isEmpty() ? nullptr : found.first();
}

// Reads the bundle's list. A missing or unreadable resource is logged and gives an empty list, so
// the update that loops over it changes nothing.
QVariantList builtInTemplateEntries()
{
    const QString path
        = ns::Bundle::main().pathForResource(RZNoteTemplate::kDefaultNoteTemplatesResource, QStringLiteral("plist"));
    if (path.isEmpty()) {
        qCWarning(lcModel) << "RZNoteTemplate: the bundle holds no list of built-in templates";
        return {};
    }
    ns::Error error;
    const QVariant entries = ns::PropertyList::readFile(path, nullptr, &error);
    // Testing the type of the value covers both a failed read and a file whose top level is not a
    // list.
    if (entries.metaType().id() != QMetaType::QVariantList) {
        qCWarning(lcModel) << "RZNoteTemplate: the list of built-in templates is unreadable:"
                           << error.debugDescription();
        return {};
    }
    return entries.toList();
}

// Compared in their XML form, byte for byte, so that an unchanged template is never rewritten.
bool samePropertyLists(const QVariant &a, const QVariant &b)
{
    // A template made before its list was set holds none; that is a difference, not an error.
    if (!a.isValid() || !b.isValid())
        return a.isValid() == b.isValid();
    const QByteArray xmlA = ns::PropertyList::write(a, ns::PropertyList::Format::Xml);
    // An empty result means the value could not be written as XML. Without this test, two values
    // that both fail would compare as equal; this way they count as different and the list is set
    // again.
    return !xmlA.isEmpty() && xmlA == ns::PropertyList::write(b, ns::PropertyList::Format::Xml);
}

} // namespace

QString RZNoteTemplate::title() const
{
    return valueForKey(QStringLiteral("title")).toString();
}

void RZNoteTemplate::setTitle(const QString &value)
{
    // A null string clears the attribute, while an empty but non-null one is stored as it is.
    setValue(value.isNull() ? QVariant() : QVariant(value), QStringLiteral("title"));
}

bool RZNoteTemplate::userCreated() const
{
    return valueForKey(QStringLiteral("userCreated")).toBool();
}

void RZNoteTemplate::setUserCreated(bool value)
{
    setValue(value, QStringLiteral("userCreated"));
}

float RZNoteTemplate::orderPriority() const
{
    return valueForKey(QStringLiteral("orderPriority")).toFloat();
}

void RZNoteTemplate::setOrderPriority(float value)
{
    setValue(double(value), QStringLiteral("orderPriority"));
}

QDateTime RZNoteTemplate::creationDate() const
{
    return valueForKey(QStringLiteral("creationDate")).toDateTime();
}

void RZNoteTemplate::setCreationDate(const QDateTime &value)
{
    // An invalid date is stored as no value, the state that awakeFromFetch() looks for.
    setValue(value.isValid() ? QVariant(value) : QVariant(), QStringLiteral("creationDate"));
}

QVariant RZNoteTemplate::propertyList() const
{
    return valueForKey(QStringLiteral("propertyList"));
}

void RZNoteTemplate::setPropertyList(const QVariant &value)
{
    setValue(value, QStringLiteral("propertyList"));
}

QString RZNoteTemplate::localizedTitle() const
{
    const QString stored = title();
    // The title of a user's template is shown as typed, without a lookup that might happen to
    // translate it.
    return userCreated() ? stored : RZLocalizedStringFromTable(stored, kDefaultNoteTemplatesResource);
}

void RZNoteTemplate::setLocalizedTitle(const QString &title)
{
    setTitle(title);
}

void RZNoteTemplate::applyToNote(RZNote *note) const
{
    if (!note)
        return;
    // The facets have to be restyled before the prompts are rebuilt, because the rebuild decides
    // from the facets' roles and flags which prompts the note gets. A template without a property
    // list passes an empty map.
    RZPropertyListForm().recursivelySetAttributesWithPropertyList(*note, propertyList().toMap());
    note->updateFacetPermutations();
}

bool RZNoteTemplate::makeDefaultTemplatesInManagedObjectContext(ns::ManagedObjectContext *context, ns::Error *error)
{
    // Having no context counts as nothing to do, not as a failure.
    if (!context)
        return true;
    // Built-in templates are not the user's doing and must not be undone.
    const ns::UndoSuppression builtIns(context);
    // Priorities are positions in the bundle's list, counted from 1. Skipped entries use up their
    // number too, so if the second of three entries is unusable, the third still gets 3.
    int orderPriority = 1;
    for (const QVariant &element : builtInTemplateEntries()) {
        const QVariantMap entry = element.toMap();
        const QString title = entry.value(kTitleKey).toString();
        const QVariant entryPropertyList = entry.value(kPropertyListKey);
        if (title.isEmpty() || entryPropertyList.metaType().id() != QMetaType::QVariantMap) {
            qCWarning(lcModel) << "RZNoteTemplate: skipped a built-in template without title or property list at"
                               << orderPriority;
            ++orderPriority;
            continue;
        }
        ns::Error lookupError;
        RZNoteTemplate *noteTemplate = templateWithUniqueId(title, context, &lookupError);
        // A null template alone would look like a missing one and lead to a duplicate, so the
        // error has to be tested before the insertion below. Entries handled before the failure
        // keep their changes.
        if (lookupError) {
            ns::setError(error, lookupError);
            return false;
        }
        if (!noteTemplate) {
            noteTemplate = context->insertNewObject<RZNoteTemplate>(kEntityName);
            if (!noteTemplate) {
                qCWarning(lcModel) << "RZNoteTemplate: could not make the built-in template" << title;
                return true;
            }
            noteTemplate->setUserCreated(false);
            // The id set here is what the lookup above searches for on the next run; without it
            // the template would be made again each time.
            noteTemplate->setUniqueId(title);
            noteTemplate->setTitle(title);
        }
        // A template made just above has no property list yet, which counts as a difference, so
        // new and outdated templates take the same path.
        if (!samePropertyLists(entryPropertyList, noteTemplate->propertyList()))
            noteTemplate->setPropertyList(entryPropertyList);
        // The stored value is a float, so it is compared with a tolerance. A stored 2.9995 is left
        // alone for position 3, while 2.99 is rewritten.
        if (std::fabs(double(noteTemplate->orderPriority()) - orderPriority) > kOrderPriorityTolerance)
            noteTemplate->setOrderPriority(float(orderPriority));
        ++orderPriority;
    }
    return true;
}

QString RZNoteTemplate::defaultNoteTemplateIdentifier()
{
    return QStringLiteral("Question and Answer");
}

RZNoteTemplate *RZNoteTemplate::defaultNoteTemplateInManagedObjectContext(ns::ManagedObjectContext *context)
{
    if (!context)
        return nullptr;
    const QVariant chosen
        = ns::UserDefaults::standardUserDefaults().objectForKey(kDefaultNoteTemplateUniqueIdentifierKey);
    // The built-in identifier is used only when the user default is absent. A default that names a
    // template no longer there gives null rather than falling back.
    return templateWithUniqueId(chosen.isValid() ? chosen.toString() : defaultNoteTemplateIdentifier(), context);
}

qint64 RZNoteTemplate::countOfNoteTemplatesInManagedObjectContext(ns::ManagedObjectContext *context)
{
    if (!context)
        return 0;
    ns::Error error;
    const qint64 count = context->countForFetchRequest(ns::FetchRequest(kEntityName), &error);
    // A negative count signals a failed request; it is logged and reported as 0, so callers cannot
    // tell it from an empty library.
    if (count < 0) {
        qCWarning(lcModel) << "RZNoteTemplate: counting templates failed:" << error.debugDescription();
        return 0;
    }
    return count;
}

QList<RZNoteTemplate *> RZNoteTemplate::allNoteTemplatesInManagedObjectContext(ns::ManagedObjectContext *context)
{
    // A default-constructed predicate sets no condition, so user and built-in templates are both
    // returned.
    return fetchTemplates(context, ns::Predicate());
}

QList<RZNoteTemplate *> RZNoteTemplate::fetchUserCreatedTemplatesInManagedObjectContext(
    ns::ManagedObjectContext *context)
{
    return fetchTemplatesUserCreated(context, true);
}

QList<RZNoteTemplate *> RZNoteTemplate::fetchBuiltInTemplatesInManagedObjectContext(ns::ManagedObjectContext *context)
{
    return fetchTemplatesUserCreated(context, false);
}

void RZNoteTemplate::performPostMergeUpdateInManagedObjectContext(ns::ManagedObjectContext *context)
{
    // The shared routine finds the objects with equal ids and hands them in pairs to
    // mergeObject(), which decides which one stays.
    enforceUniquenessOfKeyInManagedObjectContext(kEntityName, QStringLiteral("uniqueId"), context, &mergeObject);
}

RZManagedObject *RZNoteTemplate::mergeObject(RZManagedObject *first, RZManagedObject *second)
{
    auto *firstTemplate = dynamic_cast<RZNoteTemplate *>(first);
    auto *secondTemplate = dynamic_cast<RZNoteTemplate *>(second);
    // Objects that are not both templates are left to the base class's merge.
    if (!firstTemplate || !secondTemplate)
        return RZManagedObject::mergeObject(first, second);
    qCInfo(lcModel).noquote() << QStringLiteral("Merging template objects for %1").arg(firstTemplate->title());
    return rz::keepEarlierCreatedObject(first, second);
}

void RZNoteTemplate::awakeFromInsert()
{
    RZManagedObject::awakeFromInsert();
    // The date is set as a primitive value, since this is part of the object's initial state and
    // not an edit. It later decides which of two duplicates is kept.
    setPrimitiveValue(ns::Clock::now(), QStringLiteral("creationDate"));
}

void RZNoteTemplate::awakeFromFetch()
{
    RZManagedObject::awakeFromFetch();
    // A template stored without a creation date gets the time of this fetch; an existing date is
    // left as it is.
    if (!primitiveValueForKey(QStringLiteral("creationDate")).isValid())
        setCreationDate(ns::Clock::now());
}
