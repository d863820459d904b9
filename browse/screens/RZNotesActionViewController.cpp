/*
 * Fills a short table of note commands and carries out the chosen one on the notes browser. The
 * table asks for its sections, rows and cells; a click passes willSelectRow, then didSelectRow,
 * which hands over to chooseRow. Section and row numbers tie the titles, the enabled test and the
 * commands together, so a row that is added or moved has to change in all of them. The stacked or
 * spread choice lives in the user defaults, and the browser reads it back from there.
 */
#include "browse/screens/RZNotesActionViewController.h"

#include "browse/screens/RZNotesBrowserViewController.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/UserDefaults.h"
#include "store/cases/RZCasesController.h"

#include <QPalette>

namespace
{

const QString kNotesActionCell = QStringLiteral("Cell");

bool notesAreSpread()
{
    return ns::UserDefaults::standardUserDefaults().boolForKey(RZNotesBrowserViewController::kNotesAreSpreadKey);
}

QString titleOfRow(const ns::IndexPath &indexPath)
{
    // Section and row make one key, so section 1, row 1 is 11 and section 2, row 0 is 20. The key
    // is unambiguous while a section has fewer than ten rows; chooseRow uses the same one.
    switch (indexPath.section() * 10 + indexPath.row()) {
    case 0:
        return RZLocalizedString("Stacked");
    case 1:
        return RZLocalizedString("Spread");
    case 10:
        return RZLocalizedString("Refresh Due");
    case 11:
        return RZLocalizedString("Apply Stack Template");
    case 20:
        return RZLocalizedString("Refresh All Due");
    default:
        return {};
    }
}

} // namespace

RZNotesActionViewController::RZNotesActionViewController(QObject *parent)
    : ui::ViewController(parent)
{
    setTitle(RZLocalizedString("Notes"));
    setPreferredContentSize(kViewSize);
}

ui::TableView *RZNotesActionViewController::tableView()
{
    // view() has the view made if need be, and loadView then sets m_tableView.
    view();
    return m_tableView;
}

QWidget *RZNotesActionViewController::loadView()
{
    auto *table = new ui::TableView;
    table->setObjectName(QStringLiteral("notesActionsTable"));
    table->setDataSource(this);
    table->setDelegate(this);
    m_tableView = table;
    return table;
}

void RZNotesActionViewController::viewWillAppear(bool)
{
    m_tableView->reloadData();
}

int RZNotesActionViewController::numberOfSections(ui::TableView *) const
{
    return 3;
}

int RZNotesActionViewController::numberOfRows(ui::TableView *, int section) const
{
    return section == 2 ? 1 : 2;
}

bool RZNotesActionViewController::rowIsEnabled(const ns::IndexPath &indexPath) const
{
    // Without a browser or its cases controller the two rows of section 1 are disabled, while the
    // others stay enabled.
    const std::shared_ptr<RZCasesController> controller
        = m_browser ? m_browser->casesController() : std::shared_ptr<RZCasesController>();
    if (indexPath == ns::IndexPath { 1, 0 })
        return controller && !controller->unfilteredLeafCases().isEmpty();
    if (indexPath == ns::IndexPath { 1, 1 })
        return controller && controller->manualCaseForInsertion();
    return true;
}

ui::TableViewCell RZNotesActionViewController::cellForRow(ui::TableView *, const ns::IndexPath &indexPath) const
{
    ui::TableViewCell cell;
    cell.reuseIdentifier = kNotesActionCell;
    cell.text = titleOfRow(indexPath);
    // Row 0 is checked when the notes are stacked (false == false), row 1 when they are spread
    // (true == true).
    if (indexPath.section() == 0 && (indexPath.row() == 1) == notesAreSpread())
        cell.accessory = ui::TableViewCell::Accessory::Checkmark;
    if (!rowIsEnabled(indexPath)) {
        cell.textColor = QPalette().color(QPalette::Disabled, QPalette::Text);
        cell.selectable = false;
    }
    return cell;
}

std::optional<ns::IndexPath> RZNotesActionViewController::willSelectRow(ui::TableView *, const ns::IndexPath &indexPath)
{
    return rowIsEnabled(indexPath) ? std::optional(indexPath) : std::nullopt;
}

void RZNotesActionViewController::didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath)
{
    table->deselectRow(indexPath);
    chooseRow(indexPath);
}

void RZNotesActionViewController::chooseRow(const ns::IndexPath &indexPath)
{
    // Tested here as well because chooseRow is public and can be called without willSelectRow
    // having run.
    if (!rowIsEnabled(indexPath) || !m_browser)
        return;
    // The browser may close the list, and with it this controller.
    const QPointer<RZNotesBrowserViewController> browser = m_browser;
    switch (indexPath.section() * 10 + indexPath.row()) {
    case 0:
    case 1:
        ns::UserDefaults::standardUserDefaults().setBool(
            RZNotesBrowserViewController::kNotesAreSpreadKey, indexPath.row() == 1);
        browser->updateViewModeAndReloadData(true);
        // m_tableView is a QPointer and reads null if the list went away with the update;
        // otherwise the reload moves the checkmark.
        if (m_tableView)
            m_tableView->reloadData();
        break;
    case 10:
        browser->updateDueNotes();
        break;
    case 11:
        browser->applyCaseTemplateToNotes();
        break;
    case 20:
        browser->updateAllDueNotes();
        break;
    default:
        break;
    }
}
