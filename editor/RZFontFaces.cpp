/*
 * Reads the installed fonts through QFontDatabase and chooses families and faces by their names.
 * The catalog joins family and style with a dash and fontWithName splits them again, so both must
 * keep to that form. The chooser strips makers, drops repeats, sorts, and keeps a family only if
 * it has a plain face and can draw its own name. The text editor's font instead falls back step by
 * step and always ends with some font. The row functions map the chooser's rows to families while
 * size rows are open.
 */
#include "editor/RZFontFaces.h"

#include <QFontDatabase>
#include <QRawFont>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace
{

const QString kSeparator = QStringLiteral("-");

// The family and style of a face name; the family may hold dashes itself, so the style is what
// follows the last one.
std::pair<QString, QString> familyAndStyle(const QString &fontName)
{
    const qsizetype dash = fontName.lastIndexOf(kSeparator);
    // Without a dash the whole name is the family and the style is empty.
    if (dash < 0)
        return { fontName, QString() };
    return { fontName.left(dash), fontName.mid(dash + 1) };
}

} // namespace

const RZSystemFontCatalog &RZSystemFontCatalog::shared()
{
    // One catalog serves the whole run, so the answers familyDrawsText remembers are shared by its
    // callers.
    static const RZSystemFontCatalog catalog;
    return catalog;
}

QStringList RZSystemFontCatalog::familyNames() const
{
    return QFontDatabase::families();
}

QStringList RZSystemFontCatalog::fontNamesForFamilyName(const QString &family) const
{
    QStringList names;
    // With no faces for an empty family, textEditorFont goes on to the system font.
    if (family.isEmpty())
        return names;
    for (const QString &style : QFontDatabase::styles(family))
        names.append(family + kSeparator + style);
    return names;
}

std::optional<QFont> RZSystemFontCatalog::fontWithName(const QString &fontName, double pixelSize) const
{
    const auto [family, style] = familyAndStyle(fontName);
    // QFontDatabase::font answers an unknown style with a substitute, so the style is looked up
    // first to be able to report failure.
    if (!QFontDatabase::styles(family).contains(style))
        return std::nullopt;
    // The 12 points are only a start; the pixel size set next replaces them.
    QFont font = QFontDatabase::font(family, style, 12);
    // QFont refuses a pixel size of zero or less, so 0.4, which rounds to 0, becomes 1.
    font.setPixelSize(std::max(1, qRound(pixelSize)));
    return font;
}

bool RZSystemFontCatalog::familyDrawsText(const QString &family, const QString &text) const
{
    // The null character keeps pairs apart that would otherwise join to the same key, such as "ab"
    // with "c" and "a" with "bc".
    const QString key = family + QChar(0) + text;
    if (const auto known = m_drawsText.constFind(key); known != m_drawsText.cend())
        return *known;
    bool draws = false;
    // A symbol font maps the letters to its pictures, so it claims to have them; the database
    // knows it for what it is.
    if (!QFontDatabase::writingSystems(family).contains(QFontDatabase::Symbol)) {
        QFont font(family);
        // With merging on, another font could stand in for the missing glyphs and hide that this
        // family lacks them.
        font.setStyleStrategy(QFont::NoFontMerging);
        const QRawFont raw = QRawFont::fromFont(font);
        draws = raw.isValid() && std::all_of(text.cbegin(), text.cend(), [&raw](QChar character) {
            return !character.isLetterOrNumber() || raw.supportsCharacter(character);
        });
    }
    m_drawsText.insert(key, draws);
    return draws;
}

