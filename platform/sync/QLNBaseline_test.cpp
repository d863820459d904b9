#include "platform/foundation/Clock.h"
#include "platform/sqlite/Database.h"
#include "platform/sync/QLNBaseline.h"
#include "platform/sync/QLNErrors.h"
#include "platform/sync/QLNTestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

// Baselines over simulated machines: when they are written and what they cover, which
// change sets leave the cloud with them, and machines that load them instead.

namespace
{

constexpr double kDay = 24 * 60 * 60;

class QLNBaselines : public testing::Test
{
protected:
    void SetUp() override { watch(); }

    void watch()
    {
        m_cloud->setFaultInjector([this](const QString &operation, const QString &path) {
            if (operation == QLatin1String("download"))
                downloads.append(path);
            if (beforeOperation)
                beforeOperation(operation, path);
            QLNMemoryCloud::Fault fault;
            if (failRemovals && operation == QLatin1String("remove"))
                fault.error = QLNCloudFileSystem::operationRefusedError(QStringLiteral("removal refused"));
            return fault;
        });
    }

    std::unique_ptr<TestMachine> machine(const QString &name, qint64 baselineInterval)
    {
        auto made = std::make_unique<TestMachine>(m_dir.filePath(name), m_cloud);
        made->setBaselineInterval(baselineInterval);
        return made;
    }

    QStringList paths(const QString &folder) const
    {
        QStringList found = m_cloud->filePaths().filter(QStringLiteral("/MainStore/%1/").arg(folder));
        found.sort();
        return found;
    }
    // Machine folder -> sequences of the change sets listed there.
    QHash<QString, QList<qint64>> changeSets() const
    {
        QHash<QString, QList<qint64>> sequences;
        for (const QString &path : paths(QStringLiteral("changes"))) {
            const QStringList parts = path.split('/');
            sequences[parts.at(parts.size() - 2)].append(parts.last().toLongLong());
        }
        return sequences;
    }
    // The baselines that sum up change sets, in order of coverage. The one a machine sends when
    // it joins with a store that knows nothing stands for its first change set and covers that
    // alone; those are left out.
    QStringList baselines() const
    {
        QStringList written = paths(QStringLiteral("baselines"));
        written.removeIf([](const QString &path) {
            bool ok = false;
            return QLNBaseline::coverageOfFileName(path.section('/', -1), &ok) == 1;
        });
        return written;
    }
    QLNBaseline onlyBaseline() const
    {
        EXPECT_EQ(baselines().size(), 1);
        return newestBaseline();
    }
    QLNBaseline newestBaseline() const
    {
        const QStringList written = baselines();
        ns::Error error;
        std::optional<QLNBaseline> baseline
            = QLNBaseline::decode(m_cloud->contentsOfFile(written.value(written.size() - 1)), &error);
        EXPECT_TRUE(baseline) << error.debugDescription().toStdString();
        return baseline.value_or(QLNBaseline {});
    }
    static void addNote(TestMachine &machine, const QString &uniqueId)
    {
        machine.insertNote(uniqueId, QStringLiteral("title of ") + uniqueId, { uniqueId + "-facet" });
        machine.save();
    }

    QTemporaryDir m_dir;
    std::shared_ptr<QLNMemoryCloud> m_cloud = std::make_shared<QLNMemoryCloud>();
    ns::ScopedClock m_clock { QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc()) };
    QStringList downloads;
    std::atomic<bool> failRemovals { false };
    // Runs before every operation of the cloud, on the thread that asks for it.
    std::function<void(const QString &operation, const QString &path)> beforeOperation;
};

