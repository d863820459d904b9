/*
 * Lists the groups a case can be moved to, followed by a row for no group, and carries out the
 * move when a row is chosen. The table's callbacks go through canSelectRow, so drawing, selection
 * and the move itself follow one rule. The group list is cached while the screen is in use and
 * dropped when the view loads or disappears. After a move the library is saved, a notification is
 * posted, and the view stays disabled until a short delay ends in dismiss.
 */
#include "browse/screens/RZMoveCaseViewController.h"

#include "model/RZCollectionCase.h"
#include "model/RZManagedObjectContext.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TimerSource.h"
#include "platform/ui/NavigationController.h"
#include "screenkit/RZBrowseScreenSupport.h"
#include "store/RZLibrary.h"
#include "store/cases/RZCasesController.h"

#include <QLabel>
#include <QPalette>
#include <QPixmap>

RZMoveCaseViewController::RZMoveCaseViewController(QObject *parent)
    : ui::ViewController(parent)
{
    setTitle(RZLocalizedString(QStringLiteral("Move")));
}

// Built on first use and kept until reset. An empty result is cached too, because the optional
// records that the fetch was made, not that it found something.
const QList<RZCollectionCase *> &RZMoveCaseViewController::cases() const
{
    if (!m_cachedCases) {
        QList<RZCollectionCase *> groups;
        ns::ManagedObjectContext *context = m_casesController && m_casesController->library()
            ? m_casesController->library()->managedObjectContext()
            : nullptr;
        for (RZCase *aCase : RZCase::allUserCasesInManagedObjectContext(context)) {
            // The static_cast relies on canContainDescendentCases being true for collection cases
            // alone.
            if (aCase->canContainDescendentCases())
                groups.append(static_cast<RZCollectionCase *>(aCase));
        }
        m_cachedCases = groups;
    }
    return *m_cachedCases;
}

// The extra row is the one for no group. With three groups there are four rows: 0 to 2 are groups
// and 3 is no group.
int RZMoveCaseViewController::numberOfRows() const
{
    return int(cases().size()) + 1;
}

// Null stands for the no-group row but also for a row out of range, so callers that need the
// difference check the range first, as canSelectRow does.
RZCollectionCase *RZMoveCaseViewController::groupAtRow(int row) const
{
    return row >= 0 && row < cases().size() ? cases().at(row) : nullptr;
}

// A null group means leaving the current group, which makes sense just when there is one. A real
// group is refused if it is already the parent, is the case itself, or lies below the case, since
// moving there would close a loop in the hierarchy.
bool RZMoveCaseViewController::canSelectItem(RZCollectionCase *group) const
{
    if (!m_case)
        return false;
    RZCollectionCase *parent = m_case->collection();
    if (!group)
        return parent != nullptr;
    return group != parent && group != m_case && !group->ancestorCases().contains(m_case);
}

bool RZMoveCaseViewController::canSelectRow(int row) const
{
    if (row < 0 || row >= numberOfRows())
        return false;
    return canSelectItem(groupAtRow(row));
}

int RZMoveCaseViewController::checkedRow() const
{
    RZCollectionCase *parent = m_case ? m_case->collection() : nullptr;
    const qsizetype index = parent ? cases().indexOf(parent) : -1;
    // Without a parent in the list the index is -1 and the last row is checked: with three groups,
    // row 3.
    return index < 0 ? int(cases().size()) : int(index);
}

QString RZMoveCaseViewController::overlayTitle() const
{
    return m_case ? m_case->title() : QString();
}

QString RZMoveCaseViewController::overlayDescription() const
{
    RZCollectionCase *parent = m_case ? m_case->collection() : nullptr;
    if (!parent)
        return RZLocalizedString(QStringLiteral("Not currently in a group."));
    return RZLocalizedString(QStringLiteral("Currently in %@")).replace(QStringLiteral("%@"), parent->title());
}

