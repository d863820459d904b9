/*
 * Lists the user's templates and the built-in ones in a table and keeps the one that was picked.
 * The table gets its rows through templateAt and the two list getters, which fetch from the
 * library's context on first use and then answer from a cache. Deleting, moving and coming on
 * screen drop cached lists, so the next read fetches again. A pick is stored, marked, told to the
 * delegate and followed by a delayed close; cancel clears the pick and closes without that delay.
 */
#include "editor/screens/RZTemplateViewController.h"

#include "editor/screens/RZEditorScreenSupport.h"
#include "model/RZNoteTemplate.h"
#include "model/extensions/RZDelayedBlocks.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/NavigationController.h"
#include "store/RZLibrary.h"

#include <QVBoxLayout>

namespace
{

const QString kTemplateCellIdentifier = QStringLiteral("Cell");
// Section numbers as the table counts them. The code below tests for the custom one and takes any
// other section as built-in.
constexpr int kCustomSection = 0;
constexpr int kBuiltInSection = 1;

} // namespace

RZTemplateViewController::RZTemplateViewController(QObject *parent)
    : ui::ViewController(parent)
{
    setTitle(RZLocalizedString("Templates"));
    setPreferredContentSize(QSize(320, 480));
}

RZTemplateViewController::~RZTemplateViewController() = default;

// The optional tells "not fetched yet" from "fetched and empty", so an empty list is not fetched
// again on each read. Without a library an empty list is cached too, and a library set later shows
// only after the cache is dropped. The reference points into the cache and is good only until
// then.
const QList<RZNoteTemplate *> &RZTemplateViewController::userTemplates()
{
    if (!m_userTemplates) {
        m_userTemplates = m_library
            ? RZNoteTemplate::fetchUserCreatedTemplatesInManagedObjectContext(m_library->managedObjectContext())
            : QList<RZNoteTemplate *>();
    }
    return *m_userTemplates;
}

const QList<RZNoteTemplate *> &RZTemplateViewController::builtinTemplates()
{
    if (!m_builtinTemplates) {
        m_builtinTemplates = m_library
            ? RZNoteTemplate::fetchBuiltInTemplatesInManagedObjectContext(m_library->managedObjectContext())
            : QList<RZNoteTemplate *>();
    }
    return *m_builtinTemplates;
}

// Ends the life of the lists behind references the two getters have handed out, so none may be
// held across this call.
void RZTemplateViewController::dropCachedTemplates()
{
    m_userTemplates.reset();
    m_builtinTemplates.reset();
}

ui::TableView *RZTemplateViewController::tableView()
{
    view();
    return m_table;
}

QWidget *RZTemplateViewController::loadView()
{
    auto *root = new QWidget;
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    m_table = new ui::TableView(root);
    m_table->setObjectName(QStringLiteral("templatesTable"));
    m_table->setDataSource(this);
    m_table->setDelegate(this);
    layout->addWidget(m_table);
    m_cancelItem = ui::barItem(RZLocalizedString("Cancel"), QStringLiteral("cancelButton"), this, [this] { cancel(); });
    m_editItem
        = ui::barItem(RZLocalizedString("Edit"), QStringLiteral("editButton"), this, [this] { toggleEditing(); });
    // Cancel is not placed here: whether it is needed depends on the navigation stack, which
    // viewWillAppear looks at.
    navigationItem().setRightBarButtonItem(m_editItem);
    return root;
}

void RZTemplateViewController::viewWillAppear(bool animated)
{
    // Templates may have changed while the screen was away; the reload at the end then reads fresh
    // lists.
    dropCachedTemplates();
    ui::ViewController::viewWillAppear(animated);
    // Presented, not pushed: it needs a way out of its own.
    ui::NavigationController *navigation = navigationController();
    const bool presented = navigation && navigation->viewControllers().size() == 1;
    navigationItem().setLeftBarButtonItem(presented ? m_cancelItem : nullptr);
    if (navigation)
        navigation->updateBarItems();
    m_table->reloadData();
}

void RZTemplateViewController::toggleEditing()
{
    m_table->setEditing(!m_table->isEditing());
    m_editItem->setText(m_table->isEditing() ? RZLocalizedString("Done") : RZLocalizedString("Edit"));
}

// Gives null for a row past the end, which callers check. The const_cast is needed because the
// table's const queries may be the first to fill the caches.
RZNoteTemplate *RZTemplateViewController::templateAt(const ns::IndexPath &indexPath) const
{
    auto *self = const_cast<RZTemplateViewController *>(this);
    const QList<RZNoteTemplate *> &templates
        = indexPath.section() == kCustomSection ? self->userTemplates() : self->builtinTemplates();
    return templates.value(indexPath.row());
}

int RZTemplateViewController::numberOfSections(ui::TableView *) const
{
    return 2;
}