TEST(QLNBaselineCoding, ReadsBackWhatItWroteAndRefusesEveryCutShortForm)
{
    QLNBaseline baseline;
    baseline.machine = QStringLiteral("m1");
    baseline.vector = { { QStringLiteral("m1"), 4 }, { QStringLiteral("m2"), 7 } };
    baseline.changeSets.append({ QStringLiteral("m2"), 0, 3,
        { { QLNObjectChange::Kind::Insert, QStringLiteral("n1"), QStringLiteral("Note"),
            { { QStringLiteral("title"), QStringLiteral("one") } } } } });
    baseline.tombstones.insert(QStringLiteral("n2"), { 5, QStringLiteral("m1") });
    const QByteArray data = baseline.encoded();

    ns::Error error;
    const std::optional<QLNBaseline> read = QLNBaseline::decode(data, &error);
    ASSERT_TRUE(read) << error.debugDescription().toStdString();
    EXPECT_EQ(read->vector, baseline.vector);
    EXPECT_EQ(read->coverage(), 11);
    EXPECT_EQ(read->tombstones, baseline.tombstones);
    // The deletion takes its place among the values by its stamp.
    const QList<QLNChangeSet> ordered = read->stampOrdered();
    ASSERT_EQ(ordered.size(), 2);
    EXPECT_EQ(ordered.at(0).stamp(), (QLNStamp { 3, QStringLiteral("m2") }));
    EXPECT_EQ(ordered.at(1).changes.value(0).kind, QLNObjectChange::Kind::Delete);
    bool ok = false;
    EXPECT_EQ(QLNBaseline::coverageOfFileName(read->fileName(), &ok), 11);
    EXPECT_TRUE(ok);

    for (qsizetype length = 0; length < data.size(); ++length) {
        ns::Error cut;
        EXPECT_FALSE(QLNBaseline::decode(data.left(length), &cut)) << "cut at " << length;
        EXPECT_EQ(cut.code(), QLNErrorCodeCorruptChangeSet) << "cut at " << length;
    }
    EXPECT_FALSE(QLNBaseline::decode(data + QByteArray(1, 'x'), &error));
}

// Each machine's join is its first change set, summed up in a baseline of its own; the interval
// counts from the newest baseline, so here from one of those.
TEST_F(QLNBaselines, IsWrittenAfterTheIntervalAndCoversWhatItsWriterIntegrated)
{
    auto a = machine("a", 5);
    auto b = machine("b", 5);
    ASSERT_FALSE(a->leech());
    ASSERT_FALSE(b->leech());
    addNote(*a, "n1");
    addNote(*b, "n2");
    ASSERT_FALSE(a->merge());
    ASSERT_FALSE(b->merge());
    ASSERT_FALSE(a->merge());
    EXPECT_TRUE(baselines().isEmpty()) << "three change sets beyond a join's are fewer than five";

    addNote(*a, "n3");
    b->note("n2")->setValue(QStringLiteral("changed"), "title");
    b->save();
    ASSERT_FALSE(b->merge());
    ASSERT_FALSE(a->merge());

    const QLNBaseline baseline = onlyBaseline();
    QHash<QString, qint64> listed;
    const QHash<QString, QList<qint64>> sequences = changeSets();
    for (auto it = sequences.cbegin(); it != sequences.cend(); ++it)
        listed.insert(it.key(), *std::max_element(it.value().cbegin(), it.value().cend()));
    EXPECT_EQ(baseline.vector, listed);
    EXPECT_EQ(baseline.coverage(), 6);
    QStringList inserted;
    for (const QLNChangeSet &changeSet : baseline.changeSets) {
        for (const QLNObjectChange &change : changeSet.changes) {
            if (change.entityName == QLatin1String("Note") && change.values.contains("uniqueId"))
                inserted.append(change.values.value("uniqueId").toString());
        }
    }
    inserted.sort();
    EXPECT_EQ(inserted, (QStringList { "n1", "n2", "n3" }));
    // Nothing leaves the cloud before the baseline is listed there.
    EXPECT_EQ(changeSets(), sequences);
}

