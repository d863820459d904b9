/*
 * Lists the roles known in the managed object context, marks the selected one and writes it to the
 * note facet. The pick lives in m_selectedRole until it is applied: on the phone when the list
 * disappears, on the pad after a pause that also closes the panel. A newly typed role skips that
 * wait and is written at once. Each write is followed by a notice to the delegate.
 */
#include "editor/screens/RZFacetRolesViewController.h"

#include "editor/RZFacetRoles.h"
#include "editor/screens/RZEditorScreenSupport.h"
#include "model/RZNoteFacet.h"
#include "model/extensions/RZDelayedBlocks.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Device.h"
#include "platform/ui/Presenter.h"

#include <QDialogButtonBox>
#include <QInputDialog>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
const QString kCellIdentifier = QStringLiteral("Cell");
}

RZFacetRolesViewController::RZFacetRolesViewController(QObject *parent)
    : ui::ViewController(parent)
{
    setTitle(RZLocalizedString("Facet Roles"));
    setPreferredContentSize(QSize(320, 480));
}

RZFacetRolesViewController::~RZFacetRolesViewController()
{
    // The dialog reports to this object, so one that is still open goes with it.
    delete m_addRoleDialog;
}

// Built on first use and kept until createRole() resets it. A pick from the rows needs no rebuild,
// as its role is in the list already.
const QStringList &RZFacetRolesViewController::roles()
{
    if (!m_roles)
        m_roles = RZFacetRoles::rolesWithSelectedRole(
            RZNoteFacet::allRolesInManagedObjectContext(m_context), m_selectedRole);
    return *m_roles;
}

ui::TableView *RZFacetRolesViewController::tableView()
{
    // Asking for the view loads it, which is what creates m_table.
    view();
    return m_table;
}

QWidget *RZFacetRolesViewController::loadView()
{
    auto *root = new QWidget;
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    m_table = new ui::TableView(root);
    m_table->setObjectName(QStringLiteral("rolesTable"));
    m_table->setDataSource(this);
    m_table->setDelegate(this);
    layout->addWidget(m_table);
    m_addItem = ui::barItem(RZLocalizedString("Add"), QStringLiteral("addRoleButton"), this, [this] { addRole(); });
    navigationItem().setRightBarButtonItem(m_addItem);
    return root;
}

void RZFacetRolesViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    m_table->reloadData();
    scrollToSelectedRole();
}

void RZFacetRolesViewController::scrollToSelectedRole()
{
    const qsizetype row = roles().indexOf(m_selectedRole);
    // Nothing is scrolled when no role is selected, when the list lacks it or when the table has
    // not been made yet.
    if (!m_selectedRole.isEmpty() && row >= 0 && m_table) {
        // The model is a tree, so a role's row is found under the index of its section.
        const QModelIndex section = m_table->model()->index(0, 0);
        m_table->scrollTo(m_table->model()->index(int(row), 0, section), QAbstractItemView::PositionAtCenter);
    }
}

// Applies the pick if it differs from the facet's role, so leaving after createRole(), which has
// already written it, sends no second notice. A facet whose role is null is written in any case,
// even with an empty pick.
void RZFacetRolesViewController::viewWillDisappear(bool animated)
{
    ui::ViewController::viewWillDisappear(animated);
    // On the phone the list is left by going back, which applies the choice.
    if (ui::Device::userInterfaceIdiom() != ui::Device::Idiom::Pad && m_noteFacet
        && (m_noteFacet->role().isNull() || m_noteFacet->role() != m_selectedRole))
        applySelectedRole();
}

void RZFacetRolesViewController::applySelectedRole()
{
    if (!m_noteFacet)
        return;
    // Set before the delegate is told, so that the delegate finds the new role on the facet.
    m_noteFacet->setRole(m_selectedRole);
    if (m_delegate)
        m_delegate->facetRolesViewControllerDidChangeFacetRole(this);
}

