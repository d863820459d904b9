/*
 * Lists the user's cases without the smart ones, lets one be marked, and hands it to the sharing
 * screen. reloadCases() rebuilds the list from the library and drops a choice that no longer
 * holds. It runs when the screen is about to appear and, after library notifications, while the
 * screen is shown. The table and the share button both read m_cases and m_selectedCase, so a
 * change to these is followed by a table reload and updateShareButton(). Both hold plain pointers
 * to the library's objects, which is why they are emptied before a reset.
 */
#include "exchange/screens/RZChooseCaseViewController.h"

#include "exchange/screens/RZExchangeStoryboardNames.h"
#include "exchange/screens/RZExportCaseViewController.h"
#include "model/RZCase.h"
#include "model/RZManualCase.h"
#include "model/RZSmartCase.h"
#include "platform/coredata/ChangedObjects.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/ui/Device.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/RZTableView.h"
#include "platform/ui/Storyboard.h"
#include "screenkit/RZBrowseScreenSupport.h"
#include "store/RZLibrary.h"

#include <QAction>

RZChooseCaseViewController::RZChooseCaseViewController(QObject *parent)
    : ui::ViewController(parent)
{
    setObjectName(QStringLiteral("chooseCase"));
    setTitle(RZLocalizedString(QStringLiteral("Choose")));
    setPreferredContentSize(kPopoverSize);
    addSegue(
        RZExchangeStoryboardNames::ToShareCasePush, SegueKind::Push, [] { return new RZExportCaseViewController; });
    // Unlike the push above, this brings a navigation controller with the sharing screen inside
    // it, so prepareForSegue() has to look within the destination.
    addSegue(RZExchangeStoryboardNames::ToShareCaseModal, SegueKind::Present, [] {
        return ui::Storyboard::named(RZExchangeStoryboardNames::Sharing)
            .instantiateViewControllerWithIdentifier(RZExchangeStoryboardNames::ShareCaseNavigation);
    });
}

QString RZChooseCaseViewController::selectionMadeButtonTitle() const
{
    return m_selectionMadeButtonTitle.isEmpty() ? RZLocalizedString(QStringLiteral("Done"))
                                                : m_selectionMadeButtonTitle;
}

// One flag governs manual cases and the other every other type. Null is refused, so callers can
// pass the result of a lookup that found nothing.
bool RZChooseCaseViewController::canSelectCase(const RZCase *aCase) const
{
    if (!aCase)
        return false;
    return dynamic_cast<const RZManualCase *>(aCase) ? m_canSelectManualCases : m_canSelectCollectionCases;
}

void RZChooseCaseViewController::chooseRow(int row)
{
    // value() gives null for a row outside the list, and canSelectCase() refuses it, so a row
    // number that is out of date does nothing.
    RZCase *aCase = m_cases.value(row);
    if (!canSelectCase(aCase))
        return;
    m_selectedCase = aCase;
    updateShareButton();
    // There is no table before the view is loaded. Reloading moves the checkmark to the new row,
    // and the highlight is then removed because the checkmark alone shows the choice.
    if (m_tableView) {
        m_tableView->reloadData();
        m_tableView->deselectRow(ns::IndexPath { 0, row });
    }
}

// Needs the choice to be in the present list as well, so a case that has dropped out of it cannot
// be shared.
bool RZChooseCaseViewController::canShare() const
{
    return m_selectedCase && m_cases.contains(m_selectedCase);
}

void RZChooseCaseViewController::share()
{
    if (!canShare())
        return;
    performSegueWithIdentifier(ui::Device::userInterfaceIdiom() == ui::Device::Idiom::Pad
            ? RZExchangeStoryboardNames::ToShareCasePush
            : RZExchangeStoryboardNames::ToShareCaseModal);
}

ui::TableView *RZChooseCaseViewController::tableView()
{
    // Asking for the view loads it if need be, which sets m_tableView.
    view();
    return m_tableView;
}

QWidget *RZChooseCaseViewController::loadView()
{
    auto *table = new RZTableView;
    table->setObjectName(QStringLiteral("chooseCaseTable"));
    table->setAccessibleName(title());
    table->setDataSource(this);
    table->setDelegate(this);
    m_tableView = table;
    return table;
}

void RZChooseCaseViewController::viewDidLoad()
{
    m_shareButton
        = rzbrowse::makeBarItem(selectionMadeButtonTitle(), QStringLiteral("shareButton"), this, [this] { share(); });
    navigationItem().setRightBarButtonItem(m_shareButton);
    ns::NotificationCenter &center = ns::NotificationCenter::defaultCenter();
    // Listens to all contexts; libraryDidChange() sorts out the ones that are not this library's.
    m_observations.push_back(center.addObserver(ns::ManagedObjectContextObjectsDidChangeNotification, nullptr,
        [this](const ns::Notification &notification) { libraryDidChange(notification); }));
    for (const QString &name : { RZLibraryDidFinishLoadingNotification, RZLibraryDidMergeChangesNotification })
        m_observations.push_back(
            center.addObserver(name, nullptr, [this](const ns::Notification &) { reloadShown(); }));
    m_observations.push_back(
        center.addObserver(RZLibraryWillResetNotification, nullptr, [this](const ns::Notification &notification) {
            // Compared when the notification comes, not when the observer is added, so it holds
            // for a library set later. The reset of another library leaves the list alone.
            if (notification.object == static_cast<const void *>(m_library))
                libraryWillReset();
        }));
}

