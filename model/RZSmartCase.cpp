/*
 * Turns the rule stored in a case into a cached list of notes and cached counts. A read that finds
 * no cached value goes through fetchRequest() and fetchPredicate(), which need the dates that
 * setup() puts in place when the object awakes, and a successful result is kept in the case.
 * Changes in the context and the named trigger notifications lead to refresh(), which drops the
 * list and the counts together. A timer drops the list alone; it shares a locked ticket with the
 * case, so it cannot reach a case that has gone. One table describes the built-in cases and serves
 * both their configuration and each later awakening.
 */
#include "model/RZSmartCase.h"

#include "model/ModelLogging.h"
#include "model/RZManagedObjectContext.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZRelativeDate.h"
#include "model/RZScheduleManager.h"
#include "model/RZSmartCaseValueTransformers.h"
#include "model/extensions/RZDateExtensions.h"
#include "model/schedulers/RZException.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/coredata/PersistentStoreCoordinator.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

namespace
{

// Initialising this constant is what runs the registration, as part of static initialisation.
// Nothing here reads the result, hence the attribute.
[[maybe_unused]] const bool kTransformersRegistered = RZSmartCaseValueTransformers::registerTransformers();

const QString kNoteEntityName = QStringLiteral("RZNote");
const QString kPredicateAttribute = QStringLiteral("predicate");
const QString kSortDescriptorsAttribute = QStringLiteral("sortDescriptors");

constexpr double kSecondsInADay = 86400.0;
constexpr double kTwoDays = 2 * kSecondsInADay;

// Shared by all cases in the process and atomic, because cases on different context queues read it
// when they schedule a clearing.
std::atomic<double> gOrderedNotesLifetime { RZSmartCase::kOrderedNotesLifetime };

// One row of the built-in table. The title is the key for localisation, the predicate is format
// text parsed in configureStandardCase(), and an empty list of sort descriptors selects the
// default order of sortedNotes().
struct StandardCase {
    QString uniqueId;
    const char *title;
    const char *predicate;
    QList<ns::SortDescriptor> sortDescriptors;
    QStringList refreshTriggeringNotifications = {};
};

// Built on the first call and kept unchanged for the life of the process, so pointers to its rows
// stay valid. The row order is the order in which createStandardSmartCasesInManagedObjectContext()
// returns the cases.
const QList<StandardCase> &standardCases()
{
    static const QList<StandardCase> cases {
        { RZSmartCase::RZAllNotesSmartCase, "All Notes", "isTrash = NO",
            { ns::SortDescriptor(QStringLiteral("creationDate"), true) } },
        { RZSmartCase::RZLooseNotesSmartCase, "Loose Notes", "isTrash = NO AND manualCase = NIL",
            { ns::SortDescriptor(QStringLiteral("lastModifiedDate"), false) } },
        { RZSmartCase::RZTrashSmartCase, "Trash", "isTrash = YES",
            { ns::SortDescriptor(QStringLiteral("lastModifiedDate"), false) } },
        { RZSmartCase::RZDueForStudySmartCase, "Due for Study",
            "isTrash = NO AND ANY facetPermutations.isDueForStudy = YES",
            { ns::SortDescriptor(QStringLiteral("mostRecentlyStudiedDate"), true) },
            { RZDueNotesDidUpdateNotification } },
        { RZSmartCase::RZRecentlyStudiedSmartCase, "Recently Studied",
            "isTrash = NO AND mostRecentlyStudiedDate > $TWODAYSAGO",
            { ns::SortDescriptor(QStringLiteral("mostRecentlyStudiedDate"), false) } },
        { RZSmartCase::RZLastWrongSmartCase, "Recently Incorrect",
            "isTrash = NO AND numberOfConsecutiveIncorrectResponses > 0", {} },
        { RZSmartCase::RZRecentlyAddedSmartCase, "Recently Added", "isTrash = NO AND creationDate > $TWODAYSAGO", {} },
        { RZSmartCase::RZLastImportSmartCase, "Last Import", "isTrash = NO AND wasInLastImport = YES", {} },
        { RZSmartCase::RZFlaggedSmartCase, "Flagged", "isTrash = NO AND isFlagged = YES", {} },
    };
    return cases;
}

// Returns a pointer into the static table, not to be deleted, or null when the identifier is not a
// built-in one. setup() relies on the null to leave other cases' triggers alone.
const StandardCase *builtInCaseWithUniqueId(const QString &uniqueId)
{
    const auto &cases = standardCases();
    const auto found = std::find_if(
        cases.cbegin(), cases.cend(), [&](const StandardCase &candidate) { return candidate.uniqueId == uniqueId; });
    return found == cases.cend() ? nullptr : &*found;
}

RZSmartCase *smartCaseWithUniqueId(const QString &uniqueId, ns::ManagedObjectContext *context)
{
    return dynamic_cast<RZSmartCase *>(RZCase::fetchCaseWithUniqueId(uniqueId, context, RZSmartCase::kEntityName));
}

using ns::isMainThread;

// Gives the first in-memory store of the context's coordinator, or null when the context, the
// coordinator or such a store is absent. The caller does not own the store.
ns::PersistentStore *inMemoryStore(ns::ManagedObjectContext *context)
{
    const auto coordinator = context ? context->persistentStoreCoordinator() : nullptr;
    if (!coordinator)
        return nullptr;
    const QList<ns::PersistentStore *> stores = coordinator->persistentStores();
    const auto found = std::find_if(stores.cbegin(), stores.cend(),
        [](const ns::PersistentStore *store) { return store->type() == ns::InMemoryStoreType; });
    return found == stores.cend() ? nullptr : *found;
}

RZNote *noteFromVariant(const QVariant &value)
{
    return dynamic_cast<RZNote *>(ns::objectFromVariant(value));
}

// Objects of other entities, such as tags, do not count, and an empty list gives false.
bool containsNote(const QVariantList &objects)
{
    return std::any_of(objects.cbegin(), objects.cend(), [](const QVariant &value) { return noteFromVariant(value); });
}

} // namespace

