#include "platform/foundation/Clock.h"
#include "platform/sync/QLNErrors.h"
#include "platform/sync/QLNTestSupport.h"

#include <QSet>
#include <gtest/gtest.h>
#include <iostream>
#include <random>

// Random schedules of several machines editing, saving, merging, crashing and losing
// uploads over one cloud, each machine's clock off by up to an hour and now and then set anew,
// back or ahead. In half of them baselines come after a few change sets and days
// pass, so that change sets leave the cloud and machines that went quiet load baselines. Whatever the schedule, once
// every machine has merged with a healthy cloud they hold the same store, and no note that nobody deleted is gone.
//
// The schedules are dealt to shards, each its own test, so that they run side by side;
// TAVLORA_CONVERGENCE_SCHEDULES asks for another number, TAVLORA_CONVERGENCE_SEED for one
// schedule.

namespace
{

constexpr int kDefaultSchedules = 500;
constexpr int kShards = 50;
// Schedules that once found a fault, run every time.
constexpr quint32 kRegressionSeeds[] = { 29, 111 };
constexpr int kSteps = 14;

class Schedule
{
public:
    explicit Schedule(quint32 seed)
        : m_seed(seed)
        , m_random(seed)
        , m_housekeeping(seed * 2654435761u + 1)
        , m_clocks(seed * 40503u + 7)
    {
    }

    // Empty when the machines converged; otherwise what went wrong.
    QString run()
    {
        const int machineCount = pick(3, 5);
        // Its own generator, so that the edits and merges of a seed are those it always had.
        const int baselineInterval = housekeepingPick(0, 1) ? housekeepingPick(2, 8) : 0;
        for (int i = 0; i < machineCount; ++i) {
            m_machines.push_back(std::make_unique<Machine>(m_dir.filePath(QStringLiteral("m%1").arg(i)), m_cloud));
            m_machines.back()->clockOffset = clockOffset();
            if (baselineInterval > 0)
                m_machines.back()->test.setBaselineInterval(baselineInterval);
        }
        m_cloud->setFaultInjector([seed = m_seed, losing = m_losing](const QString &operation, const QString &path) {
            const bool lost = *losing && operation == QLatin1String("upload") && qHash(path, seed) % 3 == 0;
            return QLNMemoryCloud::Fault { {}, lost };
        });

        // Some machines hold notes of their own before they join.
        for (auto &machine : m_machines) {
            if (chance(2))
                edit(*machine);
            if (!save(*machine))
                return QStringLiteral("save before leech failed");
            readClockOf(*machine);
            if (ns::Error error = machine->test.leech())
                return QStringLiteral("leech failed: ") + error.debugDescription();
        }
        for (int step = 0; step < kSteps; ++step) {
            Machine &machine = *m_machines[pick(0, machineCount - 1)];
            *m_losing = chance(4);
            if (baselineInterval > 0 && housekeepingPick(1, 4) == 1)
                m_time = m_time.addSecs(qint64(housekeepingPick(5, 40)) * 24 * 60 * 60);
            if (std::uniform_int_distribution<int>(1, 5)(m_clocks) == 1)
                machine.clockOffset = clockOffset();
            switch (pick(0, 9)) {
            case 0:
            case 1:
            case 2:
                edit(machine);
                break;
            case 3:
            case 4:
                edit(machine);
                if (!save(machine))
                    return QStringLiteral("save failed");
                break;
            case 5:
                if (!save(machine))
                    return QStringLiteral("save failed");
                break;
            case 6:
            case 7:
            case 8:
                mergeTolerating(machine);
                break;
            case 9:
                crash(machine);
                break;
            }
        }

        // A healthy cloud from here on: every machine saves and merges until none has
        // anything left to send or receive.
        *m_losing = false;
        for (auto &machine : m_machines) {
            if (!save(*machine))
                return QStringLiteral("final save failed");
        }
        for (int round = 0; round < 3; ++round) {
            for (auto &machine : m_machines) {
                readClockOf(*machine);
                const ns::Error error = machine->test.merge();
                if (error && round == 2)
                    return QStringLiteral("final merge failed: ") + error.debugDescription();
            }
        }
        return verdict();
    }

private:
    struct Machine {
        Machine(const QString &folder, std::shared_ptr<QLNMemoryCloud> cloud)
            : test(folder, std::move(cloud))
        {
        }
        TestMachine test;
        // Notes inserted and deleted here since the last save: lost in a crash.
        QSet<QString> insertedSinceSave;
        QSet<QString> deletedSinceSave;
        // What this machine's clock reads beyond the schedule's time, in milliseconds.
        qint64 clockOffset = 0;
    };