// Checks the row again, which also guarantees that m_case is set for everything below.
void RZMoveCaseViewController::chooseRow(int row)
{
    if (!canSelectRow(row))
        return;
    RZCollectionCase *group = groupAtRow(row);
    if (group) {
        group->addCase(m_case);
    } else {
        // Taken before the change, so that the case is placed after the others.
        const QList<RZCase *> roots = RZCase::rootUserCasesInManagedObjectContext(m_case->managedObjectContext());
        // This branch is reached just by a case that has a parent, so clearing it always changes
        // something.
        m_case->setCollection(nullptr);
        RZManagedObject::setOrderPriorityOfObjects(QList<RZCase *> { m_case }, roots.size(), roots);
    }
    if (RZLibrary *library = m_casesController ? m_casesController->library() : nullptr)
        library->saveAndSyncWithCompletionBlock({});
    // The reload moves the checkmark, because checkedRow works from the case's new parent.
    if (m_layout.tableView) {
        m_layout.tableView->deselectRow(ns::IndexPath { 0, row });
        m_layout.tableView->reloadData();
    }
    ns::NotificationCenter::defaultCenter().post(RZMoveCaseViewControllerDidMoveCase, m_case);
    // Nothing more can be chosen until the screen has gone.
    view()->setEnabled(false);
    ns::TimerSource::current().afterDelay(this, kDismissDelay, [this] { dismiss(); });
}

void RZMoveCaseViewController::dismiss()
{
    // Enabled again before the check, so the view is usable even when nothing is popped. The pop
    // is limited to this screen being on top, since the stack may have changed during the delay.
    view()->setEnabled(true);
    if (ui::NavigationController *navigation = navigationController();
        navigation && navigation->topViewController() == this)
        navigation->popViewController(true);
}

ui::TableView *RZMoveCaseViewController::tableView()
{
    // Asking for the view makes sure loadView has filled m_layout before the pointer is read.
    view();
    return m_layout.tableView;
}

QWidget *RZMoveCaseViewController::loadView()
{
    QWidget *root = m_layout.build(QStringLiteral("moveCaseTable"));
    m_layout.tableView->setDataSource(this);
    m_layout.tableView->setDelegate(this);
    return root;
}

void RZMoveCaseViewController::viewDidLoad()
{
    m_cachedCases.reset();
}

void RZMoveCaseViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    m_layout.overlayTitleLabel->setText(overlayTitle());
    m_layout.overlayDescriptionLabel->setText(overlayDescription());
    if (m_case)
        m_layout.overlayIconImageView->setPixmap(QPixmap::fromImage(m_case->icon()));
    m_layout.tableView->reloadData();
}

void RZMoveCaseViewController::viewDidDisappear(bool animated)
{
    ui::ViewController::viewDidDisappear(animated);
    // Dropped so that the next appearance fetches the groups afresh when it reloads the table.
    m_cachedCases.reset();
}

int RZMoveCaseViewController::numberOfRows(ui::TableView *table, int section) const
{
    Q_UNUSED(table);
    Q_UNUSED(section);
    return numberOfRows();
}

ui::TableViewCell RZMoveCaseViewController::cellForRow(ui::TableView *table, const ns::IndexPath &indexPath) const
{
    Q_UNUSED(table);
    const int row = int(indexPath.row());
    ui::TableViewCell cell;
    if (RZCollectionCase *group = groupAtRow(row)) {
        cell = rzbrowse::caseCell(group, canSelectRow(row));
    } else {
        cell.reuseIdentifier = QStringLiteral("Cell");
        cell.text = RZLocalizedString(QStringLiteral("No Group"));
        cell.selectable = canSelectRow(row);
        if (!cell.selectable)
            cell.textColor = QPalette().color(QPalette::Disabled, QPalette::Text);
    }
    if (checkedRow() == row)
        cell.accessory = ui::TableViewCell::Accessory::Checkmark;
    return cell;
}

std::optional<ns::IndexPath> RZMoveCaseViewController::willSelectRow(
    ui::TableView *table, const ns::IndexPath &indexPath)
{
    Q_UNUSED(table);
    // Returning no path refuses the selection, so didSelectRow is not reached for a row that
    // cannot be chosen.
    if (!canSelectRow(int(indexPath.row())))
        return std::nullopt;
    return indexPath;
}

void RZMoveCaseViewController::didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath)
{
    Q_UNUSED(table);
    chooseRow(int(indexPath.row()));
}
