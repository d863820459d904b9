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
    virtual QStringList familyNames() const = 0;
    // The family's face names in the catalog's own order; empty for an unknown family.
    virtual QStringList fontNamesForFamilyName(const QString &family) const = 0;
    // Null when the face cannot be made.
    virtual std::optional<QFont> fontWithName(const QString &fontName, double pixelSize) const = 0;
};

// The fonts installed on the machine (QFontDatabase).
class RZSystemFontCatalog final : public RZFontCatalog
{
public:
    static const RZSystemFontCatalog &shared();

    QStringList familyNames() const override;
    QStringList fontNamesForFamilyName(const QString &family) const override;
    std::optional<QFont> fontWithName(const QString &fontName, double pixelSize) const override;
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

// The families the font chooser lists, sorted without regard to case, each with its plain
// face; families without one are left out.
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
