/*
 * Checks that a change set survives being encoded and read back, and that damaged bytes are
 * refused. The round trips go through two readers: one decodes the whole set into a list, the
 * other keeps the bytes and hands changes to a callback, and both must give the same result. Two
 * helpers serve this: one collects the handed-over changes into a list, the other compares two
 * lists change by change. The last test pins the exact bytes of a small set, so a change of format
 * shows even where encoder and decoder still agree.
 */
#include "platform/sync/QLNChangeSet.h"

#include "platform/sync/QLNErrors.h"

#include <gtest/gtest.h>

namespace
{

// The changes a change set kept in its bytes hands over one by one, copied out.
std::optional<QList<QLNObjectChange>> encodedChanges(const QByteArray &bytes, ns::Error *error)
{
    const std::optional<QLNEncodedChangeSet> changeSet = QLNEncodedChangeSet::read(bytes, nullptr, error);
    if (!changeSet)
        return std::nullopt;
    QList<QLNObjectChange> changes;
    const bool read = changeSet->forEachChange(
        [&changes](const QLNObjectChange &change) {
            // The reader reuses one object for every change, so each must be copied here; a kept
            // pointer or reference would show later contents.
            changes.append(change);
            return true;
        },
        error);
    // The number handed over is held against the count the header claims, so a walk that stops
    // early yields no list even if it reports success.
    if (!read || changes.size() != changeSet->changeCount())
        return std::nullopt;
    return changes;
}

// Returns void because ASSERT_EQ leaves the function with a plain return. The size check comes
// first since the loop indexes both lists by the same i; a failure here does not stop the calling
// test.
void expectSameChanges(const QList<QLNObjectChange> &actual, const QList<QLNObjectChange> &expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].kind, expected[i].kind) << i;
        EXPECT_EQ(actual[i].globalIdentifier, expected[i].globalIdentifier) << i;
        EXPECT_EQ(actual[i].entityName, expected[i].entityName) << i;
        EXPECT_EQ(actual[i].values, expected[i].values) << i;
    }
}

} // namespace

TEST(QLNChangeSet, RoundTripsEveryKindOfValueAndRefusesAnythingElse)
{
    QLNChangeSet changeSet { "machine", 7, 42, {} };
    changeSet.changes.append({ QLNObjectChange::Kind::Insert, "g1", "Note",
        { { "title", QString("é ✓") }, { "count", qint64(-5) }, { "score", 2.5 }, { "data", QByteArray("\0x", 2) },
            { "nothing", QVariant() }, { "facets", QStringList { "a", "b" } }, { "flag", true },
            { "blank", QString("") }, { "unset", QString() }, { "noData", QByteArray("") },
            { "clef", QString("𝄞") } } });
    // The same names again, with other values, must not come back as the first change's.
    changeSet.changes.append({ QLNObjectChange::Kind::Update, "g3", "Note",
        { { "title", QString("other") }, { "count", qint64(1) << 40 }, { "flag", false } } });
    // A deletion with no values ends in a four-byte value count of zero, which makes it the tail
    // of the encoded data.
    changeSet.changes.append({ QLNObjectChange::Kind::Delete, "g2", "Tag", {} });
    const QByteArray data = changeSet.encoded();
    ns::Error error;
    const std::optional<QLNChangeSet> decoded = QLNChangeSet::decode(data, &error);
    ASSERT_TRUE(decoded) << error.debugDescription().toStdString();
    EXPECT_EQ(decoded->machine, "machine");
    EXPECT_EQ(decoded->sequence, 7);
    EXPECT_EQ(decoded->time, 42);
    ASSERT_EQ(decoded->changes.size(), 3);
    EXPECT_EQ(decoded->changes[0].values, changeSet.changes[0].values);
    EXPECT_EQ(decoded->changes[1].values, changeSet.changes[1].values);
    EXPECT_EQ(decoded->changes[1].globalIdentifier, "g3");
    EXPECT_EQ(decoded->changes[2].kind, QLNObjectChange::Kind::Delete);
    EXPECT_EQ(decoded->changes[2].entityName, "Tag");
    // Equal as values either way; stored, an empty text and a null one differ.
    const QLNValues &values = decoded->changes[0].values;
    EXPECT_FALSE(values.value("blank").toString().isNull());
    EXPECT_TRUE(values.value("unset").toString().isNull());
    EXPECT_FALSE(values.value("noData").toByteArray().isNull());
    // QVariant compares numbers across types, so the equality checks above would pass an int for a
    // qint64; the stored types are therefore checked by themselves.
    EXPECT_EQ(values.value("count").metaType(), QMetaType::fromType<qint64>());
    EXPECT_EQ(values.value("score").metaType(), QMetaType::fromType<double>());
    EXPECT_EQ(values.value("flag").metaType(), QMetaType::fromType<bool>());

    // Kept in its bytes, the change set hands over the same changes, one object serving all.
    const std::optional<QList<QLNObjectChange>> handed = encodedChanges(data, &error);
    ASSERT_TRUE(handed) << error.debugDescription().toStdString();
    expectSameChanges(*handed, decoded->changes);
    const std::optional<QLNEncodedChangeSet> header = QLNEncodedChangeSet::read(data, nullptr, &error);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->stamp(), decoded->stamp());
    EXPECT_EQ(header->sequence(), 7);

    // Wraps one change in an otherwise valid set, so a refusal can only come from that change. The
    // encoder writes even an unknown kind or an empty identifier; it is reading that refuses them.
    auto encodedWith = [](const QLNObjectChange &change) {
        QLNChangeSet set { "machine", 1, 1, {} };
        set.changes.append(change);
        return set.encoded();
    };
    QByteArray unknownTag = encodedWith({ QLNObjectChange::Kind::Update, "g", "Note", { { "nothing", QVariant() } } });
    // A null value is written as its tag alone, so the last byte of this set is that tag, and
    // overwriting it leaves the length and everything before it intact.
    unknownTag[unknownTag.size() - 1] = '\x09';

    // Each row breaks one thing. Cutting three bytes, for example, leaves one byte of the final
    // four-byte value count.
    const struct {
        const char *name;
        QByteArray bytes;
    } corrupt[] = {
        { "empty", QByteArray() },
        { "cut short", data.left(data.size() - 3) },
        { "trailing bytes", data + QByteArray("x") },
        { "other magic", QByteArray("XXXX") + data.mid(4) },
        // The change count, the last field of the header, claims more than there is.
        { "count beyond the data",
            data.left(data.indexOf(QByteArray("\x00\x00\x00\x03", 4))) + QByteArray("\x7f\xff\xff\xff", 4) },
        { "value of no known kind", unknownTag },
        { "change of no known kind", encodedWith({ QLNObjectChange::Kind(9), "g", "Note", {} }) },
        { "no global identifier", encodedWith({ QLNObjectChange::Kind::Delete, "", "Note", {} }) },
        { "no entity", encodedWith({ QLNObjectChange::Kind::Delete, "g", QString(), {} }) },
    };
    for (const auto &testCase : corrupt) {
        ns::Error refusal;
        EXPECT_FALSE(QLNChangeSet::decode(testCase.bytes, &refusal)) << testCase.name;
        EXPECT_EQ(refusal.code(), QLNErrorCodeCorruptChangeSet) << testCase.name;
        // Refused whole before any change is handed over.
        ns::Error encodedRefusal;
        EXPECT_FALSE(QLNEncodedChangeSet::read(testCase.bytes, nullptr, &encodedRefusal)) << testCase.name;
        // Both readers must give the same message, not merely both fail.
        EXPECT_EQ(encodedRefusal.localizedDescription(), refusal.localizedDescription()) << testCase.name;
    }
}

