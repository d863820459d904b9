/*
 * Checks how smart cases select, order, count, cache and refresh notes. Each test builds a
 * SmartCaseLibrary with a fixed clock, adds cases and notes, and usually saves before reading, so
 * that the lists and counts come from the stores. Notes go by short names, which lets an expected
 * list be written as strings. Where a second context takes part, it shares the library's
 * coordinator and so sees what was saved. Caches are watched directly: a test fills one by
 * reading, causes a change, and asks whether it is still there.
 */
#include "model/RZSmartCase.h"

#include "model/RZCollectionCase.h"
#include "model/RZContextSavingExtensions.h"
#include "model/RZFacetPermutation.h"
#include "model/RZManualCase.h"
#include "model/RZModelTestSupport.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZRelativeDate.h"
#include "model/RZScheduleManager.h"
#include "model/schedulers/RZException.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/PredicateSQL.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/foundation/WaitUntil.h"
#include "platform/sqlite/Database.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QTimeZone>
#include <QTimer>
#include <atomic>
#include <functional>

namespace
{

// Has to stay above the date constants: they are made in the order written here, and inBerlin
// reads the zone.
const QTimeZone kSmartCaseZone("Europe/Berlin");

// Takes local time in 2027 and gives UTC. Noon on 1 March is 11:00 UTC, while midnight on 29
// March, after the clock change, is 22:00 UTC of the day before.
QDateTime inBerlin(int month, int day, int hour, int minute = 0, int second = 0)
{
    return QDateTime(QDate(2027, month, day), QTime(hour, minute, second), kSmartCaseZone).toUTC();
}

// Wednesday 10:00, three days after the clocks moved forward: $TWODAYSAGO is Monday 00:00.
const QDateTime kWednesday = inBerlin(3, 31, 10);
// The exact limit of the two-day rules. They compare with a strict greater-than, so a note dated
// to this very second stays out.
const QDateTime kMondayMidnight = inBerlin(3, 29, 0);

// One note in short form. A null stack makes the note loose, and an invalid studied date means it
// was not studied. The due flag is not set on the note itself but on a facet permutation that
// addNote attaches to it.
struct NoteSpec {
    const char *name;
    bool trash;
    const char *stack;
    bool flagged;
    bool lastImport;
    int wrong;
    QDateTime studied;
    QDateTime created;
    bool due;
};

// The table every rule is checked against.
const QList<NoteSpec> &noteTable()
{
    // The rows must stay in the order of their letters, since a test finds a row by subtracting
    // 'a' from the name. The dates sit close to Monday 00:00: a was created a minute before it, e
    // exactly on it and b a second after it. Note d would match several rules but is in the trash,
    // and f is weeks old.
    static const QList<NoteSpec> notes {
        { "a", false, "S1", false, false, 0, QDateTime(), inBerlin(3, 28, 23, 59), false },
        { "b", false, "S1", true, false, 2, inBerlin(3, 30, 9), inBerlin(3, 29, 0, 0, 1), true },
        { "c", false, nullptr, false, true, 0, inBerlin(3, 28, 23, 59), inBerlin(3, 30, 12), false },
        { "d", true, "S2", true, true, 1, inBerlin(3, 31, 9), inBerlin(3, 31, 8), true },
        { "e", false, "S2", false, false, 0, kMondayMidnight, kMondayMidnight, true },
        { "f", false, nullptr, true, false, 1, inBerlin(3, 1, 12), inBerlin(3, 1, 12), false },
    };
    return notes;
}

// A library with an SQLite store and the in-memory store, its clock fixed on a Wednesday
// in a zone with daylight-saving time.
struct SmartCaseLibrary {
    // Declared first, so the time is already fixed when the stack is made and stays fixed until
    // the stack is gone.
    ns::ScopedClock clock { kWednesday, kSmartCaseZone };
    RZTestLibraryStack stack;
    ns::PersistentStore *memoryStore = nullptr;
    // Stacks made so far, by title, so that notes naming the same stack share one object.
    QHash<QString, RZManualCase *> stacks;
    QHash<QString, RZNote *> notes;

    SmartCaseLibrary()
    {
        // Comes after the SQLite store that the test stack brings along, which stays reachable as
        // stack.firstStore.
        memoryStore = stack.coordinator->addPersistentStoreWithType(ns::InMemoryStoreType, QUrl(), nullptr);
    }

    ns::ManagedObjectContext *context() { return stack.context.get(); }

    // The priority counts only when the stack is first made; a later call with the same name
    // returns the existing stack unchanged.
    RZManualCase *stackNamed(const QString &name, float priority = 1.0f)
    {
        if (RZManualCase *existing = stacks.value(name))
            return existing;
        auto *manualCase = stack.insert<RZManualCase>(RZManualCase::kEntityName);
        manualCase->setTitle(name);
        manualCase->setOrderPriority(priority);
        stacks.insert(name, manualCase);
        return manualCase;
    }

    RZNote *addNote(const NoteSpec &spec)
    {
        // A stack's priority is read from the second character of its name, so "S2" gets '2' - '0'
        // = 2. A spec that names a stack therefore needs a digit in that place.
        auto *note = stack.insert<RZNote>(QStringLiteral("RZNote"));
        note->setIsTrash(spec.trash);
        if (spec.stack)
            note->setManualCase(stackNamed(QString::fromUtf8(spec.stack), spec.stack[1] - '0'));
        note->setIsFlagged(spec.flagged);
        note->setWasInLastImport(spec.lastImport);
        note->setNumberOfConsecutiveIncorrectResponses(spec.wrong);
        note->setMostRecentlyStudiedDate(spec.studied);
        note->setCreationDate(spec.created);
        // The due rule asks for ANY facetPermutations.isDueForStudy, so a note needs a permutation
        // linked to it before it can count as due.
        auto *prompt = stack.insert<RZFacetPermutation>(QStringLiteral("RZFacetPermutation"));
        prompt->setIsDueForStudy(spec.due);
        prompt->setNote(note);
        notes.insert(QString::fromUtf8(spec.name), note);
        return note;
    }

