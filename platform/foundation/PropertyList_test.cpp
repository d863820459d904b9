/*
 * Checks that property lists survive being written and read, and that bad values and bad data are
 * refused with the right error. The parameterised tests run once for the XML form and once for the
 * binary form. Other tests feed hand-made XML, hand-assembled binary lists and randomly damaged
 * data to the reader. The stream tests cross the stream reader and writer with PropertyList's own,
 * using streamRead and streamWrite to put a whole value through each. The file tests cover writing
 * to disk and the errors for paths that cannot be read or written.
 */
#include "platform/foundation/BinaryPropertyList.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/PropertyListChecks.h"
#include "platform/foundation/PropertyListStreamReader.h"
#include "platform/foundation/PropertyListStreamWriter.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPoint>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrl>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using ns::PropertyList;
using Format = PropertyList::Format;

// The strings passed in end in Z, which makes them UTC. Without it Qt would read them as local
// time and the expected values would depend on the machine.
QDateTime utc(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toUTC();
}

// The extremes each form holds: the XML form refuses the smallest integer and reals beyond
// the signed 64-bit range (see below).
QVariantMap sampleValue(Format format)
{
    const bool binary = format == Format::Binary;
    // Data with each of the 256 byte values, NUL and markup characters among them, shows that no
    // byte is lost or altered on the way.
    QByteArray allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes.append(char(i));
    // The integers sit where a wider size becomes necessary: 255 fits one byte, 256 needs two,
    // 65536 needs more than two and 2^32 more than four. The real 9223372036854774784 is 2^63 -
    // 1024, the largest double below 2^63, and 5e-324 is the smallest positive one.
    return {
        { QStringLiteral("text"), QStringLiteral("Grüße, 日本語, emoji \U0001F600, <&> \"quoted\"") },
        { QStringLiteral("empty text"), QString(QLatin1String("")) },
        { QStringLiteral("integers"),
            QVariantList { qint64(0), qint64(-1), qint64(255), qint64(256), qint64(65536), qint64(1) << 32,
                std::numeric_limits<qint64>::max(),
                binary ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::min() + 1 } },
        { QStringLiteral("reals"), QVariantList { 0.1, -2.5, binary ? 1e300 : 9223372036854774784.0, 5e-324 } },
        { QStringLiteral("flags"), QVariantList { true, false } },
        { QStringLiteral("data"), allBytes },
        { QStringLiteral("empty data"), QByteArray("") },
        { QStringLiteral("empty array"), QVariantList {} },
        { QStringLiteral("empty dictionary"), QVariantMap {} },
        { QStringLiteral("nested"),
            QVariantList { QVariantMap {
                { QStringLiteral("inner"), QVariantList { QVariantMap { { QStringLiteral("x"), 1 } } } } } } },
        { QStringLiteral("date"), utc("2024-03-01T12:34:56Z") },
    };
}

// What reading gives back for sampleValue(): every integer as qint64.
QVariantMap normalised(QVariantMap value)
{
    // Only the nested entry is replaced, because its 1 is a plain int in the sample. The other
    // integers there are qint64 from the start.
    QVariantMap inner { { QStringLiteral("x"), qint64(1) } };
    value[QStringLiteral("nested")]
        = QVariantList { QVariantMap { { QStringLiteral("inner"), QVariantList { inner } } } };
    return value;
}

// Declared ahead of its definition because the refusal tests below use it. The default argument
// stands here and so may not be repeated at the definition.
QByteArray streamWrite(const QVariant &value, ns::Error *error = nullptr);

// Carries nothing but the form under test. Each TEST_P on it runs once with Xml and once with
// Binary, as the instantiation further down lists them.
class PropertyListFormats : public ::testing::TestWithParam<Format>
{
};

TEST_P(PropertyListFormats, RoundTripsEveryKindOfValue)
{
    ns::Error error;
    const QByteArray data = PropertyList::write(sampleValue(GetParam()), GetParam(), &error);
    ASSERT_FALSE(data.isEmpty()) << error.debugDescription().toStdString();
    // Starts as the other form, so the check below fails if reading leaves the variable untouched.
    Format detected = GetParam() == Format::Xml ? Format::Binary : Format::Xml;
    const QVariant read = PropertyList::read(data, &detected, &error);
    ASSERT_TRUE(read.isValid()) << error.debugDescription().toStdString();
    EXPECT_EQ(detected, GetParam());
    const QVariantMap expected = normalised(sampleValue(GetParam()));
    const QVariantMap actual = read.toMap();
    // The keys are compared first and stop the test when they differ. After that a value missing
    // from the result cannot pass unnoticed, and the loop can name the key whose value is wrong.
    ASSERT_EQ(actual.keys(), expected.keys());
    for (const QString &key : expected.keys())
        EXPECT_EQ(actual.value(key), expected.value(key)) << key.toStdString();
}

TEST_P(PropertyListFormats, WritesOtherIntegerAndListTypesAsTheirPropertyListKinds)
{
    // 4000000000 is above the largest int, 2147483647, so it shows an unsigned value passing
    // through without turning negative. 1.5 is exact both as float and as double, so widening it
    // changes nothing.
    const QVariantList written { QVariant(uint(4000000000u)), QVariant(quint64(1) << 62), QVariant(-7), QVariant(1.5f),
        QVariant(QStringList { QStringLiteral("a"), QStringLiteral("b") }) };
    const QVariant read = PropertyList::read(PropertyList::write(written, GetParam()));
    const QVariantList expected { qint64(4000000000u), qint64(1) << 62, qint64(-7), 1.5,
        QVariantList { QStringLiteral("a"), QStringLiteral("b") } };
    EXPECT_EQ(read.toList(), expected);
    // Variants holding numbers of different types compare by value, so the equality above says
    // nothing about the type. This line checks it separately.
    EXPECT_EQ(read.toList().at(0).metaType().id(), QMetaType::LongLong);
}

