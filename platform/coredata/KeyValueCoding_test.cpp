/*
 * Checks how key paths are resolved over a small graph of fake objects: plain steps, steps through
 * lists, and the operators that begin with @. The fixture builds a stack with three notes; the
 * first two tests run a table of key paths from the stack, while the last one starts from a bare
 * list of notes, a null value and an empty path. The expected results depend on the numbers, dates
 * and gaps set in the fixture, so a change there has to be carried into the tables.
 */
#include "platform/coredata/KeyValueCoding.h"

#include "platform/coredata/TestFakeObjects.h"
#include "platform/foundation/TestWarnings.h"

#include <gtest/gtest.h>

#include <QDateTime>

using namespace ns;

namespace
{

// Midnight in UTC, so that the dates compare alike whatever the local time zone.
QDateTime day(int d)
{
    return QDateTime(QDate(2026, 3, d), QTime(0, 0), Qt::UTC);
}

// A stack of notes; each note has events and prompts, and the prompts are shared between
// notes so that unions have repeats to drop.
class Graph
{
public:
    Graph()
    {
        FakeObject *promptA = make({ { "uniqueId", "pA" } });
        FakeObject *promptB = make({ { "uniqueId", "pB" } });
        // The joined events run day 3, day 1, day 2, so the earliest date is neither first nor
        // last and @min.date has to compare.
        FakeObject *note1
            = make({ { "title", "one" }, { "count", 2 }, { "events", events({ { day(3), 1.5 }, { day(1), 2.0 } }) },
                { "prompts", QVariantList { variantFromObject(promptA) } } });
        // The event without a weight still counts for @count, which gives 3, but adds nothing to
        // @sum.weight, 1.5 + 2.0 = 3.5.
        FakeObject *note2 = make({ { "title", "two" }, { "count", 5 }, { "events", events({ { day(2), QVariant() } }) },
            { "prompts", QVariantList { variantFromObject(promptA), variantFromObject(promptB) } } });
        // This note has no title, a null count and empty lists, which makes gaps in the results
        // below.
        FakeObject *note3
            = make({ { "count", QVariant() }, { "events", QVariantList {} }, { "prompts", QVariantList {} } });
        stack = make({ { "title", "Spanish" },
            { "notes", QVariantList { variantFromObject(note1), variantFromObject(note2), variantFromObject(note3) } },
            { "settings", QVariantMap { { "orderIndex", 4 }, { "font", QVariantMap { { "size", 12 } } } } } });
        // Set late because the stack has to exist first. The other two notes get no stack, hence
        // the two nulls expected for notes.stack.title.
        note1->values.insert("stack", variantFromObject(stack));
        prompts = { promptA, promptB };
    }

    FakeObject *stack = nullptr;
    QList<FakeObject *> prompts;

private:
    QVariantList events(const QList<std::pair<QDateTime, QVariant>> &specs)
    {
        QVariantList list;
        for (const auto &[date, weight] : specs)
            list.append(variantFromObject(make({ { "date", date }, { "weight", weight } })));
        return list;
    }

    FakeObject *make(const QVariantMap &values) { return m_pool.make(values); }

    FakeObjectPool m_pool;
};

} // namespace

TEST(KeyValueCoding, FollowsKeyPathsThroughToOneAndToManySteps)
{
    const Graph graph;
    const struct {
        const char *keyPath;
        QVariant expected;
    } cases[] = {
        { "title", "Spanish" },
        { "missing", QVariant() },
        { "title.length", QVariant() },
        { "settings.orderIndex", 4 },
        { "settings.font.size", 12 },
        { "notes.title", QVariantList { "one", "two", QVariant() } },
        { "notes.stack.title", QVariantList { "Spanish", QVariant(), QVariant() } },
        // Lists from each element are joined one level, not nested.
        { "notes.events.weight", QVariantList { 1.5, 2.0, QVariant() } },
        { "notes.prompts.uniqueId", QVariantList { "pA", "pA", "pB" } },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.keyPath);
        EXPECT_EQ(graph.stack->valueForKeyPath(testCase.keyPath), testCase.expected);
    }
}

TEST(KeyValueCoding, AppliesCollectionOperatorsToTheListBeforeThem)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Unknown collection operator"));
    const Graph graph;
    // Nulls are left out of the arithmetic: counts of 2, 5 and null sum to 7 and average 7 / 2 =
    // 3.5, not 7 / 3. With no values at all, @sum gives 0 while @avg and @max give null.
    const struct {
        const char *keyPath;
        QVariant expected;
    } cases[] = {
        { "notes.@count", qint64(3) },
        { "notes.events.@count", qint64(3) },
        { "notes.@sum.count", qint64(7) },
        { "notes.events.@sum.weight", 3.5 },
        { "notes.@avg.count", 3.5 },
        { "notes.@max.count", 5 },
        { "notes.@min.title", "one" },
        { "notes.events.@min.date", day(1) },
        { "notes.events.@max.date", day(3) },
        { "notes.@max.missing", QVariant() },
        { "notes.@avg.missing", QVariant() },
        { "notes.@sum.missing", qint64(0) },
        { "missing.@count", qint64(0) },
        { "notes.@distinctUnionOfArrays.prompts.uniqueId", QVariantList { "pA", "pB" } },
        { "notes.@unknownOperator.count", QVariant() },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.keyPath);
        EXPECT_EQ(graph.stack->valueForKeyPath(testCase.keyPath), testCase.expected);
    }
}

TEST(KeyValueCoding, UnionsOfObjectsKeepEachObjectOnceInFirstSeenOrder)
{
    const Graph graph;
    const QVariantList notes = graph.stack->valueForKey("notes").toList();
    // On a list of notes directly, as the helpers that gather prompts do.
    for (const char *keyPath : { "@distinctUnionOfSets.prompts", "@distinctUnionOfArrays.prompts" }) {
        SCOPED_TRACE(keyPath);
        const QVariantList prompts = valueForKeyPath(QVariant(notes), keyPath).toList();
        // Note one holds pA, and note two holds pA and pB, so three references shrink to two. The
        // assertion stops the test here before the indexing below could run past the end.
        ASSERT_EQ(prompts.size(), 2);
        EXPECT_EQ(objectFromVariant(prompts[0]), graph.prompts[0]);
        EXPECT_EQ(objectFromVariant(prompts[1]), graph.prompts[1]);
    }
    EXPECT_EQ(valueForKeyPath(QVariant(notes), "@count"), QVariant(qint64(3)));
    EXPECT_EQ(valueForKeyPath(QVariant(), "title"), QVariant());
    EXPECT_EQ(valueForKeyPath(variantFromObject(graph.stack), ""), QVariant());
}