// The delayed clearing of a note list. The timer runs on the main thread and hands the work
// to the case's context queue; the case withdraws the ticket when it goes or when it
// schedules a new clearing, and the ticket's lock keeps the two from crossing.
struct RZSmartCase::ClearingTicket {
    // Guards smartCase, which the case's queue and the main thread may both want to claim.
    std::mutex mutex;
    // Not null only while the clearing is pending. The pointer does not keep the case alive, so
    // the case has to withdraw it before it is destroyed.
    RZSmartCase *smartCase = nullptr;
    ns::ManagedObjectContext *context = nullptr;

    // Claims the case: the first caller gets the pointer and later callers get null, so a clearing
    // is either carried out or withdrawn, not both.
    RZSmartCase *take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(smartCase, nullptr);
    }
};

// A pending timer block holds the ticket, and the ticket holds a raw pointer to this case, so it
// must be withdrawn here.
RZSmartCase::~RZSmartCase()
{
    cancelClearing();
}

// An unset attribute reads as a default-made predicate, which callers recognise with isNull().
ns::Predicate RZSmartCase::predicate() const
{
    return valueForKey(kPredicateAttribute).value<ns::Predicate>();
}

// A null rule is stored as an empty value, so the attribute reads as unset rather than holding a
// null predicate object.
void RZSmartCase::setPredicate(const ns::Predicate &value)
{
    setValue(value.isNull() ? QVariant() : QVariant::fromValue(value), kPredicateAttribute);
}

QList<ns::SortDescriptor> RZSmartCase::sortDescriptors() const
{
    return valueForKey(kSortDescriptorsAttribute).value<QList<ns::SortDescriptor>>();
}

void RZSmartCase::setSortDescriptors(const QList<ns::SortDescriptor> &value)
{
    setValue(value.isEmpty() ? QVariant() : QVariant::fromValue(value), kSortDescriptorsAttribute);
}

// Built-in cases -------------------------------------------------------------------------

