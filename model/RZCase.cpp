/*
 * Implements the node of the case tree: stored attributes, walks up and down the tree, note counts
 * and sync inclusion. A child knows its parent by an identifier alone, which collection() resolves
 * to an object; ancestorCases() and the order keys climb through it, while downward queries go
 * through the virtual appendOrderedDescendentCases(), from given cases or from fetched roots. The
 * walks keep a set of cases already met, which ends them on a cycle and drops duplicates. Cached
 * counts and icons are plain members outside the stored attributes, so a newly loaded object
 * starts without them.
 */
#include "model/RZCase.h"

#include "model/ModelLogging.h"
#include "model/RZCollectionCase.h"
#include "model/RZContextSavingExtensions.h"
#include "model/RZFacetPermutation.h"
#include "model/RZNote.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/Predicate.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"

#include <QDebug>
#include <algorithm>
#include <cmath>

QString RZCase::title() const
{
    return valueForKey(QStringLiteral("title")).toString();
}

void RZCase::setTitle(const QString &value)
{
    setValue(value.isNull() ? QVariant() : QVariant(value), QStringLiteral("title"));
}

QString RZCase::collectionIdentifier() const
{
    return valueForKey(QStringLiteral("collectionIdentifier")).toString();
}

void RZCase::setCollectionIdentifier(const QString &value)
{
    // A null identifier must become a missing value, because rootCases() finds the roots with the
    // predicate `collectionIdentifier = NIL`.
    setValue(value.isNull() ? QVariant() : QVariant(value), QStringLiteral("collectionIdentifier"));
}

float RZCase::orderPriority() const
{
    return valueForKey(QStringLiteral("orderPriority")).toFloat();
}

void RZCase::setOrderPriority(float value)
{
    // A double holds a float exactly, so orderPriority() reads back the number given here.
    setValue(double(value), QStringLiteral("orderPriority"));
}

QDateTime RZCase::creationDate() const
{
    return valueForKey(QStringLiteral("creationDate")).toDateTime();
}

void RZCase::setCreationDate(const QDateTime &value)
{
    setValue(value.isValid() ? QVariant(value) : QVariant(), QStringLiteral("creationDate"));
}

QDateTime RZCase::lastModifiedDate() const
{
    return valueForKey(QStringLiteral("lastModifiedDate")).toDateTime();
}

void RZCase::setLastModifiedDate(const QDateTime &value)
{
    setValue(value.isValid() ? QVariant(value) : QVariant(), QStringLiteral("lastModifiedDate"));
}

bool RZCase::userCreated() const
{
    return valueForKey(QStringLiteral("userCreated")).toBool();
}

void RZCase::setUserCreated(bool value)
{
    setValue(value, QStringLiteral("userCreated"));
}

bool RZCase::userCanEdit() const
{
    return valueForKey(QStringLiteral("userCanEdit")).toBool();
}

void RZCase::setUserCanEdit(bool value)
{
    setValue(value, QStringLiteral("userCanEdit"));
}

bool RZCase::canRemove() const
{
    return valueForKey(QStringLiteral("canRemove")).toBool();
}

void RZCase::setCanRemove(bool value)
{
    setValue(value, QStringLiteral("canRemove"));
}

bool RZCase::includeInSync() const
{
    return valueForKey(QStringLiteral("includeInSync")).toBool();
}

void RZCase::setIncludeInSync(bool value)
{
    setValue(value, QStringLiteral("includeInSync"));
}

namespace
{

// Tree keys tell fractional priorities apart down to this step.
constexpr double kOrderIndexScale = 100000.0;

// Zero padding to ten digits makes text order follow numeric order for priorities from 0 to just
// under 100000. A priority of 2.5 gives 250000 and so "0000250000"; 0.333333 gives 33333.3, cut to
// "0000033333".
QString orderIndex(float priority)
{
    return QString::asprintf("%10.10lld", static_cast<long long>(std::trunc(double(priority) * kOrderIndexScale)));
}

QImage imageNamed(const QString &name)
{
    const QString path = ns::Bundle::main().pathForResource(name, QStringLiteral("png"));
    return path.isEmpty() ? QImage() : QImage(path);
}

// Fetches the cases without a parent identifier, already sorted; the userCreated test runs on the
// fetched objects and keeps their order. Groups that form a cycle name a parent, so they do not
// turn up here.
QList<RZCase *> rootCases(ns::ManagedObjectContext *context, bool userCasesOnly)
{
    if (!context)
        return {};
    ns::FetchRequest request(RZCase::kEntityName);
    request.setPredicate(ns::Predicate::predicateWithFormat(QStringLiteral("collectionIdentifier = NIL")));
    request.setSortDescriptors(RZManagedObject::orderPrioritySortDescriptors());
    ns::Error error;
    const QList<ns::ManagedObject *> found = context->executeFetchRequest(request, &error);
    if (error) {
        qCWarning(lcModel).noquote() << "Failed to fetch:" << error.debugDescription();
        return {};
    }
    QList<RZCase *> cases;
    for (ns::ManagedObject *object : found) {
        auto *aCase = dynamic_cast<RZCase *>(object);
        if (aCase && (!userCasesOnly || aCase->userCreated()))
            cases.append(aCase);
    }
    return cases;
}

// The walk from a root has a met set of its own, so this second set keeps a case from being listed
// twice across roots; the first meeting decides its place.
QList<RZCase *> walkFromRoots(const QList<RZCase *> &roots)
{
    QList<RZCase *> cases;
    QSet<RZCase *> met;
    for (RZCase *root : roots) {
        for (RZCase *aCase : root->orderedDescendentCases()) {
            if (!met.contains(aCase)) {
                met.insert(aCase);
                cases.append(aCase);
            }
        }
    }
    return cases;
}

} // namespace