    void addNoteTable()
    {
        for (const NoteSpec &spec : noteTable())
            addNote(spec);
    }

    // ASSERT_TRUE needs a function returning void, and on failure it leaves save() but not the
    // test that called it. Pending changes are processed at once, so that their notices do not
    // arrive later and drop a list the test has just read.
    void save()
    {
        ns::Error error;
        ASSERT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();
        stack.context->processPendingChanges();
    }

    // Looks names up by pointer, so it works only for notes of the library's own context. A note
    // not in the table shows as "?" and makes the comparison fail visibly.
    QStringList namesOf(const QList<RZNote *> &list) const
    {
        QStringList names;
        for (RZNote *note : list)
            names.append(notes.key(note, QStringLiteral("?")));
        return names;
    }

    // Inserts the case without saving it; the caller saves once its notes are in place too.
    RZSmartCase *userCase(const QString &format)
    {
        auto *smartCase = stack.insert<RZSmartCase>(RZSmartCase::kEntityName);
        smartCase->setTitle(QStringLiteral("Mine"));
        smartCase->setBindablePredicate(ns::Predicate::predicateWithFormat(format));
        return smartCase;
    }
};

// Whether the stores filter by the rule themselves, rather than leaving it to memory.
bool translatesToSQL(const SmartCaseLibrary &library, const ns::Predicate &rule)
{
    const ns::EntityDescription *noteEntity
        = library.stack.coordinator->managedObjectModel().entityNamed(QStringLiteral("RZNote"));
    ns::PredicateSQL translator(*library.stack.firstStore, noteEntity);
    ns::StoreQuery query;
    // A translation that succeeds but leaves the WHERE text empty does not filter in the store, so
    // it counts as a no.
    return translator.translate(rule, &query) && !query.whereSql.isEmpty();
}

// Counts the posts of a notification name from one sender.
struct PostCounter {
    // Atomic because a post may be counted on a private queue. It is declared before the
    // observation, so it exists before the first post can arrive and outlives the observation.
    std::atomic<int> count { 0 };
    ns::NotificationObservation observation;

    // The handler keeps a pointer to this counter, so the counter must stay where it was made.
    PostCounter(const QString &name, const void *object)
        : observation(ns::NotificationCenter::defaultCenter().addObserver(
            name, object, [this](const ns::Notification &) { ++count; }))
    {
    }
};

// Shortens the note list's lifetime for one test.
struct ScopedNoteListLifetime {
    // The lifetime, in seconds, is shared by the whole class rather than set on one case. The
    // destructor puts back the default, not the value found before, so two of these should not be
    // nested.
    explicit ScopedNoteListLifetime(double seconds) { RZSmartCase::setOrderedNotesLifetime(seconds); }
    ~ScopedNoteListLifetime() { RZSmartCase::setOrderedNotesLifetime(RZSmartCase::kOrderedNotesLifetime); }
};

// Gives text such as "creationDate asc", so a failed comparison shows readable orders.
QStringList sortText(const QList<ns::SortDescriptor> &descriptors)
{
    QStringList text;
    for (const ns::SortDescriptor &descriptor : descriptors)
        text.append(descriptor.key() + (descriptor.ascending() ? QStringLiteral(" asc") : QStringLiteral(" desc")));
    return text;
}

} // namespace

