/*
 * Checks the sort order, its independence from input order, and the archive round trip of sort
 * descriptors. Fake objects, dictionaries and plain values go through sortedArray(), and the
 * results are compared with hand-written orders or, for mixed kinds, with a reference sort of the
 * same values. The archive test writes descriptors and reads them back, then feeds the unarchiver
 * malformed entries under the same class name and expects an error.
 */
#include "platform/coredata/SortDescriptor.h"

#include "platform/coredata/Predicate.h"
#include "platform/coredata/TestFakeObjects.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

using namespace ns;

namespace
{

QStringList idsOf(const QList<FakeObject *> &objects)
{
    QStringList ids;
    for (const FakeObject *object : objects)
        ids.append(object->values.value("uniqueId").toString());
    return ids;
}

} // namespace

TEST(SortDescriptor, SortsStablyByEveryKeyInTurn)
{
    FakeObjectPool pool;
    QList<FakeObject *> notes;
    // The events list matters for its length alone, which the "events.@count" case sorts by.
    const auto add = [&](const char *id, QVariant priority, QVariant title, int events) {
        QVariantList eventList;
        for (int i = 0; i < events; ++i)
            eventList.append(i);
        notes.append(pool.make(
            { { "uniqueId", id }, { "orderPriority", priority }, { "title", title }, { "events", eventList } }));
    };
    // The priorities mix double, int and float on purpose, so that 1 and 1.0f have to tie by
    // numeric value. Note d has no priority and c no title, which exercises nil under both keys.
    // The insertion order e, a, d, c, b, f is what stability is measured against.
    add("e", 2.0, "b", 1);
    add("a", 1, "B", 3);
    add("d", QVariant(), "a", 0);
    add("c", 1.0f, QVariant(), 3);
    add("b", 2, "C", 1);
    add("f", 1, "b", 1);

    using C = SortDescriptor::Comparator;
    // In the descending priority case the ties are not reversed: e stays before b at 2, and a, c,
    // f keep their order at 1. With titles, "B" and "C" precede "a" by code unit, while folding
    // makes e, a and f tie on "b" and keep their input order. By event count, a and c have 3, b, e
    // and f have 1, and uniqueId orders each group.
    const struct {
        const char *name;
        QList<SortDescriptor> descriptors;
        QStringList expected;
    } cases[] = {
        { "no descriptors keep the order", {}, { "e", "a", "d", "c", "b", "f" } },
        // Ties keep their order: a, c and f all have priority 1 (int, float and int).
        { "one key, stable", { SortDescriptor("orderPriority", true) }, { "d", "a", "c", "f", "e", "b" } },
        { "nil last descending", { SortDescriptor("orderPriority", false) }, { "e", "b", "a", "c", "f", "d" } },
        { "second key breaks ties", { SortDescriptor("orderPriority", true), SortDescriptor("uniqueId", true) },
            { "d", "a", "c", "f", "b", "e" } },
        { "code-unit compare puts capitals first", { SortDescriptor("title", true) },
            { "c", "a", "b", "d", "e", "f" } },
        { "case-insensitive compare", { SortDescriptor("title", true, C::LocalizedCaseInsensitiveCompare) },
            { "c", "d", "e", "a", "f", "b" } },
        { "a collection operator as a key",
            { SortDescriptor("events.@count", false), SortDescriptor("uniqueId", true) },
            { "a", "c", "b", "e", "f", "d" } },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(idsOf(sortedArray(notes, testCase.descriptors)), testCase.expected);
    }
}

TEST(SortDescriptor, SortsDictionariesAndPlainValues)
{
    // The row without an orderIndex stands third in the input and is expected first, so a missing
    // dictionary entry has to sort like nil.
    const QVariantList rows = {
        QVariantMap { { "name", "third" }, { "orderIndex", 3 } },
        QVariantMap { { "name", "first" }, { "orderIndex", 1 } },
        QVariantMap { { "name", "none" } },
        QVariantMap { { "name", "second" }, { "orderIndex", 2 } },
    };
    QStringList names;
    for (const QVariant &row : sortedArray(rows, { SortDescriptor("orderIndex", true) }))
        names.append(row.toMap().value("name").toString());
    EXPECT_EQ(names, QStringList({ "none", "first", "second", "third" }));

    // An empty key compares the values themselves, as a list of roles is sorted.
    const QVariantList roles = { "prompt", "answer", "extra" };
    EXPECT_EQ(sortedArray(roles, { SortDescriptor(QString(), true) }), QVariantList({ "answer", "extra", "prompt" }));
}