QList<RZSmartCase *> RZSmartCase::createStandardSmartCasesInManagedObjectContext(ns::ManagedObjectContext *context)
{
    // Stays empty without a context. A case that cannot be made is logged and skipped, so the
    // result can be shorter than the table and callers should not pick cases by position.
    QList<RZSmartCase *> cases;
    if (!context)
        return cases;
    for (const StandardCase &standard : standardCases()) {
        RZCase *aCase = RZCase::standardCaseWithUniqueId(
            kEntityName, standard.uniqueId, RZLocalizedString(QString::fromUtf8(standard.title)), context);
        if (auto *smartCase = dynamic_cast<RZSmartCase *>(aCase))
            cases.append(smartCase);
        else
            qCWarning(lcModel).noquote() << "The built-in smart case" << standard.uniqueId << "could not be made";
    }
    return cases;
}

// This lookup and the similar ones below give null when the fetch yields no object or one that is
// not a smart case.
RZSmartCase *RZSmartCase::allNotesCaseInManagedObjectContext(ns::ManagedObjectContext *context)
{
    return smartCaseWithUniqueId(RZAllNotesSmartCase, context);
}

RZSmartCase *RZSmartCase::looseNotesCaseInManagedObjectContext(ns::ManagedObjectContext *context)
{
    return smartCaseWithUniqueId(RZLooseNotesSmartCase, context);
}

RZSmartCase *RZSmartCase::trashedNotesCaseInManagedObjectContext(ns::ManagedObjectContext *context)
{
    return smartCaseWithUniqueId(RZTrashSmartCase, context);
}

RZSmartCase *RZSmartCase::dueForStudyCaseInManagedObjectContext(ns::ManagedObjectContext *context)
{
    return smartCaseWithUniqueId(RZDueForStudySmartCase, context);
}

RZSmartCase *RZSmartCase::recentlyStudiedCaseInManagedObjectContext(ns::ManagedObjectContext *context)
{
    return smartCaseWithUniqueId(RZRecentlyStudiedSmartCase, context);
}

RZSmartCase *RZSmartCase::lastWrongCaseInManagedObjectContext(ns::ManagedObjectContext *context)
{
    return smartCaseWithUniqueId(RZLastWrongSmartCase, context);
}

RZSmartCase *RZSmartCase::recentlyAddedCaseInManagedObjectContext(ns::ManagedObjectContext *context)
{
    return smartCaseWithUniqueId(RZRecentlyAddedSmartCase, context);
}

RZSmartCase *RZSmartCase::lastImportCaseInManagedObjectContext(ns::ManagedObjectContext *context)
{
    return smartCaseWithUniqueId(RZLastImportSmartCase, context);
}

RZSmartCase *RZSmartCase::flaggedCaseInManagedObjectContext(ns::ManagedObjectContext *context)
{
    return smartCaseWithUniqueId(RZFlaggedSmartCase, context);
}

void RZSmartCase::configureStandardCase()
{
    const QString identifier = uniqueId();
    // Looked up before anything is changed, so an unknown identifier throws and leaves the case as
    // it was.
    const StandardCase *standard = builtInCaseWithUniqueId(identifier);
    if (!standard)
        throw RZException(QStringLiteral("Unknown case id %1 in configureStandardCase").arg(identifier));

    RZCase::configureStandardCase();
    ns::ManagedObjectContext *context = managedObjectContext();
    // A missing in-memory store is only logged; the case still gets its rule, order and triggers.
    if (ns::PersistentStore *store = inMemoryStore(context))
        context->assignObject(this, store);
    else
        qCWarning(lcModel).noquote() << "No in-memory store for the built-in smart case" << identifier;
    // This also drops any cached list, so the order set on the next line applies to the next fetch
    // without another refresh.
    setBindablePredicate(ns::Predicate::predicateWithFormat(QString::fromUtf8(standard->predicate)));
    setSortDescriptors(standard->sortDescriptors);
    setRefreshTriggeringNotifications(standard->refreshTriggeringNotifications);
}

// Lifecycle ------------------------------------------------------------------------------

void RZSmartCase::awakeFromInsert()
{
    RZCase::awakeFromInsert();
    setup();
}

void RZSmartCase::awakeFromFetch()
{
    RZCase::awakeFromFetch();
    setup();
}