TEST_P(PropertyListFormats, KeepsDatesAsFarAsTheFormatAllows)
{
    // XML dates have whole seconds; binary dates keep the milliseconds, on either side of
    // the format's reference date and at both ends of its range.
    const QList<QDateTime> dates { utc("2024-03-01T12:34:56.789Z"), utc("2000-12-31T23:59:59.500Z"),
        utc("2001-01-01T00:00:00.250Z"), utc("1999-06-30T08:00:00.125Z"), utc("1932-12-13T20:45:52.000Z"),
        utc("2069-01-19T03:14:07.999Z") };
    for (const QDateTime &date : dates) {
        const QVariant read = PropertyList::read(PropertyList::write(QVariantList { date }, GetParam()));
        ASSERT_EQ(read.toList().size(), 1) << date.toString(Qt::ISODateWithMs).toStdString();
        const QDateTime back = read.toList().first().toDateTime();
        EXPECT_EQ(back.timeSpec(), Qt::UTC);
        // The dates given have nothing finer than milliseconds, so the binary form has to give
        // back exactly the same moment.
        if (GetParam() == Format::Binary) {
            EXPECT_EQ(back, date) << date.toString(Qt::ISODateWithMs).toStdString();
        } else {
            // Rounds down to the whole second for moments before 1970 as well. Integer division
            // cuts toward zero: -1500 ms gives -1 with a remainder of -500, and taking one more
            // away gives -2.
            const qint64 wholeSeconds = date.toMSecsSinceEpoch() / 1000 - (date.toMSecsSinceEpoch() % 1000 < 0 ? 1 : 0);
            // One second of difference is allowed because writing cuts toward the start of 2001
            // and not downward. For 2000-12-31T23:59:59.500Z the line above gives 23:59:59, while
            // the list holds 2001-01-01T00:00:00Z.
            EXPECT_LE(std::abs(back.toSecsSinceEpoch() - wholeSeconds), 1)
                << date.toString(Qt::ISODateWithMs).toStdString();
        }
    }
}

TEST_P(PropertyListFormats, RefusesValuesAPropertyListCannotHold)
{
    // An empty list is already one container, and the loop wraps it kMaximumDepth times, so the
    // result is one level deeper than the limit.
    QVariant deep = QVariantList {};
    for (int i = 0; i < PropertyList::kMaximumDepth; ++i)
        deep = QVariantList { deep };
    // The two dates out of range are the nearest whole seconds outside it:
    // 2069-01-19T03:14:07.999Z and 1932-12-13T20:45:52Z are accepted in the test above. The
    // invalid values inside containers show that a refusal deep down refuses the whole list.
    const QList<QPair<const char *, QVariant>> cases {
        { "invalid root", QVariant() },
        { "invalid inside a list", QVariantList { 1, QVariant() } },
        { "invalid inside a dictionary", QVariantMap { { QStringLiteral("k"), QVariant() } } },
        { "url", QVariantList { QUrl(QStringLiteral("https://example.org")) } },
        { "point", QVariantMap { { QStringLiteral("p"), QPoint(1, 2) } } },
        { "hash", QVariantHash { { QStringLiteral("k"), 1 } } },
        { "unsigned beyond signed range", QVariant(std::numeric_limits<quint64>::max()) },
        { "string with NUL", QString(QStringLiteral("a%1b")).arg(QChar(u'\0')) },
        { "key with NUL", QVariantMap { { QString(QStringLiteral("a%1")).arg(QChar(u'\0')), 1 } } },
        { "invalid date", QDateTime() },
        { "date after range", utc("2069-01-19T03:14:08Z") },
        { "date before range", utc("1932-12-13T20:45:51Z") },
        { "too deep", deep },
    };
    for (const auto &[name, value] : cases) {
        ns::Error error;
        EXPECT_TRUE(PropertyList::write(value, GetParam(), &error).isEmpty()) << name;
        EXPECT_EQ(error.domain(), PropertyList::ErrorDomain) << name;
        EXPECT_EQ(error.code(), PropertyList::WriteInvalidError) << name;
        // The stream writer knows only the XML form. It has to refuse the same values with the
        // same code, so that callers can change from one writer to the other.
        if (GetParam() == Format::Xml) {
            EXPECT_TRUE(streamWrite(value, &error).isEmpty()) << name;
            EXPECT_EQ(error.code(), PropertyList::WriteInvalidError) << name;
        }
    }
}

TEST(PropertyListWrite, XmlRefusesNumbersItsWriterCannotTakeAndBinaryKeepsThem)
{
    // 2^63 is a power of two and so exact as a double. Doubles just below it lie 1024 apart, which
    // is why the largest one accepted in the table is 9223372036854774784.
    constexpr double kTwoToThe63 = 9223372036854775808.0;
    constexpr qint64 kSmallest = std::numeric_limits<qint64>::min();
    // The last field says whether the XML form takes the value. The rows come in pairs around the
    // limits, such as the smallest integer, which is refused, and the one after it, which is
    // accepted.
    const struct {
        const char *label;
        QVariant value;
        bool xml;
    } cases[] = {
        { "2^63", kTwoToThe63, false },
        { "2^64", 2 * kTwoToThe63, false },
        { "1e300", 1e300, false },
        { "-2^63", -kTwoToThe63, false },
        { "-1e300", -1e300, false },
        { "infinity", std::numeric_limits<double>::infinity(), false },
        { "minus infinity", -std::numeric_limits<double>::infinity(), false },
        { "float beyond 2^63", 1e30f, false },
        { "smallest integer", kSmallest, false },
        { "smallest integer in a dictionary", QVariantMap { { "k", QVariantList { 1, kSmallest } } }, false },
        { "largest real below 2^63", 9223372036854774784.0, true },
        { "largest real above -2^63", -9223372036854774784.0, true },
        { "smallest integer plus one", kSmallest + 1, true },
        { "largest integer", std::numeric_limits<qint64>::max(), true },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.label);
        ns::Error error;
        const QByteArray xml = PropertyList::write(testCase.value, Format::Xml, &error);
        EXPECT_EQ(xml.isEmpty(), !testCase.xml);
        // The stream writer has to draw the line at the same place as PropertyList::write.
        EXPECT_EQ(streamWrite(testCase.value).isEmpty(), !testCase.xml);
        if (!testCase.xml) {
            EXPECT_EQ(error.code(), PropertyList::WriteInvalidError);
            // The reason has to name the XML form, since the same value can still be stored in the
            // binary one.
            EXPECT_TRUE(error.localizedFailureReason().contains("XML form"))
                << error.localizedFailureReason().toStdString();
        }
        const QByteArray binary = PropertyList::write(testCase.value, Format::Binary, &error);
        EXPECT_EQ(PropertyList::read(binary).toString(), testCase.value.toString());
    }
    // NaN is tested apart from the table because it does not compare equal even to itself;
    // std::isnan has to judge what comes back.
    ns::Error error;
    EXPECT_TRUE(PropertyList::write(std::numeric_limits<double>::quiet_NaN(), Format::Xml, &error).isEmpty());
    EXPECT_TRUE(std::isnan(
        PropertyList::read(PropertyList::write(std::numeric_limits<double>::quiet_NaN(), Format::Binary)).toDouble()));
}

