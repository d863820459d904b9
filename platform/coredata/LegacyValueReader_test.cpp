/*
 * Checks the reader from both sides: values written by QDataStream have to come back with the same
 * type and content, and foreign or damaged bytes have to be refused. The good inputs are streamed
 * by Qt itself, while most of the damaged ones are spelled out in hex because the writer would not
 * produce them. The limits are tried on both sides, with the deepest nesting allowed and one level
 * more, and a valid value is cut at each possible length.
 */
#include "platform/coredata/LegacyValueReader.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDataStream>
#include <QDateTime>
#include <QIODevice>
#include <QPoint>
#include <QTimeZone>
#include <QUrl>

#include <limits>

using namespace ns;

namespace
{

// The fixtures come from the writer the stores of earlier versions used.
QByteArray streamed(const QVariant &value)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << value;
    return bytes;
}

QByteArray nestedLists(int depth)
{
    // Each repeated group of nine bytes opens a list with one item, and the last five bytes are a
    // nil. A depth of 2 therefore makes 9 + 9 + 5 = 23 bytes: a list in a list around nil.
    return QByteArray::fromHex("00000009"
                               "00"
                               "00000001")
               .repeated(depth)
        + QByteArray::fromHex("00000000"
                              "01");
}

} // namespace

TEST(LegacyValueReader, ReadsEveryKindTheStoresWrote)
{
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    // The length of 2 is given because the data begins with a zero byte, at which a plain C string
    // would end.
    const QVariantMap map { { "list", QVariantList { 1, QStringLiteral("two"), QVariantList { 3.5 } } },
        { "data", QByteArray("\x00\xff", 2) }, { "flag", false } };
    const QVariant values[] = {
        QVariant(),
        true,
        -7,
        7u,
        std::numeric_limits<qint64>::min(),
        std::numeric_limits<quint64>::max(),
        0.1,
        1.5f,
        QStringLiteral("Grüße \U0001F600"),
        QString(),
        QByteArray("bytes"),
        QByteArray(),
        QStringList { "a", "" },
        map,
        QVariantList { map, QVariantList {} },
        QDate(2024, 2, 29),
        QTime(23, 59, 59, 999),
        moment,
        moment.toLocalTime(),
        moment.toOffsetFromUtc(3600),
        QColor::fromRgbF(0.2f, 0.4f, 0.6f, 0.8f),
        QColor(),
    };
    for (const QVariant &value : values) {
        SCOPED_TRACE(value.typeName() ? value.typeName() : "nil");
        // Starts with a value so that the nil case proves something: a reader that wrote nothing
        // would otherwise pass for one that read nil.
        QVariant read = QStringLiteral("untouched");
        QString reason;
        ASSERT_TRUE(legacy::readVariant(streamed(value), &read, &reason)) << reason.toStdString();
        // Compared apart from the value, since QVariant treats numbers of different types as
        // equal: 7u read back as a signed 7 would pass the next check.
        EXPECT_EQ(read.metaType(), value.metaType());
        EXPECT_EQ(read, value);
    }
    // A map streamed by itself has no variant header, which is the form readVariantMap() takes.
    QByteArray bareMap;
    {
        QDataStream stream(&bareMap, QIODevice::WriteOnly);
        stream << map;
    }
    QVariantMap read;
    EXPECT_TRUE(legacy::readVariantMap(bareMap, &read, nullptr));
    EXPECT_EQ(read, map);
}

TEST(LegacyValueReader, RefusesWhatTheStoresNeverWroteAndDamagedValues)
{
    const QByteArray composite = streamed(QVariantMap { { "k", QVariantList { QStringLiteral("text"), 2 } } });
    // Each entry breaks one rule in bytes that otherwise fit. The time is 86400000 milliseconds,
    // the first value past the day, and the deepest nesting ends at the depth limit instead of
    // recursing 30,000 times.
    const struct {
        const char *label;
        QByteArray bytes;
    } cases[] = {
        { "empty", {} },
        { "url", streamed(QUrl("https://example.org")) },
        { "point", streamed(QPoint(1, 2)) },
        { "date in a named time zone", streamed(QDateTime(QDate(2024, 1, 1), QTime(), QTimeZone("Europe/Berlin"))) },
        { "type of the program's own",
            QByteArray::fromHex("00010000"
                                "00"
                                "00000005")
                + QByteArray("QRgn", 5) },
        { "unknown type",
            QByteArray::fromHex("0000ffff"
                                "00") },
        { "malformed null flag",
            QByteArray::fromHex("00000002"
                                "07"
                                "00000001") },
        { "string of odd length",
            QByteArray::fromHex("0000000a"
                                "00"
                                "00000003"
                                "004100") },
        { "string longer than the value",
            QByteArray::fromHex("0000000a"
                                "00"
                                "7ffffffe"
                                "0041") },
        { "list claiming four billion items",
            QByteArray::fromHex("00000009"
                                "00"
                                "fffffffe") },
        { "time past midnight",
            QByteArray::fromHex("0000000f"
                                "00"
                                "05265c00") },
        { "colour not in RGB",
            QByteArray::fromHex("00001003"
                                "00"
                                "02"
                                "ffff0000000000000000") },
        { "bytes after the value", composite + '\0' },
        { "nested past the limit", nestedLists(legacy::kMaximumDepth + 1) },
        { "nested 30,000 deep", nestedLists(30000) },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.label);
        QVariant read = QStringLiteral("untouched");
        QString reason;
        EXPECT_FALSE(legacy::readVariant(testCase.bytes, &read, &reason));
        EXPECT_FALSE(reason.isEmpty());
        // A refused value must not leave a half-read result with the caller.
        EXPECT_EQ(read, QStringLiteral("untouched"));
    }
    QVariant deepest;
    // Exactly the limit is accepted, while the table above refuses one level more.
    EXPECT_TRUE(legacy::readVariant(nestedLists(legacy::kMaximumDepth), &deepest, nullptr));
    // Tries each proper prefix, from no bytes to one byte short. The sizes and counts inside still
    // promise the full value, so no cut may pass as complete.
    for (qsizetype length = 0; length < composite.size(); ++length) {
        QVariant read;
        EXPECT_FALSE(legacy::readVariant(composite.left(length), &read, nullptr)) << length;
    }
}