int RZFacetRolesViewController::numberOfRows(ui::TableView *, int) const
{
    // The data source methods are const, while roles() may have to fill its cache.
    return int(const_cast<RZFacetRolesViewController *>(this)->roles().size());
}

ui::TableViewCell RZFacetRolesViewController::cellForRow(ui::TableView *, const ns::IndexPath &indexPath) const
{
    const QString role = const_cast<RZFacetRolesViewController *>(this)->roles().value(indexPath.row());
    ui::TableViewCell cell;
    cell.reuseIdentifier = kCellIdentifier;
    cell.text = role;
    cell.accessory
        = role == m_selectedRole ? ui::TableViewCell::Accessory::Checkmark : ui::TableViewCell::Accessory::None;
    return cell;
}

void RZFacetRolesViewController::didSelectRow(ui::TableView *, const ns::IndexPath &indexPath)
{
    chooseRow(int(indexPath.row()));
}

void RZFacetRolesViewController::chooseRow(int row)
{
    // Also turns away the -1 that a failed indexOf() gives.
    if (row < 0 || row >= roles().size())
        return;
    // Changed before the reload, because cellForRow() compares each role with it to place the
    // checkmark.
    m_selectedRole = roles().at(row);
    if (m_table) {
        m_table->reloadData();
        m_table->deselectRow(ns::IndexPath::indexPathForRow(row, 0));
    }
    // On the phone the method ends here, and viewWillDisappear() applies the pick.
    if (ui::Device::userInterfaceIdiom() == ui::Device::Idiom::Pad) {
        // A click outside during the pause closes the list, and the pick still counts.
        m_pickHold = ui::WorkHold(view());
        m_delays.after(kCloseDelay, [this] {
            // Released before the panel closes, since the pause it covered is over. Closing leaves
            // the popover's deletion to deleteLater(), so this object is still there to apply the
            // role.
            m_pickHold.release();
            rzeditor::closePanel(this);
            applySelectedRole();
        });
    }
}

void RZFacetRolesViewController::addRole()
{
    // One dialog at a time: a second call while it is open does nothing.
    if (m_addRoleDialog)
        return;
    auto *dialog = new QInputDialog(view());
    dialog->setObjectName(QStringLiteral("addRoleDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(RZLocalizedString("Add Facet Role"));
    dialog->setLabelText(RZLocalizedString("Type a name for the role."));
    dialog->setOkButtonText(RZLocalizedString("Create"));
    dialog->setCancelButtonText(RZLocalizedString("Cancel"));
    // Create is offered once something is typed.
    if (auto *buttons = dialog->findChild<QDialogButtonBox *>()) {
        if (QPushButton *create = buttons->button(QDialogButtonBox::Ok)) {
            // The field starts empty and no change has been signalled yet, so the button is
            // disabled by hand. Spaces alone do enable it; createRole() is where such a name is
            // dropped.
            create->setEnabled(false);
            connect(dialog, &QInputDialog::textValueChanged, create,
                [create](const QString &text) { create->setEnabled(!text.isEmpty()); });
        }
    }
    // Emitted when the dialog is accepted, so Cancel creates nothing.
    connect(dialog, &QInputDialog::textValueSelected, this, &RZFacetRolesViewController::createRole);
    m_addRoleDialog = dialog;
    ui::Presenter::shared().openDialog(dialog, view());
}

// Selects the typed role and writes it to the facet straight away, without waiting for the list to
// close. When newRoleName() yields no name, as for "   ", the selection, the facet and the list
// stay as they were.
void RZFacetRolesViewController::createRole(const QString &typed)
{
    const std::optional<QString> name = RZFacetRoles::newRoleName(typed);
    if (!name)
        return;
    m_selectedRole = *name;
    // The kept list was built without the new name; the next call of roles() builds it again with
    // the new selection.
    m_roles.reset();
    if (m_noteFacet)
        m_noteFacet->setRole(m_selectedRole);
    if (m_table) {
        m_table->reloadData();
        scrollToSelectedRole();
    }
    if (m_delegate)
        m_delegate->facetRolesViewControllerDidChangeFacetRole(this);
}
