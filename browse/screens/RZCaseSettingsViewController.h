#pragma once

#include "platform/ui/ViewController.h"
#include "screenkit/RZBrowseStoryboardNames.h"

#include <QPointer>
#include <memory>

class QLineEdit;
class QPushButton;
class QVBoxLayout;
class RZCollectionCase;
class RZLibrary;
class RZSmartCase;

// What the settings screens of a group, a stack and a smart case share: the title field, the
// row of the parent group that leads to the move-case screen, and the save when the screen
// disappears.
class RZCaseSettingsViewController : public ui::ViewController, public RZCaseSettingsReceiver
{
    Q_OBJECT

public:
    static inline const QString kToMoveCaseSegue = QStringLiteral("ToMoveCase");

    explicit RZCaseSettingsViewController(QObject *parent = nullptr);

    const std::shared_ptr<RZCasesController> &casesController() const { return m_casesController; }
    void setCasesController(const std::shared_ptr<RZCasesController> &casesController) override
    {
        m_casesController = casesController;
    }

    // Return closes the keyboard only with a title in the field.
    static bool textFieldShouldReturn(const QString &text) { return !text.isEmpty(); }
    // A title in the field becomes the case's; an empty field leaves the title as it was.
    void textFieldDidEndEditing();
    // The parent group's title, or "No Group".
    QString locationText() const;

    QLineEdit *nameField();
    QPushButton *locationButton();
    // Opens the move-case screen for the case.
    void showMoveCase();

protected:
    RZCase *editedCase() const { return m_case; }
    void setCase(RZCase *aCase) { m_case = aCase; }
    RZLibrary *library() const;

    QWidget *loadView() override;
    // Rows of the settings below the title, added by the stack screen.
    virtual void addSettingRows(QVBoxLayout *layout) { Q_UNUSED(layout); }
    // Shows the case's values in the rows.
    virtual void fillRows();
    // Runs before the library saves on disappearing.
    virtual void prepareToSave() { }
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void prepareForSegue(const ui::StoryboardSegue &segue, QObject *sender) override;
    // A button row of the settings: its title and, in the button, its value.
    QPushButton *addRow(QVBoxLayout *layout, const QString &objectName, const QString &title);

private:
    RZCase *m_case = nullptr;
    std::shared_ptr<RZCasesController> m_casesController;
    QPointer<QLineEdit> m_nameField;
    QPointer<QPushButton> m_locationButton;
};

// The settings of a group.
class RZCollectionCaseViewController : public RZCaseSettingsViewController
{
    Q_OBJECT

public:
    using RZCaseSettingsViewController::RZCaseSettingsViewController;
    RZCollectionCase *collectionCase() const;
    void setCollectionCase(RZCollectionCase *collectionCase);
    void setEditedCase(RZCase *aCase) override;
};

// The settings of a smart case.
class RZSmartCaseViewController : public RZCaseSettingsViewController
{
    Q_OBJECT

public:
    using RZCaseSettingsViewController::RZCaseSettingsViewController;
    RZSmartCase *smartCase() const;
    void setSmartCase(RZSmartCase *smartCase);
    void setEditedCase(RZCase *aCase) override;
};
