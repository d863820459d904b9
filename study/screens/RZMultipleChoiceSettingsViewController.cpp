/*
 * Builds a two-checkbox panel that edits quiz options on a slideshow. Toggling a box writes
 * straight to the model, and viewWillAppear copies the model's values back into the boxes. Without
 * a slideshow, toggles are ignored and both boxes show unchecked.
 */
#include "study/screens/RZMultipleChoiceSettingsViewController.h"

#include "model/RZSlideshow.h"
#include "platform/foundation/LocalizedString.h"

#include <QCheckBox>
#include <QVBoxLayout>

RZMultipleChoiceSettingsViewController::RZMultipleChoiceSettingsViewController(QObject *parent)
    : ui::ViewController(parent)
{
    setTitle(RZLocalizedString(QStringLiteral("Multiple Choice")));
    setPreferredContentSize(kPopoverSize);
}

void RZMultipleChoiceSettingsViewController::changeMultipleChoice(bool on)
{
    if (m_slideshow)
        m_slideshow->setMultipleChoiceQuiz(on);
}

// The option labelled "Share Choices" is stored in the model as shuffleWrongChoices.
void RZMultipleChoiceSettingsViewController::changeShareChoices(bool on)
{
    if (m_slideshow)
        m_slideshow->setShuffleWrongChoices(on);
}

QCheckBox *RZMultipleChoiceSettingsViewController::multipleChoiceSwitch()
{
    // Called for its side effect, since the checkbox pointer is only assigned in loadView.
    view();
    return m_multipleChoiceSwitch;
}

QCheckBox *RZMultipleChoiceSettingsViewController::shareChoicesSwitch()
{
    view();
    return m_shareChoicesSwitch;
}

QWidget *RZMultipleChoiceSettingsViewController::loadView()
{
    auto *root = new QWidget;
    auto *layout = new QVBoxLayout(root);
    m_multipleChoiceSwitch = new QCheckBox(RZLocalizedString(QStringLiteral("Multiple Choice Quiz")), root);
    m_multipleChoiceSwitch->setObjectName(QStringLiteral("multipleChoiceSwitch"));
    // Passing this as context drops the connection when the controller is destroyed, so the lambda
    // cannot run on a dead object.
    connect(m_multipleChoiceSwitch, &QCheckBox::toggled, this, [this](bool on) { changeMultipleChoice(on); });
    m_shareChoicesSwitch = new QCheckBox(RZLocalizedString(QStringLiteral("Share Choices")), root);
    m_shareChoicesSwitch->setObjectName(QStringLiteral("shareChoicesSwitch"));
    connect(m_shareChoicesSwitch, &QCheckBox::toggled, this, [this](bool on) { changeShareChoices(on); });
    layout->addWidget(m_multipleChoiceSwitch);
    layout->addWidget(m_shareChoicesSwitch);
    layout->addStretch();
    return root;
}

void RZMultipleChoiceSettingsViewController::viewWillAppear(bool animated)
{
    Q_UNUSED(animated);
    // setChecked emits toggled when the state changes, so loading a stored true into an unchecked
    // box would otherwise write it back to the slideshow. Both blockers lift on return.
    const QSignalBlocker quizBlocker(m_multipleChoiceSwitch);
    const QSignalBlocker shareBlocker(m_shareChoicesSwitch);
    m_multipleChoiceSwitch->setChecked(m_slideshow && m_slideshow->multipleChoiceQuiz());
    m_shareChoicesSwitch->setChecked(m_slideshow && m_slideshow->shuffleWrongChoices());
}