TEST(PropertyListWrite, XmlLeavesOutTheCharactersXmlCannotHoldSoThatItReadsBack)
{
    const QString controls = QStringLiteral("a\u000Bb\u000Cc\u0001d\u001Fe\uFFFEf\uFFFFg");
    // These have to stay: tab and line feed are control characters that XML allows, and the emoji
    // is a surrogate pair in a QString, so a filter that dropped surrogates would destroy it.
    const QString kept = QStringLiteral("tab\tline\n\u00E9\U0001F600");
    const QVariantMap value { { QStringLiteral("key\u0008"), QVariantList { controls, kept } } };
    ns::Error error;
    const QByteArray xml = PropertyList::write(value, Format::Xml, &error);
    ASSERT_FALSE(xml.isEmpty()) << error.debugDescription().toStdString();
    // The key loses its U+0008 just as the values lose theirs, so the entry is found under the
    // plain name.
    const QVariantMap expected { { QStringLiteral("key"), QVariantList { QStringLiteral("abcdefg"), kept } } };
    EXPECT_EQ(PropertyList::read(xml, nullptr, &error), QVariant(expected)) << error.debugDescription().toStdString();
    // The binary form holds every character.
    EXPECT_EQ(PropertyList::read(PropertyList::write(value, Format::Binary)), QVariant(value));
}

TEST_P(PropertyListFormats, ReadsTheDeepestNestingItWrites)
{
    // The innermost list is the first level and the loop starts at 1, so the result has exactly
    // kMaximumDepth containers. The refusal test above builds one more.
    QVariant deep = QVariantList { QStringLiteral("leaf") };
    for (int i = 1; i < PropertyList::kMaximumDepth; ++i)
        deep = QVariantList { deep };
    ns::Error error;
    const QByteArray data = PropertyList::write(deep, GetParam(), &error);
    ASSERT_FALSE(data.isEmpty()) << error.debugDescription().toStdString();
    EXPECT_EQ(PropertyList::read(data, nullptr, &error), deep) << error.debugDescription().toStdString();
}

TEST_P(PropertyListFormats, EveryTruncationIsAnErrorOrTheWholeValue)
{
    const QVariantMap value { { QStringLiteral("list"), QVariantList { QStringLiteral("x"), 1.5, QByteArray("abc") } },
        { QStringLiteral("n"), qint64(300) }, { QStringLiteral("b"), true },
        { QStringLiteral("d"), utc("2020-02-02T02:02:02Z") } };
    // The value mixes containers with several scalar kinds, so the cuts fall inside tags, text,
    // markers, the offset table and the trailer.
    const QByteArray data = PropertyList::write(value, GetParam());
    // Only whitespace may follow the closing tag of the XML form.
    const qsizetype complete = GetParam() == Format::Xml ? data.indexOf("</plist>") + 8 : data.size();
    // Tries every length short of the full one. The binary form is complete only at full size, so
    // each cut must fail. In the XML form a cut after the closing tag, whose eight characters are
    // counted in above, only loses whitespace and must still give the whole value.
    for (qsizetype length = 0; length < data.size(); ++length) {
        ns::Error error;
        const QVariant read = PropertyList::read(data.left(length), nullptr, &error);
        if (length < complete) {
            EXPECT_FALSE(read.isValid()) << "length " << length;
            EXPECT_EQ(error.code(), PropertyList::ReadCorruptError) << "length " << length;
        } else {
            EXPECT_EQ(read, QVariant(value)) << "length " << length;
        }
    }
}

// The second argument names the runs, so a failure report shows Xml or Binary in place of a bare
// index.
INSTANTIATE_TEST_SUITE_P(BothForms, PropertyListFormats, ::testing::Values(Format::Xml, Format::Binary),
    [](const ::testing::TestParamInfo<Format> &info) { return info.param == Format::Xml ? "Xml" : "Binary"; });

// What a refused list has to look like to a caller: an invalid value together with an error of
// PropertyList's own domain and the code for corrupt data. The name tells which case failed.
void expectUnreadable(const QByteArray &data, const std::string &name)
{
    ns::Error error;
    EXPECT_FALSE(PropertyList::read(data, nullptr, &error).isValid()) << name;
    EXPECT_EQ(error.domain(), PropertyList::ErrorDomain) << name;
    EXPECT_EQ(error.code(), PropertyList::ReadCorruptError) << name;
}

// The body goes in as it is, neither escaped nor checked, so a test can place broken markup inside
// an otherwise correct frame.
QByteArray xmlList(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
}

