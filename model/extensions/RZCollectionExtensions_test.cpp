/*
 * Checks the list helpers in rz against small hand-made lists: lookup by index or class, mapping,
 * filtering, shuffling, and enumeration in batches or chunks. Callbacks record the elements,
 * indexes or ranges they receive, and the tests compare these records with exact expected lists,
 * so order and duplicates count as much as content. Shuffling is checked with scripted draws
 * worked out by hand, then with seeded engines against a plain reference loop.
 */
#include "model/extensions/RZCollectionExtensions.h"
#include "platform/foundation/TestWarnings.h"

#include <QStringList>
#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>
#include <random>

namespace
{

// The virtual destructor makes the hierarchy polymorphic, which dynamic_cast from Shape * needs.
struct Shape {
    virtual ~Shape() = default;
};
struct Circle : Shape {
};
// A second level of inheritance, to tell "is a Circle" from "is exactly a Circle".
struct Disc : Circle {
};
struct Square : Shape {
};

// Answers the values it was given, in order, so the draw rule can be checked exactly.
struct ScriptedGenerator {
    using result_type = quint32;
    // min, max and result_type give this the form of a standard random bit generator. The full
    // 32-bit range lets a script hold draws larger than the list.
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return 0xFFFFFFFF; }
    result_type operator()() { return draws.at(next++); }
    QList<result_type> draws;
    // Also the number of draws taken so far, which a test can read afterwards.
    qsizetype next = 0;
};

} // namespace

TEST(RZCollectionExtensions, ObjectOrNilAtIndexAnswersNilOutsideTheList)
{
    const QList<int> numbers { 10, 20, 30 };
    const QVariantList variants { QStringLiteral("a"), QStringLiteral("b") };
    Circle circle;
    // The null stored at index 0 could not be told from the answer for a bad index, so the test
    // reads index 1.
    const QList<Shape *> shapes { nullptr, &circle };

    struct Case {
        qsizetype index;
        std::optional<int> number;
    };
    // Index 3 is one past the last element and -1 lies just before the first; 2 and 0 are the
    // outermost valid indexes.
    for (const Case &c : { Case { -1, std::nullopt }, Case { 3, std::nullopt }, Case { 2, 30 }, Case { 0, 10 } })
        EXPECT_EQ(rz::objectOrNilAtIndex(numbers, c.index), c.number) << c.index;

    EXPECT_FALSE(rz::objectOrNilAtIndex(variants, -1).isValid());
    EXPECT_FALSE(rz::objectOrNilAtIndex(variants, variants.size()).isValid());
    EXPECT_EQ(rz::objectOrNilAtIndex(variants, variants.size() - 1), QVariant(QStringLiteral("b")));

    EXPECT_EQ(rz::objectOrNilAtIndex(shapes, shapes.size()), nullptr);
    EXPECT_EQ(rz::objectOrNilAtIndex(shapes, 1), &circle);
    // In an empty list even index 0 is outside.
    EXPECT_EQ(rz::objectOrNilAtIndex(QList<int> {}, 0), std::nullopt);
}

TEST(RZCollectionExtensions, TransformedArrayKeepsTheCountWithNullPlaceholders)
{
    const QList<int> numbers { 1, 2, 3, 4 };

    // An invalid QVariant from the block must not shorten the result: each one becomes a
    // placeholder, so positions still match the source list.
    const QVariantList allNil = rz::transformedArrayUsingBlock(numbers, [](int) { return QVariant(); });
    ASSERT_EQ(allNil.size(), numbers.size());
    EXPECT_TRUE(std::all_of(allNil.begin(), allNil.end(), rz::isNullPlaceholder));

    // 1 and 3 give placeholders, 2 and 4 give 20 and 40, each at the index of its source element.
    const QVariantList evens
        = rz::transformedArrayUsingBlock(numbers, [](int n) { return n % 2 == 0 ? QVariant(n * 10) : QVariant(); });
    ASSERT_EQ(evens.size(), 4);
    EXPECT_TRUE(rz::isNullPlaceholder(evens.at(0)));
    EXPECT_EQ(evens.at(1), QVariant(20));
    EXPECT_TRUE(rz::isNullPlaceholder(evens.at(2)));
    EXPECT_EQ(evens.at(3), QVariant(40));
    // The placeholder is a value of its own: neither an invalid QVariant nor a valid zero may pass
    // for it.
    EXPECT_FALSE(rz::isNullPlaceholder(QVariant()));
    EXPECT_FALSE(rz::isNullPlaceholder(QVariant(0)));
}

