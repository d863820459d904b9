#pragma once

#include "editor/screens/RZEditorScreenSupport.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "screenkit/RZBrowseStoryboardNames.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <memory>

class QAction;
class RZTemplateBatchApplication;
class RZNoteTemplate;

namespace ui
{
class ProgressOverlay;
} // namespace ui

// Turns the layout of the note open in the note editor into a new custom template; it may
// also lay it onto the other notes of the note's case and make it the stack's template.
class RZNewTemplateViewController final : public ui::ViewController, public RZCasesControllerReceiver
{
    Q_OBJECT

public:
    static inline const QString kModifyTemplateSegue = QStringLiteral("ModifyTemplateSegue");
    static constexpr double kWorkDelay = 0.2;
    static constexpr double kOverlaySeconds = 1.0;
    static constexpr double kDismissDelay = 0.2;

    explicit RZNewTemplateViewController(QObject *parent = nullptr);
    ~RZNewTemplateViewController() override;

    void setCasesController(const std::shared_ptr<RZCasesController> &casesController) override;
    QLineEdit *nameField();
    QCheckBox *applyToNotesSwitch();
    QCheckBox *makeStackTemplateSwitch();
    QAction *saveButton() const { return m_saveItem; }
    QPushButton *modifyTemplateButton() const { return m_modifyButton; }
    bool isSaving() const { return m_saving; }

    // Under the overlay, from the next turn on: makes the template and does what the switches
    // ask, saves, and closes. Needs an editing note.
    void save();
    void cancel();

protected:
    QWidget *loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void prepareForSegue(const ui::StoryboardSegue &segue, QObject *sender) override;

private:
    void makeTemplate();
    void finishSaving(RZNoteTemplate *made);

    std::shared_ptr<RZCasesController> m_casesController;
    QPointer<QLineEdit> m_nameField;
    QPointer<QCheckBox> m_applyToNotesSwitch;
    QPointer<QCheckBox> m_makeStackTemplateSwitch;
    QPointer<QPushButton> m_modifyButton;
    QAction *m_saveItem = nullptr;
    QAction *m_cancelItem = nullptr;
    std::unique_ptr<ui::ProgressOverlay> m_overlay;
    std::unique_ptr<RZTemplateBatchApplication> m_application;
    bool m_saving = false;
    rzeditor::DelayedSteps m_delays { this };
};

// Overwrites one of the user's templates with the layout of the note open in the note editor.
class RZModifyTemplateViewController final : public ui::ViewController,
                                             public RZCasesControllerReceiver,
                                             private ui::TableViewDataSource,
                                             private ui::TableViewDelegate
{
    Q_OBJECT

public:
    explicit RZModifyTemplateViewController(QObject *parent = nullptr);

    void setCasesController(const std::shared_ptr<RZCasesController> &casesController) override;
    const QList<RZNoteTemplate *> &templates() const { return m_templates; }
    ui::TableView *tableView();
    QAction *modifyButton() const { return m_modifyItem; }
    std::optional<int> checkmarkedRow() const { return m_checkmarkedRow; }

    void chooseRow(int row);
    void modify();

protected:
    QWidget *loadView() override;
    void viewWillAppear(bool animated) override;

private:
    int numberOfRows(ui::TableView *table, int section) const override;
    ui::TableViewCell cellForRow(ui::TableView *table, const ns::IndexPath &indexPath) const override;
    void didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath) override;

    std::shared_ptr<RZCasesController> m_casesController;
    QList<RZNoteTemplate *> m_templates;
    std::optional<int> m_checkmarkedRow;
    QPointer<ui::TableView> m_table;
    QAction *m_modifyItem = nullptr;
};
