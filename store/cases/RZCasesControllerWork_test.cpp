#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/TestWarnings.h"
#include "store/cases/BrowseTestSupport.h"
#include "store/cases/RZCaseCounter.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QThreadPool>
#include <atomic>

// The cases controller's searches, counts and prefetches read the library's stores on other
// threads. They are on the library's ledger while they read, so that a reset, a replacement
// or the library's end waits for them; and a read that comes late (one of no ledger's) fails
// instead of reading stores that went.

namespace
{

using WorkKind = RZWorkLedger::Kind;

// A few stacks of many notes: reading one takes long enough for a reset to come in between.
struct LargeStacksFixture : BrowseFixture {
    QList<RZManualCase *> stacks;
    QList<ns::ManagedObjectID> stackIDs;

    explicit LargeStacksFixture(int notesPerStack = 200)
    {
        for (const QString &title : { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") }) {
            RZManualCase *made = stack(title);
            notes(made, title.toLower(), notesPerStack);
            stacks.append(made);
        }
        EXPECT_TRUE(save());
        for (RZManualCase *made : std::as_const(stacks))
            stackIDs.append(made->objectID());
    }

    void reload()
    {
        library->reset();
        ASSERT_EQ(load(), 1);
        stacks.clear();
        for (const ns::ManagedObjectID &stackID : std::as_const(stackIDs))
            stacks.append(dynamic_cast<RZManualCase *>(context()->objectWithID(stackID)));
    }

    // Starts a loading pass over every stack, and lets it go on by itself.
    void startLoading()
    {
        QList<RZCase *> roots;
        for (RZManualCase *each : std::as_const(stacks))
            roots.append(each);
        controller->setRootCases(roots);
        controller->cancelAsynchronousLoading();
        auto more = std::make_shared<std::function<void()>>();
        *more = [this, weakMore = std::weak_ptr<std::function<void()>>(more)] {
            if (const auto next = weakMore.lock(); next && controller->isLoading())
                controller->loadNextLeafCaseAsynchronouslyWithRefreshCallback(*next);
        };
        m_loading = more;
        controller->loadNextLeafCaseAsynchronouslyWithRefreshCallback(*more);
        controller->loadNextLeafCaseAsynchronouslyWithRefreshCallback(*more);
    }

    // Turns of the event loop, as a user's clicks come after some.
    static void turns(quint32 count)
    {
        for (quint32 turn = 0; turn < count; ++turn)
            ns::waitForPostedEvents();
    }

private:
    std::shared_ptr<std::function<void()>> m_loading;
};

// Reads on threads of no ledger, again and again until stopped, racing whatever the library
// does. Each read is an item of the pool of its own that sends off the next, as the program's
// work is: the library's own work gets a pool thread between reads, however few threads the
// pool has. Reads that held their threads until the library had loaded again would wait for
// that load forever on a pool of as many threads as there are chains of reads.
class RepeatedReads
{
public:
    ~RepeatedReads() { stop(); }

    void start(std::function<void()> read)
    {
        ++m_running;
        auto chain = std::make_shared<std::function<void()>>();
        *chain = [this, read = std::move(read), weakChain = std::weak_ptr<std::function<void()>>(chain)] {
            const std::shared_ptr<std::function<void()>> next = weakChain.lock();
            if (m_stop || !next) {
                --m_running;
                return;
            }
            read();
            ns::DispatchQueue::global()->async([next] { (*next)(); });
        };
        m_chains.append(chain);
        ns::DispatchQueue::global()->async([chain] { (*chain)(); });
    }