// Unlike the other handlers this one does not ask whether the screen is shown: a hidden list would
// keep pointers to deleted cases just the same.
void RZChooseCaseViewController::libraryWillReset()
{
    // The cases listed go with the reset, and a list on screen paints its rows until the
    // library has loaded again.
    m_cases.clear();
    m_selectedCase = nullptr;
    if (m_tableView)
        m_tableView->reloadData();
    updateShareButton();
}

void RZChooseCaseViewController::libraryDidChange(const ns::Notification &notification)
{
    ns::ManagedObjectContext *context = m_library ? m_library->managedObjectContext() : nullptr;
    // A hidden screen can skip the change, because viewWillAppear() rebuilds the list before it is
    // seen again.
    if (!context || notification.object != static_cast<const void *>(context) || !isShown())
        return;
    if (ns::changesObjectsOfType<RZCase>(notification))
        reloadShown();
}

bool RZChooseCaseViewController::isShown()
{
    // The order matters: view() would load the view, so it is asked for only when it is already
    // there.
    return isViewLoaded() && view()->isVisible();
}

void RZChooseCaseViewController::reloadShown()
{
    if (!isShown())
        return;
    // The cases are read before the table reloads, since the table takes its rows from m_cases.
    // m_tableView needs no null check here, as a shown screen has loaded its view.
    reloadCases();
    m_tableView->reloadData();
    updateShareButton();
}

void RZChooseCaseViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    reloadCases();
    // The title may have been changed since viewDidLoad() made the button.
    m_shareButton->setText(selectionMadeButtonTitle());
    if (ui::NavigationController *navigation = navigationController())
        navigation->updateBarItems();
    m_tableView->reloadData();
    // indexOf() gives -1 when nothing is chosen, and the list then stays where it is. The
    // scrolling comes after reloadData(), so that the model already has the row.
    if (const qsizetype row = m_cases.indexOf(m_selectedCase); row >= 0) {
        // Rows are children of their section in the model, so the row's index has to be looked up
        // under section 0.
        const QModelIndex section = m_tableView->model()->index(0, 0);
        m_tableView->scrollTo(m_tableView->model()->index(int(row), 0, section), QAbstractItemView::PositionAtCenter);
    }
    updateShareButton();
}

void RZChooseCaseViewController::reloadCases()
{
    m_cases.clear();
    // A library that is not loaded holds cases about to go, or none yet.
    ns::ManagedObjectContext *context
        = m_library && m_library->isLoaded() ? m_library->managedObjectContext() : nullptr;
    for (RZCase *aCase : RZCase::allUserCasesInManagedObjectContext(context)) {
        if (!dynamic_cast<RZSmartCase *>(aCase))
            m_cases.append(aCase);
    }
    // A chosen case that is gone, or that may not be chosen, is chosen no longer.
    if (!m_cases.contains(m_selectedCase) || !canSelectCase(m_selectedCase))
        m_selectedCase = nullptr;
}

void RZChooseCaseViewController::updateShareButton()
{
    if (m_shareButton)
        m_shareButton->setEnabled(canShare());
}

void RZChooseCaseViewController::prepareForSegue(const ui::StoryboardSegue &segue, QObject *sender)
{
    Q_UNUSED(sender);
    ui::ViewController *destination = rzbrowse::topOf(segue.destination);
    if (segue.identifier == RZExchangeStoryboardNames::ToShareCasePush)
        destination->navigationItem().setLeftBarButtonItem(nullptr);
    // A destination that does not take a case is left as it is.
    if (auto *receiver = dynamic_cast<RZShareCaseReceiver *>(destination))
        receiver->setShareCase(m_selectedCase, m_library);
}

int RZChooseCaseViewController::numberOfRows(ui::TableView *table, int section) const
{
    Q_UNUSED(table);
    Q_UNUSED(section);
    return int(m_cases.size());
}

ui::TableViewCell RZChooseCaseViewController::cellForRow(ui::TableView *table, const ns::IndexPath &indexPath) const
{
    Q_UNUSED(table);
    RZCase *aCase = m_cases.value(indexPath.row());
    if (!aCase)
        return {};
    // The second argument tells the cell whether its case may be chosen; cases that may not are
    // still listed.
    ui::TableViewCell cell = rzbrowse::caseCell(aCase, canSelectCase(aCase));
    if (aCase == m_selectedCase)
        cell.accessory = ui::TableViewCell::Accessory::Checkmark;
    return cell;
}

std::optional<ns::IndexPath> RZChooseCaseViewController::willSelectRow(
    ui::TableView *table, const ns::IndexPath &indexPath)
{
    Q_UNUSED(table);
    // Returning no path refuses the selection. chooseRow() makes the same check again because it
    // can also be called without the table.
    if (!canSelectCase(m_cases.value(indexPath.row())))
        return std::nullopt;
    return indexPath;
}

void RZChooseCaseViewController::didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath)
{
    Q_UNUSED(table);
    chooseRow(int(indexPath.row()));
}
