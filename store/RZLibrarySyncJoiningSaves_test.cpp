#include "store/RZLibrary.h"

#include "model/RZManagedObjectContext.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/sync/QLNHeldStep.h"
#include "store/RZSyncMachinesTestSupport.h"

#include <QSemaphore>
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <random>

// What the library saves while it joins the cloud: an edit of the note sheet, an import, the
// answers of a study session. Whenever it lands, before the join writes the store, queued
// behind that write, or after it while the join ends, it reaches the other machine, and so do
// later changes of what it made.
//
// The table of random moments runs two cases by default, each a join of 10,000 notes that the
// other machine then receives whole; TAVLORA_JOIN_MOMENTS=N runs N more, of the seeds from
// TAVLORA_JOIN_MOMENTS_FIRST_SEED on (2 when not given). Each run prints how many cases
// ran and failed, and where in the join their work began.

namespace
{

enum class JoiningWork { Edit, Import, Session };

const char *workName(JoiningWork work)
{
    switch (work) {
    case JoiningWork::Edit:
        return "an edit";
    case JoiningWork::Import:
        return "an import";
    case JoiningWork::Session:
        return "a study session";
    }
    return "";
}

// An import as the importers make one: a context of its own on the library's coordinator,
// on another thread, saves its stack and notes staged, then places the stack with a second
// save, and hands what it saved to the main context.
class StagedImport
{
public:
    explicit StagedImport(RZLibrary *library)
        : m_library(library)
    {
    }
    ~StagedImport()
    {
        ns::waitUntil([this] { return !m_started || m_done; });
    }

    // `landed` is called once its first save has committed, on the import's thread.
    void start(std::function<void()> landed)
    {
        m_started = true;
        ns::DispatchQueue::global()->async([this, landed = std::move(landed)] {
            RZManagedObjectContext context(ns::ManagedObjectContext::ConcurrencyType::PrivateQueue);
            context.setPersistentStoreCoordinator(m_library->persistentStoreCoordinator());
            context.setLibrary(m_library);
            context.setName(RZLibrary::kStagedImportContextName);
            context.setUndoManager(nullptr);
            QVariantList inserted;
            context.performBlockAndWait([&] {
                ns::PersistentStore *synced = m_library->syncedStore();
                auto *stack = context.insertNewObject<RZManualCase>(RZManualCase::kEntityName);
                context.assignObject(stack, synced);
                stack->setUniqueId(QStringLiteral("imported"));
                stack->setTitle(QStringLiteral("imported"));
                stack->setCollectionIdentifier(RZLibrary::kStagedImportCollectionIdentifier);
                for (int i = 0; i < 3; ++i) {
                    auto *note = context.insertNewObject<RZNote>(QStringLiteral("RZNote"));
                    context.assignObject(note, synced);
                    note->setUniqueId(QStringLiteral("imported-%1").arg(i));
                    auto *facet = context.insertNewObject<RZNoteFacet>(QStringLiteral("RZNoteFacet"));
                    context.assignObject(facet, synced);
                    facet->setUniqueId(QStringLiteral("imported-%1-facet").arg(i));
                    facet->setPlainString(QStringLiteral("imported %1").arg(i));
                    note->addNoteFacetsObject(facet);
                    stack->addNotesObject(note);
                }
                ns::Error error;
                if (!context.save(&error)) {
                    m_failure = error.debugDescription();
                    return;
                }
                landed();
                inserted.append(QVariant::fromValue(stack->objectID()));
                stack->setCollectionIdentifier(QString());
                if (!context.save(&error))
                    m_failure = error.debugDescription();
            });
            const ns::Notification notification { ns::ManagedObjectContextDidSaveNotification, &context,
                { { ns::InsertedObjectIDsKey, inserted } } };
            ns::DispatchQueue::main()->sync([&] { m_library->mergeStagedImportChanges(&context, notification); });
            m_done = true;
        });
    }
    bool isDone() const { return m_done; }
    const QString &failure() const { return m_failure; }

private:
    RZLibrary *m_library;
    QString m_failure;
    bool m_started = false;
    std::atomic<bool> m_done = false;
};

// Begins `work` on `machine` at the moment it is called, and ends it once the join is over.
class WorkDuringJoin
{
public:
    WorkDuringJoin(JoiningWork kind, Machine &machine)
        : m_kind(kind)
        , m_machine(machine)
        , m_import(machine.library.get())
    {
    }

