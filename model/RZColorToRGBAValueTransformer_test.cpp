/*
 * Checks the colour transformers in both directions: the exact text and bytes written, which input
 * reads as a colour and which as nil, and that both can be found by name. Most tests walk a table
 * and print the row's own text on failure, so the failing row can be told apart. The later tests
 * aim at the two shortcuts of the byte transformer, the few remembered texts and the direct number
 * parsing, which must give the same results as the plain text route.
 */
#include "model/RZColorToRGBAValueTransformer.h"
#include "platform/foundation/TestWarnings.h"

#include <gtest/gtest.h>

#include <QColor>

namespace
{

TEST(RZColorToRGBAValueTransformer, WritesFourComponentsWithSixDecimals)
{
    // The string "red" passed at the end is not a colour and makes the transformer log this
    // warning, so it is announced first.
    const testwarnings::ExpectedWarnings expected(QStringLiteral("RZColorToRGBAValueTransformer: not a colour"));
    const struct {
        QColor color;
        const char *text;
    } cases[] = {
        { QColor::fromRgbF(1, 1, 1, 1), "1.000000 1.000000 1.000000 1.000000" },
        { QColor::fromRgbF(1, 0, 0, 1), "1.000000 0.000000 0.000000 1.000000" },
        { QColor::fromRgbF(0, 0, 0, 0), "0.000000 0.000000 0.000000 0.000000" },
        // A colour held in another model is written by its red, green and blue.
        { QColor::fromHsvF(0, 1, 1, 1), "1.000000 0.000000 0.000000 1.000000" },
        // No components at all.
        { QColor(), "0 0 0 1" },
    };
    const RZColorToRGBAValueTransformer transformer;
    // The row with QColor() arrives as a valid QVariant that holds an invalid colour. It therefore
    // gets the fallback text, unlike the empty QVariant below, which stays nil.
    for (const auto &testCase : cases)
        EXPECT_EQ(transformer.transformedValue(testCase.color).toString(), testCase.text) << testCase.text;
    EXPECT_FALSE(transformer.transformedValue(QVariant()).isValid());
    EXPECT_FALSE(transformer.transformedValue(QStringLiteral("red")).isValid());
}

TEST(RZColorToRGBAValueTransformer, ReadsExactlyFourNumbers)
{
    // The text is split at each space and must give exactly four parts. Two spaces in a row leave
    // an empty part between them, which makes five, and the empty text gives one. In "x 1 nan 1"
    // the x does not parse, while nan parses but is not finite; both become 0.
    const struct {
        const char *text;
        bool isColor;
        QColor color;
    } cases[] = {
        { "0.5 0.5 0.5 1", true, QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1) },
        { "1.000000 0.000000 0.000000 1.000000", true, QColor::fromRgbF(1, 0, 0, 1) },
        // A part that is not a number reads as 0.
        { "x 1 nan 1", true, QColor::fromRgbF(0, 1, 0, 1) },
        { "0.5 0.5 0.5", false, {} },
        { "0.5 0.5 0.5 1 1", false, {} },
        // Only single spaces separate the parts.
        { "0.5  0.5 0.5 1", false, {} },
        { "", false, {} },
    };
    const RZColorToRGBAValueTransformer transformer;
    for (const auto &testCase : cases) {
        const QVariant value = transformer.reverseTransformedValue(QString::fromLatin1(testCase.text));
        // Stops the test on a mismatch, because the colour comparison below means something only
        // when a colour came back.
        ASSERT_EQ(value.isValid(), testCase.isColor) << testCase.text;
        if (testCase.isColor) {
            // rgba() has 8 bits per component, so rounding finer than that does not matter here.
            EXPECT_EQ(value.value<QColor>().rgba(), testCase.color.rgba()) << testCase.text;
        }
    }
    EXPECT_FALSE(transformer.reverseTransformedValue(QVariant()).isValid());
}

