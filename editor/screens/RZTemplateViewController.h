#pragma once

#include "editor/screens/RZEditorScreenSupport.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "screenkit/RZTemplateChooser.h"

#include <QList>
#include <QPointer>
#include <optional>

class QAction;
class RZTemplateViewController;

class RZTemplateViewControllerDelegate
{
public:
    virtual ~RZTemplateViewControllerDelegate() = default;
    // Sent on every pick, before the chooser closes; the delegate reads selectedTemplate().
    virtual void templateViewControllerDidSelectTemplate(RZTemplateViewController *chooser) = 0;
};

// The note templates in two sections, the user's own ("Custom") and the built-in ones; a pick
// marks one and closes the chooser. The user's templates can be deleted and reordered here;
// nothing is saved here, the main context carries it to the next save.
class RZTemplateViewController final : public ui::ViewController,
                                       public RZTemplateChooser,
                                       private ui::TableViewDataSource,
                                       private ui::TableViewDelegate
{
    Q_OBJECT

public:
    static constexpr double kCloseDelay = 0.3;

    explicit RZTemplateViewController(QObject *parent = nullptr);
    ~RZTemplateViewController() override;

    // RZTemplateChooser
    void setLibrary(RZLibrary *library) override { m_library = library; }
    RZNoteTemplate *selectedTemplate() const override { return m_selectedTemplate; }
    void setSelectedTemplate(RZNoteTemplate *noteTemplate) override { m_selectedTemplate = noteTemplate; }

    // Not owned; may be none, the presenter reading selectedTemplate() back instead.
    void setDelegate(RZTemplateViewControllerDelegate *delegate) { m_delegate = delegate; }
    const QList<RZNoteTemplate *> &userTemplates();
    const QList<RZNoteTemplate *> &builtinTemplates();
    ui::TableView *tableView();
    QAction *cancelButton() const { return m_cancelItem; }
    QAction *editButton() const { return m_editItem; }

    void chooseRow(const ns::IndexPath &indexPath);
    void cancel();
    // Its window closed by the user: as Cancel.
    void dismissByUser() override { cancel(); }
    void deleteTemplateAtRow(int row);
    void moveTemplate(int from, int to);

protected:
    QWidget *loadView() override;
    void viewWillAppear(bool animated) override;

private:
    int numberOfSections(ui::TableView *table) const override;
    int numberOfRows(ui::TableView *table, int section) const override;
    ui::TableViewCell cellForRow(ui::TableView *table, const ns::IndexPath &indexPath) const override;
    QString titleForHeader(ui::TableView *table, int section) const override;
    bool canMoveRow(ui::TableView *table, const ns::IndexPath &indexPath) const override;
    void moveRow(ui::TableView *table, const ns::IndexPath &from, const ns::IndexPath &to) override;
    void didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath) override;
    QList<ui::TableRowAction> trailingActions(ui::TableView *table, const ns::IndexPath &indexPath) override;
    ns::IndexPath targetIndexPathForMove(
        ui::TableView *table, const ns::IndexPath &from, const ns::IndexPath &proposed) override;
    void dropCachedTemplates();
    RZNoteTemplate *templateAt(const ns::IndexPath &indexPath) const;
    void toggleEditing();

    RZLibrary *m_library = nullptr;
    RZNoteTemplate *m_selectedTemplate = nullptr;
    RZTemplateViewControllerDelegate *m_delegate = nullptr;
    std::optional<QList<RZNoteTemplate *>> m_userTemplates;
    std::optional<QList<RZNoteTemplate *>> m_builtinTemplates;
    QPointer<ui::TableView> m_table;
    QAction *m_cancelItem = nullptr;
    QAction *m_editItem = nullptr;
    rzeditor::DelayedSteps m_delays { this };
};