namespace RZFontFaces
{

QFont textEditorFont(const RZFontCatalog &catalog, const QString &family, double pixelSize)
{
    // The words are looked for in the whole face name, family part included. Light and condensed
    // faces count as plain here, unlike in the chooser.
    static const QStringList styledWords { QStringLiteral("italic"), QStringLiteral("oblique"),
        QStringLiteral("bold") };
    const QStringList names = catalog.fontNamesForFamilyName(family);
    const auto plain = std::find_if(names.cbegin(), names.cend(), [](const QString &name) {
        return std::none_of(styledWords.cbegin(), styledWords.cend(),
            [&](const QString &word) { return name.contains(word, Qt::CaseInsensitive); });
    });
    if (plain != names.cend()) {
        if (std::optional<QFont> font = catalog.fontWithName(*plain, pixelSize))
            return *font;
    }
    // Also reached when a plain face was found but could not be made.
    if (!names.isEmpty()) {
        if (std::optional<QFont> font = catalog.fontWithName(names.first(), pixelSize))
            return *font;
    }
    QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    system.setPixelSize(std::max(1, qRound(pixelSize)));
    return system;
}

bool fontIsBoldForName(const QString &fontName)
{
    // "Medium" counts as bold only in names with "Heiti": "STHeitiSC-Medium" is bold,
    // "Avenir-Medium" is not.
    return fontName.contains(QLatin1String("Bold")) || fontName.contains(QLatin1String("Black"))
        || fontName.endsWith(QLatin1String("-W6"))
        || (fontName.endsWith(QLatin1String("-Medium")) && fontName.contains(QLatin1String("Heiti")));
}

bool fontIsItalicForName(const QString &fontName)
{
    // The short forms count only at the very end of the name, as in "Optima-It", since those
    // letters could occur inside any word.
    return fontName.contains(QLatin1String("Italic")) || fontName.contains(QLatin1String("Oblique"))
        || fontName.endsWith(QLatin1String("It")) || fontName.endsWith(QLatin1String("Ita"));
}

bool fontIsVariantForName(const QString &fontName)
{
    return fontName.contains(QLatin1String("Light")) || fontName.contains(QLatin1String("Condensed"));
}

bool fontIsSymbolsForName(const QString &fontName)
{
    return fontName == QLatin1String("BodoniOrnamentsITCTT");
}

std::optional<QString> plainFontName(const QStringList &fontNames)
{
    for (const QString &name : fontNames) {
        if (!fontIsBoldForName(name) && !fontIsItalicForName(name) && !fontIsVariantForName(name)
            && !fontIsSymbolsForName(name))
            return name;
    }
    return std::nullopt;
}

QString familyWithoutFoundry(const QString &listedFamily)
{
    // The bracket must end the name, so "Odd [x] Sans" stays whole. The white space before it goes
    // too, or "Nimbus Sans " and "Nimbus Sans" would be two families.
    static const QRegularExpression foundry(QStringLiteral("\\s*\\[[^\\]]*\\]$"));
    return QString(listedFamily).remove(foundry);
}

FamilyList chooserFamilies(const RZFontCatalog &catalog)
{
    QStringList families;
    QSet<QString> seen;
    for (const QString &listed : catalog.familyNames()) {
        const QString family = familyWithoutFoundry(listed);
        // A listed name that is nothing but a bracket is left empty and skipped. The set compares
        // the stripped names, so entries from two makers fall together.
        if (!family.isEmpty() && !seen.contains(family)) {
            seen.insert(family);
            families.append(family);
        }
    }
    std::sort(families.begin(), families.end(),
        [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    FamilyList list;
    for (const QString &family : std::as_const(families)) {
        std::optional<QString> plain = plainFontName(catalog.fontNamesForFamilyName(family));
        // The plain face is checked first, so fonts are read only for families that have one.
        if (plain && catalog.familyDrawsText(family, family)) {
            list.families.append(family);
            list.plainFontNameByFamily.insert(family, *plain);
        }
    }
    return list;
}

ChooserRow selectedRow(qsizetype row, bool sizesExposed, qsizetype selectedFontIndex)
{
    // Rows up to and including the chosen family are not shifted. While sizes are open,
    // selectedFontIndex must be a real family: -1 would turn rows 0 to 4 into size rows.
    if (!sizesExposed || row <= selectedFontIndex)
        return { row, false, 0 };
    if (row <= selectedFontIndex + kNumberOfSizeRows)
        return { selectedFontIndex, true, int(row - selectedFontIndex) };
    // Families below the open sizes sit five rows lower: with family 1 chosen, row 7 is family 2.
    return { row - kNumberOfSizeRows, false, 0 };
}

qsizetype numberOfRows(qsizetype numberOfFamilies, bool sizesExposed)
{
    return numberOfFamilies + (sizesExposed ? kNumberOfSizeRows : 0);
}

} // namespace RZFontFaces