    qint64 clockOffset()
    {
        constexpr qint64 kHour = 3600 * 1000;
        return std::uniform_int_distribution<qint64>(-kHour, kHour)(m_clocks);
    }
    // The clock as `machine` reads it, for what it does next.
    void readClockOf(const Machine &machine) { m_clock.setNow(m_time.addMSecs(machine.clockOffset)); }

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    int housekeepingPick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_housekeeping); }
    bool chance(int oneIn) { return pick(1, oneIn) == 1; }
    template <typename T> T *any(const QList<T *> &items)
    {
        return items.isEmpty() ? nullptr : items[pick(0, int(items.size()) - 1)];
    }
    QString fresh(const char *prefix) { return QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(++m_counter); }

    bool save(Machine &machine)
    {
        readClockOf(machine);
        if (!machine.test.save())
            return false;
        m_inserted.unite(machine.insertedSinceSave);
        m_deleted.unite(machine.deletedSinceSave);
        machine.insertedSinceSave.clear();
        machine.deletedSinceSave.clear();
        return true;
    }

    void crash(Machine &machine)
    {
        readClockOf(machine);
        machine.test.crash();
        machine.insertedSinceSave.clear();
        machine.deletedSinceSave.clear();
    }

    // Incomplete cloud data and lost uploads are part of the schedule; the merge is
    // repeated at the end.
    void mergeTolerating(Machine &machine)
    {
        if (!save(machine))
            return;
        readClockOf(machine);
        machine.test.merge();
    }

    // A note's loss is excused when it was deleted, or when a stack it was ever in was,
    // since a stack takes its notes with it.
    void deleteNote(Machine &machine, ns::ManagedObject *note)
    {
        machine.deletedSinceSave.insert(note->valueForKey("uniqueId").toString());
        machine.test.context()->deleteObject(note);
    }
    void deleteStack(Machine &machine, ns::ManagedObject *stack)
    {
        const QString uniqueId = stack->valueForKey("uniqueId").toString();
        for (ns::ManagedObject *note : stack->objectsForKey("notes"))
            machine.deletedSinceSave.insert(note->valueForKey("uniqueId").toString());
        m_deletedStacks.insert(uniqueId);
        machine.test.context()->deleteObject(stack);
    }

    void edit(Machine &machine)
    {
        readClockOf(machine);
        TestMachine &test = machine.test;
        ns::ManagedObjectContext *context = test.context();
        ns::ManagedObject *note = any(test.all("Note"));
        switch (note ? pick(0, 13) : 0) {
        case 0: {
            const QString uniqueId = fresh("n");
            QStringList facets;
            for (int i = pick(0, 3); i > 0; --i)
                facets.append(fresh("f"));
            ns::ManagedObject *inserted = test.insertNote(uniqueId, fresh("title"), facets);
            machine.insertedSinceSave.insert(uniqueId);
            if (ns::ManagedObject *stack = any(test.all("Stack")); stack && chance(2)) {
                inserted->setValue(QVariant::fromValue<ns::KeyValueCoding *>(stack), "stack");
                m_stackedNotes[uniqueId].insert(stack->valueForKey("uniqueId").toString());
            }
            break;
        }
        case 1:
            note->setValue(fresh("title"), "title");
            break;
        case 2:
            note->setValue(pick(0, 100), "count");
            note->setValue(chance(2), "isTrash");
            break;
        case 3:
            deleteNote(machine, note);
            break;
        case 4: {
            ns::ManagedObject *facet = context->insertNewObjectForEntityForName("Facet");
            facet->setValue(fresh("f"), "text");
            note->addObject(facet, "facets");
            break;
        }
        case 5:
            if (ns::ManagedObject *facet = any(note->objectsForKey("facets")))
                facet->setValue(fresh("role"), "role");
            break;
        case 6:
            if (ns::ManagedObject *facet = any(note->objectsForKey("facets")))
                context->deleteObject(facet);
            break;
        case 7: {
            QList<ns::ManagedObject *> facets = note->objectsForKey("facets");
            std::shuffle(facets.begin(), facets.end(), m_random);
            note->setObjectsForKey(facets, "facets");
            break;
        }
        case 8:
            note->addObject(test.tag(QStringLiteral("t%1").arg(pick(1, 4))), "tags");
            break;
        case 9:
            if (ns::ManagedObject *tag = any(note->objectsForKey("tags")))
                note->removeObject(tag, "tags");
            break;
        case 10: {
            ns::ManagedObject *stack = any(test.all("Stack"));
            if (!stack || chance(3)) {
                stack = context->insertNewObjectForEntityForName("Stack");
                stack->setValue(fresh("s"), "uniqueId");
                stack->setValue(fresh("stack"), "title");
            }
            note->setValue(QVariant::fromValue<ns::KeyValueCoding *>(stack), "stack");
            m_stackedNotes[note->valueForKey("uniqueId").toString()].insert(stack->valueForKey("uniqueId").toString());
            break;
        }
        case 11:
            if (ns::ManagedObject *stack = any(test.all("Stack")))
                chance(3) ? deleteStack(machine, stack) : stack->setValue(fresh("stack"), "title");
            break;
        case 12: {
            ns::ManagedObject *group = any(test.all("Group"));
            if (!group || chance(2)) {
                group = context->insertNewObjectForEntityForName("Group");
                group->setValue(fresh("g"), "uniqueId");
            }
            group->setValue(fresh("group"), "title");
            group->setValue(chance(2), "expanded");
            break;
        }
        case 13:
            if (ns::ManagedObject *group = any(test.all("Group")))
                context->deleteObject(group);
            break;
        }
    }

    QString verdict()
    {
        const QString reference = m_machines.front()->test.snapshot();
        for (size_t i = 1; i < m_machines.size(); ++i) {
            const QString other = m_machines[i]->test.snapshot();
            if (other != reference)
                return QStringLiteral("machine 0 and machine %1 differ:\n%2\n---\n%3").arg(i).arg(reference, other);
        }
        for (const QString &uniqueId : std::as_const(m_inserted)) {
            if (m_deleted.contains(uniqueId))
                continue;
            const QSet<QString> stacks = m_stackedNotes.value(uniqueId);
            if (std::any_of(
                    stacks.begin(), stacks.end(), [this](const QString &s) { return m_deletedStacks.contains(s); }))
                continue;
            if (!reference.contains(QStringLiteral("note %1 ").arg(uniqueId)))
                return QStringLiteral("note %1 was lost:\n%2").arg(uniqueId, reference);
        }
        return {};
    }

    quint32 m_seed;
    std::mt19937 m_random;
    std::mt19937 m_housekeeping;
    std::mt19937 m_clocks;
    // The schedule's time, which each machine's clock reads with an offset of its own.
    QDateTime m_time { QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc() };
    ns::ScopedClock m_clock { m_time };
    QTemporaryDir m_dir;
    std::shared_ptr<QLNMemoryCloud> m_cloud = std::make_shared<QLNMemoryCloud>();
    std::shared_ptr<std::atomic<bool>> m_losing = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::unique_ptr<Machine>> m_machines;
    int m_counter = 0;
    QSet<QString> m_inserted;
    QSet<QString> m_deleted;
    QSet<QString> m_deletedStacks;
    QHash<QString, QSet<QString>> m_stackedNotes;
};