    // `landed` is called once the work's first save has committed.
    void begin(const std::function<void()> &landed = [] {})
    {
        switch (m_kind) {
        case JoiningWork::Edit:
            m_machine.note(QStringLiteral("n1"))->noteFacets().at(0)->setPlainString(QStringLiteral("edited"));
            m_machine.addNote(QStringLiteral("w"), { QStringLiteral("made while joining"), QStringLiteral("back") });
            landed();
            return;
        case JoiningWork::Import:
            m_import.start(landed);
            return;
        case JoiningWork::Session:
            for (int i = 1; i <= 3; ++i) {
                m_machine.answer(QStringLiteral("n%1").arg(i), i != 2);
                if (i == 1)
                    landed();
            }
            return;
        }
    }
    bool hasEnded() const { return m_kind != JoiningWork::Import || m_import.isDone(); }
    // What the user does next with what the work made; empty when it went well.
    QString finish()
    {
        switch (m_kind) {
        case JoiningWork::Edit: {
            RZNoteFacet *front = m_machine.note(QStringLiteral("w"))->noteFacets().at(0);
            front->setPlainString(QStringLiteral("edited once joined"));
            m_machine.library->saveAndWait();
            return {};
        }
        case JoiningWork::Import:
            return m_import.failure();
        case JoiningWork::Session:
            m_machine.answer(QStringLiteral("n1"), true);
            return {};
        }
        return {};
    }

private:
    JoiningWork m_kind;
    Machine &m_machine;
    StagedImport m_import;
};

// A library package of kLargeLibraryNotes notes of two facets each, made once for the run;
// each case starts from a copy of it.
constexpr int kLargeLibraryNotes = 10000;
constexpr std::chrono::minutes kJoinLimit(6);

class LargeLibrary
{
public:
    LargeLibrary()
    {
        LibraryFixture maker;
        maker.make();
        maker.load();
        RZManagedObjectContext *context = maker.context();
        ns::PersistentStore *synced = maker.library->syncedStore();
        maker.library->disableUndo();
        for (int i = 0; i < kLargeLibraryNotes; ++i) {
            auto *note = context->insertNewObject<RZNote>(QStringLiteral("RZNote"));
            context->assignObject(note, synced);
            note->setUniqueId(QStringLiteral("n%1").arg(i));
            for (int side = 0; side < 2; ++side) {
                auto *facet = context->insertNewObject<RZNoteFacet>(QStringLiteral("RZNoteFacet"));
                context->assignObject(facet, synced);
                facet->setUniqueId(QStringLiteral("n%1-facet-%2").arg(i).arg(side));
                facet->setPlainString(QStringLiteral("%1 of note %2").arg(side ? "back" : "front").arg(i));
                note->addNoteFacetsObject(facet);
            }
        }
        maker.library->saveAndWait();
        maker.library->enableUndo();
        maker.library.reset();
        m_made = copyPackage(maker.root(), m_folder.path());
    }
    bool isMade() const { return m_made; }
    QString package() const { return m_folder.path(); }

private:
    QTemporaryDir m_folder;
    bool m_made = false;
};

using JoiningLibraries = TwoMachines;

// The work, saved as it waited for the join's write, and what follows it reach the other
// machine.
TEST_P(JoiningLibraries, WorkQueuedBehindTheJoinsWriteReachesTheOtherMachine)
{
    const struct {
        JoiningWork work;
        // Sync was on before, and switched off: the join names a new install in a store that
        // already names one.
        bool again;
    } cases[] = {
        { JoiningWork::Edit, false },
        { JoiningWork::Import, false },
        { JoiningWork::Session, false },
        { JoiningWork::Edit, true },
        { JoiningWork::Import, true },
        { JoiningWork::Session, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << workName(c.work) << (c.again ? ", switching on again" : ""));
        useFreshContainer();
        Machine a;
        Machine b;
        for (int i = 0; i < 4; ++i)
            a.addNote(QStringLiteral("n%1").arg(i), { QStringLiteral("front %1").arg(i), QStringLiteral("back") });
        ASSERT_FALSE(b.switchSync(true));
        if (c.again) {
            ASSERT_FALSE(a.switchSync(true));
            ASSERT_FALSE(a.switchSync(false));
            // Switching on backs the library up first, under a name of the minute.
            a.clock.advance(60);
        }

        QLNHeldJoin held(a.library->tollivane());
        bool switched = false;
        ns::Error switchError;
        a.library->setUsingCloudStorage(true, [&](const ns::Error &error) {
            switchError = error;
            switched = true;
        });
        ASSERT_TRUE(held.writing.waitUntilReached());
        WorkDuringJoin work(c.work, a);
        {
            QLNReleasedWhenQueued queued(held.writing, a.library->syncedStore()->database());
            work.begin();
            // The import goes on on its own thread: its first save is queued once the join's
            // write is let go, and lands before the join has ended.
            ASSERT_TRUE(ns::waitUntil([&] { return queued.hasWaited(); }));
            ASSERT_TRUE(ns::waitUntil([&] { return work.hasEnded(); }));
        }
        held.written.released.release();
        ASSERT_TRUE(ns::waitUntil([&] { return switched; }));
        ASSERT_FALSE(switchError) << switchError.debugDescription().toStdString();
        const QString finished = work.finish();
        EXPECT_TRUE(finished.isEmpty()) << finished.toStdString();

        ASSERT_FALSE(a.sync());
        ASSERT_FALSE(b.sync());
        EXPECT_EQ(b.storeContents().toStdString(), a.storeContents().toStdString());
        EXPECT_TRUE(b.storeFaults().isEmpty()) << b.storeFaults().join('\n').toStdString();
    }
}

// Where in a join a case's work began.
enum class JoinPhase { BeforeTheWrite, InsideTheWrite, AfterTheWrite, Joined, AfterTheJoin };

const char *phaseName(JoinPhase phase)
{
    switch (phase) {
    case JoinPhase::BeforeTheWrite:
        return "before the join's write";
    case JoinPhase::InsideTheWrite:
        return "inside the join's write";
    case JoinPhase::AfterTheWrite:
        return "after the join's write";
    case JoinPhase::Joined:
        return "once joined";
    case JoinPhase::AfterTheJoin:
        return "after the join";
    }
    return "";
}

// Stops the join at its `due`th moment (the first after its write when 0) until the test has
// begun its work there, and lets it go on once the work's first save has landed: at once
// when the join holds the store's write lock, and then only after the write, so that the save
// waits for the write and lands as soon as the write has committed. Counts every moment.
class MomentOfJoin
{
public:
    MomentOfJoin(QLNPersistentStoreTollivane *engine, int due)
        : m_engine(engine)
        , m_due(due)
    {
        engine->setJoinObserver([this](QLNJoinMoment moment) { observe(moment); });
    }
    ~MomentOfJoin()
    {
        m_engine->setJoinObserver({});
        land();
    }

