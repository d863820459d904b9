/*
 * Runs the settings screen of one case: a title field, a row for its parent group, and the rows a
 * subclass adds. The case is edited in place. The title goes into it when editing of the field
 * ends and once more when the screen disappears; the subclass then prepares its values and the
 * library saves. Without a case the location reads "No Group" and no title is stored. The group
 * and smart case screens at the end narrow the shared case pointer to their own type.
 */
#include "browse/screens/RZCaseSettingsViewController.h"

#include "browse/screens/RZMoveCaseViewController.h"
#include "model/RZCollectionCase.h"
#include "model/RZManagedObjectContext.h"
#include "model/RZSmartCase.h"
#include "platform/foundation/LocalizedString.h"
#include "store/RZLibrary.h"
#include "store/cases/RZCasesController.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

RZCaseSettingsViewController::RZCaseSettingsViewController(QObject *parent)
    : ui::ViewController(parent)
{
    addSegue(kToMoveCaseSegue, SegueKind::Push, [] { return new RZMoveCaseViewController; });
}

// Runs on editingFinished and again on leaving, so it has to bear being called twice for one edit.
// The text is not trimmed: a single space is a title. The field is null until the view has loaded.
void RZCaseSettingsViewController::textFieldDidEndEditing()
{
    if (m_case && m_nameField && !m_nameField->text().isEmpty())
        m_case->setTitle(m_nameField->text());
}

QString RZCaseSettingsViewController::locationText() const
{
    RZCollectionCase *parent = m_case ? m_case->collection() : nullptr;
    return parent ? parent->title() : RZLocalizedString(QStringLiteral("No Group"));
}

QLineEdit *RZCaseSettingsViewController::nameField()
{
    // loadView() creates the field, so the view has to be loaded before the pointer is handed out.
    view();
    return m_nameField;
}

QPushButton *RZCaseSettingsViewController::locationButton()
{
    view();
    return m_locationButton;
}

void RZCaseSettingsViewController::showMoveCase()
{
    performSegueWithIdentifier(kToMoveCaseSegue);
}

// The library of the case's own context comes first, so the save reaches the store the case lives
// in. The controller's library is the fallback, also when there is no case; null means that
// leaving saves nothing.
RZLibrary *RZCaseSettingsViewController::library() const
{
    if (auto *context = dynamic_cast<RZManagedObjectContext *>(m_case ? m_case->managedObjectContext() : nullptr)) {
        if (context->library())
            return context->library();
    }
    return m_casesController ? m_casesController->library() : nullptr;
}

QWidget *RZCaseSettingsViewController::loadView()
{
    auto *root = new QWidget;
    auto *layout = new QVBoxLayout(root);
    m_nameField = new QLineEdit(root);
    m_nameField->setObjectName(QStringLiteral("nameField"));
    m_nameField->setAccessibleName(RZLocalizedString(QStringLiteral("Name")));
    connect(m_nameField, &QLineEdit::returnPressed, this, [this] {
        if (textFieldShouldReturn(m_nameField->text()))
            m_nameField->clearFocus();
    });
    // Qt emits this on Return and on loss of focus, so the Return handler above need not store the
    // title itself.
    connect(m_nameField, &QLineEdit::editingFinished, this, &RZCaseSettingsViewController::textFieldDidEndEditing);
    layout->addWidget(m_nameField);
    m_locationButton = addRow(layout, QStringLiteral("locationButton"), RZLocalizedString(QStringLiteral("Group")));
    connect(m_locationButton, &QPushButton::clicked, this, &RZCaseSettingsViewController::showMoveCase);
    addSettingRows(layout);
    layout->addStretch();
    return root;
}

// The label and the button are made without a parent; adding them to a layout installed on a
// widget gives them to that widget.
QPushButton *RZCaseSettingsViewController::addRow(QVBoxLayout *layout, const QString &objectName, const QString &title)
{
    auto *label = new QLabel(title);
    layout->addWidget(label);
    auto *button = new QPushButton;
    button->setObjectName(objectName);
    button->setAccessibleName(title);
    button->setFlat(true);
    layout->addWidget(button);
    return button;
}

void RZCaseSettingsViewController::fillRows()
{
    if (m_case)
        m_nameField->setText(m_case->title());
    m_locationButton->setText(locationText());
}

void RZCaseSettingsViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    // Losing focus can end an edit and store the typed title; done before fillRows(), the title
    // read back is then the new one.
    m_nameField->clearFocus();
    fillRows();
}

void RZCaseSettingsViewController::viewDidAppear(bool animated)
{
    ui::ViewController::viewDidAppear(animated);
    // A stack or group just made has no title yet: what the user types first names it.
    if (m_case && m_case->title().isEmpty())
        m_nameField->setFocus(Qt::OtherFocusReason);
}

void RZCaseSettingsViewController::viewWillDisappear(bool animated)
{
    ui::ViewController::viewWillDisappear(animated);
    // Both steps change the case and so come before the save; in the other order the last edit
    // would stay unsaved.
    textFieldDidEndEditing();
    prepareToSave();
    if (RZLibrary *caseLibrary = library())
        caseLibrary->saveAndWait();
}

void RZCaseSettingsViewController::prepareForSegue(const ui::StoryboardSegue &segue, QObject *sender)
{
    Q_UNUSED(sender);
    if (segue.identifier != kToMoveCaseSegue)
        return;
    if (auto *moveCase = qobject_cast<RZMoveCaseViewController *>(segue.destination)) {
        moveCase->setCasesController(m_casesController);
        moveCase->setKase(m_case);
    }
}

RZCollectionCase *RZCollectionCaseViewController::collectionCase() const
{
    return dynamic_cast<RZCollectionCase *>(editedCase());
}

void RZCollectionCaseViewController::setCollectionCase(RZCollectionCase *collectionCase)
{
    setCase(collectionCase);
}

// A case of another type casts to null, which leaves the screen without a case.
void RZCollectionCaseViewController::setEditedCase(RZCase *aCase)
{
    setCollectionCase(dynamic_cast<RZCollectionCase *>(aCase));
}

RZSmartCase *RZSmartCaseViewController::smartCase() const
{
    return dynamic_cast<RZSmartCase *>(editedCase());
}

void RZSmartCaseViewController::setSmartCase(RZSmartCase *smartCase)
{
    setCase(smartCase);
}

void RZSmartCaseViewController::setEditedCase(RZCase *aCase)
{
    setSmartCase(dynamic_cast<RZSmartCase *>(aCase));
}