// Runs after each insert and each fetch, and so again after the case has been a fault. Assigning
// m_contextObservation replaces the former observation, and the context argument limits it to
// changes in the case's own context.
void RZSmartCase::setup()
{
    ns::ManagedObjectContext *context = managedObjectContext();
    m_contextObservation
        = ns::NotificationCenter::defaultCenter().addObserver(ns::ManagedObjectContextObjectsDidChangeNotification,
            context, [this](const ns::Notification &notification) { itemsDidChange(notification); });
    // Turning into a fault drops the triggers, and a built-in case fetched again (also after
    // a refresh) is not configured again, so they are installed here as well.
    if (const StandardCase *standard = builtInCaseWithUniqueId(uniqueId()))
        setRefreshTriggeringNotifications(standard->refreshTriggeringNotifications);
    // fetchPredicate() yields nothing until both dates are valid, so they are set before anything
    // can ask for notes.
    updateDatesIfNecessary();
    if (predicate().isNull())
        resetPredicate();
}

void RZSmartCase::didTurnIntoFault()
{
    // The callback reads the stored rule, so observation stops while the object is a fault;
    // setup() starts it again.
    m_contextObservation.reset();
    m_triggerObservations.clear();
    // Must be emptied along with the observations. If the old names stayed,
    // setRefreshTriggeringNotifications() would see no difference on the next awakening, return
    // early and leave the case without triggers.
    m_refreshTriggeringNotifications.clear();
    m_orderedNotes.reset();
    cancelClearing();
    RZCase::didTurnIntoFault();
}

// The rule -------------------------------------------------------------------------------

void RZSmartCase::resetPredicate()
{
    // Exactly 86400 seconds before now, worked out once and put in the rule as a fixed moment,
    // unlike $TWODAYSAGO, which is filled in for each fetch.
    const QDateTime dayAgo = ns::Clock::now().addSecs(-qint64(kSecondsInADay));
    setBindablePredicate(ns::Predicate::predicateWithFormat(
        QStringLiteral("creationDate > %@ AND ANY tags.label contains 'apple'"), { dayAgo }));
}

void RZSmartCase::setBindablePredicate(const ns::Predicate &value)
{
    if (value.isNull())
        return;
    // Stored before the refresh, so that an observer who counts again on the notification gets the
    // new rule's result.
    setPredicate(value);
    refresh();
}

bool RZSmartCase::updateDatesIfNecessary()
{
    // With a last update at 12:00:00, a call at 12:04:59 sees 299 seconds and returns false, while
    // one at 12:05:00 sees 300 and renews both dates.
    const QDateTime now = ns::Clock::now();
    // A last update in the future (the clock was set back) is as stale as an old one.
    if (m_lastDatesUpdate.isValid() && m_lastDatesUpdate <= now && m_lastDatesUpdate.secsTo(now) < kDatesUpdateInterval)
        return false;
    // Going back 172800 seconds and then to the start of that day makes the window longer than two
    // days: at 15:30 on the 10th, with no clock change between, it begins at 00:00 on the 8th.
    m_startOfTwoDaysAgo = rz::startOfDayOnDate(rz::sharedGregorianCalendar(), now.addSecs(-qint64(kTwoDays)));
    m_lastDatesUpdate = now;
    return true;
}

// Works on a copy of the rule; the stored one keeps its variables. The dates are used as last
// renewed and are not renewed here.
ns::Predicate RZSmartCase::fetchPredicate(ns::Error *error)
{
    if (!m_lastDatesUpdate.isValid() || !m_startOfTwoDaysAgo.isValid())
        return {};
    if (predicate().isNull())
        resetPredicate();
    const QVariantMap variables {
        { QStringLiteral("DATE"), m_lastDatesUpdate },
        { QStringLiteral("TWODAYSAGO"), m_startOfTwoDaysAgo },
    };
    ns::Predicate substituted = predicate().predicateWithSubstitutionVariables(variables, error);
    // A variable other than the two above makes the substitution fail; the null result tells
    // callers not to fetch, and the reason is in error.
    if (substituted.isNull())
        return {};
    substituted = rz::predicateResolvingRelativeDates(substituted);
    // Built-in rules state their own trash condition. Adding this one to the Trash case, whose
    // rule is isTrash = YES, would leave it always empty.
    if (!userCreated())
        return substituted;
    return ns::Predicate::andPredicateWithSubpredicates(
        { substituted, ns::Predicate::predicateWithFormat(QStringLiteral("isTrash = FALSE")) });
}