TEST(QLNChangeSet, ManyDistinctNamesDecodeEachToItself)
{
    // More names than a model has, some recurring out of their first order.
    QLNChangeSet changeSet { "machine", 1, 1, {} };
    for (int c = 0; c < 3; ++c) {
        QLNObjectChange change { QLNObjectChange::Kind::Update, QStringLiteral("g%1").arg(c),
            QStringLiteral("Entity%1").arg(c % 2), {} };
        // The step grows with c, giving 400, 200 and 134 names, so later changes skip names the
        // first one had. Values carry c in the last digit: key6 is 60, 61 and 62 in the three
        // changes, which exposes a value taken from the wrong change.
        for (int k = 0; k < 400; k += c + 1)
            change.values.insert(QStringLiteral("key%1").arg(k), qint64(k * 10 + c));
        changeSet.changes.append(change);
    }
    ns::Error error;
    const std::optional<QLNChangeSet> decoded = QLNChangeSet::decode(changeSet.encoded(), &error);
    ASSERT_TRUE(decoded) << error.debugDescription().toStdString();
    ASSERT_EQ(decoded->changes.size(), changeSet.changes.size());
    for (qsizetype c = 0; c < changeSet.changes.size(); ++c) {
        EXPECT_EQ(decoded->changes[c].entityName, changeSet.changes[c].entityName);
        EXPECT_EQ(decoded->changes[c].values, changeSet.changes[c].values);
    }
    const std::optional<QList<QLNObjectChange>> handed = encodedChanges(changeSet.encoded(), &error);
    ASSERT_TRUE(handed) << error.debugDescription().toStdString();
    expectSameChanges(*handed, changeSet.changes);
}

TEST(QLNChangeSet, EncodesValuesInNameOrderWhateverOrderTheyWereSetIn)
{
    // Clouds hold change sets in these bytes; machines of every version read them.
    QLNChangeSet changeSet { "m", 3, 9, {} };
    QLNObjectChange change { QLNObjectChange::Kind::Insert, "g", "E", {} };
    change.values.insert("t", QString("é"));
    change.values.insert("l", QStringList { "p", "q" });
    change.values.insert("b", QByteArray("\0\1", 2));
    change.values.insert("r", 0.5);
    change.values.insert("i", qint64(-2));
    change.values.insert("n", QVariant());
    change.values.insert("B", true);
    // Setting the same name again replaces its value, so the encoded count stays at seven.
    change.values.insert("i", qint64(-2));
    changeSet.changes.append(change);
    changeSet.changes.append({ QLNObjectChange::Kind::Delete, "h", "E", {} });
    // Numbers are big-endian, and texts are UTF-16 preceded by their length in bytes: machine "m"
    // is 00000002 006d. Sequence 3, time 9 and the change count 2 follow, then each change as
    // kind, identifier, entity and value count. A value is its name, a tag byte and its content,
    // so "i" gives tag 02 and fffffffffffffffe for -2. Names sort by character code, which puts
    // "B" before "b".
    EXPECT_EQ(changeSet.encoded().toHex(),
        "514c4e43000100000002006d000000000000000300000000000000090000000201000000020067000000020045000000070000000200"
        "4206010000000200620400000002000100000002006902fffffffffffffffe00000002006c0500000002000000020070000000020071"
        "00000002006e00000000020072033fe0000000000000000000020074010000000200e9030000000200680000000200450000000"
        "0");
}
