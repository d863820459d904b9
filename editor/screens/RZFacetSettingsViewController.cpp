/*
 * Builds a form of controls for one facet, fills it from the facet and writes the user's choices
 * back to it. loadView makes the rows, and updateView copies the facet's values into them whenever
 * the screen is about to appear. The factual switch writes through its toggled signal, and the two
 * radio lists report through one delegate call that tells them apart by pointer. A colour chooser
 * is only remembered when pushed; its colour is read when this screen appears again. The font
 * screen is handed the facet itself, and nothing here listens to it.
 */
#include "editor/screens/RZFacetSettingsViewController.h"

#include "editor/RZFacetAppearance.h"
#include "editor/screens/RZChooseColorViewController.h"
#include "editor/screens/RZSelectFontViewController.h"
#include "model/RZNoteFacet.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/ui/NavigationController.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace
{

// HexArgb writes the alpha first, so opaque white becomes #ffffffff and a see-through colour keeps
// its transparency. Each call replaces the swatch's whole style sheet, so the border and size must
// be given again along with the colour.
void paintSwatch(QPushButton *swatch, const QColor &color)
{
    // A thin light border and round corners, so that a white swatch still shows.
    swatch->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; border: 1px solid rgba(77, 77, 77, 0.3);"
                                         " border-radius: 3px; min-width: 44px; min-height: 22px; }")
                              .arg(color.name(QColor::HexArgb)));
}

} // namespace

RZFacetSettingsViewController::RZFacetSettingsViewController(QObject *parent)
    : ui::ViewController(parent)
{
    setTitle(RZLocalizedString("Facet Settings"));
    setPreferredContentSize(QSize(320, 360));
    // Both radio-list segues make the same class of screen; prepareForSegue gives each its title
    // and options by the segue's identifier.
    addSegue(kToTextSizeSegue, SegueKind::Push, [] { return new RZRadioListViewController; });
    addSegue(kToAlignmentSegue, SegueKind::Push, [] { return new RZRadioListViewController; });
    addSegue(kToFontsSegue, SegueKind::Push, [] { return new RZSelectFontViewController; });
}

QCheckBox *RZFacetSettingsViewController::facetIsTrueSwitch()
{
    // The switch is made in loadView, so the view is asked for first; otherwise a caller could get
    // null before the screen has been shown.
    view();
    return m_facetIsTrueSwitch;
}

// The button has no text of its own: a swatch shows its value by its background, a link row by a
// label laid over it. The accessible name therefore carries the title.
QPushButton *RZFacetSettingsViewController::addRow(
    const QString &objectName, const QString &title, QWidget *parent, QFormLayout *form)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setAccessibleName(title);
    button->setFlat(true);
    form->addRow(title, button);
    return button;
}

QWidget *RZFacetSettingsViewController::loadView()
{
    auto *root = new QWidget;
    auto *layout = new QVBoxLayout(root);
    auto *form = new QFormLayout;
    m_facetIsTrueSwitch = new QCheckBox(RZLocalizedString("Factual"), root);
    m_facetIsTrueSwitch->setObjectName(QStringLiteral("facetIsTrueSwitch"));
    connect(m_facetIsTrueSwitch, &QCheckBox::toggled, this, &RZFacetSettingsViewController::changeFacetIsTrue);
    form->addRow(m_facetIsTrueSwitch);
    m_backgroundColorView
        = addRow(QStringLiteral("backgroundColorView"), RZLocalizedString("Background Color"), root, form);
    connect(m_backgroundColorView, &QPushButton::clicked, this, &RZFacetSettingsViewController::chooseBackgroundColor);
    m_textColorView = addRow(QStringLiteral("textColorView"), RZLocalizedString("Text Color"), root, form);
    connect(m_textColorView, &QPushButton::clicked, this, &RZFacetSettingsViewController::chooseTextColor);

    // Makes a row that opens another screen and returns the label for its value, which updateView
    // fills in. With objectName "fontLabel" the label takes that name and the button around it
    // becomes "fontLabelRow".
    const auto linkRow = [&](const QString &objectName, const QString &title, const QString &segue) {
        QPushButton *row = addRow(objectName + QStringLiteral("Row"), title, root, form);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(4, 0, 4, 0);
        auto *value = new QLabel(row);
        value->setObjectName(objectName);
        rowLayout->addWidget(value, 1);
        rowLayout->addWidget(new QLabel(QStringLiteral("\u203a"), row));
        // A QPushButton works out its size hint from its own text and icon, not from a layout
        // placed on it, so the height is set by hand to make room for the labels.
        row->setMinimumHeight(28);
        // The segue name is captured by copy because the click comes long after loadView has
        // returned and its locals are gone.
        connect(row, &QPushButton::clicked, this, [this, segue] { performSegueWithIdentifier(segue); });
        return value;
    };
    m_fontLabel = linkRow(QStringLiteral("fontLabel"), RZLocalizedString("Font"), kToFontsSegue);
    m_textSizeLabel = linkRow(QStringLiteral("textSizeLabel"), RZLocalizedString("Text Size"), kToTextSizeSegue);
    m_textAlignmentLabel
        = linkRow(QStringLiteral("textAlignmentLabel"), RZLocalizedString("Text Alignment"), kToAlignmentSegue);
    layout->addLayout(form);
    layout->addStretch();
    return root;
}

