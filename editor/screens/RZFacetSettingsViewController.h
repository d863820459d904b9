/*
 * Shows one facet's settings and hands the choices back to that facet. The facet is set from
 * outside, then updateView brings the controls into line with it, either when the screen appears
 * or when called directly. The control pointers are filled when the view loads, and the controller
 * pointers as screens are opened from here.
 */
#pragma once

#include "editor/screens/RZEditorStoryboardNames.h"
#include "platform/ui/RZRadioListViewController.h"
#include "platform/ui/ViewController.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

class QFormLayout;
class RZChooseColorViewController;
class RZSelectFontViewController;

// How one facet looks and counts: whether it is factual, its background and text colours,
// font, text size and alignment. Each choice is the facet's at once (colours when the screen
// comes back from the colour chooser); nothing is saved here.
class RZFacetSettingsViewController final : public ui::ViewController,
                                            public RZFacetReceiver,
                                            private RZRadioListViewControllerDelegate
{
    Q_OBJECT

public:
    // Each identifier is used to register the segue, to perform it and to pick its branch in
    // prepareForSegue, so a new one needs all three.
    static inline const QString kToTextSizeSegue = QStringLiteral("ToTextSize");
    static inline const QString kToAlignmentSegue = QStringLiteral("ToAlignment");
    static inline const QString kToFontsSegue = QStringLiteral("ToFonts");

    explicit RZFacetSettingsViewController(QObject *parent = nullptr);

    // Stores a plain pointer and leaves the controls as they are until updateView runs. The facet
    // must stay alive for as long as it is set here.
    void setFacet(RZNoteFacet *facet) override { m_facet = facet; }
    RZNoteFacet *facet() const { return m_facet; }

    QCheckBox *facetIsTrueSwitch();
    // Null until the view is loaded, as are the other plain control getters; only
    // facetIsTrueSwitch loads it first.
    QPushButton *backgroundColorButton() const { return m_backgroundColorView; }
    QPushButton *textColorButton() const { return m_textColorView; }
    QLabel *fontLabel() const { return m_fontLabel; }
    QLabel *textSizeLabel() const { return m_textSizeLabel; }
    QLabel *textAlignmentLabel() const { return m_textAlignmentLabel; }
    // The colour each swatch shows.
    QColor backgroundSwatchColor() const { return m_backgroundSwatchColor; }
    // Invalid until updateView has run with a facet.
    QColor textSwatchColor() const { return m_textSwatchColor; }

    void updateView();
    void changeFacetIsTrue(bool factual);
    void chooseBackgroundColor();
    void chooseTextColor();

protected:
    QWidget *loadView() override;
    void viewWillAppear(bool animated) override;
    void prepareForSegue(const ui::StoryboardSegue &segue, QObject *sender) override;

private:
    // The delegate base is private, so only this class can pass itself to a list's setDelegate.
    void radioListViewControllerDidChangeSelection(RZRadioListViewController *radioList) override;
    QPushButton *addRow(const QString &objectName, const QString &title, QWidget *parent, QFormLayout *form);

    RZNoteFacet *m_facet = nullptr;
    QColor m_backgroundSwatchColor;
    QColor m_textSwatchColor;
    // The widgets belong to the view's tree, so QPointer turns these null when the view is
    // destroyed.
    QPointer<QCheckBox> m_facetIsTrueSwitch;
    QPointer<QPushButton> m_backgroundColorView;
    QPointer<QPushButton> m_textColorView;
    QPointer<QLabel> m_fontLabel;
    QPointer<QLabel> m_textSizeLabel;
    QPointer<QLabel> m_textAlignmentLabel;
    QPointer<RZRadioListViewController> m_textSizeController;
    QPointer<RZRadioListViewController> m_textAlignmentController;
    QPointer<RZSelectFontViewController> m_fontController;
    // Set from the push of a chooser until the next viewWillAppear, which takes the colour and
    // clears it.
    QPointer<RZChooseColorViewController> m_backgroundColorPickerViewController;
    QPointer<RZChooseColorViewController> m_textColorPickerViewController;
};
