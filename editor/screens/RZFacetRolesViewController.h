#pragma once

#include "editor/screens/RZEditorScreenSupport.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WorkHold.h"

#include <QInputDialog>
#include <QPointer>
#include <QStringList>
#include <optional>

class QAction;
class RZFacetRolesViewController;
class RZNoteFacet;

namespace ns
{
class ManagedObjectContext;
} // namespace ns

class RZFacetRolesViewControllerDelegate
{
public:
    virtual ~RZFacetRolesViewControllerDelegate() = default;
    virtual void facetRolesViewControllerDidChangeFacetRole(RZFacetRolesViewController *rolesList) = 0;
};

// The roles the library's facets use, one to pick for the facet, and a way to make a new one.
// On the pad the list closes after a pick and then sets the role; on the phone the role is
// set when the list goes.
class RZFacetRolesViewController final : public ui::ViewController,
                                         private ui::TableViewDataSource,
                                         private ui::TableViewDelegate
{
    Q_OBJECT

public:
    static constexpr double kCloseDelay = 0.3;

    explicit RZFacetRolesViewController(QObject *parent = nullptr);
    ~RZFacetRolesViewController() override;

    void setManagedObjectContext(ns::ManagedObjectContext *context) { m_context = context; }
    const QString &selectedRole() const { return m_selectedRole; }
    void setSelectedRole(const QString &role) { m_selectedRole = role; }
    RZNoteFacet *noteFacet() const { return m_noteFacet; }
    void setNoteFacet(RZNoteFacet *facet) { m_noteFacet = facet; }
    // Not owned.
    void setDelegate(RZFacetRolesViewControllerDelegate *delegate) { m_delegate = delegate; }

    const QStringList &roles();
    ui::TableView *tableView();
    QAction *addButton() const { return m_addItem; }
    // The add-role prompt while it is open.
    QInputDialog *addRoleDialog() const { return m_addRoleDialog; }

    void chooseRow(int row);
    void addRole();
    // Makes the typed role the facet's; nothing for a name of blanks.
    void createRole(const QString &typed);

protected:
    QWidget *loadView() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    int numberOfRows(ui::TableView *table, int section) const override;
    ui::TableViewCell cellForRow(ui::TableView *table, const ns::IndexPath &indexPath) const override;
    void didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath) override;
    void applySelectedRole();
    void scrollToSelectedRole();

    ns::ManagedObjectContext *m_context = nullptr;
    QString m_selectedRole;
    RZNoteFacet *m_noteFacet = nullptr;
    RZFacetRolesViewControllerDelegate *m_delegate = nullptr;
    std::optional<QStringList> m_roles;
    QPointer<ui::TableView> m_table;
    QPointer<QInputDialog> m_addRoleDialog;
    QAction *m_addItem = nullptr;
    ui::WorkHold m_pickHold;
    rzeditor::DelayedSteps m_delays { this };
};