TEST(PropertyListRead, RefusesGarbageAndMalformedXml)
{
    // The fixed seed makes the 512 bytes the same on every run, so a failure can be repeated.
    QByteArray noise(512, '\0');
    QRandomGenerator random(7);
    for (char &c : noise)
        c = char(random.bounded(256));
    // The cases go from data that is no property list, through scalars that do not parse and
    // containers with the wrong contents, to entities. 99999999999999999999 has twenty digits and
    // exceeds even the largest unsigned 64-bit number, 18446744073709551615. In the unclosed case
    // the closing plist tag arrives while the array is still open.
    const QList<QPair<const char *, QByteArray>> cases {
        { "empty", QByteArray() },
        { "text", "hello, world" },
        { "noise", noise },
        { "binary header only", "bplist00" },
        { "lone bracket", "<" },
        { "html", "<html><body>hi</body></html>" },
        { "no plist element", "<?xml version=\"1.0\"?><dict/>" },
        { "empty plist", xmlList("") },
        { "unclosed", xmlList("<array><string>a</string>") },
        { "unknown element", xmlList("<array><foo/></array>") },
        { "integer not a number", xmlList("<integer>abc</integer>") },
        { "integer beyond 64 bits", xmlList("<integer>99999999999999999999</integer>") },
        { "real not a number", xmlList("<real>xyz</real>") },
        { "date not a date", xmlList("<date>garbage</date>") },
        { "date beyond range", xmlList("<date>9999-01-01T00:00:00Z</date>") },
        { "data not base64", xmlList("<data>!!!</data>") },
        { "markup inside a string", xmlList("<string>a<b/>c</string>") },
        { "key without a value", xmlList("<dict><key>a</key></dict>") },
        { "key where a value belongs", xmlList("<dict><key>a</key><key>b</key></dict>") },
        { "value without a key", xmlList("<dict><string>x</string></dict>") },
        { "key in an array", xmlList("<array><key>k</key></array>") },
        { "two values", xmlList("<string>a</string><string>b</string>") },
        { "nested plist", xmlList("<array><plist><true/></plist></array>") },
        { "text inside true", xmlList("<true>junk</true>") },
        { "character reference to NUL", xmlList("<dict><key>a&#0;b</key><true/></dict>") },
        // Entities are neither expanded nor fetched: a list that declares or uses one is refused.
        { "entity declared",
            "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaa\">]>"
            "<plist version=\"1.0\"><string>x</string></plist>" },
        { "entities expanding into one another",
            "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
            "<plist version=\"1.0\"><string>&b;&b;&b;&b;</string></plist>" },
        { "outside entity",
            "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
            "<plist version=\"1.0\"><string>&x;</string></plist>" },
        { "undeclared entity", xmlList("<string>&x;</string>") },
    };
    for (const auto &[name, data] : cases)
        expectUnreadable(data, name);
}

