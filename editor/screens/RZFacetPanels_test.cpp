/*
 * Checks the panels that set a single facet's font, size, alignment, colour and truth switch. Each
 * test pushes a panel over an empty root controller, works its rows or buttons, and compares the
 * facet with what the panel shows. Fonts, sizes and alignments reach the facet on the pick,
 * whereas a colour chosen in the settings waits until its chooser is popped.
 */
#include "editor/screens/EditorScreensTestSupport.h"
#include "editor/screens/RZChooseColorViewController.h"
#include "editor/screens/RZFacetSettingsViewController.h"
#include "editor/screens/RZSelectFontViewController.h"

#include <QColorDialog>
#include <QMap>

namespace
{

// Families and faces as a test names them.
struct FakeCatalog final : RZFontCatalog {
    // The map's keys come in case-sensitive order, "Gill" before "courier". The order expected
    // from the screen, "courier" before "Gill", therefore has to be the screen's own sorting.
    QMap<QString, QStringList> faces;
    QStringList familyNames() const override { return faces.keys(); }
    QStringList fontNamesForFamilyName(const QString &family) const override { return faces.value(family); }
    std::optional<QFont> fontWithName(const QString &name, double pixelSize) const override
    {
        QFont font;
        font.setFamily(name);
        font.setPixelSize(qRound(pixelSize));
        return font;
    }
    // No family is turned down for its characters, so the faces alone decide which ones are
    // offered.
    bool familyDrawsText(const QString &, const QString &) const override { return true; }
};

// Keeps the stack that the panel was pushed on, so a test can pop a subpanel and see the settings
// come back.
struct PanelOnStack : EditorScreenFixture {
    ui::NavigationController *stack = nullptr;
    void push(ui::ViewController *panel)
    {
        stack = new ui::NavigationController(new ui::ViewController);
        stack->setParent(rootScreen);
        rootScreen->presentViewController(stack, false);
        stack->pushViewController(panel, false);
        driver->step(0);
    }
};

TEST(RZSelectFontViewController, SizeRowsFollowTheChosenFamilyAndSetTheFacet)
{
    PanelOnStack f;
    FakeCatalog catalog;
    catalog.faces = { { "Avenir", { "Avenir-Book" } }, { "Bold Only", { "Bold Only-Bold" } },
        { "courier", { "courier-Regular" } }, { "Gill", { "Gill-Regular" } } };
    RZNoteFacet *facet = f.find("a0")->noteFacets().first();
    // This family has only a bold face, so it tests a stored family that the list does not offer.
    facet->setFontFamily(QStringLiteral("Bold Only"));
    auto *fonts = new RZSelectFontViewController;
    fonts->setFontCatalog(&catalog);
    fonts->setNoteFacet(facet);
    f.push(fonts);
    // A family without a plain face is not offered, and a facet set to it marks nothing.
    EXPECT_EQ(fonts->fontFamilies(), (QStringList { "Avenir", "courier", "Gill" }));
    EXPECT_EQ(fonts->selectedFontIndex(), RZSelectFontViewController::kNotFound);
    // With no family marked there are no size rows, only the three families.
    EXPECT_EQ(fonts->tableView()->numberOfRows(0), 3);

    fonts->chooseRow(1);
    EXPECT_EQ(facet->fontFamily(), "courier");
    // Five size rows open under the chosen family: "courier" is at row 1, the sizes at rows 2 to
    // 6, and "Gill" moves down to row 7.
    ASSERT_EQ(fonts->tableView()->numberOfRows(0), 8);
    EXPECT_EQ(fonts->tableView()->cell(ns::IndexPath::indexPathForRow(2, 0)).reuseIdentifier, "100");
    // The chosen family again changes nothing; a size row sets the size and its mark.
    fonts->chooseRow(1);
    EXPECT_EQ(fonts->tableView()->numberOfRows(0), 8);
    // Row 5 is the fourth size row, as the sizes start at row 2, and it stands for a scale of 400.
    fonts->chooseRow(5);
    EXPECT_EQ(facet->scale(), 400);
    EXPECT_EQ(fonts->tableView()->cell(ns::IndexPath::indexPathForRow(5, 0)).accessory,
        ui::TableViewCell::Accessory::Checkmark);
    // Another family takes the size rows under it.
    fonts->chooseRow(7);
    EXPECT_EQ(facet->fontFamily(), "Gill");
    // This index counts families, not table rows. With the sizes gone from under "courier", "Gill"
    // is at row 2 and its sizes start at row 3.
    EXPECT_EQ(fonts->selectedFontIndex(), 2);
    EXPECT_EQ(fonts->tableView()->cell(ns::IndexPath::indexPathForRow(3, 0)).reuseIdentifier, "100");
    EXPECT_EQ(fonts->tableView()->cell(ns::IndexPath::indexPathForRow(1, 0)).text, "courier");
}

TEST(RZChooseColorViewController, ThePickerShowsTheColourAndEveryChangeIsTheChoosersColour)
{
    PanelOnStack f;
    RZChooseColorViewController *chooser = RZChooseColorViewController::createChooseColorViewController();
    chooser->setColor(QColor(10, 20, 30));
    f.push(chooser);
    EXPECT_EQ(chooser->colorPickerView()->currentColor(), QColor(10, 20, 30));
    // A change made in the picker must reach the chooser without any confirmation.
    chooser->colorPickerView()->setCurrentColor(QColor(Qt::darkGreen));
    EXPECT_EQ(chooser->color(), QColor(Qt::darkGreen));
    // The picker is embedded in the panel and must not open as a window of its own.
    EXPECT_FALSE(chooser->colorPickerView()->isWindow());
}

} // namespace