TEST(RZSmartCase, BuiltInCasesHaveTheirTitlesRulesSortsAndStore)
{
    struct Expected {
        QString uniqueId;
        QString title;
        QString predicate;
        QStringList sorts;
        std::function<RZSmartCase *(ns::ManagedObjectContext *)> accessor;
    };
    // The order is part of the check: entry i is compared with the case at position i. Other tests
    // rely on it too, taking All Notes at 0, Trash at 2, Due for Study at 3 and Recently Added at
    // 6.
    const QList<Expected> expected {
        { "RZAllNotesSmartCase", "All Notes", "isTrash = NO", { "creationDate asc" },
            RZSmartCase::allNotesCaseInManagedObjectContext },
        { "RZLooseNotesSmartCase", "Loose Notes", "isTrash = NO AND manualCase = NIL", { "lastModifiedDate desc" },
            RZSmartCase::looseNotesCaseInManagedObjectContext },
        { "RZTrashSmartCase", "Trash", "isTrash = YES", { "lastModifiedDate desc" },
            RZSmartCase::trashedNotesCaseInManagedObjectContext },
        { "RZDueForStudySmartCase", "Due for Study", "isTrash = NO AND ANY facetPermutations.isDueForStudy = YES",
            { "mostRecentlyStudiedDate asc" }, RZSmartCase::dueForStudyCaseInManagedObjectContext },
        { "RZRecentlyStudiedSmartCase", "Recently Studied", "isTrash = NO AND mostRecentlyStudiedDate > $TWODAYSAGO",
            { "mostRecentlyStudiedDate desc" }, RZSmartCase::recentlyStudiedCaseInManagedObjectContext },
        { "RZLastWrongSmartCase", "Recently Incorrect", "isTrash = NO AND numberOfConsecutiveIncorrectResponses > 0",
            {}, RZSmartCase::lastWrongCaseInManagedObjectContext },
        { "RZRecentlyAddedSmartCase", "Recently Added", "isTrash = NO AND creationDate > $TWODAYSAGO", {},
            RZSmartCase::recentlyAddedCaseInManagedObjectContext },
        { "RZLastImportSmartCase", "Last Import", "isTrash = NO AND wasInLastImport = YES", {},
            RZSmartCase::lastImportCaseInManagedObjectContext },
        { "RZFlaggedSmartCase", "Flagged", "isTrash = NO AND isFlagged = YES", {},
            RZSmartCase::flaggedCaseInManagedObjectContext },
    };

    SmartCaseLibrary library;
    const QList<RZSmartCase *> cases = RZSmartCase::createStandardSmartCasesInManagedObjectContext(library.context());
    ASSERT_EQ(cases.size(), expected.size());
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Expected &want = expected.at(i);
        RZSmartCase *smartCase = cases.at(i);
        SCOPED_TRACE(want.uniqueId.toStdString());
        EXPECT_EQ(smartCase->uniqueId(), want.uniqueId);
        EXPECT_EQ(smartCase->title(), want.title);
        EXPECT_EQ(smartCase->predicate(), ns::Predicate::predicateWithFormat(want.predicate));
        EXPECT_EQ(sortText(smartCase->sortDescriptors()), want.sorts);
        EXPECT_FALSE(smartCase->userCreated());
        EXPECT_FALSE(smartCase->userCanEdit());
        EXPECT_FALSE(smartCase->canRemove());
        // Built-in cases live in the in-memory store, so they are made anew for each run and do
        // not reach the SQLite file.
        EXPECT_EQ(library.context()->persistentStoreOfObject(smartCase), library.memoryStore);
        // Only the due case listens for a notification of its own; for the others the list is
        // empty.
        EXPECT_EQ(smartCase->refreshTriggeringNotifications(),
            want.uniqueId == "RZDueForStudySmartCase" ? QStringList { "RZDueNotesDidUpdateNotification" }
                                                      : QStringList());
    }
    library.save();

    // A second load finds the same cases and makes none; the accessors find each by its id.
    EXPECT_EQ(RZSmartCase::createStandardSmartCasesInManagedObjectContext(library.context()), cases);
    // Counting what is stored shows that the second call added no duplicates, which equal return
    // values alone would not.
    EXPECT_EQ(RZManagedObject::fetchObjectsInManagedObjectContext(RZSmartCase::kEntityName, library.context()).size(),
        expected.size());
    for (qsizetype i = 0; i < cases.size(); ++i)
        EXPECT_EQ(expected.at(i).accessor(library.context()), cases.at(i));
    EXPECT_EQ(RZSmartCase::flaggedCaseInManagedObjectContext(nullptr), nullptr);

    // Inserted after the count above so as not to disturb it. An identifier outside the built-in
    // set has no configuration, and asking for one throws.
    auto *stranger = library.stack.insert<RZSmartCase>(RZSmartCase::kEntityName);
    stranger->setUniqueId(QStringLiteral("RZNoSuchSmartCase"));
    EXPECT_THROW(stranger->configureStandardCase(), RZException);
}

// Compares three answers for each rule: the list fetched from the store, the rule evaluated on the
// objects, and the counts. Due for Study, for example, matches b, d and e by their flag, loses d
// to the trash, and puts e, studied on Monday, before b, studied on Tuesday. Cases without an
// order of their own list loose notes first, hence c before b in Recently Added.
TEST(RZSmartCase, BuiltInRulesFindTheSameNotesInTheStoreAndInMemory)
{
    SmartCaseLibrary library;
    const QList<RZSmartCase *> cases = RZSmartCase::createStandardSmartCasesInManagedObjectContext(library.context());
    library.addNoteTable();
    library.save();

    // Expected lists in their order; the two cases ordered by modification date are
    // compared as sets, since a save sets that date.
    const QHash<QString, QStringList> expected {
        { "RZAllNotesSmartCase", { "f", "a", "e", "b", "c" } },
        { "RZLooseNotesSmartCase", { "c", "f" } },
        { "RZTrashSmartCase", { "d" } },
        { "RZDueForStudySmartCase", { "e", "b" } },
        { "RZRecentlyStudiedSmartCase", { "b" } },
        { "RZLastWrongSmartCase", { "f", "b" } },
        { "RZRecentlyAddedSmartCase", { "c", "b" } },
        { "RZLastImportSmartCase", { "c" } },
        { "RZFlaggedSmartCase", { "f", "b" } },
    };
    // The hash gives the notes in no fixed order, which is why the names found in memory are
    // sorted before they are compared.
    const QList<RZNote *> allNotes = library.notes.values();
    for (RZSmartCase *smartCase : cases) {
        SCOPED_TRACE(smartCase->uniqueId().toStdString());
        // Nothing may be pending, so that the fetch and the objects agree. It also shows that
        // reading the previous case left the context unchanged.
        ASSERT_FALSE(library.context()->hasChanges());
        const QStringList fetched = library.namesOf(smartCase->orderedNotes());
        QStringList want = expected.value(smartCase->uniqueId());
        // Trash is ordered by the same date but holds only d, so it can go through the ordered
        // comparison.
        if (smartCase->uniqueId() == "RZLooseNotesSmartCase") {
            QStringList sortedFetched = fetched;
            sortedFetched.sort();
            EXPECT_EQ(sortedFetched, want);
        } else {
            EXPECT_EQ(fetched, want);
        }

        // This form of the rule can be evaluated without passing in a value for $TWODAYSAGO.
        const ns::Predicate rule = smartCase->fetchPredicate();
        EXPECT_TRUE(translatesToSQL(library, rule)) << rule.description().toStdString();
        QStringList inMemory;
        for (RZNote *note : allNotes) {
            if (rule.evaluateWithObject(note))
                inMemory.append(library.notes.key(note));
        }
        inMemory.sort();
        // Sorted only now, because the comparison above needed the list in its expected order.
        want.sort();
        EXPECT_EQ(inMemory, want);

        EXPECT_EQ(smartCase->countOfNotes(), want.size());
        qint64 due = 0;
        qint64 wrong = 0;
        for (const QString &name : want) {
            // The letter gives the row: 'b' - 'a' is 1. For All Notes the names are f, a, e, b and
            // c, of which e and b are due and f and b were answered wrongly, so both sums are 2.
            due += noteTable().at(name.at(0).unicode() - 'a').due ? 1 : 0;
            wrong += noteTable().at(name.at(0).unicode() - 'a').wrong > 0 ? 1 : 0;
        }
        EXPECT_EQ(smartCase->countOfNotesDueForStudy(), due);
        EXPECT_EQ(smartCase->countOfNotesLastGradedWrong(), wrong);
    }
}