TEST(PropertyListRead, ReadsXmlWrittenElsewhere)
{
    // Gathers forms that PropertyList::write does not produce but that have to be read: a UTF-8
    // byte order mark, spaces around a number, hexadecimal, infinity, base64 broken over lines and
    // a CDATA section.
    const QByteArray data = "\xEF\xBB\xBF"
        + xmlList("<dict><key>n</key><integer> -12 </integer><key>h</key><integer>0x1F</integer>"
                  "<key>r</key><real>+infinity</real>"
                  "<key>d</key><data>\n  YWJj\n</data>"
                  "<key>s</key><string><![CDATA[<x>]]></string></dict>");
    ns::Error error;
    const QVariantMap read = PropertyList::read(data, nullptr, &error).toMap();
    ASSERT_FALSE(read.isEmpty()) << error.debugDescription().toStdString();
    EXPECT_EQ(read.value(QStringLiteral("n")), QVariant(qint64(-12)));
    // 0x1F is 16 + 15, that is 31.
    EXPECT_EQ(read.value(QStringLiteral("h")), QVariant(qint64(31)));
    // Reading is wider than writing here: the XML form refuses to write an infinity, yet one found
    // in a list is taken.
    EXPECT_EQ(read.value(QStringLiteral("r")).toDouble(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(read.value(QStringLiteral("d")), QVariant(QByteArray("abc")));
    EXPECT_EQ(read.value(QStringLiteral("s")), QVariant(QStringLiteral("<x>")));
}

TEST(PropertyListRead, RefusesXmlNestedBeyondTheLimit)
{
    // Far more levels than the limit allows. A reader that recursed once per level with no limit
    // could run out of stack, so the refusal has to come on the way down.
    const int depth = 100000;
    expectUnreadable(
        xmlList(QByteArray("<array>").repeated(depth) + QByteArray("</array>").repeated(depth)), "deep xml");
}

// A binary list assembled by hand: objects in order, one-byte offsets and references
// unless told otherwise, the top object first.
struct BinaryList {
    // An object's position in this list is the number by which containers refer to it.
    QList<QByteArray> objects;
    // One byte reaches offsets up to 255, which is enough for the small lists. A longer list has
    // to set a larger size before bytes() is called, since higher bytes are dropped.
    int offsetSize = 1;
    int referenceSize = 1;
    quint64 topObject = 0;

    // Lays out the eight-byte header, the objects, the table of their offsets and the 32-byte
    // trailer: six zero bytes, the two sizes, then object count, top object and table offset in
    // eight bytes each. An override puts a false count or table offset into the trailer and leaves
    // the rest correct; 0 means the true number.
    QByteArray bytes(quint64 objectCountOverride = 0, quint64 tableOffsetOverride = 0) const
    {
        QByteArray data("bplist00");
        QList<quint64> offsets;
        for (const QByteArray &object : objects) {
            offsets.append(quint64(data.size()));
            data += object;
        }
        // Taken before the table is appended, while the size of the data is still the place where
        // the table begins.
        const quint64 tableOffset = quint64(data.size());
        for (quint64 offset : offsets)
            data += bigEndian(offset, offsetSize);
        data += QByteArray(6, '\0');
        data += char(offsetSize);
        data += char(referenceSize);
        data += bigEndian(objectCountOverride ? objectCountOverride : quint64(objects.size()), 8);
        data += bigEndian(topObject, 8);
        data += bigEndian(tableOffsetOverride ? tableOffsetOverride : tableOffset, 8);
        return data;
    }

    // Fills the bytes from the last to the first, taking the lowest eight bits each time: 258 in
    // two bytes gives 01 02. Bits that do not fit in the size are lost.
    static QByteArray bigEndian(quint64 value, int size)
    {
        QByteArray bytes(size, '\0');
        for (int i = size - 1; i >= 0; --i, value >>= 8)
            bytes[i] = char(value & 0xFF);
        return bytes;
    }
};

TEST(PropertyListRead, ReadsAHandAssembledBinaryList)
{
    // In each object the high half of the first byte gives the kind and the low half a count or
    // size. D1 01 02 is a dictionary of one pair, with object 1 as key and object 2 as value; A2
    // 03 04 is an array of objects 3 and 4. 61 00 6B is one UTF-16 unit, the letter k, 10 07 is
    // the integer 7 and 09 is true.
    BinaryList list;
    // A dictionary {"k": [7, true]} whose key is a UTF-16 string.
    list.objects = { QByteArray("\xD1\x01\x02", 3), QByteArray("\x61\x00\x6B", 3), QByteArray("\xA2\x03\x04", 3),
        QByteArray("\x10\x07", 2), QByteArray("\x09", 1) };
    ns::Error error;
    const QVariant read = PropertyList::read(list.bytes(), nullptr, &error);
    EXPECT_EQ(read, QVariant(QVariantMap { { QStringLiteral("k"), QVariantList { qint64(7), true } } }))
        << error.debugDescription().toStdString();

    // A key given twice keeps its last value, read whole or by key. The list holds a
    // single-precision real, a negative 64-bit and a 128-bit integer, and a long key whose
    // length follows its marker.
    BinaryList repeated;
    // The key is 31 bytes long. The low half of a marker can count only to 14, and 15 there means
    // that the length follows as an integer object.
    const QByteArray longKey("a key longer than fifteen bytes");
    // The dictionary's keys are objects 1, 1 and 7 and its values objects 2, 3 and 6. Object 1 is
    // the key a, so it comes first with the integer 1 and then with the array. In the array 40 20
    // 00 00 is 2.5 in single precision, the eight bytes ending in FE are -2, and the sixteen bytes
    // ending in 05 are 5.
    repeated.objects = { QByteArray("\xD3\x01\x01\x07\x02\x03\x06", 7), QByteArray("\x51\x61", 2),
        QByteArray("\x10\x01", 2), QByteArray("\xA3\x04\x05\x08", 4), QByteArray("\x22\x40\x20\x00\x00", 5),
        QByteArray("\x13\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE", 9), QByteArray("\x09", 1),
        QByteArray("\x5F\x10") + char(longKey.size()) + longKey,
        QByteArray("\x14") + QByteArray(15, '\0') + QByteArray("\x05", 1) };
    const QByteArray bytes = repeated.bytes();
    const QVariantMap expected { { QStringLiteral("a"), QVariantList { 2.5, qint64(-2), qint64(5) } },
        { QString::fromLatin1(longKey), true } };
    EXPECT_EQ(PropertyList::read(bytes, nullptr, &error), QVariant(expected)) << error.debugDescription().toStdString();
    // The lookups by key below work on the raw bytes, so the test goes on to them only once the
    // check has accepted the same bytes.
    ASSERT_TRUE(ns::detail::checkBinaryPropertyList(bytes, PropertyList::kMaximumDepth, nullptr));
    const ns::detail::BinaryPropertyList lazy(bytes);
    const std::optional<ns::detail::BinaryPropertyList::Object> a = lazy.valueForKey(lazy.top(), u"a");
    // Stops the test if nothing was found, because the next line dereferences the result.
    ASSERT_TRUE(a);
    EXPECT_EQ(lazy.toVariant(*a), expected.value(QStringLiteral("a")));
    // A key that is not in the dictionary gives an empty optional.
    EXPECT_FALSE(lazy.valueForKey(lazy.top(), u"b"));
}

TEST(PropertyListRead, RefusesBinaryListsThatPointOutsideTheirDataOrExpandWithoutBound)
{
    const QByteArray array("\xA1\x01", 2);
    const QByteArray integer("\x10\x05", 2);
    QList<QPair<const char *, QByteArray>> cases;

    // The sound list that the next cases damage. It is first shown to be readable, so that each
    // refusal comes from the one number changed and not from a mistake in the list itself.
    BinaryList valid { { array, integer } };
    ASSERT_TRUE(PropertyList::read(valid.bytes()).isValid());
    cases.append({ "table offset beyond the data", valid.bytes(0, 1u << 30) });
    // Offset 4 lies within the eight bytes of the header, where no table can be.
    cases.append({ "table offset inside the header", valid.bytes(0, 4) });
    cases.append({ "object count beyond the table", valid.bytes(1000) });
    // This count is 2^63 - 1. Added to a table offset of 12 it passes the signed 64-bit range, so
    // a bounds check that adds before comparing would be fooled.
    cases.append({ "object count near overflow", valid.bytes(std::numeric_limits<quint64>::max() / 2) });

    BinaryList offsetOutside { { array, integer } };
    QByteArray data = offsetOutside.bytes();
    // The trailer is the last 32 bytes, so the byte before it is the last entry of the offset
    // table, that of object 1. It becomes 240, while the whole list is 46 bytes long.
    data[data.size() - 32 - 1] = char(0xF0);
    cases.append({ "object offset beyond the data", data });

    BinaryList topOutside { { array, integer } };
    // Two objects are numbered 0 and 1, so 2 is the first number that does not exist.
    topOutside.topObject = 2;
    cases.append({ "top object that does not exist", topOutside.bytes() });

    cases.append({ "reference to a missing object", BinaryList { { QByteArray("\xA1\x09", 2), integer } }.bytes() });
    // Object 0 holds a reference to object 0. Expanding it would not come to an end, so the reader
    // has to notice the circle.
    cases.append({ "array that refers to itself", BinaryList { { QByteArray("\xA1\x00", 2) } }.bytes() });
    // The length that follows the marker is 0x7FFFFFFFFFFFFFF0, only 15 below the largest signed
    // 64-bit number. Adding the string's position in the data to it overflows.
    cases.append({ "string longer than the data",
        BinaryList { { QByteArray("\x5F\x13\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xF0", 10) } }.bytes() });
    // The length of 255 counts UTF-16 units, so 510 bytes would be needed.
    cases.append({ "utf-16 string longer than the data", BinaryList { { QByteArray("\x6F\x10\xFF", 3) } }.bytes() });
    cases.append({ "array longer than the data", BinaryList { { QByteArray("\xAF\x11\xFF\xFF", 4) } }.bytes() });
    cases.append(
        { "dictionary keyed by an integer", BinaryList { { QByteArray("\xD1\x01\x01", 3), integer } }.bytes() });
    // The upper eight bytes hold 1 and the lower eight hold 0, which makes 2^64. A reader that
    // looked at the lower half alone would take it for 0.
    cases.append({ "16-byte integer beyond 64 bits",
        BinaryList { { QByteArray("\x14", 1) + BinaryList::bigEndian(1, 8) + BinaryList::bigEndian(0, 8) } }.bytes() });
    // The eight bytes after the marker are the double 1e12, that many seconds from the reference
    // date, or more than thirty thousand years.
    cases.append(
        { "date beyond range", BinaryList { { QByteArray("\x33\x42\x6D\x1A\x94\xA2\x00\x00\x00", 9) } }.bytes() });
    // The bytes are a quiet NaN. Comparing it with either end of the range as less or greater
    // gives false, so a check that only asks whether the date lies outside would let it through.
    cases.append(
        { "date not a number", BinaryList { { QByteArray("\x33\x7F\xF8\x00\x00\x00\x00\x00\x00", 9) } }.bytes() });
    cases.append({ "unknown header", QByteArray(valid.bytes()).replace(6, 2, "99") });
    cases.append({ "uid", BinaryList { { QByteArray("\x80\x01", 2) } }.bytes() });
    // The string literal is split after \x52 because a hexadecimal escape takes as many digits as
    // follow it and would swallow the letter a. The explicit length of 3 keeps the NUL in the
    // array.
    cases.append({ "key holding NUL",
        BinaryList { { QByteArray("\xD1\x01\x02", 3),
                         QByteArray("\x52"
                                    "a\0",
                             3),
                         integer } }
            .bytes() });
    cases.append({ "utf-16 key holding NUL",
        BinaryList { { QByteArray("\xD1\x01\x02", 3), QByteArray("\x61\0\0", 3), integer } }.bytes() });

    // Forty arrays each holding the next one twice: 2^40 objects once expanded.
    BinaryList bomb;
    // Objects 0 to 38 are arrays that name the next object twice, and object 39 is the value
    // false. The objects take only 118 bytes, yet the false at the end would be reached 2^39
    // times, so the size of the data alone puts no bound on the work.
    for (int i = 0; i < 40; ++i)
        bomb.objects.append(i < 39 ? QByteArray("\xA2") + char(i + 1) + char(i + 1) : QByteArray("\x08", 1));
    cases.append({ "shared arrays expanding exponentially", bomb.bytes() });

    // A hundred thousand arrays, each holding the next.
    BinaryList chain;
    // The objects take about 400,000 bytes. Two-byte offsets end at 65535, while three bytes reach
    // beyond 16 million, and the references need as much for 100,000 objects.
    chain.offsetSize = 3;
    chain.referenceSize = 3;
    const int depth = 100000;
    for (int i = 0; i < depth; ++i)
        chain.objects.append(
            i + 1 < depth ? QByteArray("\xA1") + BinaryList::bigEndian(quint64(i + 1), 3) : QByteArray("\xA0", 1));
    cases.append({ "deep nesting", chain.bytes() });

    for (const auto &[name, bytes] : cases)
        expectUnreadable(bytes, name);
}

TEST(PropertyListRead, SurvivesRandomDamage)
{
    const QVariantMap value { { QStringLiteral("list"),
                                  QVariantList { QStringLiteral("x"), 1.5, QByteArray("abc"), qint64(-3) } },
        { QStringLiteral("d"), utc("2020-02-02T02:02:02Z") },
        { QStringLiteral("m"), QVariantMap { { QStringLiteral("é"), true } } } };
    // A fixed seed, so a round that fails can be run again with the same damage.
    QRandomGenerator random(42);
    for (const Format format : { Format::Binary, Format::Xml }) {
        const QByteArray original = PropertyList::write(value, format);
        for (int round = 0; round < 10000; ++round) {
            QByteArray damaged = original;
            // Overwritten bytes, and every other round a span cut out as well.
            const int changes = 1 + int(random.bounded(4));
            // Up to four bytes are overwritten. A new byte may equal the old one or fall where it
            // does no harm, so some of the lists are still readable.
            for (int i = 0; i < changes; ++i)
                damaged[qsizetype(random.bounded(quint32(damaged.size())))] = char(random.bounded(256));
            if (round % 2 == 1) {
                const qsizetype from = qsizetype(random.bounded(quint32(damaged.size())));
                // The length is at least 1 and at most what remains after the start, so each span
                // removes something and stays within the data.
                damaged.remove(from, qsizetype(random.bounded(quint32(damaged.size() - from))) + 1);
            }
            ns::Error error;
            const QVariant read = PropertyList::read(damaged, nullptr, &error);
            // Damage does not have to be noticed, since a changed letter in a string is still a
            // sound list. What has to hold is that a value comes without an error and no value
            // comes with one.
            EXPECT_EQ(read.isValid(), error.isNull()) << "round " << round;
        }
    }
}

// The stream reader and writer: a list written either way reads back either way, a file
// written before this reader reads in it, and what it writes reads in PropertyList::read.

using Item = ns::PropertyListStreamReader::Item;

// Takes the whole list as one value in the order the reader asks for: step to the first item, read
// it to its end, then expect the end of the document.
QVariant streamRead(const QByteArray &data, ns::Error *error = nullptr)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    ns::PropertyListStreamReader reader(&buffer);
    reader.readNext();
    const QVariant value = reader.readCurrentValue();
    // One check covers both steps. A refusal is final, so one met while reading the value shows
    // here as well, as does anything wrong after the value.
    if (reader.readNext() != Item::EndDocument) {
        ns::setError(error, reader.error());
        return {};
    }
    return value;
}

QByteArray streamWrite(const QVariant &value, ns::Error *error)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    ns::PropertyListStreamWriter writer(&buffer);
    // Stops at the first call that fails, and the writer keeps that failure for the caller.
    if (!writer.writeStartDocument() || !writer.writeValue(value) || !writer.writeEndDocument()) {
        ns::setError(error, writer.error());
        // The buffer may already hold part of the list by now. The empty answer keeps that part
        // from being taken for a result.
        return {};
    }
    return data;
}

