#include "store/RZTollivaneSyncEngine.h"

#include "platform/sync/QLNErrors.h"
#include "platform/sync/QLNTestSupport.h"

#include <mutex>

namespace
{

// Once told to hold, keeps its answer to the next priming until told to give it, then gives it on
// a thread of the pool, as a file system may. Those the engine asks for during the merge after it
// are answered as usual.
class HeldPriming : public QLNMemoryCloudFileSystem
{
public:
    using QLNMemoryCloudFileSystem::QLNMemoryCloudFileSystem;

    std::atomic<bool> hold = false;

    void primeForActivity(Completion completion) override
    {
        if (!hold.exchange(false)) {
            QLNMemoryCloudFileSystem::primeForActivity(std::move(completion));
            return;
        }
        const std::lock_guard lock(m_mutex);
        m_kept = std::move(completion);
    }
    bool holdsPriming() const
    {
        const std::lock_guard lock(m_mutex);
        return bool(m_kept);
    }
    // Returns once the answer was given, and once whatever it handed to the main thread ran.
    void answerFromPool(const ns::Error &error)
    {
        Completion kept;
        {
            const std::lock_guard lock(m_mutex);
            kept = std::exchange(m_kept, {});
        }
        auto answered = std::make_shared<std::atomic<bool>>(false);
        ns::DispatchQueue::global()->async([kept, error, answered] {
            kept(error);
            *answered = true;
        });
        ASSERT_TRUE(ns::waitUntil([answered] { return answered->load(); }));
        // The main thread runs its blocks in order: one handed to it now runs after them.
        auto drained = std::make_shared<bool>(false);
        ns::DispatchQueue::main()->async([drained] { *drained = true; });
        ASSERT_TRUE(ns::waitUntil([drained] { return *drained; }));
    }

private:
    mutable std::mutex m_mutex;
    Completion m_kept;
};

struct Heard {
    int times = 0;
    bool onMainThread = true;
    ns::Error error;
};

} // namespace

// The engine, sync control and the library are the main thread's: a merge ends there, once,
// however its file system answers the priming before it, and not at all once the engine went.
TEST(RZTollivaneSyncEngine, AMergeEndsOnTheMainThreadWhicheverThreadItsPrimingWasAnsweredOn)
{
    const ns::Error unreachable(QStringLiteral("TestNetwork"), 4);
    enum class Meanwhile { Nothing, Cancel, EngineGoes };
    struct Case {
        const char *name;
        Meanwhile meanwhile;
        ns::Error priming;
        int heardTimes;
        std::optional<std::pair<QString, int>> heardError;
    };
    const std::vector<Case> cases {
        { "primed", Meanwhile::Nothing, {}, 1, std::nullopt },
        { "priming failed", Meanwhile::Nothing, unreachable, 1, std::pair { unreachable.domain(), 4 } },
        { "cancelled while priming", Meanwhile::Cancel, {}, 1,
            std::pair { QLNErrorDomain, int(QLNErrorCodeCancelled) } },
        { "engine gone while priming", Meanwhile::EngineGoes, {}, 0, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString storePath = dir.filePath("Synced.sqlite");
        const TestStack stack = TestStack::open(storePath);
        auto fileSystem = std::make_shared<HeldPriming>(std::make_shared<QLNMemoryCloud>());
        auto engine = std::make_unique<RZTollivaneSyncEngine>(
            std::make_unique<QLNPersistentStoreTollivane>("MainStore", QUrl::fromLocalFile(storePath), QVariantMap(),
                QUrl::fromLocalFile(testModelPath()), fileSystem, QUrl::fromLocalFile(dir.filePath("Data"))),
            fileSystem);
        ASSERT_FALSE(waitFor([&](auto done) { engine->leech(done); }).error);

        fileSystem->hold = true;
        auto heard = std::make_shared<Heard>();
        engine->merge([heard](const ns::Error &error) {
            ++heard->times;
            heard->onMainThread = heard->onMainThread && ns::isMainThread();
            heard->error = error;
        });
        ASSERT_TRUE(fileSystem->holdsPriming());
        EXPECT_TRUE(engine->isMerging());
        if (c.meanwhile == Meanwhile::Cancel)
            engine->cancelMerge({});
        if (c.meanwhile == Meanwhile::EngineGoes)
            engine.reset();
        fileSystem->answerFromPool(c.priming);
        if (c.heardTimes > 0) {
            ASSERT_TRUE(ns::waitUntil([heard] { return heard->times > 0; }));
        }

        EXPECT_EQ(heard->times, c.heardTimes);
        EXPECT_TRUE(heard->onMainThread);
        if (c.heardError) {
            EXPECT_EQ(std::pair(heard->error.domain(), int(heard->error.code())), *c.heardError);
        } else {
            EXPECT_FALSE(heard->error) << heard->error.debugDescription().toStdString();
        }
        if (engine) {
            EXPECT_FALSE(engine->isMerging());
            waitFor([&](auto done) { engine->processPendingChanges(done); });
        }
    }
}