RZCase *RZCase::fetchCaseWithUniqueId(
    const QString &uniqueId, ns::ManagedObjectContext *context, const QString &caseEntityName)
{
    if (!context)
        return nullptr;
    const QList<ns::ManagedObject *> found
        = rz::fetchObjectsForEntityWithName(*context, caseEntityName, QStringLiteral("uniqueId"), uniqueId);
    // When several objects carry the identifier, the last one fetched wins; an object that is not
    // an RZCase gives null.
    return found.isEmpty() ? nullptr : dynamic_cast<RZCase *>(found.last());
}

RZCase *RZCase::standardCaseWithUniqueId(
    const QString &caseEntityName, const QString &uniqueId, const QString &title, ns::ManagedObjectContext *context)
{
    if (!context)
        return nullptr;
    RZCase *aCase = fetchCaseWithUniqueId(uniqueId, context, caseEntityName);
    if (!aCase) {
        aCase = dynamic_cast<RZCase *>(context->insertNewObjectForEntityForName(caseEntityName));
        if (!aCase) {
            qCWarning(lcModel).noquote() << "Cannot make the built-in case" << uniqueId << "of entity"
                                         << caseEntityName;
            return nullptr;
        }
        aCase->setUniqueId(uniqueId);
        aCase->setTitle(title);
        aCase->configureStandardCase();
    }
    // "RZTrashSmartCase" of RZSmartCase gives "Trash": the identifier less its "RZ" and
    // less the class name without its own "RZ".
    const qsizetype length = uniqueId.size() - 2 - (caseEntityName.size() - 2);
    // For the example above this is 16 - 2 - (11 - 2) = 5, and mid(2, 5) picks "Trash". The check
    // for a positive length matters because mid() with a negative length would take the rest of
    // the string.
    const QString name = length > 0 ? uniqueId.mid(2, length) : QString();
    // Done on each call, even for an existing case: the icons are not stored with the object, so
    // one loaded afresh has none.
    aCase->setIcon(imageNamed(QStringLiteral("Library-LP-%1-N").arg(name)));
    aCase->setHighlightedIcon(imageNamed(QStringLiteral("Library-LP-%1-H").arg(name)));
    return aCase;
}

QList<RZCase *> RZCase::rootCasesInManagedObjectContext(ns::ManagedObjectContext *context)
{
    return rootCases(context, false);
}

QList<RZCase *> RZCase::rootUserCasesInManagedObjectContext(ns::ManagedObjectContext *context)
{
    return rootCases(context, true);
}

QList<RZCase *> RZCase::allCasesDescendentFromCase(RZCase *aCase)
{
    return aCase ? aCase->orderedDescendentCases() : QList<RZCase *>();
}

QList<RZCase *> RZCase::allCasesInManagedObjectContext(ns::ManagedObjectContext *context)
{
    return walkFromRoots(rootCasesInManagedObjectContext(context));
}

QList<RZCase *> RZCase::allUserCasesInManagedObjectContext(ns::ManagedObjectContext *context)
{
    return walkFromRoots(rootUserCasesInManagedObjectContext(context));
}

QList<RZCase *> RZCase::uniqueLeafCasesDescendentFromCases(const QList<RZCase *> &cases)
{
    // One met set covers the given cases together, groups included. Given a stack and then the
    // group that holds it, the stack keeps its first place and is skipped when the walk of the
    // group reaches it. A group without children is not a leaf, since the test is whether the case
    // can hold others.
    QList<RZCase *> leaves;
    QSet<RZCase *> met;
    for (RZCase *given : cases) {
        for (RZCase *aCase : given->orderedDescendentCases()) {
            if (met.contains(aCase))
                continue;
            met.insert(aCase);
            if (!aCase->canContainDescendentCases())
                leaves.append(aCase);
        }
    }
    return leaves;
}