// Lists are compared as text (built-in templates), so a colour read back must write the
// same text again.
TEST(RZColorToRGBAValueTransformer, ColourAndTextSurviveTheRoundTrip)
{
    const RZColorToRGBAValueTransformer transformer;
    const QColor color = QColor::fromRgbF(0.25f, 0.5f, 0.75f, 0.125f);
    const QVariant text = transformer.transformedValue(color);
    const QColor back = transformer.reverseTransformedValue(text).value<QColor>();
    // Compares all 16 bits of each component. Six decimals are enough for that, since one step is
    // 1/65535, about 0.000015. Alpha 0.125 is held as 8192, written as 0.125002, and read back as
    // 8192.006, which rounds to 8192.
    EXPECT_EQ(back.rgba64(), color.rgba64());
    EXPECT_EQ(transformer.transformedValue(back), text);
}

TEST(RZColorToRGBADataValueTransformer, StoresTheTextAsUtf8)
{
    const RZColorToRGBADataValueTransformer transformer;
    EXPECT_EQ(transformer.transformedValue(QColor::fromRgbF(1, 0, 0, 1)).toByteArray(),
        QByteArray("1.000000 0.000000 0.000000 1.000000"));
    EXPECT_EQ(transformer.transformedValue(QColor()).toByteArray(), QByteArray("0 0 0 1"));
    EXPECT_FALSE(transformer.transformedValue(QVariant()).isValid());

    EXPECT_EQ(transformer.reverseTransformedValue(QByteArray("0 0 1 1")).value<QColor>(), QColor(Qt::blue));
    // There are four parts here, so the text rules alone would read the first as 0 and return a
    // colour. It is the failed UTF-8 decoding that makes the result nil.
    EXPECT_FALSE(transformer.reverseTransformedValue(QByteArray("\xff\xfe 0 0 1")).isValid());
    EXPECT_FALSE(transformer.reverseTransformedValue(QByteArray("0 0 1")).isValid());
    EXPECT_FALSE(transformer.reverseTransformedValue(QVariant()).isValid());
    // Stored before the transformer was registered, the colour was kept as it was.
    EXPECT_EQ(transformer.reverseTransformedValue(QColor(Qt::green)).value<QColor>(), QColor(Qt::green));
}

// Colours written one after another, more of them than are remembered and some repeated,
// each come out as their own text: neighbours one step apart, and colours of other models.
TEST(RZColorToRGBADataValueTransformer, WritesEachColourItsOwnBytesWhenColoursRepeat)
{
    // Five rows are held as red, green and blue, one more than the four texts remembered per
    // thread, so a pass has to replace entries. The HSV, HSL and invalid rows bypass that memory.
    // Neighbours differ by one 16-bit step: 1/65535 prints as 0.000015 and 65534/65535 as
    // 0.999985, so a text handed to the wrong colour shows up.
    const struct {
        QColor color;
        const char *bytes;
    } cases[] = {
        { QColor::fromRgba64(0, 0, 0, 65535), "0.000000 0.000000 0.000000 1.000000" },
        { QColor::fromRgba64(65535, 65535, 65535, 65535), "1.000000 1.000000 1.000000 1.000000" },
        { QColor::fromRgba64(1, 0, 0, 65535), "0.000015 0.000000 0.000000 1.000000" },
        { QColor::fromRgba64(65535, 65535, 65535, 65534), "1.000000 1.000000 1.000000 0.999985" },
        { QColor::fromRgba64(32768, 32767, 13107, 65534), "0.500008 0.499992 0.200000 0.999985" },
        { QColor::fromHsvF(0.5f, 0.25f, 0.75f, 1), "0.562493 0.749996 0.749996 1.000000" },
        { QColor::fromHslF(0.5f, 0.5f, 0.5f, 1), "0.250004 0.750011 0.750011 1.000000" },
        { QColor(), "0 0 0 1" },
    };
    const RZColorToRGBADataValueTransformer data;
    const RZColorToRGBAValueTransformer text;
    // Walking forwards and then backwards mixes colours still remembered with replaced ones. The
    // row starting with 32768 is the last of the five to be written, so the backward walk still
    // finds it.
    for (int round = 0; round < 3; ++round) {
        for (const auto &testCase : cases) {
            EXPECT_EQ(data.transformedValue(testCase.color).toByteArray(), QByteArray(testCase.bytes))
                << testCase.bytes;
            // Follows the byte call with the same colour, so for a red, green and blue row it
            // finds the entry just used: text and bytes must match within one entry.
            EXPECT_EQ(text.transformedValue(testCase.color).toString(), QLatin1String(testCase.bytes))
                << testCase.bytes;
        }
        // The same colours again in the other order.
        for (auto it = std::rbegin(cases); it != std::rend(cases); ++it)
            EXPECT_EQ(data.transformedValue(it->color).toByteArray(), QByteArray(it->bytes)) << it->bytes;
    }
}