TEST(RZSmartCase, DateVariablesAreRenewedAtMostEveryFiveMinutes)
{
    SmartCaseLibrary library;
    RZSmartCase *recent = RZSmartCase::createStandardSmartCasesInManagedObjectContext(library.context()).value(6);
    ASSERT_EQ(recent->uniqueId(), RZSmartCase::RZRecentlyAddedSmartCase);
    EXPECT_EQ(recent->lastDatesUpdate(), kWednesday);
    EXPECT_EQ(recent->startOfTwoDaysAgo(), kMondayMidnight);

    // 299 seconds leave the dates alone, and one more makes exactly 300, which already counts as
    // stale.
    library.clock.advance(299);
    EXPECT_FALSE(recent->updateDatesIfNecessary());
    EXPECT_EQ(recent->lastDatesUpdate(), kWednesday);
    library.clock.advance(1);
    EXPECT_TRUE(recent->updateDatesIfNecessary());
    EXPECT_EQ(recent->lastDatesUpdate(), kWednesday.addSecs(300));

    // Tuesday 01:00 minus two days is the short Sunday of the clock change; its day began
    // at 00:00 local time all the same.
    library.clock.setNow(inBerlin(3, 30, 1));
    // The clock has gone back here, from Wednesday 10:05 to Tuesday 01:00, and the dates are
    // renewed all the same.
    EXPECT_TRUE(recent->updateDatesIfNecessary());
    EXPECT_EQ(recent->startOfTwoDaysAgo(), inBerlin(3, 28, 0));
    // Sunday began in winter time, so its midnight is 23:00 UTC on Saturday. Taking 48 hours from
    // Tuesday's midnight, 22:00 UTC on Monday, would land an hour too early; the step has to be
    // made in calendar days.
    EXPECT_EQ(recent->startOfTwoDaysAgo(), QDateTime(QDate(2027, 3, 27), QTime(23, 0), Qt::UTC));
}

TEST(RZSmartCase, UserCasesNeverShowTrashedNotesAndStartWithTheDefaultRule)
{
    SmartCaseLibrary library;
    library.addNoteTable();
    // By itself this rule also matches d, which is flagged but in the trash. The expected list
    // shows that the case leaves it out.
    RZSmartCase *flagged = library.userCase(QStringLiteral("isFlagged = YES"));
    library.save();
    EXPECT_EQ(library.namesOf(flagged->orderedNotes()), QStringList({ "f", "b" }));
    EXPECT_EQ(flagged->countOfNotes(), 2);

    auto *fresh = library.stack.insert<RZSmartCase>(RZSmartCase::kEntityName);
    // The default rule holds the moment a day before the case was made. It can be compared exactly
    // only because the clock stands still.
    EXPECT_EQ(fresh->predicate(),
        ns::Predicate::predicateWithFormat(
            QStringLiteral("creationDate > %@ AND ANY tags.label contains 'apple'"), { kWednesday.addSecs(-86400) }));
    // A nil rule is ignored.
    fresh->setBindablePredicate(ns::Predicate());
    EXPECT_FALSE(fresh->predicate().isNull());
}