QList<RZNote *> RZCase::notesInUniqueLeafCasesDescendentFromCases(const QList<RZCase *> &cases)
{
    QList<RZNote *> notes;
    for (RZCase *leaf : uniqueLeafCasesDescendentFromCases(cases))
        notes += leaf->orderedNotes();
    return notes;
}

void RZCase::clearCountsOfAllCasesInManagedObjectContext(
    ns::ManagedObjectContext *context, const QString &caseEntityName)
{
    if (!context)
        return;
    for (ns::ManagedObject *object : rz::fetchObjectsForEntityWithName(*context, caseEntityName)) {
        if (auto *aCase = dynamic_cast<RZCase *>(object))
            aCase->clearCounts();
    }
}

void RZCase::configureStandardCase()
{
    setUserCreated(false);
    setUserCanEdit(false);
    setCanRemove(false);
}

RZCollectionCase *RZCase::collection() const
{
    const QString identifier = collectionIdentifier();
    ns::ManagedObjectContext *context = ns::ManagedObject::managedObjectContext();
    if (identifier.isEmpty() || !context)
        return nullptr;
    // The remembered group needs checking because its own uniqueId can change, it can be deleted,
    // or this case can be given another identifier; none of these resets the pointer.
    if (m_collection && m_collection->ns::ManagedObject::managedObjectContext() == context && !m_collection->isDeleted()
        && m_collection->uniqueId() == identifier)
        return m_collection;
    // A failed lookup leaves null here, so the next call fetches again and can find a group that
    // has arrived in the meantime.
    m_collection = dynamic_cast<RZCollectionCase *>(
        RZManagedObject::objectWithUniqueId(RZCollectionCase::kEntityName, identifier, context));
    return m_collection;
}

void RZCase::setCollection(RZCollectionCase *collection)
{
    changeCollection(collection);
}

void RZCase::changeCollection(RZCollectionCase *collection)
{
    // The remembered parent needs no reset, since collection() compares it with the identifier.
    // The orderPriority stays as it was, so placing the case among its new siblings is up to the
    // caller.
    setCollectionIdentifier(collection ? collection->uniqueId() : QString());
}

QList<RZCase *> RZCase::ancestorCases() const
{
    QList<RZCase *> ancestors;
    // Starting with this case means that a group naming itself as parent has no ancestors, and
    // that two groups inside each other list one another once.
    QSet<const RZCase *> met { this };
    for (RZCase *parent = collection(); parent && !met.contains(parent); parent = parent->collection()) {
        met.insert(parent);
        ancestors.append(parent);
    }
    return ancestors;
}

QString RZCase::pathOfOrderIndexes() const
{
    QString path;
    const QList<RZCase *> ancestors = ancestorCases();
    // ancestorCases() starts at the parent, so the list is read backwards to put the root first. A
    // case of priority 1 in a root group of priority 2 gets "0000200000 0000100000", which begins
    // with its parent's key and so sorts after it.
    for (auto ancestor = ancestors.crbegin(); ancestor != ancestors.crend(); ++ancestor)
        path += orderIndex((*ancestor)->orderPriority()) + QLatin1Char(' ');
    return path + orderIndex(orderPriority());
}

QSet<RZCase *> RZCase::descendentCases()
{
    const QList<RZCase *> ordered = orderedDescendentCases();
    return QSet<RZCase *>(ordered.cbegin(), ordered.cend());
}

QList<RZCase *> RZCase::orderedDescendentCases()
{
    QList<RZCase *> cases;
    QSet<RZCase *> met;
    appendOrderedDescendentCases(cases, met);
    return cases;
}

// The step for a case that holds no others. Testing and marking before the append is what lets a
// walk through a cycle end and keeps a case from being listed twice.
void RZCase::appendOrderedDescendentCases(QList<RZCase *> &cases, QSet<RZCase *> &met)
{
    if (met.contains(this))
        return;
    met.insert(this);
    cases.append(this);
}

QList<RZNote *> RZCase::notes() const
{
    return {};
}

QList<RZNote *> RZCase::orderedNotes()
{
    QList<RZNote *> sorted = notes();
    // A stable sort keeps notes of equal creation date in the order notes() gave them.
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const RZNote *a, const RZNote *b) { return a->creationDate() < b->creationDate(); });
    return sorted;
}

qint64 RZCase::countOfNotes()
{
    return notes().size();
}

qint64 RZCase::countOfNotesDueForStudy()
{
    const QList<RZNote *> all = notes();
    return std::count_if(all.cbegin(), all.cend(), [](const RZNote *note) {
        const QList<RZFacetPermutation *> prompts = note->facetPermutations();
        return std::any_of(
            prompts.cbegin(), prompts.cend(), [](const RZFacetPermutation *prompt) { return prompt->isDueForStudy(); });
    });
}