std::optional<ns::FetchRequest> RZSmartCase::fetchRequest(ns::Error *error)
{
    if (!managedObjectContext())
        return std::nullopt;
    ns::FetchRequest request(kNoteEntityName);
    // The predicate may be null here. Callers must check for that before running the request,
    // since a fetch without a predicate matches every note.
    request.setPredicate(fetchPredicate(error));
    return request;
}

// Notes and counts -----------------------------------------------------------------------

QList<RZNote *> RZSmartCase::orderedNotes()
{
    // An empty list also counts as cached, so a rule that finds nothing is not fetched again at
    // each call. Reading the cache does not extend its lifetime.
    if (m_orderedNotes)
        return *m_orderedNotes;
    ns::ManagedObjectContext *context = managedObjectContext();
    if (predicate().isNull() || !context)
        return {};
    ns::Error error;
    const std::optional<ns::FetchRequest> request = fetchRequest(&error);
    if (!request || request->predicate().isNull()) {
        qCWarning(lcModel).noquote() << "The rule of the smart case" << uniqueId()
                                     << "cannot be used:" << error.debugDescription() << "Predicate was"
                                     << predicate().description();
        // The cache stays unset on this and the other failure paths, so the next call tries again.
        return {};
    }
    const QList<ns::ManagedObject *> found = context->executeFetchRequest(*request, &error);
    if (error) {
        qCWarning(lcModel).noquote() << "Error fetching ordered notes:" << error.debugDescription() << "Predicate was"
                                     << request->predicate().description();
        return {};
    }
    QList<RZNote *> notes;
    notes.reserve(found.size());
    for (ns::ManagedObject *object : found) {
        if (auto *note = dynamic_cast<RZNote *>(object))
            notes.append(note);
    }
    m_orderedNotes = sortedNotes(std::move(notes));
    // Each new fetch starts a fresh lifetime for the list it has just cached.
    scheduleClearing();
    return *m_orderedNotes;
}

// Stored descriptors win. Otherwise the sort keys are gathered first, so that comparisons need not
// walk the tree: 500 notes in 3 stacks cost 3 path walks.
QList<RZNote *> RZSmartCase::sortedNotes(QList<RZNote *> notes) const
{
    const QList<ns::SortDescriptor> descriptors = sortDescriptors();
    if (!descriptors.isEmpty())
        return ns::sortedArray(notes, descriptors);

    // The default order reads the stack's place in the tree, which no store can sort by.
    struct Keyed {
        // Null for a note without a stack; the comparison below depends on that.
        QString stackPath;
        float orderPriority;
        RZNote *note;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(notes.size()));
    // Many notes share a stack, and its path walks up the tree.
    QHash<const RZManualCase *, QString> stackPaths;
    for (RZNote *note : notes) {
        const RZManualCase *stack = note->manualCase();
        QString stackPath;
        if (stack) {
            auto known = stackPaths.constFind(stack);
            if (known == stackPaths.cend())
                known = stackPaths.insert(stack, stack->pathOfOrderIndexes());
            stackPath = known.value();
        }
        keyed.push_back({ stackPath, note->orderPriority(), note });
    }
    // Paths are compared as text, so pathOfOrderIndexes() has to give strings whose text order is
    // the tree order. For example, a loose note with priority 5 precedes notes of one stack with
    // priorities 2 and 1, which then follow as 1, 2. Notes with equal keys keep the order they
    // came in.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        // Loose notes, without a stack, come first.
        if (a.stackPath.isNull() != b.stackPath.isNull())
            return a.stackPath.isNull();
        if (const int order = a.stackPath.compare(b.stackPath); order != 0)
            return order < 0;
        return a.orderPriority < b.orderPriority;
    });
    QList<RZNote *> sorted;
    sorted.reserve(notes.size());
    for (const Keyed &entry : keyed)
        sorted.append(entry.note);
    return sorted;
}

QList<RZNote *> RZSmartCase::notes() const
{
    // The list is a cache: reading it does not change what the case is.
    return const_cast<RZSmartCase *>(this)->orderedNotes();
}