TEST(RZCollectionExtensions, MapSkipsNilResultsAndStopsWhenAsked)
{
    const QStringList words { QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"),
        QStringLiteral("four") };

    const auto none = rz::rz_map(words, [](const QString &, qsizetype, bool &) { return std::optional<int>(); });
    EXPECT_TRUE(none.isEmpty());

    QList<qsizetype> seenIndexes;
    // The index is the position in the source, not in the result: "one" and "two" are dropped for
    // having three letters, yet the block still sees 0 to 3.
    const QList<QString> longWords = rz::rz_map(words, [&](const QString &word, qsizetype index, bool &) {
        seenIndexes.append(index);
        return word.size() > 3 ? std::optional<QString>(word.toUpper()) : std::nullopt;
    });
    EXPECT_EQ(longWords, (QList<QString> { QStringLiteral("THREE"), QStringLiteral("FOUR") }));
    EXPECT_EQ(seenIndexes, (QList<qsizetype> { 0, 1, 2, 3 }));

    const QVariantList untilTwo = rz::rz_map(words, [](const QString &word, qsizetype, bool &stop) {
        // Stop is set in the same call that returns "two". That result is still kept, and "three"
        // is not visited.
        stop = word == QStringLiteral("two");
        return QVariant(word);
    });
    EXPECT_EQ(untilTwo, (QVariantList { QStringLiteral("one"), QStringLiteral("two") }));

    Circle circle;
    Square square;
    const QList<Shape *> shapes { &circle, &square, &circle };
    // For pointers, null is the result to skip: the cast fails for the square, while the circle
    // listed twice stays twice.
    const QList<Circle *> circles
        = rz::rz_map(shapes, [](Shape *shape, qsizetype, bool &) { return dynamic_cast<Circle *>(shape); });
    EXPECT_EQ(circles, (QList<Circle *> { &circle, &circle }));
}

TEST(RZCollectionExtensions, FilterAndFirstObjectOfClassKeepOrder)
{
    EXPECT_EQ(rz::filteredArrayUsingBlock(QList<int> { 5, 2, 8, 1, 9 }, [](int n) { return n > 4; }),
        (QList<int> { 5, 8, 9 }));
    EXPECT_TRUE(rz::filteredArrayUsingBlock(QList<int> { 1, 2 }, [](int) { return false; }).isEmpty());

    Square square;
    Disc disc;
    Circle circle;
    const QList<Shape *> shapes { &square, &disc, &circle };
    // The disc comes before the plain circle and matches because it derives from Circle; an exact
    // type comparison would answer &circle.
    EXPECT_EQ(rz::firstObjectOfClass<Circle>(shapes), &disc);
    EXPECT_EQ(rz::firstObjectOfClass<Square>(shapes), &square);
    // The match does not work the other way: a Circle is not a Disc, so nothing is found.
    EXPECT_EQ(rz::firstObjectOfClass<Disc>(QList<Shape *> { &square, &circle }), nullptr);
}

TEST(RZCollectionExtensions, RandomizedArrayTakesEachDrawModuloWhatIsLeft)
{
    const QStringList letters { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d") };
    // Each draw is taken modulo the number of letters left. 5 % 4 = 1 takes b from a b c d, 0 % 3
    // = 0 takes a, 1 % 2 = 1 takes d from c d, and 7 % 1 = 0 takes c.
    ScriptedGenerator scripted { { 5, 0, 1, 7 } };
    EXPECT_EQ(rz::randomizedArray(letters, scripted),
        (QStringList { QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("d"), QStringLiteral("c") }));
    // The last letter uses up a draw too, though there is no choice left. Skipping it would leave
    // a generator shared by several shuffles at another position.
    EXPECT_EQ(scripted.next, 4);
}

TEST(RZCollectionExtensions, RandomizedArrayIsAPermutationAndSeedsRepeatTheirOrder)
{
    QList<int> numbers(50);
    std::iota(numbers.begin(), numbers.end(), 0);

    // Two engines with equal seeds are needed because a shuffle advances the one it is given.
    std::mt19937 first(42);
    std::mt19937 second(42);
    const QList<int> shuffled = rz::randomizedArray(numbers, first);
    EXPECT_EQ(rz::randomizedArray(numbers, second), shuffled);
    EXPECT_NE(shuffled, numbers);

    // Without a generator passed in, the order cannot be foretold, so sorting back to 0 to 49 only
    // proves that nothing was lost or doubled.
    for (const QList<int> &order : { shuffled, rz::randomizedArray(numbers) }) {
        QList<int> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, numbers);
    }
    EXPECT_TRUE(rz::randomizedArray(QList<int> {}).isEmpty());
}