TEST_F(QLNBaselines, PruningWaitsForActiveMachinesAndAMachineLeftBehindLoadsTheBaseline)
{
    auto a = machine("a", 1);
    auto b = machine("b", 1);
    auto c = machine("c", 1);
    for (TestMachine *each : { a.get(), b.get(), c.get() })
        ASSERT_FALSE(each->leech());
    for (TestMachine *each : { a.get(), b.get(), c.get() })
        ASSERT_FALSE(each->merge());

    // c goes quiet with an edit it never sent.
    const QStringList seenByC = paths("changes");
    addNote(*c, "unsent");
    addNote(*a, "n1");
    addNote(*b, "n2");
    for (int round = 0; round < 3; ++round) {
        ASSERT_FALSE(a->merge());
        ASSERT_FALSE(b->merge());
    }
    QStringList sentSince = paths("changes");
    sentSince.removeIf([&seenByC](const QString &path) { return seenByC.contains(path); });
    ASSERT_EQ(sentSince.size(), 2);
    const QLNBaseline covering = newestBaseline();
    for (const QString &path : std::as_const(sentSince)) {
        const QStringList parts = path.split('/');
        EXPECT_GE(covering.vector.value(parts.at(parts.size() - 2)), parts.last().toLongLong())
            << path.toStdString() << " is in the baseline, and stays for c, which is active and lacks it";
    }

    m_clock.advance(61 * kDay);
    addNote(*a, "n3");
    for (int round = 0; round < 2; ++round) {
        ASSERT_FALSE(a->merge());
        ASSERT_FALSE(b->merge());
    }
    const QStringList left = paths("changes");
    for (const QString &path : std::as_const(sentSince))
        EXPECT_FALSE(left.contains(path)) << path.toStdString() << ": c, quiet for 61 days, holds nothing back";

    ASSERT_FALSE(c->merge());
    ASSERT_FALSE(a->merge());
    ASSERT_FALSE(b->merge());
    EXPECT_TRUE(c->note("n3"));
    EXPECT_TRUE(a->note("unsent")) << "c's unsent note reaches the others after c loaded the baseline";
    EXPECT_EQ(a->snapshot(), c->snapshot());
    EXPECT_EQ(b->snapshot(), c->snapshot());
}

TEST_F(QLNBaselines, ANewMachineStartsFromTheBaselineAndLoadingItTwiceChangesNothing)
{
    auto a = machine("a", 3);
    ASSERT_FALSE(a->leech());
    for (const char *uniqueId : { "n1", "n2", "n3" })
        addNote(*a, uniqueId);
    ASSERT_FALSE(a->merge());
    const QString baselinePath = baselines().value(0);
    ASSERT_FALSE(baselinePath.isEmpty());
    const QStringList everyChangeSet = paths("changes");

    downloads.clear();
    auto d = machine("d", 3);
    a->note("n1")->setValue(QStringLiteral("local"), "title");
    ASSERT_FALSE(d->leech());
    EXPECT_TRUE(downloads.contains(baselinePath));
    for (const QString &path : everyChangeSet)
        EXPECT_FALSE(downloads.contains(path)) << path.toStdString() << " is in the baseline";
    EXPECT_EQ(d->snapshot(), a->snapshot());

    // Forgetting how far it integrated makes d load the same baseline again.
    auto engineRecords = [&d] {
        sql::Database database;
        EXPECT_TRUE(database.open(d->storePath(), sql::OpenMode::ReadOnly, nullptr));
        QStringList rows;
        for (const char *table : { "qln_objects", "qln_stamps", "qln_tombstones", "qln_pending", "qln_unresolved" }) {
            sql::Statement statement = database.prepare(QStringLiteral("SELECT * FROM %1").arg(table), nullptr);
            while (statement.step(nullptr) == sql::StepResult::Row) {
                QStringList columns;
                for (int i = 0; i < statement.columnCount(); ++i)
                    columns.append(statement.columnText(i));
                rows.append(QString::fromLatin1(table) + ": " + columns.join('|'));
            }
        }
        rows.sort();
        return rows;
    };
    const QStringList before = engineRecords();
    const QString snapshot = d->snapshot();
    {
        sql::Database database;
        ASSERT_TRUE(database.open(d->storePath(), sql::OpenMode::ReadWrite, nullptr));
        ASSERT_TRUE(database.exec(QStringLiteral("DELETE FROM qln_applied"), nullptr));
    }
    downloads.clear();
    ASSERT_FALSE(d->merge());
    EXPECT_TRUE(downloads.contains(baselinePath));
    EXPECT_EQ(engineRecords(), before);
    EXPECT_EQ(d->snapshot(), snapshot);
}

