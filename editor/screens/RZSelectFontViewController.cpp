/*
 * Lets the user choose a font family and a text size for a note facet, and writes each choice to
 * the facet at once. The table is one list of families, with size rows slotted in under the
 * selected family once it is chosen. Counting, drawing and choosing rows depend on
 * m_variousSizesExposed and m_selectedFontIndex, so the table is reloaded after they change. The
 * font catalog must be set before the view appears.
 */
#include "editor/screens/RZSelectFontViewController.h"

#include "editor/RZFacetAppearance.h"
#include "model/RZNoteFacet.h"
#include "platform/foundation/LocalizedString.h"

#include <QVBoxLayout>

namespace
{
const QString kFamilyCellIdentifier = QStringLiteral("Cell");
}

RZSelectFontViewController::RZSelectFontViewController(QObject *parent)
    : ui::ViewController(parent)
{
    setTitle(RZLocalizedString("Fonts"));
}

ui::TableView *RZSelectFontViewController::tableView()
{
    // Asking for the view first makes loadView run, which creates m_table.
    view();
    return m_table;
}

QWidget *RZSelectFontViewController::loadView()
{
    auto *root = new QWidget;
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    m_table = new ui::TableView(root);
    m_table->setObjectName(QStringLiteral("fontsTable"));
    m_table->setDataSource(this);
    m_table->setDelegate(this);
    layout->addWidget(m_table);
    return root;
}

void RZSelectFontViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    m_families = RZFontFaces::chooserFamilies(*m_catalog);
    // A family stored with its maker's name is the family listed once.
    m_selectedFontIndex = m_noteFacet
        ? m_families.families.indexOf(RZFontFaces::familyWithoutFoundry(m_noteFacet->fontFamily()))
        : kNotFound;
    // The sizes start closed on each appearance. This is set before the reload because the row
    // count depends on it.
    m_variousSizesExposed = false;
    m_table->reloadData();
    if (m_selectedFontIndex != kNotFound) {
        // Rows are children of their section in the model. With the sizes closed, a family's row
        // number equals its index.
        const QModelIndex section = m_table->model()->index(0, 0);
        m_table->scrollTo(
            m_table->model()->index(int(m_selectedFontIndex), 0, section), QAbstractItemView::PositionAtCenter);
    }
}

int RZSelectFontViewController::numberOfRows(ui::TableView *, int) const
{
    return int(RZFontFaces::numberOfRows(m_families.families.size(), m_variousSizesExposed));
}

ui::TableViewCell RZSelectFontViewController::cellForRow(ui::TableView *, const ns::IndexPath &indexPath) const
{
    const RZFontFaces::ChooserRow row
        = RZFontFaces::selectedRow(indexPath.row(), m_variousSizesExposed, m_selectedFontIndex);
    ui::TableViewCell cell;
    const int scale = m_noteFacet ? m_noteFacet->scale() : 0;
    if (row.isSizeRow) {
        // Size rows count from 1 and the size tables from 0, so sizeRow 1 takes index 0.
        const int code = RZFacetAppearance::sizeCodeForIndex(row.sizeRow - 1);
        cell.reuseIdentifier = QString::number(code);
        cell.text = RZFacetAppearance::sizeLabels().value(row.sizeRow - 1);
        cell.indentationLevel = 1;
        cell.accessory = code == scale ? ui::TableViewCell::Accessory::Checkmark : ui::TableViewCell::Accessory::None;
        return cell;
    }
    const QString family = m_families.families.value(row.familyIndex);
    cell.reuseIdentifier = kFamilyCellIdentifier;
    cell.text = family;
    // Each family is shown in its own plain face. When the catalog has no such font, the cell
    // keeps its default one.
    if (std::optional<QFont> face = m_catalog->fontWithName(m_families.plainFontNameByFamily.value(family), 14))
        cell.font = *face;
    // While the sizes are open, the checkmark belongs to the current size row and not to the
    // family.
    cell.accessory = row.familyIndex == m_selectedFontIndex && !m_variousSizesExposed
        ? ui::TableViewCell::Accessory::Checkmark
        : ui::TableViewCell::Accessory::None;
    return cell;
}

void RZSelectFontViewController::didSelectRow(ui::TableView *, const ns::IndexPath &indexPath)
{
    chooseRow(indexPath.row());
}

void RZSelectFontViewController::chooseRow(qsizetype row)
{
    if (!m_noteFacet || row < 0 || row >= numberOfRows(nullptr, 0))
        return;
    // The row is translated before any state changes, because its meaning depends on which sizes
    // are open now.
    const RZFontFaces::ChooserRow chosen = RZFontFaces::selectedRow(row, m_variousSizesExposed, m_selectedFontIndex);
    m_noteFacet->setFontFamily(m_families.families.value(chosen.familyIndex));
    if (chosen.isSizeRow) {
        m_noteFacet->setScale(RZFacetAppearance::sizeCodeForIndex(chosen.sizeRow - 1));
    } else if (!(m_variousSizesExposed && chosen.familyIndex == m_selectedFontIndex)) {
        // With sizes open under family 2, choosing family 5 closes those and opens them under 5.
        // Choosing family 2 again leaves them open.
        m_selectedFontIndex = chosen.familyIndex;
        m_variousSizesExposed = true;
        // The table is null until the view has loaded, and a row can be chosen before that.
        if (m_table) {
            m_table->reloadData();
            const QModelIndex section = m_table->model()->index(0, 0);
            m_table->scrollTo(
                m_table->model()->index(int(m_selectedFontIndex), 0, section), QAbstractItemView::PositionAtTop);
        }
    }
    if (m_table) {
        // This reload also serves a size choice, moving the checkmark to the new size.
        m_table->reloadData();
        m_table->deselectRow(ns::IndexPath::indexPathForRow(int(row), 0));
    }
}