TEST(RZSmartCase, DefaultOrderFollowsTheTreeThenThePlaceInTheStack)
{
    SmartCaseLibrary library;
    auto *group = library.stack.insert<RZCollectionCase>(RZCollectionCase::kEntityName);
    group->setOrderPriority(1.0f);
    // The stack's own priority of 2.0 is higher than the 1.5 of the root stack. It comes first
    // only because its group's 1.0 is compared at the top level.
    RZManualCase *inGroup = library.stackNamed(QStringLiteral("inGroup"), 2.0f);
    inGroup->changeCollection(group);
    RZManualCase *root = library.stackNamed(QStringLiteral("root"), 1.5f);

    const struct {
        const char *name;
        RZManualCase *stack;
        float priority;
    } placed[] = {
        { "root-2", root, 2.0f },
        { "group-1", inGroup, 1.0f },
        { "loose", nullptr, 9.0f },
        { "root-1", root, 1.0f },
        { "group-3", inGroup, 3.0f },
    };
    for (const auto &entry : placed) {
        // The stack is set by hand below, as these stacks carry explicit priorities and their
        // names have no digit for addNote to read.
        RZNote *note = library.addNote({ entry.name, false, nullptr, false, false, 0, QDateTime(), kWednesday, false });
        note->setManualCase(entry.stack);
        note->setOrderPriority(entry.priority);
    }
    RZSmartCase *everything = library.userCase(QStringLiteral("isTrash = NO"));
    library.save();
    // Loose notes first; the group at 1.0 comes before the root stack at 1.5.
    EXPECT_EQ(library.namesOf(everything->orderedNotes()),
        QStringList({ "loose", "group-1", "group-3", "root-1", "root-2" }));

    // Sorting by falling priority puts the loose note at 9.0 ahead of group-3 at 3.0. The refresh
    // drops the list read above, so the next read uses the new order.
    everything->setSortDescriptors({ ns::SortDescriptor(QStringLiteral("orderPriority"), false) });
    everything->refresh();
    EXPECT_EQ(library.namesOf(everything->orderedNotes()).first(), QStringLiteral("loose"));
}

TEST(RZSmartCase, RelativeDatesAreStoredAndComparedAsDatesTakenFromNow)
{
    SmartCaseLibrary library;
    library.addNoteTable();
    // Created within the last two days, as an older library would say it.
    const RZRelativeDate twoDaysAgo = RZRelativeDate::withTimeDifference(2, RZRelativeDate::Days);
    // The rule mixes a relative date with an ordinary comparison, so the date has to be found and
    // replaced inside a compound predicate.
    const ns::Predicate rule = ns::Predicate::andPredicateWithSubpredicates({
        ns::Predicate::comparisonPredicate(ns::Expression::expressionForKeyPath(QStringLiteral("creationDate")),
            ns::Expression::expressionForConstantValue(QVariant::fromValue(twoDaysAgo)),
            ns::ComparisonPredicateModifier::Direct, ns::PredicateOperatorType::GreaterThan),
        ns::Predicate::predicateWithFormat(QStringLiteral("isFlagged = NO")),
    });
    auto *smartCase = library.stack.insert<RZSmartCase>(RZSmartCase::kEntityName);
    smartCase->setBindablePredicate(rule);
    smartCase->setSortDescriptors({ ns::SortDescriptor(QStringLiteral("creationDate"), false) });
    const QString uniqueId = smartCase->uniqueId();
    library.save();

    // Read back through the store, as the next run of the program would.
    RZManagedObjectContext reader(ns::ManagedObjectContext::ConcurrencyType::MainQueue);
    reader.setPersistentStoreCoordinator(library.stack.coordinator);
    // Managed objects belong to one context, so the case is looked up again by its identifier
    // instead of passing the pointer across.
    auto *stored = dynamic_cast<RZSmartCase *>(RZCase::fetchCaseWithUniqueId(uniqueId, &reader));
    ASSERT_NE(stored, nullptr);
    // Equal only if the relative date came back as a constant of its own type, not as the variable
    // that stands for it in the archive.
    EXPECT_EQ(stored->predicate(), rule);
    EXPECT_EQ(sortText(stored->sortDescriptors()), QStringList({ "creationDate desc" }));

    // Monday 10:00 on: c (Tuesday) only; a, e and d are older, flagged or trashed.
    const auto expectedAt = [&](const QDateTime &now, const QStringList &names) {
        // Moves the clock, then checks the stored case both through a fetch and in memory. The
        // refresh drops the list kept from the previous moment.
        SCOPED_TRACE(now.toString(Qt::ISODate).toStdString());
        library.clock.setNow(now);
        stored->refresh();
        // The reader has its own note objects, which library.notes does not know. Creation dates
        // identify them instead, as no two notes in the table share one.
        QStringList fetched;
        for (RZNote *note : stored->orderedNotes())
            fetched.append(note->valueForKey(QStringLiteral("creationDate")).toDateTime().toString(Qt::ISODate));
        QStringList want;
        for (const QString &name : names)
            want.append(library.notes.value(name)->creationDate().toString(Qt::ISODate));
        EXPECT_EQ(fetched, want);

        const ns::Predicate resolved = stored->fetchPredicate();
        EXPECT_TRUE(translatesToSQL(library, resolved)) << resolved.description().toStdString();
        QStringList inMemory;
        // Fetches the notes without a rule, trashed ones included, so the resolved rule alone
        // decides.
        for (ns::ManagedObject *object :
            RZManagedObject::fetchObjectsInManagedObjectContext(QStringLiteral("RZNote"), &reader)) {
            if (resolved.evaluateWithObject(object))
                inMemory.append(object->valueForKey(QStringLiteral("creationDate")).toDateTime().toString(Qt::ISODate));
        }
        inMemory.sort();
        want.sort();
        EXPECT_EQ(inMemory, want);
    };
    // Two days count back from the current time, not from midnight: the limit is Monday 10:00, so
    // e, created at Monday 00:00, is already out.
    expectedAt(kWednesday, { "c" });
    // A day later the same rule reaches back to Tuesday 10:00, past c at 12:00.
    expectedAt(kWednesday.addDays(1), { "c" });
    // This is Thursday 12:00:01, which puts the limit at Tuesday 12:00:01, one second after c was
    // created.
    expectedAt(kWednesday.addSecs(86400 + 2 * 3600 + 1), {});
    // Earlier, the notes of Monday midnight and Sunday night enter too.
    expectedAt(inBerlin(3, 30, 23), { "c", "e", "a" });
}