namespace
{

TEST(RZFacetSettingsViewController, ChoicesAreTheFacetsAtOnceAndColoursOnComingBack)
{
    PanelOnStack f;
    RZNoteFacet *facet = f.find("a0")->noteFacets().first();
    // Starts from a facet without a size or a valid colour, to see the fallbacks: "Standard" and
    // black.
    facet->setScale(0);
    facet->setAlignment(2);
    facet->setTextColor(QColor());
    auto *settings = new RZFacetSettingsViewController;
    settings->setFacet(facet);
    f.push(settings);
    // No size stored reads as standard, but the size list marks none.
    EXPECT_EQ(settings->textSizeLabel()->text(), "Standard");
    EXPECT_EQ(settings->textAlignmentLabel()->text(), "Center");
    EXPECT_EQ(settings->textSwatchColor(), QColor(Qt::black));

    ASSERT_TRUE(settings->performSegueWithIdentifier(RZFacetSettingsViewController::kToTextSizeSegue));
    auto *sizes = qobject_cast<RZRadioListViewController *>(f.stack->topViewController());
    ASSERT_TRUE(sizes);
    EXPECT_EQ(sizes->title(), "Text Sizes");
    // The result is optional, and no row is checked for a scale of 0.
    EXPECT_FALSE(sizes->checkedRow());
    sizes->chooseRow(3);
    EXPECT_EQ(facet->scale(), 400);
    // The facet has the size already; the label is read after the pop, when the settings are on
    // screen again.
    f.stack->popViewController(false);
    EXPECT_EQ(settings->textSizeLabel()->text(), "Large");

    ASSERT_TRUE(settings->performSegueWithIdentifier(RZFacetSettingsViewController::kToAlignmentSegue));
    auto *alignments = qobject_cast<RZRadioListViewController *>(f.stack->topViewController());
    // The row number equals the stored alignment: 2 is the centre, and row 3 stores 3.
    EXPECT_EQ(alignments->checkedRow(), 2);
    alignments->chooseRow(3);
    EXPECT_EQ(facet->alignment(), 3);
    f.stack->popViewController(false);

    settings->textColorButton()->click();
    auto *chooser = qobject_cast<RZChooseColorViewController *>(f.stack->topViewController());
    ASSERT_TRUE(chooser);
    chooser->changeColor(QColor(Qt::blue));
    // The colour is still only the chooser's; the facet gets it when the settings come back.
    EXPECT_FALSE(facet->textColor().isValid());
    f.stack->popViewController(false);
    EXPECT_EQ(facet->textColor(), QColor(Qt::blue));
    EXPECT_EQ(settings->textSwatchColor(), QColor(Qt::blue));

    // The starting value is read first, so the test holds whichever way the switch stood.
    const bool factual = facet->isFactual();
    settings->facetIsTrueSwitch()->click();
    EXPECT_EQ(facet->isFactual(), !factual);
}

} // namespace