// A device that takes so many bytes and then fails.
class FailingDevice : public QBuffer
{
public:
    // Opens itself, so a writer can be given the device directly. The room is the total number of
    // bytes it takes.
    explicit FailingDevice(qint64 room)
        : m_room(room)
    {
        open(QIODevice::WriteOnly);
    }

protected:
    qint64 writeData(const char *data, qint64 length) override
    {
        // A write that would pass the limit is refused as a whole instead of being taken in part,
        // so QIODevice::write reports -1 for it.
        if (pos() + length > m_room)
            return -1;
        return QBuffer::writeData(data, length);
    }

private:
    qint64 m_room;
};

TEST(PropertyListStream, ListsWrittenEitherWayReadBackEitherWay)
{
    // Covers text that an escaping or trimming mistake would change: spaces at both ends, markup
    // characters, the sequence ]]> and an ampersand that already looks escaped. The reals and
    // dates lie near the ends of what the XML form holds.
    const QVariantMap texts { { QStringLiteral("texts"),
                                  QVariantList { QStringLiteral("  spaced  "), QStringLiteral("a&b<c>d\"e'f"),
                                      QStringLiteral("tab\tline\nend"), QStringLiteral("\u00E9\U0001F600"),
                                      QStringLiteral("a\u0001b\uFFFEc"), QStringLiteral("]]> & &amp;") } },
        { QStringLiteral("reals"), QVariantList { 0.1, 1.0, -0.0, 1e-300, 5e-324, 123456789.125, -9.0e18 } },
        { QStringLiteral("dates"),
            QVariantList { utc("2024-03-01T12:34:56.789Z"), utc("2000-12-31T23:59:59.500Z"),
                utc("1932-12-13T20:45:52Z"), utc("2069-01-19T03:14:07.999Z") } } };
    const QList<QPair<const char *, QVariant>> values { { "sample", sampleValue(Format::Xml) }, { "texts", texts } };
    for (const auto &[name, value] : values) {
        SCOPED_TRACE(name);
        ns::Error error;
        const QByteArray byLibrary = PropertyList::write(value, Format::Xml, &error);
        ASSERT_FALSE(byLibrary.isEmpty()) << error.debugDescription().toStdString();
        const QByteArray byStream = streamWrite(value, &error);
        ASSERT_FALSE(byStream.isEmpty()) << error.debugDescription().toStdString();
        // What the library reads back from its own list is the value as the XML form keeps it.
        const QVariant expected = PropertyList::read(byLibrary, nullptr, &error);
        ASSERT_TRUE(expected.isValid()) << error.debugDescription().toStdString();
        // For the sample the expected value is known independently, so the library's own reading
        // is checked too. The texts lose characters and fractions of a second on the way, so for
        // them that reading itself serves as the measure.
        if (value == QVariant(sampleValue(Format::Xml))) {
            EXPECT_EQ(expected, QVariant(normalised(sampleValue(Format::Xml))));
        }
        // With the library reading its own list above, the three checks here complete the four
        // pairings of writer and reader.
        EXPECT_EQ(streamRead(byLibrary, &error), expected) << error.debugDescription().toStdString();
        EXPECT_EQ(PropertyList::read(byStream, nullptr, &error), expected) << error.debugDescription().toStdString();
        EXPECT_EQ(streamRead(byStream, &error), expected) << error.debugDescription().toStdString();
    }

    // Carriage returns, which an XML reader makes line feeds unless they are written as
    // references, as the stream writer writes them.
    const QVariant returns = QVariantList { QStringLiteral("line\r\nnext\rlast") };
    // Compared with the original text, so a carriage return that came back as a line feed would
    // fail with either reader.
    EXPECT_EQ(PropertyList::read(streamWrite(returns)), returns);
    EXPECT_EQ(streamRead(streamWrite(returns)), returns);
}

