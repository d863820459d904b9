/*
 * Shows a check box for due notes above a one-section table of cases, and passes what the user
 * picks straight on to the slideshow. Row numbers are positions in the list that cases() builds on
 * first use, so counting, drawing, scrolling and selecting all have to go by that same list. The
 * slideshow and the selected case should be set before the screen appears, as that is when the
 * controls are filled from them.
 */
#include "study/screens/RZStudyCaseSelectionViewController.h"

#include "model/RZCase.h"
#include "model/RZManagedObjectContext.h"
#include "model/RZSlideshow.h"
#include "model/RZSmartCase.h"
#include "platform/foundation/LocalizedString.h"

#include <QCheckBox>
#include <QVBoxLayout>

RZStudyCaseSelectionViewController::RZStudyCaseSelectionViewController(QObject *parent)
    : ui::ViewController(parent)
{
    setTitle(RZLocalizedString(QStringLiteral("Notes")));
    setPreferredContentSize(kPopoverSize);
}

const QList<RZCase *> &RZStudyCaseSelectionViewController::cases()
{
    // Without a slideshow or context nothing is marked as cached, so a later call tries again.
    if (!m_casesCached && m_slideshow && m_slideshow->managedObjectContext()) {
        ns::ManagedObjectContext *context = m_slideshow->managedObjectContext();
        m_cachedCases = { RZSmartCase::allNotesCaseInManagedObjectContext(context),
            RZSmartCase::lastWrongCaseInManagedObjectContext(context) };
        // A smart case that is missing must not leave an empty row.
        m_cachedCases.removeAll(nullptr);
        m_cachedCases.append(RZCase::allUserCasesInManagedObjectContext(context));
        m_casesCached = true;
    }
    return m_cachedCases;
}

void RZStudyCaseSelectionViewController::changeOnlyDueNotes(bool onlyDueNotes)
{
    if (m_slideshow)
        m_slideshow->setOnlyDueNotes(onlyDueNotes);
}

void RZStudyCaseSelectionViewController::selectCaseAtRow(qsizetype row)
{
    tableView()->tapRow(ns::IndexPath { 0, row });
}

ui::TableView *RZStudyCaseSelectionViewController::tableView()
{
    // Makes sure loadView has run; until then the pointer is null.
    view();
    return m_tableView;
}

QCheckBox *RZStudyCaseSelectionViewController::onlyDueNotesSwitch()
{
    view();
    return m_onlyDueNotesSwitch;
}

QWidget *RZStudyCaseSelectionViewController::loadView()
{
    auto *root = new QWidget;
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    m_onlyDueNotesSwitch = new QCheckBox(RZLocalizedString(QStringLiteral("Only Due Notes")), root);
    m_onlyDueNotesSwitch->setObjectName(QStringLiteral("onlyDueNotesSwitch"));
    connect(m_onlyDueNotesSwitch, &QCheckBox::toggled, this, [this](bool on) { changeOnlyDueNotes(on); });
    layout->addWidget(m_onlyDueNotesSwitch);
    m_tableView = new ui::TableView(root);
    m_tableView->setObjectName(QStringLiteral("studyCaseSelectionTable"));
    m_tableView->setDataSource(this);
    m_tableView->setDelegate(this);
    layout->addWidget(m_tableView);
    return root;
}

void RZStudyCaseSelectionViewController::viewWillAppear(bool animated)
{
    Q_UNUSED(animated);
    {
        // Without the blocker, setChecked would emit toggled and write the value back to the
        // slideshow.
        const QSignalBlocker blocker(m_onlyDueNotesSwitch);
        m_onlyDueNotesSwitch->setChecked(m_slideshow && m_slideshow->onlyDueNotes());
    }
    m_tableView->reloadData();
    const qsizetype row = cases().indexOf(m_selectedCase);
    // The row is -1 when nothing in the list is selected. Rows are children of their section,
    // hence the parent index (0, 0).
    if (row >= 0)
        m_tableView->scrollTo(m_tableView->model()->index(int(row), 0, m_tableView->model()->index(0, 0)),
            QAbstractItemView::PositionAtCenter);
}

void RZStudyCaseSelectionViewController::viewDidDisappear(bool animated)
{
    Q_UNUSED(animated);
    m_cachedCases.clear();
    // Has to fall together with the list, or the next showing would take the empty list for the
    // real one.
    m_casesCached = false;
}

int RZStudyCaseSelectionViewController::numberOfRows(ui::TableView *table, int section) const
{
    Q_UNUSED(table);
    Q_UNUSED(section);
    // The interface is const, but counting may have to build the list first; cellForRow then reads
    // the cache directly.
    return int(const_cast<RZStudyCaseSelectionViewController *>(this)->cases().size());
}

ui::TableViewCell RZStudyCaseSelectionViewController::cellForRow(
    ui::TableView *table, const ns::IndexPath &indexPath) const
{
    Q_UNUSED(table);
    RZCase *aCase = m_cachedCases.value(indexPath.row());
    ui::TableViewCell cell;
    cell.reuseIdentifier = QStringLiteral("CaseCell");
    if (!aCase)
        return cell;
    cell.text = aCase->title();
    cell.image = QIcon(QPixmap::fromImage(aCase->icon()));
    cell.accessory
        = aCase == m_selectedCase ? ui::TableViewCell::Accessory::Checkmark : ui::TableViewCell::Accessory::None;
    // A case without ancestors gets level 1, one with two ancestors level 3.
    cell.indentationLevel = int(aCase->ancestorCases().size()) + 1;
    return cell;
}

QString RZStudyCaseSelectionViewController::titleForHeader(ui::TableView *table, int section) const
{
    Q_UNUSED(table);
    Q_UNUSED(section);
    return RZLocalizedString(QStringLiteral("Select Stack"));
}

void RZStudyCaseSelectionViewController::didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath)
{
    RZCase *aCase = cases().value(indexPath.row());
    if (aCase) {
        m_selectedCase = aCase;
        if (m_slideshow) {
            // Only row 0, the place of All Notes, means all notes; Recently Incorrect counts as a
            // selected case.
            m_slideshow->setNoteSource(
                indexPath.row() == 0 ? RZSlideshowNoteSourceAllNotes : RZSlideshowNoteSourceSelectedCases);
        }
        // Redraws every row, since the check mark leaves one and appears on another.
        table->reloadData();
    }
    table->deselectRow(indexPath);
}