TEST(RZSmartCase, EditsRefreshOnlyTheCasesANoteEntersOrLeaves)
{
    SmartCaseLibrary library;
    const QList<RZSmartCase *> cases = RZSmartCase::createStandardSmartCasesInManagedObjectContext(library.context());
    RZSmartCase *all = cases.at(0);
    RZSmartCase *trash = cases.at(2);
    library.addNoteTable();
    library.save();
    // Reading fills the cached lists; without that there would be nothing for the edits below to
    // drop.
    all->orderedNotes();
    trash->orderedNotes();
    RZNote *b = library.notes.value("b");

    // Moving a listed note within the case keeps both lists.
    b->setOrderPriority(42.0f);
    // Delivers the change notice now, so the caches can be checked on the next line.
    library.context()->processPendingChanges();
    EXPECT_TRUE(all->hasCachedOrderedNotes());
    EXPECT_TRUE(trash->hasCachedOrderedNotes());

    // A facet is not a note.
    auto *facet = library.stack.insert<RZNoteFacet>(QStringLiteral("RZNoteFacet"));
    facet->setNote(b);
    library.context()->processPendingChanges();
    EXPECT_TRUE(all->hasCachedOrderedNotes());

    // Trashing it takes it out of one and into the other.
    b->setIsTrash(true);
    library.context()->processPendingChanges();
    EXPECT_FALSE(all->hasCachedOrderedNotes());
    EXPECT_FALSE(trash->hasCachedOrderedNotes());
    EXPECT_EQ(library.namesOf(all->orderedNotes()), QStringList({ "f", "a", "e", "c" }));
    // Trash now holds d, which was there from the start, and b.
    EXPECT_EQ(trash->orderedNotes().size(), 2);

    // Any inserted or deleted note refreshes; so does a notification naming no change.
    library.addNote({ "g", false, nullptr, false, false, 0, QDateTime(), kWednesday, false });
    library.context()->processPendingChanges();
    EXPECT_FALSE(all->hasCachedOrderedNotes());
    // The list is read again before each step, so that a missing cache can be put down to that
    // step alone.
    all->orderedNotes();
    // Note d is in the trash and not in this list, and its deletion still drops the list.
    library.context()->deleteObject(library.notes.value("d"));
    library.context()->processPendingChanges();
    EXPECT_FALSE(all->hasCachedOrderedNotes());
    all->orderedNotes();
    ns::NotificationCenter::defaultCenter().post(
        ns::ManagedObjectContextObjectsDidChangeNotification, library.context());
    EXPECT_FALSE(all->hasCachedOrderedNotes());

    // Once the dates are stale, any change renews them and refreshes.
    all->orderedNotes();
    // One second past the 300 after which dates are stale. The edit that follows changes only a
    // priority, which earlier in this test left the list in place.
    library.clock.advance(301);
    library.notes.value("a")->setOrderPriority(7.0f);
    library.context()->processPendingChanges();
    EXPECT_FALSE(all->hasCachedOrderedNotes());
    EXPECT_EQ(all->lastDatesUpdate(), kWednesday.addSecs(301));
}

TEST(RZSmartCase, TriggeringNotificationsFromAnySenderRefresh)
{
    SmartCaseLibrary library;
    RZSmartCase *due = RZSmartCase::createStandardSmartCasesInManagedObjectContext(library.context()).at(3);
    library.addNoteTable();
    library.save();
    due->orderedNotes();
    // Stands in for some unrelated sender; only its address is used.
    int sender = 0;
    ns::NotificationCenter::defaultCenter().post(QStringLiteral("RZDueNotesDidUpdateNotification"), &sender);
    EXPECT_FALSE(due->hasCachedOrderedNotes());

    // Replaces the names instead of adding to them, so the old notification no longer has any
    // effect.
    due->setRefreshTriggeringNotifications({ QStringLiteral("SomethingElse") });
    due->orderedNotes();
    ns::NotificationCenter::defaultCenter().post(QStringLiteral("RZDueNotesDidUpdateNotification"), &sender);
    EXPECT_TRUE(due->hasCachedOrderedNotes());
    ns::NotificationCenter::defaultCenter().post(QStringLiteral("SomethingElse"));
    EXPECT_FALSE(due->hasCachedOrderedNotes());

    // A case turned into a fault observes nothing more.
    library.context()->refreshObject(due, false);
    EXPECT_TRUE(due->refreshTriggeringNotifications().isEmpty());
}