TEST(PropertyListStream, WritesALargeListPieceByPieceAndWalksItTakingOnlyWhatItWants)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    ns::PropertyListStreamWriter writer(&buffer);
    // The answers of these calls need no check: a failure is kept by the writer, so the calls
    // after it and writeEndDocument answer false too.
    writer.writeStartDocument();
    writer.writeStartDictionary();
    writer.writeKey(QStringLiteral("notes"));
    writer.writeStartArray();
    QVariantList notes;
    // A note takes well over a hundred bytes, so 3000 of them fill the writer's 64 KiB buffer
    // several times and the list reaches the device in more than one piece.
    for (int i = 0; i < 3000; ++i) {
        const QVariantMap note { { QStringLiteral("front"), QStringLiteral("question %1").arg(i) },
            { QStringLiteral("tags"), QVariantList { QStringLiteral("a"), qint64(i) } } };
        notes.append(note);
        ASSERT_TRUE(writer.writeValue(note));
    }
    writer.writeEndContainer();
    writer.writeKey(QStringLiteral("version"));
    writer.writeValue(2);
    writer.writeEndContainer();
    ns::Error error;
    ASSERT_TRUE(writer.writeEndDocument()) << writer.error().debugDescription().toStdString();
    EXPECT_EQ(PropertyList::read(data, nullptr, &error),
        QVariant(QVariantMap { { QStringLiteral("notes"), notes }, { QStringLiteral("version"), qint64(2) } }));

    // Opening the buffer again puts the position back to the start, so the reader sees the list
    // from its first byte.
    buffer.close();
    buffer.open(QIODevice::ReadOnly);
    ns::PropertyListStreamReader reader(&buffer);
    ASSERT_EQ(reader.readNext(), Item::StartDictionary);
    ASSERT_EQ(reader.readNext(), Item::Key);
    ASSERT_EQ(reader.key(), QStringLiteral("notes"));
    ASSERT_EQ(reader.readNext(), Item::StartArray);
    QVariantList read;
    qint64 lastBytesRead = 0;
    bool readInPieces = false;
    while (reader.readNext() == Item::StartDictionary) {
        // The root dictionary, the array of notes and the note itself are open; the plist element
        // is not counted.
        EXPECT_EQ(reader.depth(), 3);
        // Every other note is skipped unread.
        if (read.size() % 2 == 1) {
            // Skipping leaves the reader at the end of the note, so the next item is the following
            // note. The invalid variant stands in for it and keeps the positions in step with the
            // list of notes written.
            ASSERT_TRUE(reader.skipCurrentValue());
            read.append(QVariant());
            continue;
        }
        read.append(reader.readCurrentValue());
        // Becomes true once the reader has moved on in the data for a note while the end was still
        // ahead of it. A reader that took in the whole device at the start would leave it false.
        readInPieces = readInPieces || (reader.bytesRead() > lastBytesRead && reader.bytesRead() < data.size());
        lastBytesRead = reader.bytesRead();
    }
    EXPECT_TRUE(readInPieces);
    // The loop ends at whatever is not the start of a dictionary, a refusal included, so the item
    // that ended it has to be the end of the array.
    ASSERT_EQ(reader.item(), Item::EndContainer);
    ASSERT_EQ(read.size(), notes.size());
    for (qsizetype i = 0; i < read.size(); ++i) {
        if (read.at(i).isValid()) {
            EXPECT_EQ(read.at(i), notes.at(i)) << i;
        }
    }
    ASSERT_EQ(reader.readNext(), Item::Key);
    ASSERT_EQ(reader.readNext(), Item::Value);
    EXPECT_EQ(reader.value(), QVariant(qint64(2)));
    EXPECT_EQ(reader.readNext(), Item::EndContainer);
    EXPECT_EQ(reader.readNext(), Item::EndDocument);
    EXPECT_FALSE(reader.hasError());
}