TEST_F(QLNBaselines, ACrashBetweenTheBaselineAndPruningLeavesEverythingThatIsNeeded)
{
    auto a = machine("a", 2);
    auto b = machine("b", 2);
    ASSERT_FALSE(a->leech());
    ASSERT_FALSE(b->leech());
    addNote(*a, "n1");
    addNote(*b, "n2");
    ASSERT_FALSE(a->merge());
    ASSERT_FALSE(baselines().isEmpty());

    // The pruning merges fail half-way, as a crash right after the baseline would leave them.
    failRemovals = true;
    const QStringList unpruned = paths("changes");
    EXPECT_TRUE(b->merge());
    b->crash();
    const QStringList kept = paths("changes");
    for (const QString &path : unpruned)
        EXPECT_TRUE(kept.contains(path)) << path.toStdString();
    addNote(*a, "n3");
    EXPECT_TRUE(a->merge());
    EXPECT_TRUE(b->merge());

    failRemovals = false;
    for (int round = 0; round < 2; ++round) {
        ASSERT_FALSE(a->merge());
        ASSERT_FALSE(b->merge());
    }
    const QStringList left = paths("changes");
    EXPECT_TRUE(std::any_of(unpruned.cbegin(), unpruned.cend(), [&left](const QString &path) {
        return !left.contains(path);
    })) << "pruning comes back once removals work";
    // Pruning again finds nothing left to do and fails on nothing.
    ASSERT_FALSE(a->merge());
    EXPECT_TRUE(b->note("n3"));
    EXPECT_EQ(a->snapshot(), b->snapshot());
}

// Pruning counts the statuses of the machines of this cloud, and only those: not one that a merge
// under way wrote into the cloud after a reset emptied it (which would stand for a machine that
// integrated nothing, for 60 days), nor one of an older version whose machine has no change sets
// here; but one of an older version whose machine has, and one of any epoch the cloud lists (two
// machines that joined an empty cloud at once may each have written one), as before.
TEST_F(QLNBaselines, OnlyStatusesOfThisCloudHoldPruningBack)
{
    // A status as a machine that integrated nothing wrote it just now, with the epoch it names.
    auto writeStatus = [this](const QString &machine, const std::optional<QString> &epoch) {
        QJsonObject status { { QStringLiteral("time"), ns::Clock::now().toMSecsSinceEpoch() },
            { QStringLiteral("integrated"), QJsonObject() } };
        if (epoch)
            status.insert(QStringLiteral("epoch"), *epoch);
        m_cloud->writeFile(QStringLiteral("/MainStore/status/%1/000000000001").arg(machine),
            QJsonDocument(status).toJson(QJsonDocument::Compact));
    };
    struct Case {
        const char *name;
        std::function<void(TestMachine &a, TestMachine &b)> meanwhile;
        bool holdsBack;
    };
    const QList<Case> cases {
        { "written by a merge into the cloud a reset emptied",
            [this](TestMachine &a, TestMachine &b) {
                // The reset lands after b's merge last looked at the cloud, as its status goes up.
                std::atomic<bool> reset { false };
                beforeOperation = [this, &reset](const QString &operation, const QString &path) {
                    if (operation == QLatin1String("createDirectory") && path.contains(QLatin1String("/status/"))
                        && !reset.exchange(true))
                        m_cloud->removeItem(QStringLiteral("/MainStore"));
                };
                addNote(b, "during the reset");
                b.merge();
                beforeOperation = nullptr;
                ASSERT_TRUE(reset);
                ASSERT_EQ(paths(QStringLiteral("status")).size(), 1) << "the status outlived the reset";
                for (TestMachine *machine : { &a, &b }) {
                    if (machine->engine()->isLeeched())
                        EXPECT_EQ(machine->merge().code(), QLNErrorCodeCloudDataReset);
                }
                for (TestMachine *machine : { &a, &b })
                    ASSERT_FALSE(machine->leech());
            },
            false },
        { "of an older version, whose machine has change sets here",
            [&writeStatus](TestMachine &a, TestMachine &) {
                ASSERT_FALSE(waitFor([&a](auto done) {
                    a.fileSystem()->createDirectoryAtPath(QStringLiteral("/MainStore/changes/older"), done);
                }).error);
                writeStatus(QStringLiteral("older"), std::nullopt);
            },
            true },
        { "of an older version, whose machine has no change sets here",
            [&writeStatus](TestMachine &, TestMachine &) { writeStatus(QStringLiteral("older"), std::nullopt); },
            false },
        { "of another epoch the cloud lists",
            [this, &writeStatus](TestMachine &, TestMachine &) {
                m_cloud->writeFile(QStringLiteral("/MainStore/epochs/zz-written-at-once"), {});
                writeStatus(QStringLiteral("other"), QStringLiteral("zz-written-at-once"));
            },
            true },
        { "of an epoch the cloud no longer lists",
            [&writeStatus](TestMachine &, TestMachine &) {
                writeStatus(QStringLiteral("other"), QStringLiteral("zz-gone-with-a-reset"));
            },
            false },
    };
    for (qsizetype index = 0; index < cases.size(); ++index) {
        const Case &testCase = cases.at(index);
        SCOPED_TRACE(testCase.name);
        m_cloud = std::make_shared<QLNMemoryCloud>();
        watch();
        auto a = machine(QStringLiteral("a%1").arg(index), 2);
        auto b = machine(QStringLiteral("b%1").arg(index), 2);
        ASSERT_FALSE(a->leech());
        ASSERT_FALSE(b->leech());
        testCase.meanwhile(*a, *b);
        for (int round = 0; round < 4; ++round) {
            addNote(*a, QStringLiteral("n%1").arg(round));
            ASSERT_FALSE(a->merge());
            ASSERT_FALSE(b->merge());
        }
        ASSERT_FALSE(a->merge());

        // Both machines integrated every change set; the newest baseline covers most of them.
        const QLNBaseline newest = newestBaseline();
        QStringList covered;
        const QHash<QString, QList<qint64>> listed = changeSets();
        for (auto it = listed.cbegin(); it != listed.cend(); ++it) {
            for (const qint64 sequence : it.value()) {
                if (sequence <= newest.vector.value(it.key()))
                    covered.append(QStringLiteral("%1/%2").arg(it.key()).arg(sequence));
            }
        }
        EXPECT_EQ(!covered.isEmpty(), testCase.holdsBack) << covered.join(' ').toStdString();
        EXPECT_EQ(a->snapshot(), b->snapshot());
    }
}