// The list of triggering notifications is lost when a case becomes a fault and has to be there
// again however the case is next loaded. Each entry reaches that state by a different way, and the
// checks after it are the same.
TEST(RZSmartCase, TheDueCaseFollowsDueUpdatesWhereverItIsSetUpAgain)
{
    struct SetUpCase {
        const char *name;
        std::function<RZSmartCase *(SmartCaseLibrary &, RZManagedObjectContext &)> dueCase;
    };
    const QList<SetUpCase> cases = {
        { "turned into a fault and read again",
            [](SmartCaseLibrary &library, RZManagedObjectContext &) {
                RZSmartCase *due = RZSmartCase::dueForStudyCaseInManagedObjectContext(library.context());
                // Drops the loaded state of the objects in the context, so the case has to be read
                // and set up again on its next use.
                rz::refreshRegisteredObjects(*library.context());
                EXPECT_TRUE(due->isFault());
                return due;
            } },
        { "fetched by another context",
            [](SmartCaseLibrary &, RZManagedObjectContext &other) {
                return RZSmartCase::dueForStudyCaseInManagedObjectContext(&other);
            } },
    };
    for (const SetUpCase &setUp : cases) {
        SCOPED_TRACE(setUp.name);
        SmartCaseLibrary library;
        RZSmartCase::createStandardSmartCasesInManagedObjectContext(library.context());
        library.addNoteTable();
        // The other context reads through the coordinator, so cases and notes must be in the
        // stores before it looks.
        library.save();
        // Declared after the library, so it is destroyed first, while the coordinator it uses
        // still exists.
        RZManagedObjectContext other(ns::ManagedObjectContext::ConcurrencyType::MainQueue);
        other.setPersistentStoreCoordinator(library.stack.coordinator);

        RZSmartCase *due = setUp.dueCase(library, other);
        ASSERT_NE(due, nullptr);
        // Comes before the check of the names, because this read is what brings the fault back to
        // life. The two notes are e and b.
        EXPECT_EQ(due->orderedNotes().size(), 2);
        EXPECT_EQ(due->refreshTriggeringNotifications(), QStringList { RZDueNotesDidUpdateNotification });
        ASSERT_TRUE(due->hasCachedOrderedNotes());
        ns::NotificationCenter::defaultCenter().post(RZDueNotesDidUpdateNotification);
        EXPECT_FALSE(due->hasCachedOrderedNotes());
    }
}