// Counts in the store without loading the list. An empty condition counts all notes of the rule,
// and `what` is used only in log messages. No value means the count failed, which callers must
// tell apart from a real 0.
std::optional<qint64> RZSmartCase::countWithExtraCondition(const QString &condition, const char *what)
{
    ns::ManagedObjectContext *context = managedObjectContext();
    if (!context)
        return std::nullopt;
    ns::Error error;
    std::optional<ns::FetchRequest> request = fetchRequest(&error);
    if (!request || request->predicate().isNull()) {
        // A null predicate without an error, as when the dates are not set yet, is passed over
        // without a log entry.
        if (error)
            qCWarning(lcModel).noquote() << "Cannot count" << what << "in the smart case" << uniqueId() << ":"
                                         << error.debugDescription() << "Predicate was" << predicate().description();
        return std::nullopt;
    }
    if (!condition.isEmpty()) {
        request->setPredicate(ns::Predicate::andPredicateWithSubpredicates(
            { request->predicate(), ns::Predicate::predicateWithFormat(condition) }));
    }
    const qint64 count = context->countForFetchRequest(*request, &error);
    // A negative count is treated as a failure even when no error was set.
    if (count < 0 || error) {
        qCWarning(lcModel).noquote() << "Error counting" << what << "in the smart case" << uniqueId() << ":"
                                     << error.debugDescription() << "Predicate was"
                                     << request->predicate().description();
        return std::nullopt;
    }
    return count;
}

qint64 RZSmartCase::countOfNotes()
{
    if (const std::optional<qint64> cached = cachedNoteCount())
        return *cached;
    const std::optional<qint64> count = countWithExtraCondition(QString(), "notes");
    // A failed count reads as 0 but is not cached, so the next call counts again; a real 0 is
    // cached. The two counts below work the same way.
    if (!count)
        return 0;
    // Having this value cached is also what lets the next refresh() post its notification.
    setCachedNoteCount(count);
    return *count;
}

qint64 RZSmartCase::countOfNotesDueForStudy()
{
    if (const std::optional<qint64> cached = cachedDueNoteCount())
        return *cached;
    const std::optional<qint64> count
        = countWithExtraCondition(QStringLiteral("ANY facetPermutations.isDueForStudy = TRUE"), "notes due for study");
    if (!count)
        return 0;
    setCachedDueNoteCount(count);
    return *count;
}

qint64 RZSmartCase::countOfNotesLastGradedWrong()
{
    if (const std::optional<qint64> cached = cachedLastWrongCount())
        return *cached;
    const std::optional<qint64> count = countWithExtraCondition(
        QStringLiteral("numberOfConsecutiveIncorrectResponses > 0"), "notes last graded wrong");
    if (!count)
        return 0;
    setCachedLastWrongCount(count);
    return *count;
}

void RZSmartCase::refresh()
{
    // Read before clearCounts(), which removes the value. Once the count is gone, further
    // refreshes post nothing until someone counts again, so a burst of changes leads to one
    // notification.
    const bool hadNoteCount = cachedNoteCount().has_value();
    // All three counts go: a kept last-wrong count would outlive the notes it counted.
    clearCounts();
    m_orderedNotes.reset();
    cancelClearing();
    if (hadNoteCount && isMainThread())
        ns::NotificationCenter::defaultCenter().post(RZSmartCaseDidRefreshNotification, this);
}

// Unlike refresh(), this keeps the counts and posts nothing, since the age of the list says
// nothing about whether the rule's result has changed.
void RZSmartCase::clearOrderedNotes()
{
    if (!managedObjectContext())
        return;
    m_orderedNotes.reset();
    cancelClearing();
}

double RZSmartCase::orderedNotesLifetime()
{
    return gOrderedNotesLifetime.load();
}

// Applies to clearings scheduled from now on; a timer already running keeps its delay.
void RZSmartCase::setOrderedNotesLifetime(double seconds)
{
    gOrderedNotesLifetime.store(seconds);
}