TEST(PropertyListStream, AWriterThatFailsSaysSoAndWritesNothingMore)
{
    // A value the XML form cannot hold, part-way.
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    ns::PropertyListStreamWriter writer(&buffer);
    writer.writeStartDocument();
    writer.writeStartArray();
    EXPECT_TRUE(writer.writeValue(1));
    // The refusal comes in the middle of a value, after the inner array's opening tag and the 2
    // were already put into the buffer. The list cannot be continued from there, so the calls that
    // follow have to fail although they would be correct by themselves.
    EXPECT_FALSE(writer.writeValue(QVariantList { 2, QUrl() }));
    EXPECT_EQ(writer.error().code(), PropertyList::WriteInvalidError);
    EXPECT_FALSE(writer.writeValue(3));
    EXPECT_FALSE(writer.writeEndContainer());
    EXPECT_FALSE(writer.writeEndDocument());

    // Containers closed that were never opened, or left open.
    ns::PropertyListStreamWriter unbalanced(&buffer);
    // Only the answers matter from here on, so these writers can share the buffer used above.
    EXPECT_FALSE(unbalanced.writeEndContainer());
    ns::PropertyListStreamWriter unclosed(&buffer);
    unclosed.writeStartDocument();
    unclosed.writeStartDictionary();
    EXPECT_FALSE(unclosed.writeEndDocument());

    // A device that fills up.
    FailingDevice full(100000);
    // The first block, of at least 65536 bytes, fits into the 100000. A second one of that size
    // does not, so the device fails after it has already taken part of the list.
    ns::PropertyListStreamWriter filling(&full);
    filling.writeStartDocument();
    filling.writeStartArray();
    bool failed = false;
    // Each item takes at least 25 bytes, so 20000 of them are far more than the device holds.
    for (int i = 0; i < 20000 && !failed; ++i)
        failed = !filling.writeValue(QStringLiteral("item %1").arg(i));
    // The failure appears when the buffer is written out and not at the item that went over the
    // limit, so the closing calls are accepted as the place where it shows.
    EXPECT_TRUE(failed || !filling.writeEndContainer() || !filling.writeEndDocument());
    // The code tells a device that failed from a value that was refused.
    EXPECT_EQ(filling.error().code(), PropertyList::FileWriteUnknownError);
}

TEST(PropertyListFile, WritesAtomicallyAndReadsBack)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("Settings.plist"));
    const QVariantMap first { { QStringLiteral("version"), qint64(1) } };
    ns::Error error;
    ASSERT_TRUE(PropertyList::writeFile(path, first, Format::Xml, &error)) << error.debugDescription().toStdString();

    // A value that cannot be written leaves the previous file whole.
    EXPECT_FALSE(PropertyList::writeFile(path, QVariantMap { { QStringLiteral("bad"), QUrl() } }, Format::Xml, &error));
    EXPECT_EQ(error.code(), PropertyList::WriteInvalidError);
    // Starts as the other form, so that reading has to set it.
    Format format = Format::Binary;
    EXPECT_EQ(PropertyList::readFile(path, &format, &error), QVariant(first));
    EXPECT_EQ(format, Format::Xml);
    // The folder holds the one file and nothing else, so neither the write that succeeded nor the
    // one that failed left a temporary file behind.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList { QStringLiteral("Settings.plist") });
}

TEST(PropertyListFile, ReportsFilesThatCannotBeReadOrWritten)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ns::Error error;
    const QString missing = folder.filePath(QStringLiteral("missing.plist"));
    EXPECT_FALSE(PropertyList::readFile(missing, nullptr, &error).isValid());
    EXPECT_EQ(error.code(), PropertyList::FileReadNoSuchFileError);
    // The error carries the path, so a message to the user can name the file.
    EXPECT_EQ(error.userInfo().value(ns::FilePathErrorKey).toString(), missing);

    // Missing folders on the way to the file are not created; the write fails.
    EXPECT_FALSE(PropertyList::writeFile(
        folder.filePath(QStringLiteral("no/such/folder/x.plist")), QVariantMap {}, Format::Binary, &error));
    EXPECT_EQ(error.code(), PropertyList::FileWriteUnknownError);
    // A folder where the file should be.
    EXPECT_FALSE(PropertyList::writeFile(folder.path(), QVariantMap {}, Format::Binary, &error));
    EXPECT_EQ(error.code(), PropertyList::FileWriteUnknownError);

    QFile garbage(folder.filePath(QStringLiteral("garbage.plist")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a property list");
    // Closed before it is read, because QFile may hold written bytes back until then.
    garbage.close();
    EXPECT_FALSE(PropertyList::readFile(garbage.fileName(), nullptr, &error).isValid());
    // The file itself can be read, so the error speaks of corrupt contents and not of a missing
    // file.
    EXPECT_EQ(error.code(), PropertyList::ReadCorruptError);
}

} // namespace