    void observe(QLNJoinMoment moment)
    {
        const int index = ++m_seen;
        if (moment == QLNJoinMoment::Written && m_waitsAfterTheWrite.exchange(false)) {
            m_landed.acquire();
            return;
        }
        const bool due = m_due == 0 ? moment == QLNJoinMoment::Written : index == m_due;
        if (!due || m_reached)
            return;
        m_phase = moment == QLNJoinMoment::BeforeWriting ? JoinPhase::BeforeTheWrite
            : moment == QLNJoinMoment::Writing           ? JoinPhase::InsideTheWrite
            : moment == QLNJoinMoment::Written           ? JoinPhase::AfterTheWrite
                                                         : JoinPhase::Joined;
        if (moment == QLNJoinMoment::Writing)
            m_waitsAfterTheWrite = true;
        m_reached = true;
        if (moment != QLNJoinMoment::Writing)
            m_landed.acquire();
    }
    bool hasReached() const { return m_reached; }
    void land()
    {
        if (!m_hasLanded.exchange(true))
            m_landed.release();
    }
    JoinPhase phase() const { return m_reached ? m_phase : JoinPhase::AfterTheJoin; }
    int seen() const { return m_seen; }

private:
    QLNPersistentStoreTollivane *m_engine;
    const int m_due;
    std::atomic<int> m_seen = 0;
    std::atomic<bool> m_reached = false;
    std::atomic<bool> m_waitsAfterTheWrite = false;
    std::atomic<bool> m_hasLanded = false;
    QSemaphore m_landed;
    JoinPhase m_phase = JoinPhase::AfterTheJoin;
};

struct MomentCase {
    quint32 seed = 0;
    JoiningWork work = JoiningWork::Edit;
    // The moment of the join the work begins at, counted from 1; 0 for the first after its write.
    int moment = 0;
};

struct MomentOutcome {
    QString failure;
    JoinPhase phase = JoinPhase::AfterTheJoin;
    int moments = 0;
};

// A machine switches sync on for a copy of the large library, begins the case's work at the
// case's moment of the join, and finishes it; the machine already joined then holds what it
// holds.
MomentOutcome runMomentCase(TwoMachines &fixture, const LargeLibrary &large, const MomentCase &c)
{
    fixture.useFreshContainer();
    MomentOutcome outcome;
    Machine b;
    if (const ns::Error error = b.switchSync(true))
        return { QStringLiteral("the other machine could not switch on: ") + error.debugDescription() };
    Machine a(large.package());
    // A save on the main thread that meets the join's write waits for it, 5 seconds at most; the
    // join of a large library, a second or two on a desktop, takes longer under the sanitizers.
    sql::Database &synced = a.library->syncedStore()->database();
    synced.setBusyTimeout(std::max(synced.busyTimeout(), 120 * 1000));
    MomentOfJoin moment(a.library->tollivane(), c.moment);
    bool switched = false;
    ns::Error switchError;
    a.library->setUsingCloudStorage(true, [&](const ns::Error &error) {
        switchError = error;
        switched = true;
    });
    // The limits only keep a stuck join from hanging the run: on a machine as busy as a test
    // run with twice as many jobs as processors, a join of this size takes minutes.
    if (!ns::waitUntil([&] { return moment.hasReached() || switched; }, kJoinLimit))
        return { QStringLiteral("the join went on for ever") };
    WorkDuringJoin work(c.work, a);
    work.begin([&moment] { moment.land(); });
    if (!ns::waitUntil([&] { return switched && work.hasEnded(); }, kJoinLimit))
        return { QStringLiteral("the join or the work went on for ever") };
    outcome.phase = moment.phase();
    outcome.moments = moment.seen();
    if (switchError)
        outcome.failure = QStringLiteral("switching on failed: ") + switchError.debugDescription();
    else if (const QString failure = work.finish(); !failure.isEmpty())
        outcome.failure = QStringLiteral("the work failed: ") + failure;
    else if (const ns::Error error = a.sync())
        outcome.failure = QStringLiteral("the joined machine's sync failed: ") + error.debugDescription();
    else if (const ns::Error error = b.sync())
        outcome.failure = QStringLiteral("the other machine's sync failed: ") + error.debugDescription();
    else if (a.storeContents() != b.storeContents())
        outcome.failure = QStringLiteral("the stores differ");
    return outcome;
}

// The cases after the first, among a join's `moments`: those of the seeds that run by default,
// and as many more as TAVLORA_JOIN_MOMENTS asks. A seed chooses the kind of work and the moment.
QList<MomentCase> momentCases(int moments)
{
    constexpr quint32 kDefaultSeeds[] = { 1 };
    QList<quint32> seeds(std::cbegin(kDefaultSeeds), std::cend(kDefaultSeeds));
    bool counted = false;
    const int count = qEnvironmentVariableIntValue("TAVLORA_JOIN_MOMENTS", &counted);
    bool from = false;
    const quint32 given = qEnvironmentVariable("TAVLORA_JOIN_MOMENTS_FIRST_SEED").toUInt(&from);
    const quint32 first = from ? given : quint32(std::size(kDefaultSeeds) + 1);
    for (int index = 0; counted && index < count; ++index) {
        if (!seeds.contains(first + quint32(index)))
            seeds.append(first + quint32(index));
    }
    QList<MomentCase> cases;
    for (const quint32 seed : std::as_const(seeds)) {
        std::mt19937 random(seed);
        cases.append({ seed, JoiningWork(seed % 3), 1 + int(random() % quint32(moments)) });
    }
    return cases;
}

// Work of every kind at random moments of joins of a large library, each reaching the other
// machine. The first case begins right after the join's write, and counts the join's moments.
TEST_P(JoiningLibraries, WorkAtRandomMomentsOfJoinsOfALargeLibraryReachesTheOtherMachine)
{
    const LargeLibrary large;
    ASSERT_TRUE(large.isMade());
    QStringList failures;
    QHash<JoinPhase, int> phases;
    auto tally = [&](const MomentCase &c, const MomentOutcome &outcome) {
        ++phases[outcome.phase];
        if (outcome.failure.isEmpty())
            return;
        failures.append(QStringLiteral("seed %1, %2 at moment %3 (%4): %5")
                            .arg(c.seed)
                            .arg(QString::fromLatin1(workName(c.work)))
                            .arg(c.moment)
                            .arg(QString::fromLatin1(phaseName(outcome.phase)), outcome.failure));
        std::cerr << failures.last().toStdString() << std::endl;
    };
    const MomentCase afterTheWrite { 0, JoiningWork::Edit, 0 };
    const MomentOutcome first = runMomentCase(*this, large, afterTheWrite);
    tally(afterTheWrite, first);
    ASSERT_GT(first.moments, 0) << failures.join('\n').toStdString();
    const QList<MomentCase> cases = momentCases(first.moments);
    for (const MomentCase &c : cases) {
        // Printed ahead, so that a case that brings the process down names its seed too.
        std::cerr << "case " << c.seed << ": " << workName(c.work) << " at moment " << c.moment << " of "
                  << first.moments << std::endl;
        tally(c, runMomentCase(*this, large, c));
    }
    std::cerr << cases.size() + 1 << " cases ran over joins of " << first.moments << " moments, " << failures.size()
              << " failed; the work began " << phases.value(JoinPhase::BeforeTheWrite)
              << " times before the join's write, " << phases.value(JoinPhase::InsideTheWrite) << " inside it, "
              << phases.value(JoinPhase::AfterTheWrite) << " after it, " << phases.value(JoinPhase::Joined)
              << " once joined, " << phases.value(JoinPhase::AfterTheJoin) << " after the join" << std::endl;
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Clouds, JoiningLibraries, ::testing::Values(CloudKind::CloudKitSqlite, CloudKind::CloudKitPostgres), cloudName);

} // namespace