int RZTemplateViewController::numberOfRows(ui::TableView *, int section) const
{
    auto *self = const_cast<RZTemplateViewController *>(this);
    return int(section == kCustomSection ? self->userTemplates().size() : self->builtinTemplates().size());
}

ui::TableViewCell RZTemplateViewController::cellForRow(ui::TableView *, const ns::IndexPath &indexPath) const
{
    RZNoteTemplate *noteTemplate = templateAt(indexPath);
    ui::TableViewCell cell;
    cell.reuseIdentifier = kTemplateCellIdentifier;
    cell.text = noteTemplate ? noteTemplate->title() : QString();
    // Without the null test a missing template would equal a selection of none and get the
    // checkmark.
    cell.accessory = noteTemplate && noteTemplate == m_selectedTemplate ? ui::TableViewCell::Accessory::Checkmark
                                                                        : ui::TableViewCell::Accessory::None;
    return cell;
}

QString RZTemplateViewController::titleForHeader(ui::TableView *, int section) const
{
    return section == kCustomSection ? RZLocalizedString("Custom") : RZLocalizedString("Built-in");
}

void RZTemplateViewController::didSelectRow(ui::TableView *, const ns::IndexPath &indexPath)
{
    chooseRow(indexPath);
}

void RZTemplateViewController::chooseRow(const ns::IndexPath &indexPath)
{
    RZNoteTemplate *picked = templateAt(indexPath);
    if (!picked)
        return;
    // Stored before the delegate is told, as the delegate reads it back through
    // selectedTemplate().
    m_selectedTemplate = picked;
    // The reload moves the checkmark from the old pick to the new one. There is no table yet if
    // the pick is made before the view was loaded.
    if (m_table) {
        m_table->reloadData();
        m_table->deselectRow(indexPath);
    }
    if (m_delegate)
        m_delegate->templateViewControllerDidSelectTemplate(this);
    // The panel stays for kCloseDelay, so the new checkmark can be seen before it goes.
    m_delays.after(kCloseDelay, [this] { rzeditor::closePanel(this); });
}

// The delegate is not told. A presenter reading selectedTemplate() afterwards finds null, even if
// a template had been set beforehand.
void RZTemplateViewController::cancel()
{
    m_selectedTemplate = nullptr;
    rzeditor::closePanel(this);
}

bool RZTemplateViewController::canMoveRow(ui::TableView *, const ns::IndexPath &indexPath) const
{
    return indexPath.section() == kCustomSection;
}

// Answering with the starting place sends a row dragged over the built-in section back to where it
// came from.
ns::IndexPath RZTemplateViewController::targetIndexPathForMove(
    ui::TableView *, const ns::IndexPath &from, const ns::IndexPath &proposed)
{
    // Custom templates stay among themselves.
    return proposed.section() == kCustomSection ? proposed : from;
}

void RZTemplateViewController::moveRow(ui::TableView *, const ns::IndexPath &from, const ns::IndexPath &to)
{
    moveTemplate(int(from.row()), int(to.row()));
}

// The target counts in the list without the moved template. Moving 0 to 2 in A, B, C takes A out,
// leaves B, C, and puts A at 2, after both. The work is done on a copy of the cached list, and the
// cache is dropped so that the next read fetches the new order.
void RZTemplateViewController::moveTemplate(int from, int to)
{
    QList<RZNoteTemplate *> templates = userTemplates();
    if (from < 0 || from >= templates.size() || to < 0 || to >= templates.size())
        return;
    RZNoteTemplate *moved = templates.takeAt(from);
    RZManagedObject::setOrderPriorityOfObjects(QList<RZNoteTemplate *> { moved }, to, templates);
    m_userTemplates.reset();
}

QList<ui::TableRowAction> RZTemplateViewController::trailingActions(ui::TableView *, const ns::IndexPath &indexPath)
{
    // Built-in templates offer no actions, so the row captured below always counts in
    // userTemplates().
    if (indexPath.section() != kCustomSection)
        return {};
    const int row = int(indexPath.row());
    return { { RZLocalizedString("Delete"), ui::TableRowAction::Style::Destructive,
        [this, row](const ns::IndexPath &) { deleteTemplateAtRow(row); } } };
}

void RZTemplateViewController::deleteTemplateAtRow(int row)
{
    RZNoteTemplate *deleted = userTemplates().value(row);
    ns::ManagedObjectContext *context = deleted ? deleted->ns::ManagedObject::managedObjectContext() : nullptr;
    // Covers both a row out of range and a template that no longer belongs to a context.
    if (!context)
        return;
    // The chooser must not go on handing out a deleted template as the selected one.
    if (deleted == m_selectedTemplate)
        m_selectedTemplate = nullptr;
    context->deleteObject(deleted);
    // The deletion is worked through before the caches go and the table fetches again, so the row
    // count matches what is left.
    context->processPendingChanges();
    dropCachedTemplates();
    if (m_table)
        m_table->reloadData();
}