// The order a seed gave when each draw took its element out of a working copy: stored and
// tested sessions rely on a seed repeating it.
TEST(RZCollectionExtensions, RandomizedArrayKeepsTheOrderOfTakingEachDrawOutOfACopy)
{
    for (const int count : { 1, 2, 3, 7, 63, 64, 65, 1000 }) {
        for (const unsigned seed : { 1u, 7u, 20260310u }) {
            QList<int> numbers(count);
            std::iota(numbers.begin(), numbers.end(), 0);
            std::mt19937 generator(seed);
            std::mt19937 reference(seed);
            QList<int> remaining = numbers;
            QList<int> expected;
            // The plain form of the rule: takeAt closes the gap and keeps the order of the rest,
            // so the next draw counts over the remaining elements in source order. Any faster way
            // of shuffling must give this same order.
            while (!remaining.isEmpty())
                expected.append(remaining.takeAt(qsizetype(quint64(reference()) % quint64(remaining.size()))));
            EXPECT_EQ(rz::randomizedArray(numbers, generator), expected) << count << " " << seed;
        }
    }
}

TEST(RZCollectionExtensions, BatchedEnumerationVisitsEveryElementOnceInOrder)
{
    // Meant for the batch size of 0 at the end of the test, the only size here that is not
    // positive.
    const testwarnings::ExpectedWarnings expected(
        QStringLiteral("enumerateObjectsDrainingEveryIterations: batch size"));
    const QList<int> numbers { 10, 11, 12, 13, 14, 15, 16 };
    // For seven elements these sizes give single steps, a remainder of one (3 + 3 + 1), one exact
    // batch, and a batch larger than the list.
    for (qsizetype batch : { 1, 3, 7, 50 }) {
        QList<qsizetype> indexes;
        QList<int> elements;
        rz::enumerateObjectsDrainingEveryIterations(numbers, batch, [&](int element, qsizetype index, bool &) {
            elements.append(element);
            indexes.append(index);
        });
        EXPECT_EQ(elements, numbers) << batch;
        EXPECT_EQ(indexes, (QList<qsizetype> { 0, 1, 2, 3, 4, 5, 6 })) << batch;
    }

    QList<int> untilStop;
    rz::enumerateObjectsDrainingEveryIterations(numbers, 3, [&](int element, qsizetype index, bool &stop) {
        untilStop.append(element);
        // Index 3 opens the second batch of three, so stopping has to end the whole enumeration
        // and not just a batch. Its element, 13, was already appended.
        stop = index == 3;
    });
    EXPECT_EQ(untilStop, (QList<int> { 10, 11, 12, 13 }));

    int calls = 0;
    rz::enumerateObjectsDrainingEveryIterations(numbers, 0, [&](int, qsizetype, bool &) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(RZCollectionExtensions, ChunkedEnumerationHandsOutRangesWithTheRemainderLast)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("enumerateObjectsInChunksOfSize: chunk size"));
    struct Case {
        qsizetype count;
        qsizetype size;
        QList<rz::Range> ranges;
    };
    // Each range is a location and a length. 10 by 4 leaves a last chunk of 2, 8 by 4 leaves no
    // empty chunk behind, and an empty list or a size of 0 gives no call at all.
    const QList<Case> cases {
        { 10, 4, { { 0, 4 }, { 4, 4 }, { 8, 2 } } },
        { 8, 4, { { 0, 4 }, { 4, 4 } } },
        { 0, 4, {} },
        { 3, 5, { { 0, 3 } } },
        { 3, 1, { { 0, 1 }, { 1, 1 }, { 2, 1 } } },
        { 5, 0, {} },
    };
    for (const Case &c : cases) {
        QList<int> list(c.count);
        // Counting from 100 keeps values apart from indexes, so a chunk filled with positions
        // would not match.
        std::iota(list.begin(), list.end(), 100);
        QList<rz::Range> ranges;
        rz::enumerateObjectsInChunksOfSize(list, c.size, [&](const QList<int> &chunk, rz::Range range, bool &) {
            EXPECT_EQ(chunk, list.mid(range.location, range.length));
            ranges.append(range);
        });
        EXPECT_EQ(ranges, c.ranges) << c.count << " by " << c.size;
    }

    QList<rz::Range> untilStop;
    // Ten elements by 4 would give three chunks; stopping in the first call leaves one range.
    rz::enumerateObjectsInChunksOfSize(QList<int>(10), 4, [&](const QList<int> &, rz::Range range, bool &stop) {
        untilStop.append(range);
        stop = true;
    });
    EXPECT_EQ(untilStop, (QList<rz::Range> { { 0, 4 } }));
}
