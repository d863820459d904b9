#include "editor/RZFacetAppearance.h"
#include "editor/RZFontFaces.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QMap>
#include <QSet>
#include <gtest/gtest.h>

namespace
{

using namespace RZFacetAppearance;

TEST(RZFacetAppearance, SizeCodesAndListIndexesMapBothWays)
{
    struct Case {
        int code;
        int index;
        QString label;
    };
    const Case cases[] = {
        { 100, 0, "Extra Small" },
        { 200, 1, "Small" },
        { 300, 2, "Standard" },
        { 500, 4, "Extra Large" },
        // A stored 0 reads as standard but marks no size; codes past the list read as nothing.
        { 0, -1, "Standard" },
        { 700, 6, "" },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sizeIndexForCode(c.code), c.index) << c.code;
        EXPECT_EQ(sizeLabelForCode(c.code), c.label) << c.code;
    }
    EXPECT_EQ(sizeCodeForChoice(3), 400);
    EXPECT_EQ(sizeCodeForChoice(-1), 300);
    EXPECT_EQ(sizeCodeForChoice(5), 300);
    EXPECT_EQ(alignmentLabelForCode(2), "Center");
    EXPECT_EQ(alignmentLabelForCode(4), "");
    EXPECT_EQ(textAlignmentFromScalableTextAlignment(3), Qt::AlignRight);
    EXPECT_EQ(textAlignmentFromScalableTextAlignment(2), Qt::AlignHCenter);
    for (int code : { 0, 1, 9, -2 })
        EXPECT_EQ(textAlignmentFromScalableTextAlignment(code), Qt::AlignLeft) << code;
}

// Families and faces as a test names them; faces listed in `broken` cannot be made. The
// families are listed as `listed` names them, else by their faces' keys; a family in `draws`
// draws only the characters given there, any other every character.
struct FakeCatalog final : RZFontCatalog {
    QMap<QString, QStringList> faces;
    QSet<QString> broken;
    QStringList listed;
    QMap<QString, QString> draws;

    QStringList familyNames() const override { return listed.isEmpty() ? faces.keys() : listed; }
    QStringList fontNamesForFamilyName(const QString &family) const override { return faces.value(family); }
    std::optional<QFont> fontWithName(const QString &name, double pixelSize) const override
    {
        if (broken.contains(name))
            return std::nullopt;
        QFont font;
        font.setFamily(name);
        font.setPixelSize(qRound(pixelSize));
        return font;
    }
    bool familyDrawsText(const QString &family, const QString &text) const override
    {
        if (!draws.contains(family))
            return true;
        const QString drawn = draws.value(family);
        return std::all_of(text.cbegin(), text.cend(),
            [&drawn](QChar character) { return !character.isLetterOrNumber() || drawn.contains(character); });
    }
};

TEST(RZFontFaces, TheTextEditorTakesThePlainFaceElseTheFirstElseTheSystemFont)
{
    FakeCatalog catalog;
    catalog.faces = {
        { "Serif", { "Serif-BoldItalic", "Serif-Regular", "Serif-Bold" } },
        { "Styled", { "Styled-BOLD", "Styled-italic", "Styled-ObLiQuE" } },
        { "Broken", { "Broken-Bold", "Broken-Regular" } },
        { "Lost", { "Lost-Regular", "Lost-Bold" } },
    };
    catalog.broken = { "Broken-Regular", "Lost-Regular" };
    struct Case {
        QString family;
        QString face;
    };
    const QString system = RZFontFaces::textEditorFont(catalog, QString(), 18).family();
    const Case cases[] = {
        { "Serif", "Serif-Regular" },
        { "Styled", "Styled-BOLD" },
        // The plain face cannot be made: the first face, unless that is the one that failed.
        { "Broken", "Broken-Bold" },
        { "Lost", system },
        { "Missing", system },
        { QString(), system },
    };
    for (const Case &c : cases) {
        const QFont font = RZFontFaces::textEditorFont(catalog, c.family, 36);
        EXPECT_EQ(font.family(), c.face) << c.family.toStdString();
        EXPECT_EQ(font.pixelSize(), 36);
    }
}

TEST(RZFontFaces, TheChooserListsFamiliesWithAPlainFaceInCaseInsensitiveOrder)
{
    struct Case {
        QString name;
        bool bold, italic, variant;
    };
    const Case cases[] = {
        { "Helvetica-Bold", true, false, false },
        { "Futura-CondensedExtraBold", true, false, true },
        { "HiraKakuProN-W6", true, false, false },
        { "STHeitiSC-Medium", true, false, false },
        { "Avenir-Medium", false, false, false },
        { "Georgia-Italic", false, true, false },
        { "Courier-Oblique", false, true, false },
        { "Optima-It", false, true, false },
        { "Didot-Ita", false, true, false },
        { "Gill-Light", false, false, true },
        { "gill-light", false, false, false },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RZFontFaces::fontIsBoldForName(c.name), c.bold) << c.name.toStdString();
        EXPECT_EQ(RZFontFaces::fontIsItalicForName(c.name), c.italic) << c.name.toStdString();
        EXPECT_EQ(RZFontFaces::fontIsVariantForName(c.name), c.variant) << c.name.toStdString();
    }
    EXPECT_TRUE(RZFontFaces::fontIsSymbolsForName("BodoniOrnamentsITCTT"));

    FakeCatalog catalog;
    catalog.faces = {
        { "zapfino", { "zapfino-Regular" } },
        { "Avenir", { "Avenir-Black", "Avenir-Book" } },
        { "Bodoni Ornaments", { "BodoniOrnamentsITCTT" } },
        { "Styled", { "Styled-Bold", "Styled-Italic", "Styled-Light", "Styled-Condensed" } },
    };
    const RZFontFaces::FamilyList list = RZFontFaces::chooserFamilies(catalog);
    EXPECT_EQ(list.families, (QStringList { "Avenir", "zapfino" }));
    EXPECT_EQ(list.plainFontNameByFamily.value("Avenir"), "Avenir-Book");
}