// The stored bytes are read by a shorter road where they are plain numbers; whichever road a
// text takes, it must come out as the text transformer reads it.
TEST(RZColorToRGBADataValueTransformer, ReadsTheBytesAsTheTextTransformerReadsTheText)
{
    // Both roads are covered. Plain numbers, including -0.25 and 1.5 outside 0 to 1, are parsed
    // straight from the bytes. The direct parser refuses a leading plus, stops after the 0 of
    // "0x1", and has its infinite or overflowing results turned away, so those rows fall back to
    // the text rules. In "0.5 0.5 0.5 1 1" the last part is taken as "1 1", which does not parse
    // to its end.
    const char *const texts[] = { "0.5 0.5 0.5 1", "1.000000 0.000000 0.000000 1.000000", "0 0 0 1", ".5 1. 1e0 2.5e-1",
        "-0.25 1.5 0 1", "+0.5 0 0 1", "x 1 nan 1", "inf 0 0 1", "1e400 0 0 1", "0x1 0 0 1", "0.5 0.5 0.5",
        "0.5 0.5 0.5 1 1", "0.5 0.5 0.5 1 ", " 0.5 0.5 0.5 1", "0.5  0.5 0.5 1", "0.5\t0.5 0.5 1", "", " ", "   " };
    const RZColorToRGBAValueTransformer text;
    const RZColorToRGBADataValueTransformer data;
    for (const char *stored : texts) {
        const QVariant fromText = text.reverseTransformedValue(QString::fromLatin1(stored));
        const QVariant fromData = data.reverseTransformedValue(QByteArray(stored));
        ASSERT_EQ(fromData.isValid(), fromText.isValid()) << stored;
        if (fromText.isValid()) {
            // Compares whole colours rather than their 8-bit rgba(), so the two roads must agree
            // more closely than in the table test above.
            EXPECT_EQ(fromData.value<QColor>(), fromText.value<QColor>()) << stored;
        }
    }
}

// Nothing here calls registerColorValueTransformers(), so the lookups succeed only if registration
// already ran during static initialisation.
TEST(RZColorToRGBAValueTransformer, BothTransformersAreRegisteredByNameAtStart)
{
    const QColor red = QColor::fromRgbF(1, 0, 0, 1);
    EXPECT_EQ(ns::ValueTransformer::valueTransformerForName(RZColorToRGBAValueTransformer::kName)
                  ->transformedValue(red)
                  .toString(),
        "1.000000 0.000000 0.000000 1.000000");
    QVariant stored;
    // Goes through the storage helpers by name and checks the bytes between the two directions.
    // Red survives exactly, because 0 and 1 map to the ends of the 16-bit range.
    ASSERT_TRUE(ns::transformValueForStorage(RZColorToRGBADataValueTransformer::kName, red, &stored, nullptr));
    EXPECT_EQ(stored.toByteArray(), QByteArray("1.000000 0.000000 0.000000 1.000000"));
    EXPECT_EQ(ns::transformValueFromStorage(RZColorToRGBADataValueTransformer::kName, stored).value<QColor>(), red);
}

} // namespace