qint64 RZCase::countOfNotesLastGradedWrong()
{
    const QList<RZNote *> all = notes();
    return std::count_if(
        all.cbegin(), all.cend(), [](const RZNote *note) { return note->numberOfConsecutiveIncorrectResponses() > 0; });
}

void RZCase::clearCounts()
{
    // The previous counts change only when a cached count is there to take over. With 12 cached,
    // the first call remembers 12, and a second call straight after leaves it at 12 rather than
    // losing it.
    if (m_cachedDueNoteCount)
        m_previousCountOfNotesDueForStudy = *m_cachedDueNoteCount;
    if (m_cachedNoteCount)
        m_previousCountOfNotes = *m_cachedNoteCount;
    m_cachedNoteCount.reset();
    m_cachedDueNoteCount.reset();
    m_cachedLastWrongCount.reset();
    ++m_countsGeneration;
}

void RZCase::refresh()
{
    clearCounts();
}

QImage RZCase::icon() const
{
    return m_icon.isNull() ? kindIcon(QStringLiteral("N")) : m_icon;
}

QImage RZCase::highlightedIcon() const
{
    return m_highlightedIcon.isNull() ? kindIcon(QStringLiteral("H")) : m_highlightedIcon;
}

QImage RZCase::kindIcon(const QString &suffix) const
{
    // mid(2) drops the "RZ": entity RZSmartCase with suffix "N" gives "Library-LP-SmartCase-N".
    return imageNamed(QStringLiteral("Library-LP-%1-%2").arg(entity()->name().mid(2), suffix));
}

bool RZCase::ownsContainedNotes() const
{
    return false;
}

bool RZCase::canContainDescendentCases() const
{
    return false;
}

void RZCase::prefetchRelatedObjects() { }

bool RZCase::canChangeSyncingStatusOfCases(const QList<RZCase *> &cases, bool includingInSync)
{
    // One case that is not the user's blocks the whole selection. For an empty list both any_of
    // calls find nothing, so the answer is false.
    if (std::any_of(cases.cbegin(), cases.cend(), [](const RZCase *aCase) { return !aCase->userCreated(); }))
        return false;
    return std::any_of(
        cases.cbegin(), cases.cend(), [&](const RZCase *aCase) { return aCase->includeInSync() != includingInSync; });
}

bool RZCase::changingSyncStatusRequiresChangesToDescendentCases(const QList<RZCase *> &cases, bool forInclusion)
{
    const QSet<RZCase *> given(cases.cbegin(), cases.cend());
    for (RZCase *aCase : cases) {
        // A case already in the wanted state is passed over with its subtree, the same way
        // includeCases() and excludeCasesFromSync() pass it over, so the answer matches what they
        // would change.
        if (aCase->includeInSync() == forInclusion)
            continue;
        for (RZCase *descendant : aCase->orderedDescendentCases()) {
            if (descendant != aCase && !given.contains(descendant) && descendant->includeInSync() != forInclusion)
                return true;
        }
    }
    return false;
}

void RZCase::includeCases(const QList<RZCase *> &cases, bool includeDescendents)
{
    for (RZCase *aCase : cases) {
        if (aCase->includeInSync())
            continue;
        aCase->setIncludeInSync(true);
        for (RZCase *ancestor : aCase->ancestorCases())
            ancestor->setIncludeInSync(true);
        if (includeDescendents) {
            for (RZCase *descendant : aCase->orderedDescendentCases())
                descendant->setIncludeInSync(true);
        }
    }
}

void RZCase::excludeCasesFromSync(const QList<RZCase *> &cases)
{
    for (RZCase *aCase : cases) {
        if (!aCase->includeInSync())
            continue;
        // The walk starts with the case itself, so this loop clears its flag as well.
        for (RZCase *descendant : aCase->orderedDescendentCases())
            descendant->setIncludeInSync(false);
    }
}

void RZCase::awakeFromInsert()
{
    RZManagedObject::awakeFromInsert();
    const QDateTime now = ns::Clock::now();
    setPrimitiveValue(now, QStringLiteral("creationDate"));
    setPrimitiveValue(now, QStringLiteral("lastModifiedDate"));
}

void RZCase::willSave()
{
    RZManagedObject::willSave();
    ns::ManagedObjectContext *context = ns::ManagedObject::managedObjectContext();
    // Without changes there is nothing to date: a case that is merely in the context during a save
    // keeps its old date. A deleted case is left alone.
    if (!context || !hasChanges() || isDeleted())
        return;
    const QDateTime saveDate = rz::dateOfCurrentSave(*context);
    // Writing the date is itself a change to the object. Comparing first means that a further pass
    // with the same save date writes nothing and the case settles.
    if (saveDate.isValid() && lastModifiedDate() != saveDate)
        setLastModifiedDate(saveDate);
}