// A family installed by two makers shows once; a family whose name would draw as pictures or
// not at all (symbol, dingbat and math-symbol fonts, fonts of other scripts) is left out.
TEST(RZFontFaces, TheChooserListsEachFamilyOnceAndOnlyFamiliesThatDrawTheirName)
{
    struct Naming {
        QString listed;
        QString family;
    };
    const Naming namings[] = {
        { "Nimbus Sans [urw]", "Nimbus Sans" },
        { "Nimbus Sans [URW ]", "Nimbus Sans" },
        { "Gothic[x]", "Gothic" },
        { "Odd [x] Sans", "Odd [x] Sans" },
        { "Plain", "Plain" },
    };
    for (const Naming &n : namings)
        EXPECT_EQ(RZFontFaces::familyWithoutFoundry(n.listed), n.family) << n.listed.toStdString();

    FakeCatalog catalog;
    catalog.listed = { "Nimbus Sans [urw]", "Standard Symbols PS [urw]", "Nimbus Sans [UKWN]", "Math Gyre",
        "Fallback CJK", "Half", "Numbered Font 2", "Nimbus Sans [URW ]", "Standard Symbols PS [URW ]" };
    for (const QString &listed : std::as_const(catalog.listed)) {
        const QString family = RZFontFaces::familyWithoutFoundry(listed);
        catalog.faces.insert(family, { family + "-Regular", family + "-Bold" });
    }
    catalog.draws = {
        // A symbol font draws no letter as itself.
        { "Standard Symbols PS", QString() },
        { "Fallback CJK", QStringLiteral("\u4e00\u4e8c") },
        // One letter of its name missing.
        { "Half", "Hal" },
        // Spaces and punctuation need no glyph; digits do.
        { "Numbered Font 2", "NumberdFont2" },
    };
    const RZFontFaces::FamilyList list = RZFontFaces::chooserFamilies(catalog);
    EXPECT_EQ(list.families, (QStringList { "Math Gyre", "Nimbus Sans", "Numbered Font 2" }));
    EXPECT_EQ(list.plainFontNameByFamily.value("Nimbus Sans"), "Nimbus Sans-Regular");
}

// The fonts of this machine: every family once, by its own name, none of the symbol fonts, and
// each one able to draw its name.
TEST(RZFontFaces, TheInstalledFamiliesAreListedOnceAndDrawTheirNames)
{
    const RZFontFaces::FamilyList list = RZFontFaces::chooserFamilies(RZSystemFontCatalog::shared());
    ASSERT_FALSE(list.families.isEmpty());
    EXPECT_EQ(QSet<QString>(list.families.cbegin(), list.families.cend()).size(), list.families.size());
    for (const QString &family : list.families) {
        EXPECT_FALSE(family.contains(QLatin1Char('['))) << family.toStdString();
        QFont font(family);
        font.setStyleStrategy(QFont::NoFontMerging);
        const QFontMetrics metrics(font);
        for (const QChar character : family) {
            if (character.isLetterOrNumber())
                EXPECT_TRUE(metrics.inFont(character)) << family.toStdString();
        }
    }
    for (const QString &symbols : QFontDatabase::families(QFontDatabase::Symbol))
        EXPECT_FALSE(list.families.contains(RZFontFaces::familyWithoutFoundry(symbols))) << symbols.toStdString();
    const QStringList installed = QFontDatabase::families();
    const auto isInstalled = [&installed](const QString &family) {
        return std::any_of(installed.cbegin(), installed.cend(),
            [&family](const QString &listed) { return RZFontFaces::familyWithoutFoundry(listed) == family; });
    };
    // Fonts of a common desktop, where this machine has them.
    for (const QString &symbols : { QStringLiteral("Standard Symbols PS"), QStringLiteral("D050000L") }) {
        if (isInstalled(symbols))
            EXPECT_FALSE(list.families.contains(symbols)) << symbols.toStdString();
    }
    for (const QString &text : { QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans") }) {
        if (isInstalled(text))
            EXPECT_EQ(list.families.count(text), 1) << text.toStdString();
    }
}

TEST(RZFontFaces, SizeRowsOpenUnderTheChosenFamily)
{
    using RZFontFaces::selectedRow;
    EXPECT_EQ(selectedRow(3, false, 1).familyIndex, 3);
    // Family 1 chosen: rows 2 to 6 are its sizes, later rows move up by five.
    EXPECT_FALSE(selectedRow(1, true, 1).isSizeRow);
    EXPECT_EQ(selectedRow(1, true, 1).familyIndex, 1);
    EXPECT_TRUE(selectedRow(2, true, 1).isSizeRow);
    EXPECT_EQ(selectedRow(2, true, 1).sizeRow, 1);
    EXPECT_EQ(selectedRow(6, true, 1).sizeRow, 5);
    EXPECT_EQ(selectedRow(6, true, 1).familyIndex, 1);
    EXPECT_FALSE(selectedRow(7, true, 1).isSizeRow);
    EXPECT_EQ(selectedRow(7, true, 1).familyIndex, 2);
    EXPECT_EQ(selectedRow(0, true, 1).familyIndex, 0);
    EXPECT_EQ(RZFontFaces::numberOfRows(4, true), 9);
}

} // namespace
