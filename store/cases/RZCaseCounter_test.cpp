#include "store/cases/RZCaseCounter.h"

#include "model/RZNoteTemplate.h"
#include "store/cases/BrowseTestSupport.h"

#include <QCoreApplication>
#include <functional>
#include <thread>

namespace
{

using Kind = RZCaseCounter::Kind;

// A group holding the stack "A" (three notes, two due) and the smart case "Flagged" (one of
// A's notes flagged), saved.
struct CounterFixture : BrowseFixture {
    RZCollectionCase *group = BrowseFixture::group(QStringLiteral("G"));
    RZManualCase *a = stack(QStringLiteral("A"), group);
    RZSmartCase *flagged = smartCase(QStringLiteral("Flagged"), QStringLiteral("isFlagged == YES"), group);
    RZCaseCounter counter { library.get() };
    int arrivals = 0;
    ns::NotificationObservation arrival = ns::NotificationCenter::defaultCenter().addObserver(
        RZCaseCountDidArriveNotification, &counter, [this](const ns::Notification &) { ++arrivals; });

    CounterFixture()
    {
        const QList<RZNote *> made = notes(a, QStringLiteral("a"), 3);
        makeDue(made.at(0));
        makeDue(made.at(1));
        made.at(0)->setIsFlagged(true);
        EXPECT_TRUE(save());
    }
    bool countsComeIn()
    {
        return ns::waitUntil([&] { return !counter.isCounting(); });
    }
};

TEST(RZCaseCounter, CountsOfTheSavedLibraryComeInFromTheBackgroundIntoEachCasesCache)
{
    CounterFixture f;
    const struct {
        const char *name;
        RZCase *aCase;
        Kind kind;
        qint64 count;
    } cases[] = {
        { "a stack's notes", f.a, Kind::Notes, 3 },
        { "a stack's due notes", f.a, Kind::NotesDueForStudy, 2 },
        { "a smart case's notes", f.flagged, Kind::Notes, 1 },
        { "a smart case's due notes", f.flagged, Kind::NotesDueForStudy, 1 },
        { "a group's due notes, its smart case's counted again", f.group, Kind::NotesDueForStudy, 3 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.aCase->clearCounts();
        const int arrivals = f.arrivals;
        EXPECT_EQ(f.counter.count(c.aCase, c.kind), std::nullopt);
        EXPECT_EQ(f.counter.count(c.aCase, c.kind), std::nullopt) << "asked twice, counted once";
        EXPECT_TRUE(f.counter.isCounting());
        ASSERT_TRUE(f.countsComeIn());
        EXPECT_EQ(f.arrivals, arrivals + 1);
        EXPECT_EQ(f.counter.count(c.aCase, c.kind), std::optional<qint64>(c.count));
        EXPECT_FALSE(f.counter.isCounting());
    }
}

TEST(RZCaseCounter, ACountThatNoLongerHoldsIsNotKept)
{
    CounterFixture f;
    // Cleared while it was being made: the count is asked for again.
    f.a->clearCounts();
    EXPECT_EQ(f.counter.count(f.a, Kind::NotesDueForStudy), std::nullopt);
    f.a->clearCounts();
    ASSERT_TRUE(f.countsComeIn());
    EXPECT_FALSE(f.a->cachedDueNoteCount().has_value());
    EXPECT_EQ(f.counter.count(f.a, Kind::NotesDueForStudy), std::nullopt);
    ASSERT_TRUE(f.countsComeIn());
    EXPECT_EQ(f.counter.count(f.a, Kind::NotesDueForStudy), std::optional<qint64>(2));

    // Unsaved changes, which the stores do not see, are counted at once on the main thread;
    // and a count that comes in while there are some is not kept.
    f.a->clearCounts();
    EXPECT_EQ(f.counter.count(f.a, Kind::NotesDueForStudy), std::nullopt);
    BrowseFixture::makeDue(f.note(f.a, { QStringLiteral("unsaved") }));
    ASSERT_TRUE(f.countsComeIn());
    EXPECT_FALSE(f.a->cachedDueNoteCount().has_value());
    EXPECT_EQ(f.counter.count(f.a, Kind::NotesDueForStudy), std::optional<qint64>(3));
    EXPECT_FALSE(f.counter.isCounting());
}

// Only unsaved changes to what a count reads keep the count on the main thread; one no count
// reads leaves it to the stores, and what they count is kept.
TEST(RZCaseCounter, UnsavedChangesToWhatNoCountReadsLeaveCountingToTheBackground)
{
    const struct {
        const char *name;
        std::function<void(CounterFixture &)> change;
        bool smartCase;
        std::optional<qint64> countedAtOnce;
    } cases[] = {
        { "a new template",
            [](CounterFixture &f) {
                f.context()
                    ->insertNewObject<RZNoteTemplate>(QStringLiteral("RZNoteTemplate"))
                    ->setTitle(QStringLiteral("T"));
            },
            false, std::nullopt },
        { "a note made due", [](CounterFixture &f) { BrowseFixture::makeDue(f.note(f.a, { QStringLiteral("n") })); },
            false, 3 },
        { "a smart case's predicate",
            [](CounterFixture &f) {
                f.flagged->setBindablePredicate(ns::Predicate::predicateWithFormat(QStringLiteral("isFlagged == NO")));
            },
            true, 1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CounterFixture f;
        c.change(f);
        ASSERT_TRUE(f.context()->hasChanges());
        RZCase *counted = c.smartCase ? static_cast<RZCase *>(f.flagged) : f.a;
        counted->clearCounts();
        EXPECT_EQ(f.counter.count(counted, Kind::NotesDueForStudy), c.countedAtOnce);
        ASSERT_TRUE(f.countsComeIn());
        EXPECT_EQ(f.counter.count(counted, Kind::NotesDueForStudy), c.countedAtOnce.value_or(2));
        EXPECT_FALSE(f.counter.isCounting()) << "kept";
    }
}

// A count made of the library before a restore comes in once the library has loaded the
// backup, whose case of the same identity holds other notes: it is not that case's count.
TEST(RZCaseCounter, ACountOfTheLibraryBeforeARestoreIsNotKeptForTheRestoredCase)
{
    CounterFixture f;
    bool backedUp = false;
    f.backups->makeLibraryBackupIfNeeded(f.library.get(), true, [&] { backedUp = true; });
    ASSERT_TRUE(ns::waitUntil([&] { return backedUp; }));
    BrowseFixture::makeDue(f.note(f.a, { QStringLiteral("after the backup") }));
    ASSERT_TRUE(f.save());
    const ns::ManagedObjectID stackID = f.a->objectID();

    // Made in the background before the restore, and handed over after it: the restore's
    // click came first.
    EXPECT_EQ(f.counter.count(f.a, Kind::NotesDueForStudy), std::nullopt);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    while (f.library->hasBackgroundWork())
        std::this_thread::yield();
    const quint64 generation = f.a->countsGeneration();
    const QList<RZBackup> backups = f.backups->sortedBackups();
    ASSERT_EQ(backups.size(), 1);
    ns::Error restoreError { QStringLiteral("not called"), 1 };
    f.backups->restoreBackup(backups.first(), f.library.get(), [&](const ns::Error &error) { restoreError = error; });
    ASSERT_FALSE(restoreError) << restoreError.debugDescription().toStdString();
    // Shown at once, as the lists show the library loaded again.
    ns::Error lookupError;
    auto *restored = dynamic_cast<RZCase *>(f.context()->existingObjectWithID(stackID, &lookupError));
    ASSERT_TRUE(restored) << lookupError.debugDescription().toStdString();
    // The lists clear the counts of every case each time they show the library anew; as often
    // as they had cleared the case before.
    while (restored->countsGeneration() < generation)
        restored->clearCounts();
    ASSERT_TRUE(f.countsComeIn());

    EXPECT_NE(restored->cachedDueNoteCount(), std::optional<qint64>(3));
    std::optional<qint64> counted = f.counter.count(restored, Kind::NotesDueForStudy);
    if (!counted) {
        ASSERT_TRUE(f.countsComeIn());
        counted = f.counter.count(restored, Kind::NotesDueForStudy);
    }
    EXPECT_EQ(counted, std::optional<qint64>(2));
}

TEST(RZCaseCounter, ACounterGoneBeforeItsCountsCameInHearsNothing)
{
    BrowseFixture f;
    RZManualCase *a = f.stack(QStringLiteral("A"));
    f.notes(a, QStringLiteral("a"), 2);
    ASSERT_TRUE(f.save());
    int arrivals = 0;
    {
        RZCaseCounter counter(f.library.get());
        const ns::NotificationObservation arrival = ns::NotificationCenter::defaultCenter().addObserver(
            RZCaseCountDidArriveNotification, nullptr, [&arrivals](const ns::Notification &) { ++arrivals; });
        EXPECT_EQ(counter.count(a, Kind::Notes), std::nullopt);
    }
    ASSERT_TRUE(ns::waitForPostedEvents());
    EXPECT_EQ(arrivals, 0);
    EXPECT_FALSE(a->cachedNoteCount().has_value());
}

} // namespace