    // Answers whether every chain ended; the reads may use the caller's objects until then.
    bool stop()
    {
        m_stop = true;
        const bool ended = ns::waitUntil([this] { return m_running == 0; });
        m_chains.clear();
        return ended;
    }

private:
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_running = 0;
    QList<std::shared_ptr<std::function<void()>>> m_chains;
};

// A pool of two threads, as on a machine of two cores, for as long as it lives.
class TwoPoolThreads
{
public:
    TwoPoolThreads() { QThreadPool::globalInstance()->setMaxThreadCount(2); }
    ~TwoPoolThreads() { QThreadPool::globalInstance()->setMaxThreadCount(m_usual); }
    TwoPoolThreads(const TwoPoolThreads &) = delete;
    TwoPoolThreads &operator=(const TwoPoolThreads &) = delete;

private:
    const int m_usual = QThreadPool::globalInstance()->maxThreadCount();
};

// A stack's search is on the ledger from when it is sent off until it has read the stack,
// and is not sent off while the ledger is closed; so are counts and prefetches.
TEST(RZCasesControllerWork, SearchesCountsAndPrefetchesHoldTheLibraryWhileTheyRead)
{
    LargeStacksFixture f(20);
    RZWorkLedger &ledger = *f.library->workLedger();
    RZManualCase *stack = f.stacks.first();
    f.controller->setRootCases({ stack });

    std::optional<QList<RZNote *>> found;
    bool answered = false;
    std::optional<qint64> counted;
    const auto ask = [&](WorkKind kind) {
        switch (kind) {
        case WorkKind::StackLoad:
            f.controller->filteredNotesInLeafCaseCompletion(stack, [&](std::optional<QList<RZNote *>> notes) {
                found = notes;
                answered = true;
            });
            break;
        case WorkKind::Count:
            stack->clearCounts();
            counted = f.controller->caseCounter()->count(stack, RZCaseCounter::Kind::Notes);
            break;
        default:
            f.controller->prefetchCases({ stack });
            break;
        }
    };
    for (const WorkKind kind : { WorkKind::StackLoad, WorkKind::Count, WorkKind::Prefetch }) {
        SCOPED_TRACE(RZWorkLedger::nameOfKind(kind).toStdString());
        answered = false;
        found.reset();
        // Closed: nothing is sent off, and nothing comes back.
        {
            const RZWorkLedger::Closure closed = ledger.close();
            const quint64 searches = f.controller->storeSearchCount();
            ask(kind);
            f.settle();
            EXPECT_TRUE(ledger.isIdle());
            EXPECT_EQ(f.controller->storeSearchCount(), searches);
            EXPECT_FALSE(answered);
        }
        // Open: on the ledger while it cannot read, off once it has.
        const std::shared_ptr<CoordinatorHold> hold
            = CoordinatorHold::take(f.library->persistentStoreCoordinator(), /*armed=*/false);
        ask(kind);
        ASSERT_TRUE(ns::waitUntil([&] { return ledger.holds(kind); }));
        LargeStacksFixture::turns(3);
        EXPECT_TRUE(ledger.holds(kind));
        hold->arm();
        ASSERT_TRUE(ns::waitUntil([&] { return hold->hasEnded() && ledger.isIdle(); }));
        // The work lets go of the ledger before it hands its result to the main queue, where
        // it arrives a turn later.
        if (kind == WorkKind::StackLoad)
            ASSERT_TRUE(ns::waitUntil([&] { return answered; }));
        else if (kind == WorkKind::Count)
            ASSERT_TRUE(ns::waitUntil([&] { return stack->cachedNoteCount().has_value(); }));
        f.settle();
        if (kind == WorkKind::StackLoad) {
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(BrowseFixture::texts(*found).size(), 20);
            EXPECT_EQ(BrowseFixture::texts(*found).value(19), QStringLiteral("a19"));
        } else if (kind == WorkKind::Count) {
            EXPECT_FALSE(counted.has_value());
            EXPECT_EQ(f.controller->caseCounter()->count(stack, RZCaseCounter::Kind::Notes), std::optional<qint64>(20));
        }
    }
}

// The sequences that used to crash, each many times over with the moments chosen at random:
// the lists loading every stack while the library resets and loads again, or is replaced.
TEST(RZCasesControllerWork, StackLoadsAgainstResetsAndReplacements)
{
    LargeStacksFixture f;
    // A package to replace the library with, made once and copied for each replacement.
    const QString source = f.folder.filePath(QStringLiteral("Source.tavloralib"));
    {
        std::unique_ptr<RZLibrary> other = RZLibrary::create(source, RZLibrary::kCloudServiceCloudKit);
        ASSERT_TRUE(other);
        bool loaded = false;
        other->loadWithCompletion([&loaded] { loaded = true; });
        ASSERT_TRUE(ns::waitUntil([&] { return loaded; }));
    }
    QRandomGenerator random(QRandomGenerator::global()->generate());
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        f.startLoading();
        LargeStacksFixture::turns(random.bounded(4u));
        if (round % 6 != 5) {
            ASSERT_NO_FATAL_FAILURE(f.reload());
            continue;
        }
        const QString copy = f.folder.filePath(QStringLiteral("Copy%1.tavloralib").arg(round));
        ASSERT_TRUE(QDir().mkpath(copy));
        for (const QString &name : { RZLibrary::kSyncedStoreFileName, RZLibrary::kLocalStoreFileName })
            ASSERT_TRUE(QFile::copy(QDir(source).filePath(name), QDir(copy).filePath(name)));
        std::optional<bool> swapped;
        f.library->replaceAllContentWithLibraryAtURL(QUrl::fromLocalFile(copy), [&](bool done) { swapped = done; });
        ASSERT_TRUE(ns::waitUntil([&] { return swapped.has_value(); }));
        EXPECT_TRUE(*swapped);
        // Back to the library with the stacks, the same way.
        const QString back = f.folder.filePath(QStringLiteral("Back%1.tavloralib").arg(round));
        ASSERT_TRUE(QDir().rename(f.root() + QStringLiteral(".old"), back));
        swapped.reset();
        f.library->replaceAllContentWithLibraryAtURL(QUrl::fromLocalFile(back), [&](bool done) { swapped = done; });
        ASSERT_TRUE(ns::waitUntil([&] { return swapped.has_value(); }));
        EXPECT_TRUE(*swapped);
        f.stacks.clear();
        for (const ns::ManagedObjectID &stackID : std::as_const(f.stackIDs))
            f.stacks.append(dynamic_cast<RZManualCase *>(f.context()->objectWithID(stackID)));
    }
    f.startLoading();
    ASSERT_TRUE(ns::waitUntil([&] { return !f.controller->isLoading() && !f.controller->hasActiveLoads(); }));
    EXPECT_EQ(f.controller->leafCases().size(), 3);
}

// A stack's notes read in order by identifier on a thread of no ledger, over and over, while
// the library resets and loads again: each read either finds the stack's notes or fails with
// an error; none reads a store that went.
TEST(RZCasesControllerWork, NoteIdentifiersInAStackAgainstResetsAndReloads)
{
    const TwoPoolThreads pool;
    LargeStacksFixture f;
    const std::shared_ptr<ns::PersistentStoreCoordinator> coordinator = f.library->persistentStoreCoordinator();
    const ns::ManagedObjectID stackID = f.stackIDs.first();
    std::atomic<int> whole = 0;
    std::atomic<int> failed = 0;
    RepeatedReads reads;
    reads.start([&] {
        ns::ManagedObjectContext context(ns::ManagedObjectContext::ConcurrencyType::PrivateQueue);
        context.setPersistentStoreCoordinator(coordinator);
        context.setUndoManager(nullptr);
        context.setReadsOnStoreReaders(true);
        context.performBlockAndWait([&] {
            ns::Error error;
            const qsizetype found = RZNoteFilter().noteIdentifiersInStack(context, stackID, &error).size();
            if (error)
                ++failed;
            else if (found == 200)
                ++whole;
        });
    });
    for (int round = 0; round < 40; ++round)
        ASSERT_NO_FATAL_FAILURE(f.reload());
    ASSERT_TRUE(reads.stop());
    EXPECT_GT(whole + failed, 0);
}

// Plain fetches of every form on threads of no ledger while the library resets and loads
// again: they find what is there or fail, and never read a store that went.
TEST(RZCasesControllerWork, BackgroundFetchesAgainstResets)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("prefetching|cannot be read|no longer"));
    const TwoPoolThreads pool;
    LargeStacksFixture f(150);
    const std::shared_ptr<ns::PersistentStoreCoordinator> coordinator = f.library->persistentStoreCoordinator();
    RepeatedReads reads;
    for (int form = 0; form < 4; ++form) {
        reads.start([coordinator, form] {
            ns::ManagedObjectContext context(ns::ManagedObjectContext::ConcurrencyType::PrivateQueue);
            context.setPersistentStoreCoordinator(coordinator);
            context.setUndoManager(nullptr);
            context.performBlockAndWait([&] {
                ns::FetchRequest request(QStringLiteral("RZNote"));
                ns::Error error;
                switch (form) {
                case 0:
                    request.setRelationshipKeyPathsForPrefetching(
                        { QStringLiteral("noteFacets"), QStringLiteral("facetPermutations") });
                    for (ns::ManagedObject *note : context.executeFetchRequest(request, &error))
                        note->valueForKey(QStringLiteral("uniqueId"));
                    break;
                case 1:
                    request.setFetchBatchSize(50);
                    for (ns::ManagedObject *note : context.executeFetchRequest(request, &error))
                        note->valueForKey(QStringLiteral("orderPriority"));
                    break;
                case 2:
                    context.executeFetchRequestForObjectIDs(request, &error);
                    context.countForFetchRequest(request, &error);
                    break;
                default:
                    request.setPropertiesToFetch({ QStringLiteral("uniqueId") });
                    context.executeFetchRequestForDictionaries(request, &error);
                    break;
                }
            });
        });
    }
    for (int round = 0; round < 30; ++round)
        ASSERT_NO_FATAL_FAILURE(f.reload());
    ASSERT_TRUE(reads.stop());
}

// The library going before its controller, as it did when the program quit while the lists
// loaded: the library stops the loading and waits for it, and what comes back afterwards
// finds the loading cancelled.
TEST(RZCasesControllerWork, StackLoadsWhenTheLibraryGoesBeforeItsController)
{
    QRandomGenerator random(QRandomGenerator::global()->generate());
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        auto f = std::make_unique<LargeStacksFixture>(100);
        f->startLoading();
        LargeStacksFixture::turns(random.bounded(3u));
        std::unique_ptr<RZCasesController> controller = std::move(f->controller);
        f->controller = std::make_unique<RZCasesController>(nullptr);
        f->library.reset();
        LargeStacksFixture::turns(2);
        EXPECT_FALSE(controller->isLoading());
        EXPECT_TRUE(controller->rootCases().isEmpty());
        controller.reset();
        f.reset();
    }
}

} // namespace