// A comparison that is not a consistent total order can still sort one input plausibly. It shows
// up when the same values arrive in another order and come out differently.
TEST(SortDescriptor, MixedKindsSortTheSameWhateverTheInputOrder)
{
    // These two are declared before the list because it holds pointers to them. Having two makes
    // the address order count as well.
    FakeObject first;
    FakeObject second;
    QVariantList values = {
        QVariant(),
        std::numeric_limits<double>::quiet_NaN(),
        3,
        -1.5,
        "text",
        QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC),
        QByteArray("data"),
        variantFromObject(&first),
        variantFromObject(&second),
        true,
    };
    const QList<SortDescriptor> bySelf = { SortDescriptor(QString(), true) };
    // The reference is itself a product of the sort, so apart from nil coming first this test
    // fixes no positions; it asks that all the arrangements tried agree.
    const QVariantList reference = sortedArray(values, bySelf);
    EXPECT_FALSE(reference.first().isValid());
    const auto sameAsReference = [&](const QVariantList &input) {
        const QVariantList sorted = sortedArray(input, bySelf);
        // Equal sizes are established first, since the loop indexes both lists with the same i.
        if (sorted.size() != reference.size())
            return false;
        for (qsizetype i = 0; i < sorted.size(); ++i) {
            // NaN does not equal itself, so a matching pair of NaNs is recognised here instead of
            // being left to valuesEqual().
            const bool bothNaN = sorted[i].typeId() == QMetaType::Double && std::isnan(sorted[i].toDouble())
                && reference[i].typeId() == QMetaType::Double && std::isnan(reference[i].toDouble());
            if (!bothNaN && !valuesEqual(sorted[i], reference[i]))
                return false;
        }
        return true;
    };
    // Ten values give ten rotations, shift 0 being the original order, and each is also tried
    // reversed: 20 arrangements. At shift 3 the input starts with -1.5 and ends with 3.
    for (qsizetype shift = 0; shift < values.size(); ++shift) {
        QVariantList rotated = values;
        std::rotate(rotated.begin(), rotated.begin() + shift, rotated.end());
        EXPECT_TRUE(sameAsReference(rotated)) << "rotated by " << shift;
        // sameAsReference() takes its input by const reference, so this reverses the rotation just
        // tested, not a sorted list.
        std::reverse(rotated.begin(), rotated.end());
        EXPECT_TRUE(sameAsReference(rotated)) << "reversed, rotated by " << shift;
    }
}

TEST(SortDescriptor, ArchivesAndRefusesNonsense)
{
    // Together these cover both directions, both comparators, a dotted key path and the empty key.
    const SortDescriptor descriptors[] = {
        SortDescriptor("creationDate", true),
        SortDescriptor("manualCase.pathOfOrderIndexes", false),
        SortDescriptor("label", true, SortDescriptor::Comparator::LocalizedCaseInsensitiveCompare),
        SortDescriptor(QString(), false),
    };
    for (const SortDescriptor &descriptor : descriptors) {
        SCOPED_TRACE(descriptor.description().toStdString());
        Error error;
        const std::unique_ptr<SortDescriptor> copy
            = KeyedArchive::unarchivedObject<SortDescriptor>(KeyedArchive::archivedData(descriptor, &error), &error);
        // Stops the test on a null result, which the next line would dereference. Archiving and
        // unarchiving share one error, so the message covers a failure of either step.
        ASSERT_TRUE(copy) << error.debugDescription().toStdString();
        EXPECT_EQ(*copy, descriptor);
    }
    EXPECT_EQ(SortDescriptor("a", true).reversedSortDescriptor(), SortDescriptor("a", false));

    // Archives written by something else under the same class name.
    class Forged : public Coding
    {
    public:
        explicit Forged(QVariantMap values)
            : m_values(std::move(values))
        {
        }
        // Borrowing the real class name makes the unarchiver build a SortDescriptor from these
        // entries.
        QString className() const override { return SortDescriptor().className(); }
        // Writes the given entries as they are, which allows missing entries and wrong types that
        // SortDescriptor's own encoder cannot produce.
        void encodeWithCoder(KeyedArchiver &archiver) const override
        {
            for (auto entry = m_values.cbegin(); entry != m_values.cend(); ++entry)
                archiver.encodePropertyList(entry.value(), entry.key());
        }

    private:
        QVariantMap m_values;
    };
    // In turn: no entries, no direction, a number as key, a string as direction, and an unknown
    // comparator name. The last has well-formed entries and is refused by the constructor's own
    // name check. The constructor does not test the key's result, so the numeric key relies on the
    // unarchiver to report the failure.
    const QVariantMap forgeries[] = {
        {},
        { { "key", "a" }, { "comparator", "compare" } },
        { { "key", 5 }, { "ascending", true }, { "comparator", "compare" } },
        { { "key", "a" }, { "ascending", "yes" }, { "comparator", "compare" } },
        { { "key", "a" }, { "ascending", true }, { "comparator", "system" } },
    };
    for (const QVariantMap &values : forgeries) {
        Error error;
        const QByteArray data = KeyedArchive::archivedData(Forged(values), &error);
        // Archiving has to succeed first, so that the failure expected below comes from reading.
        ASSERT_FALSE(data.isEmpty());
        EXPECT_FALSE(KeyedArchive::unarchivedObject<SortDescriptor>(data, &error));
        // A null result is not enough; the caller must also be given an error.
        EXPECT_FALSE(error.isNull());
    }
}