void RZSmartCase::scheduleClearing()
{
    // Leaves at most one clearing pending, so an older timer cannot cut short the life of a newer
    // list.
    cancelClearing();
    ns::ManagedObjectContext *context = managedObjectContext();
    if (!context)
        return;
    // Shared by the case, the timer block and the queue block, so the mutex outlives whichever of
    // them finishes first.
    auto ticket = std::make_shared<ClearingTicket>();
    ticket->smartCase = this;
    ticket->context = context;
    m_clearingTicket = ticket;
    // The timer lives on the main thread, which always runs an event loop; a private queue
    // has none of its own.
    m_clearing = ns::afterDelay(QCoreApplication::instance(), orderedNotesLifetime(), [ticket] {
        // While this lock is held, a case being destroyed on another thread waits in take(), so
        // neither the case nor the ticket's claim can change between the test and the hand-over.
        std::unique_lock lock(ticket->mutex);
        if (!ticket->smartCase)
            return;
        if (ticket->context->concurrencyType() == ns::ManagedObjectContext::ConcurrencyType::MainQueue) {
            // Does by hand what take() does, because the lock is already held and take() would
            // lock the same mutex again.
            RZSmartCase *smartCase = std::exchange(ticket->smartCase, nullptr);
            // Must come before the call below: clearOrderedNotes() reaches cancelClearing(), whose
            // take() would otherwise block for ever on this mutex.
            lock.unlock();
            smartCase->clearOrderedNotes();
            return;
        }
        // The case is not claimed yet, since it may still go or schedule a new clearing before its
        // queue runs this block. The block claims it then, and does nothing if the ticket was
        // withdrawn.
        ticket->context->performBlock([ticket] {
            if (RZSmartCase *smartCase = ticket->take())
                smartCase->clearOrderedNotes();
        });
    });
}

void RZSmartCase::cancelClearing()
{
    // Stopping the timer alone is not enough, because its work may already be waiting on the
    // context's queue; emptying the ticket stops that too. Calling this with nothing pending is
    // normal.
    if (m_clearingTicket) {
        m_clearingTicket->take();
        m_clearingTicket.reset();
    }
    m_clearing.cancel();
}

// Live refresh ---------------------------------------------------------------------------

void RZSmartCase::setRefreshTriggeringNotifications(const QStringList &names)
{
    if (names == m_refreshTriggeringNotifications)
        return;
    // Dropping the old observations first keeps a name that is in both lists from being observed
    // twice.
    m_triggerObservations.clear();
    m_refreshTriggeringNotifications = names;
    for (const QString &name : names) {
        m_triggerObservations.push_back(ns::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [this](const ns::Notification &) { refresh(); }));
    }
}

void RZSmartCase::itemsDidChange(const ns::Notification &notification)
{
    if (predicate().isNull() || !managedObjectContext())
        return;
    const QVariantList updated = notification.userInfo.value(ns::UpdatedObjectsKey).toList();
    const QVariantList inserted = notification.userInfo.value(ns::InsertedObjectsKey).toList();
    const QVariantList deleted = notification.userInfo.value(ns::DeletedObjectsKey).toList();

    // Without a cached list there is nothing to compare with, yet counts may be cached, so the
    // case refreshes. With a list, renewed dates alone are reason enough, since they can change
    // what the rule finds.
    bool shouldRefresh = m_orderedNotes ? updateDatesIfNecessary() : true;
    if (!shouldRefresh && !updated.isEmpty()) {
        ns::Error error;
        const ns::Predicate rule = fetchPredicate(&error);
        // A rule that cannot be judged here is left to a fresh fetch.
        const QSet<RZNote *> listed(m_orderedNotes->cbegin(), m_orderedNotes->cend());
        for (const QVariant &value : updated) {
            RZNote *note = noteFromVariant(value);
            if (!note)
                continue;
            // Refreshes when the rule and the list disagree: a flagged note that loses its flag is
            // listed but no longer matches, and a newly flagged one matches but is not listed.
            // Only membership is compared, not the position in the list.
            shouldRefresh = rule.isNull() || rule.evaluateWithObject(note) != listed.contains(note);
            if (shouldRefresh)
                break;
        }
    }
    // An inserted or deleted note refreshes the case without being tested against the rule.
    if (!shouldRefresh)
        shouldRefresh = containsNote(inserted) || containsNote(deleted);

    // When only deletions are reported and none is a note, a list with current dates is kept. A
    // notification with all three lists empty gives nothing to judge by, so the last branch
    // refreshes.
    if (!updated.isEmpty() || !inserted.isEmpty()) {
        if (shouldRefresh)
            refresh();
    } else if (shouldRefresh || deleted.isEmpty()) {
        refresh();
    }
}
