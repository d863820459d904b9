/*
 * Keeps a list of titles and one chosen index, and shows them as table rows with a checkmark. A
 * tap arrives in didSelectRow and goes on to chooseRow, which stores the index, drops the table's
 * own highlight and then tells the delegate. The table is built in loadView, so options and index
 * can be set before it exists; reload does nothing until then.
 */
#include "platform/ui/RZRadioListViewController.h"

#include "platform/foundation/IndexPath.h"

RZRadioListViewController::RZRadioListViewController(QObject *parent)
    : ui::ViewController(parent)
{
    setPreferredContentSize(kDefaultViewSize);
}

// The index stays as it was: index 5 with three new options marks no row, and a later list of six
// marks its last.
void RZRadioListViewController::setOptions(const QStringList &options)
{
    m_options = options;
    reload();
}

void RZRadioListViewController::setSelectedOptionIndex(qsizetype index)
{
    if (index == m_selectedOptionIndex)
        return;
    m_selectedOptionIndex = index;
    reload();
}

std::optional<qsizetype> RZRadioListViewController::checkedRow() const
{
    if (m_selectedOptionIndex < 0 || m_selectedOptionIndex >= m_options.size())
        return std::nullopt;
    return m_selectedOptionIndex;
}

void RZRadioListViewController::chooseRow(qsizetype row)
{
    if (row < 0 || row >= m_options.size())
        return;
    setSelectedOptionIndex(row);
    if (m_tableView)
        m_tableView->deselectRow(ns::IndexPath { 0, row });
    // The delegate comes last, so it already reads the new index.
    if (m_delegate)
        m_delegate->radioListViewControllerDidChangeSelection(this);
}

ui::TableView *RZRadioListViewController::tableView()
{
    // Only loadView sets m_tableView, so the view is asked for first.
    view();
    return m_tableView;
}

QWidget *RZRadioListViewController::loadView()
{
    auto *table = new ui::TableView;
    table->setObjectName(QStringLiteral("radioListTable"));
    table->setDataSource(this);
    table->setDelegate(this);
    m_tableView = table;
    return table;
}

int RZRadioListViewController::numberOfRows(ui::TableView *table, int section) const
{
    Q_UNUSED(table);
    Q_UNUSED(section);
    return int(m_options.size());
}

ui::TableViewCell RZRadioListViewController::cellForRow(ui::TableView *table, const ns::IndexPath &indexPath) const
{
    Q_UNUSED(table);
    ui::TableViewCell cell;
    cell.reuseIdentifier = kCellIdentifier;
    cell.text = m_options.value(indexPath.row());
    // An empty optional equals no row number, so an index out of range leaves the cell unmarked.
    if (checkedRow() == indexPath.row())
        cell.accessory = ui::TableViewCell::Accessory::Checkmark;
    return cell;
}

void RZRadioListViewController::didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath)
{
    Q_UNUSED(table);
    chooseRow(indexPath.row());
}

void RZRadioListViewController::reload()
{
    if (m_tableView)
        m_tableView->reloadData();
}