// The join reads the store a batch of objects at a time and writes its baseline as it reads:
// a store of more objects than one batch goes out whole, with its order, and comes back whole.
TEST_F(QLNBaselines, AJoinSendsAStoreOfMoreObjectsThanItReadsAtOnceWhole)
{
    auto a = machine("a", 1000);
    for (int i = 0; i < 400; ++i)
        a->insertNote(QStringLiteral("n%1").arg(i), QStringLiteral("title %1").arg(i),
            { QStringLiteral("front %1").arg(i), QStringLiteral("back %1").arg(i) });
    a->insertNote("tagged", "tagged")->addObject(a->tag("latin"), "tags");
    ASSERT_TRUE(a->save());
    ASSERT_FALSE(a->leech());
    auto b = machine("b", 1000);
    ASSERT_FALSE(b->leech());
    EXPECT_EQ(b->snapshot().toStdString(), a->snapshot().toStdString());
    EXPECT_TRUE(b->snapshot().contains("note n399 title=title 399 count=0 trash=false stack=- facets=[front 399/,back "
                                       "399/] tags=[]"));
}

// A join's baseline waits in a file until the cloud holds it; a file lost before it went up
// (a disk tidied, a crash of the disk) leaves the machine to join again under another name,
// sending its store once more, and nothing of it is lost to the others.
TEST_F(QLNBaselines, AJoinWhoseBaselineWasLostBeforeItWentUpJoinsAgain)
{
    auto a = machine("a", 1000);
    addNote(*a, "n1");
    std::atomic<bool> refuseUploads { true };
    m_cloud->setFaultInjector([&refuseUploads](const QString &operation, const QString &path) {
        QLNMemoryCloud::Fault fault;
        if (refuseUploads && operation == QLatin1String("upload") && path.contains(QLatin1String("/baselines/")))
            fault.error = QLNCloudFileSystem::operationRefusedError(QStringLiteral("upload refused"));
        return fault;
    });
    EXPECT_TRUE(a->leech());
    ASSERT_TRUE(a->engine()->isLeeched());
    const QDir engineFolder(a->dataRoot() + QStringLiteral("/MainStore"));
    auto waiting = [&engineFolder] { return engineFolder.entryList({ QStringLiteral("*.baseline") }, QDir::Files); };
    ASSERT_EQ(waiting().size(), 1);
    ASSERT_TRUE(QFile::remove(engineFolder.filePath(waiting().first())));

    refuseUploads = false;
    for (int merge = 0; merge < 2; ++merge)
        ASSERT_FALSE(a->merge());
    EXPECT_TRUE(waiting().isEmpty()) << "a baseline the cloud holds waits no longer";
    auto b = machine("b", 1000);
    ASSERT_FALSE(b->leech());
    EXPECT_TRUE(b->snapshot().contains("note n1 title=title of n1")) << b->snapshot().toStdString();
    EXPECT_EQ(b->snapshot().toStdString(), a->snapshot().toStdString());
}

} // namespace