TEST(RZSmartCase, RefreshAnnouncesItselfOnlyOnTheMainThreadAfterACount)
{
    SmartCaseLibrary library;
    library.addNoteTable();
    RZSmartCase *smartCase = library.userCase(QStringLiteral("isFlagged = YES"));
    library.save();
    // Watches this object only, so posts from other cases do not count.
    PostCounter posts(RZSmartCaseDidRefreshNotification, smartCase);

    // Only the list has been read so far, and no count, so the refresh posts nothing.
    smartCase->orderedNotes();
    smartCase->refresh();
    EXPECT_EQ(posts.count, 0);
    EXPECT_EQ(smartCase->countOfNotes(), 2);
    // Now a count is cached. The refresh clears it and posts once.
    smartCase->refresh();
    EXPECT_EQ(posts.count, 1);
    EXPECT_FALSE(smartCase->cachedNoteCount().has_value());

    // The same case read on a private queue refreshes silently there.
    RZManagedObjectContext background(ns::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    background.setPersistentStoreCoordinator(library.stack.coordinator);
    const QString uniqueId = smartCase->uniqueId();
    // Starts at -1, which means the block did not get as far as refreshing. Zero is stored only
    // after the copy was found and its count was 2.
    std::atomic<int> backgroundPosts { -1 };
    std::atomic<bool> done { false };
    background.performBlock([&] {
        auto *copy = dynamic_cast<RZSmartCase *>(RZCase::fetchCaseWithUniqueId(uniqueId, &background));
        PostCounter copyPosts(RZSmartCaseDidRefreshNotification, copy);
        if (copy && copy->countOfNotes() == 2) {
            copy->refresh();
            // Taken before copyPosts goes out of scope at the end of the block.
            backgroundPosts = copyPosts.count.load();
        }
        done = true;
    });
    // The block uses variables of this test by reference, so the test has to wait for it.
    ASSERT_TRUE(ns::waitUntil([&] { return done.load(); }));
    EXPECT_EQ(backgroundPosts, 0);
}

TEST(RZSmartCase, NoteListIsDroppedAfterItsLifetimeOnMainAndPrivateQueues)
{
    // Fifty milliseconds, set before any list is read in this test.
    ScopedNoteListLifetime lifetime(0.05);
    SmartCaseLibrary library;
    library.addNoteTable();
    RZSmartCase *smartCase = library.userCase(QStringLiteral("isTrash = NO"));
    library.save();

    smartCase->orderedNotes();
    EXPECT_TRUE(smartCase->hasCachedOrderedNotes());
    // The list goes away by a timer, so the test waits for the state to change instead of sleeping
    // for a fixed time.
    EXPECT_TRUE(ns::waitUntil([&] { return !smartCase->hasCachedOrderedNotes(); }));

    RZManagedObjectContext background(ns::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    background.setPersistentStoreCoordinator(library.stack.coordinator);
    RZSmartCase *copy = nullptr;
    // Waits for the block, since the pointer it fills is used right after it.
    background.performBlockAndWait(
        [&] { copy = dynamic_cast<RZSmartCase *>(RZCase::fetchCaseWithUniqueId(smartCase->uniqueId(), &background)); });
    ASSERT_NE(copy, nullptr);
    std::atomic<bool> listed { false };
    // The size, five notes without the trashed d, and the cache are checked in the same block as
    // the read. Asked later from the main thread, so short-lived a list might already be gone.
    background.performBlock([&] { listed = copy->orderedNotes().size() == 5 && copy->hasCachedOrderedNotes(); });
    ASSERT_TRUE(ns::waitUntil([&] { return listed.load(); }));
    // Asks on the context's own queue each time, as the copy must not be read from the main
    // thread.
    EXPECT_TRUE(ns::waitUntil([&] {
        bool cached = true;
        background.performBlockAndWait([&] { cached = copy->hasCachedOrderedNotes(); });
        return !cached;
    }));

    // A case that goes before its timer fires is simply not cleared.
    RZSmartCase *doomed = library.userCase(QStringLiteral("isTrash = NO"));
    // Reading the list starts its lifetime. The reset that follows removes the case from the
    // context, so the pointer must not be used after it.
    doomed->orderedNotes();
    library.stack.context->reset();
    // Whether its timer is dropped or fires, the case is not touched.
    EXPECT_TRUE(ns::waitUntil([] { return QCoreApplication::instance()->findChildren<QTimer *>().isEmpty(); }));
}

TEST(RZSmartCase, FailedReadsAnswerEmptyAndKeepTheUsersRule)
{
    // Declared before the library, so it is still in force while the library is taken down.
    const testwarnings::ExpectedWarnings expected({
        QStringLiteral("The rule of the smart case"),
        QStringLiteral("Cannot count notes in the smart case"),
        QStringLiteral("Cannot count notes due for study in the smart case"),
        QStringLiteral("Cannot count notes last graded wrong in the smart case"),
    });
    SmartCaseLibrary library;
    library.addNoteTable();
    // A rule with a variable this program does not know.
    const ns::Predicate rule = ns::Predicate::predicateWithFormat(QStringLiteral("creationDate > $LASTWEEK"));
    // The text itself is well formed. The unknown variable causes trouble only when the rule is
    // put to use.
    ASSERT_FALSE(rule.isNull());
    RZSmartCase *smartCase = library.userCase(QStringLiteral("isTrash = NO"));
    smartCase->setBindablePredicate(rule);
    library.save();

    EXPECT_TRUE(smartCase->orderedNotes().isEmpty());
    // A failed read leaves no empty list or zero count behind, so a later read tries again.
    EXPECT_FALSE(smartCase->hasCachedOrderedNotes());
    EXPECT_EQ(smartCase->countOfNotes(), 0);
    EXPECT_EQ(smartCase->countOfNotesDueForStudy(), 0);
    EXPECT_EQ(smartCase->countOfNotesLastGradedWrong(), 0);
    EXPECT_FALSE(smartCase->cachedNoteCount().has_value());
    EXPECT_FALSE(smartCase->cachedDueNoteCount().has_value());
    EXPECT_FALSE(smartCase->cachedLastWrongCount().has_value());
    EXPECT_EQ(smartCase->predicate(), rule);
    // With nothing pending, a later save cannot write over the stored rule because of a failed
    // read.
    EXPECT_FALSE(library.context()->hasChanges());

    // Once the rule can be used again the case reads normally.
    smartCase->setBindablePredicate(ns::Predicate::predicateWithFormat(QStringLiteral("isFlagged = YES")));
    // The flagged notes outside the trash are f and b.
    EXPECT_EQ(smartCase->countOfNotes(), 2);
}

// Here the rule is fine and the store fails, so the messages differ from those for an unusable
// rule, while the answers are the same.
TEST(RZSmartCase, StoreErrorsAnswerEmptyWithoutCachingOrTouchingTheRule)
{
    const testwarnings::ExpectedWarnings expected({
        QStringLiteral("Error fetching ordered notes"),
        QStringLiteral("Error counting notes in the smart case"),
        QStringLiteral("Error counting notes due for study in the smart case"),
        QStringLiteral("Error counting notes last graded wrong in the smart case"),
    });
    SmartCaseLibrary library;
    library.addNoteTable();
    RZSmartCase *flagged = library.userCase(QStringLiteral("isFlagged = YES"));
    library.save();
    const ns::Predicate rule = flagged->predicate();
    const ns::EntityDescription *noteEntity
        = library.stack.coordinator->managedObjectModel().entityNamed(QStringLiteral("RZNote"));
    // The table's name is taken from the store's schema, so the test does not depend on how tables
    // are named.
    const QString table = library.stack.firstStore->schema().tableFor(noteEntity).name;

    // Another program takes the notes' table away under the store.
    sql::Database other;
    ns::Error error;
    ASSERT_TRUE(other.open(library.stack.firstStore->path(), sql::OpenMode::ReadWrite, &error))
        << error.debugDescription().toStdString();
    // Renaming keeps the rows, so the same notes can be brought back at the end of the test.
    ASSERT_TRUE(other.exec(QStringLiteral("ALTER TABLE %1 RENAME TO gone").arg(table), &error))
        << error.debugDescription().toStdString();

    EXPECT_TRUE(flagged->orderedNotes().isEmpty());
    EXPECT_FALSE(flagged->hasCachedOrderedNotes());
    EXPECT_EQ(flagged->countOfNotes(), 0);
    EXPECT_EQ(flagged->countOfNotesDueForStudy(), 0);
    EXPECT_EQ(flagged->countOfNotesLastGradedWrong(), 0);
    EXPECT_FALSE(flagged->cachedNoteCount() || flagged->cachedDueNoteCount() || flagged->cachedLastWrongCount());
    EXPECT_EQ(flagged->predicate(), rule);
    EXPECT_FALSE(library.context()->hasChanges());

    // Back in place, the next reads count again.
    ASSERT_TRUE(other.exec(QStringLiteral("ALTER TABLE gone RENAME TO %1").arg(table), &error))
        << error.debugDescription().toStdString();
    // Correct at once and without a refresh, because the failures above cached nothing. Of f and b
    // only b is due, and both were last answered wrongly, which gives 2, 1 and 2.
    EXPECT_EQ(flagged->countOfNotes(), 2);
    EXPECT_EQ(flagged->countOfNotesDueForStudy(), 1);
    EXPECT_EQ(flagged->countOfNotesLastGradedWrong(), 2);
    EXPECT_EQ(library.namesOf(flagged->orderedNotes()), QStringList({ "f", "b" }));
}
