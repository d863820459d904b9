#pragma once

#include <QFont>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

// The font families a facet can take, and the faces within them. A face is named
// "<family>-<style>" (for example "DejaVu Sans-Bold Oblique"), and the rules read those names.
class RZFontCatalog
{
public:
    virtual ~RZFontCatalog() = default;
    // A family installed by several makers may be listed once for each, as
    // "<family> [<foundry>]".
    virtual QStringList familyNames() const = 0;
    // The family's face names in the catalog's own order; empty for an unknown family.
    virtual QStringList fontNamesForFamilyName(const QString &family) const = 0;
    // Null when the face cannot be made.
    virtual std::optional<QFont> fontWithName(const QString &fontName, double pixelSize) const = 0;
    // Whether the family draws every letter and digit of `text` as that letter or digit: not a
    // symbol, dingbat or picture font, whose letters draw as pictures, nor one without them.
    virtual bool familyDrawsText(const QString &family, const QString &text) const = 0;
};

// The fonts installed on the machine (QFontDatabase).
class RZSystemFontCatalog final : public RZFontCatalog
{
public:
    static const RZSystemFontCatalog &shared();

    QStringList familyNames() const override;
    QStringList fontNamesForFamilyName(const QString &family) const override;
    std::optional<QFont> fontWithName(const QString &fontName, double pixelSize) const override;
    // Known once a family for the run: the fonts are read to answer.
    bool familyDrawsText(const QString &family, const QString &text) const override;

private:
    mutable QHash<QString, bool> m_drawsText;
};

namespace RZFontFaces
{

// The text editor's face of a family: its first face that is neither bold, italic nor oblique
// (in any letter case), else its first face, else the system font; at the size.
QFont textEditorFont(const RZFontCatalog &catalog, const QString &family, double pixelSize);

// The font chooser's face tests; letter case counts.
bool fontIsBoldForName(const QString &fontName);
bool fontIsItalicForName(const QString &fontName);
bool fontIsVariantForName(const QString &fontName);
bool fontIsSymbolsForName(const QString &fontName);
// The first face that passes none of the four tests.
std::optional<QString> plainFontName(const QStringList &fontNames);

// The family's name without the maker a catalog may add to it: "Nimbus Sans" for
// "Nimbus Sans [urw]".
QString familyWithoutFoundry(const QString &listedFamily);

// The families the font chooser lists, sorted without regard to case, each once whatever its
// makers, with its plain face. Left out: families without a plain face, and families that
// cannot draw their own name (symbol and picture fonts, fonts of other scripts only), whose
// row would be unreadable.
struct FamilyList {
    QStringList families;
    QHash<QString, QString> plainFontNameByFamily;
};
FamilyList chooserFamilies(const RZFontCatalog &catalog);

// A row of the font chooser, whose five size rows open under the chosen family.
struct ChooserRow {
    qsizetype familyIndex = 0;
    bool isSizeRow = false;
    // 1 to 5 below the family for a size row.
    int sizeRow = 0;
};
constexpr int kNumberOfSizeRows = 5;
ChooserRow selectedRow(qsizetype row, bool sizesExposed, qsizetype selectedFontIndex);
qsizetype numberOfRows(qsizetype numberOfFamilies, bool sizesExposed);

} // namespace RZFontFaces