// The chosen colours go to the facet before updateView runs, so the swatches are painted with the
// new values.
void RZFacetSettingsViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    // Back from a colour chooser: its colour is the facet's, whether or not it changed.
    if (m_facet && m_backgroundColorPickerViewController)
        m_facet->setBackgroundColor(m_backgroundColorPickerViewController->color());
    if (m_facet && m_textColorPickerViewController)
        m_facet->setTextColor(m_textColorPickerViewController->color());
    // Forgetting both choosers makes each one count once; a later return from the font or size
    // screen must not write an old colour again.
    m_backgroundColorPickerViewController = nullptr;
    m_textColorPickerViewController = nullptr;
    updateView();
}

void RZFacetSettingsViewController::updateView()
{
    view();
    if (!m_facet)
        return;
    // setChecked would otherwise emit toggled and send the value just read from the facet back
    // through changeFacetIsTrue.
    const QSignalBlocker quiet(m_facetIsTrueSwitch);
    m_facetIsTrueSwitch->setChecked(m_facet->isFactual());
    // A facet without colours shows white and black.
    m_backgroundSwatchColor = m_facet->backgroundColor().isValid() ? m_facet->backgroundColor() : QColor(Qt::white);
    // The fallback lives only in the swatch: a facet with no text colour gives black here while
    // its own colour stays invalid.
    m_textSwatchColor = m_facet->textColor().isValid() ? m_facet->textColor() : QColor(Qt::black);
    paintSwatch(m_backgroundColorView, m_backgroundSwatchColor);
    paintSwatch(m_textColorView, m_textSwatchColor);
    m_fontLabel->setText(m_facet->fontFamily());
    // The facet keeps codes for size and alignment, so both are turned into labels before they are
    // shown.
    m_textSizeLabel->setText(RZFacetAppearance::sizeLabelForCode(m_facet->scale()));
    m_textAlignmentLabel->setText(RZFacetAppearance::alignmentLabelForCode(m_facet->alignment()));
}

void RZFacetSettingsViewController::changeFacetIsTrue(bool factual)
{
    if (m_facet)
        m_facet->setBindableIsFactual(factual);
}

void RZFacetSettingsViewController::chooseBackgroundColor()
{
    if (!m_facet || !navigationController())
        return;
    RZChooseColorViewController *chooser = RZChooseColorViewController::createChooseColorViewController();
    chooser->setTitle(RZLocalizedString("Background Color"));
    // This is the facet's own colour, not the swatch's fallback, so a facet without one hands over
    // an invalid QColor rather than white.
    chooser->setColor(m_facet->backgroundColor());
    // Kept so that viewWillAppear can read the choice. The pointer goes null by itself if the
    // chooser is destroyed first, and then the facet's colour is left alone.
    m_backgroundColorPickerViewController = chooser;
    navigationController()->pushViewController(chooser, true);
}

void RZFacetSettingsViewController::chooseTextColor()
{
    if (!m_facet || !navigationController())
        return;
    RZChooseColorViewController *chooser = RZChooseColorViewController::createChooseColorViewController();
    chooser->setTitle(RZLocalizedString("Text Color"));
    chooser->setColor(m_facet->textColor());
    m_textColorPickerViewController = chooser;
    navigationController()->pushViewController(chooser, true);
}

void RZFacetSettingsViewController::prepareForSegue(const ui::StoryboardSegue &segue, QObject *)
{
    if (!m_facet)
        return;
    if (segue.identifier == kToTextSizeSegue) {
        auto *list = qobject_cast<RZRadioListViewController *>(segue.destination);
        // Remembered because both lists call the same delegate method, which compares the sender
        // with this pointer.
        m_textSizeController = list;
        list->setDelegate(this);
        list->setTitle(RZLocalizedString("Text Sizes"));
        list->setOptions(RZFacetAppearance::sizeLabels());
        list->setSelectedOptionIndex(RZFacetAppearance::sizeIndexForCode(m_facet->scale()));
    } else if (segue.identifier == kToAlignmentSegue) {
        auto *list = qobject_cast<RZRadioListViewController *>(segue.destination);
        m_textAlignmentController = list;
        list->setDelegate(this);
        list->setTitle(RZLocalizedString("Text Alignments"));
        list->setOptions(RZFacetAppearance::alignmentLabels());
        // Unlike the size, which is mapped between code and index, the alignment code is itself
        // the index: alignment 2 selects option 2, and choosing option 0 stores 0. The order of
        // alignmentLabels must therefore match the codes.
        list->setSelectedOptionIndex(m_facet->alignment());
    } else if (segue.identifier == kToFontsSegue) {
        auto *fonts = qobject_cast<RZSelectFontViewController *>(segue.destination);
        m_fontController = fonts;
        fonts->setNoteFacet(m_facet);
    }
}

// Writes to the facet only; the labels on this screen catch up in updateView when it next appears.
// A list that is neither of the two remembered ones changes nothing.
void RZFacetSettingsViewController::radioListViewControllerDidChangeSelection(RZRadioListViewController *radioList)
{
    if (!m_facet)
        return;
    if (radioList == m_textSizeController)
        m_facet->setScale(RZFacetAppearance::sizeCodeForChoice(radioList->selectedOptionIndex()));
    else if (radioList == m_textAlignmentController)
        m_facet->setAlignment(int(radioList->selectedOptionIndex()));
}