QList<quint32> seedsOfShard(int shard)
{
    bool given = false;
    const quint32 seed = qEnvironmentVariable("TAVLORA_CONVERGENCE_SEED").toUInt(&given);
    if (given)
        return shard == 0 ? QList<quint32> { seed } : QList<quint32>();
    bool counted = false;
    int count = qEnvironmentVariableIntValue("TAVLORA_CONVERGENCE_SCHEDULES", &counted);
    if (!counted || count <= 0)
        count = kDefaultSchedules;
    QList<quint32> seeds;
    for (quint32 regression : kRegressionSeeds) {
        if (int(regression % kShards) == shard && int(regression) > count)
            seeds.append(regression);
    }
    for (int i = 1; i <= count; ++i) {
        if (i % kShards == shard)
            seeds.append(quint32(i));
    }
    return seeds;
}

} // namespace

class QLNConvergence : public testing::TestWithParam<int>
{
};

TEST_P(QLNConvergence, MachinesWithRandomEditsMergesCrashesAndLostUploadsEndAlike)
{
    for (quint32 seed : seedsOfShard(GetParam())) {
        // Printed ahead, so that a schedule that brings the process down names its seed too.
        std::cerr << "schedule " << seed << std::endl;
        const QString failure = Schedule(seed).run();
        ASSERT_TRUE(failure.isEmpty()) << "seed " << seed << " (TAVLORA_CONVERGENCE_SEED=" << seed
                                       << "): " << failure.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Shard, QLNConvergence, testing::Range(0, kShards));
