/*
 * Shows the study settings as a table of two rows, each opening a radio list, above four switches.
 * A list's pick travels back late: prepareForSegue fills the list and remembers it, and the next
 * viewWillAppear reads its selected index into the slideshow. A switch writes through its change
 * method as soon as it is toggled. The slideshow is looked up from the library on each appearance,
 * so the library has to be set before the screen is shown; without a slideshow the rows and
 * switches are disabled.
 */
#include "study/screens/RZSlideshowSettingsViewController.h"

#include "model/RZSlideshow.h"
#include "platform/foundation/LocalizedString.h"
#include "store/RZLibrary.h"
#include "study/screens/RZSlideshowOptionTitles.h"

#include <QCheckBox>
#include <QVBoxLayout>

namespace
{

// prepareForSegue tells the two lists apart by these identifiers alone, since both segues make the
// same kind of controller.
const QString kToDefaultGrade = QStringLiteral("ToDefaultGrade");
const QString kToNoteOrder = QStringLiteral("ToNoteOrder");

} // namespace

RZSlideshowSettingsViewController::RZSlideshowSettingsViewController(QObject *parent)
    : ui::ViewController(parent)
{
    setTitle(RZLocalizedString(QStringLiteral("Study Settings")));
    setPreferredContentSize(kPopoverSize);
    const auto radioList = [] { return new RZRadioListViewController; };
    addSegue(kToDefaultGrade, SegueKind::Push, radioList);
    addSegue(kToNoteOrder, SegueKind::Push, radioList);
}

void RZSlideshowSettingsViewController::changeGroupByStack(bool on)
{
    // There is no slideshow until the screen has first appeared, nor while no library is set; a
    // change made then is dropped. The same holds for the three methods below.
    if (m_slideshow)
        m_slideshow->setGroupNotesByCase(on);
}

void RZSlideshowSettingsViewController::changeGradingAdvances(bool on)
{
    if (m_slideshow)
        m_slideshow->setGradingAdvancesImmediately(on);
}

void RZSlideshowSettingsViewController::changeRepeatShortlyAfter(bool on)
{
    if (m_slideshow)
        m_slideshow->setRepeatWrongNotesThroughout(on);
}

void RZSlideshowSettingsViewController::changeRepeatAtEnd(bool on)
{
    if (m_slideshow)
        m_slideshow->setRepeatWrongNotesAtEnd(on);
}

void RZSlideshowSettingsViewController::tapRow(Row row)
{
    tableView()->tapRow(ns::IndexPath { 0, row });
}

ui::TableView *RZSlideshowSettingsViewController::tableView()
{
    // Called for its effect: the table and the switches exist only once loadView has run. The
    // switch accessors below do the same.
    view();
    return m_tableView;
}

QCheckBox *RZSlideshowSettingsViewController::gradingAdvancesSwitch()
{
    view();
    return m_gradingAdvancesSwitch;
}

QCheckBox *RZSlideshowSettingsViewController::repeatShortlyAfterSwitch()
{
    view();
    return m_repeatShortlyAfterSwitch;
}

QCheckBox *RZSlideshowSettingsViewController::repeatAtEndSwitch()
{
    view();
    return m_repeatAtEndSwitch;
}

QCheckBox *RZSlideshowSettingsViewController::groupByStackSwitch()
{
    view();
    return m_groupByStackSwitch;
}

// Needs m_switches with its layout already in place, as the new box is added to both. The member
// function passed in is what a toggle calls.
QCheckBox *RZSlideshowSettingsViewController::addSwitch(
    const QString &objectName, const QString &title, void (RZSlideshowSettingsViewController::*change)(bool))
{
    auto *checkBox = new QCheckBox(RZLocalizedString(title), m_switches);
    checkBox->setObjectName(objectName);
    // toggled fires when code changes the box as well as when the user does, which is why
    // viewWillAppear blocks signals while it sets the boxes.
    connect(checkBox, &QCheckBox::toggled, this, [this, change](bool on) { (this->*change)(on); });
    m_switches->layout()->addWidget(checkBox);
    return checkBox;
}

QWidget *RZSlideshowSettingsViewController::loadView()
{
    auto *root = new QWidget;
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tableView = new ui::TableView(root);
    m_tableView->setObjectName(QStringLiteral("slideshowSettingsTable"));
    m_tableView->setDataSource(this);
    m_tableView->setDelegate(this);
    layout->addWidget(m_tableView);
    m_switches = new QWidget(root);
    // The layout installs itself on m_switches. It must exist before the first addSwitch, which
    // fetches it with layout().
    new QVBoxLayout(m_switches);
    m_gradingAdvancesSwitch = addSwitch(QStringLiteral("gradingAdvancesSwitch"),
        QStringLiteral("Grading Advances Immediately"), &RZSlideshowSettingsViewController::changeGradingAdvances);
    m_repeatShortlyAfterSwitch
        = addSwitch(QStringLiteral("repeatShortlyAfterSwitch"), QStringLiteral("Repeat Wrong Notes Shortly After"),
            &RZSlideshowSettingsViewController::changeRepeatShortlyAfter);
    m_repeatAtEndSwitch = addSwitch(QStringLiteral("repeatAtEndSwitch"), QStringLiteral("Repeat Wrong Notes at End"),
        &RZSlideshowSettingsViewController::changeRepeatAtEnd);
    m_groupByStackSwitch = addSwitch(QStringLiteral("groupByStackSwitch"), QStringLiteral("Group Notes by Stack"),
        &RZSlideshowSettingsViewController::changeGroupByStack);
    layout->addWidget(m_switches);
    return root;
}

void RZSlideshowSettingsViewController::viewWillAppear(bool animated)
{
    Q_UNUSED(animated);
    // Fetched again on each appearance, before anything below reads it. The picks, labels,
    // switches and rows all depend on it.
    m_slideshow
        = m_library ? RZSlideshow::sharedSlideshowInManagedObjectContext(m_library->managedObjectContext()) : nullptr;
    // Coming back from a list. The pick is stored before the labels are made, so the row shows the
    // new title at once: index 6 is stored, then read back as "Recently Incorrect First". Clearing
    // the pointer keeps later appearances from writing the same pick over a newer value. A list
    // destroyed in the meantime reads as null, and the setting stays as it was.
    if (m_slideshow && m_noteOrderController) {
        m_slideshow->setNoteOrder(qint16(m_noteOrderController->selectedOptionIndex()));
        m_noteOrderController = nullptr;
    }
    if (m_slideshow && m_defaultGradeController) {
        m_slideshow->setDefaultGrade(int(m_defaultGradeController->selectedOptionIndex()));
        m_defaultGradeController = nullptr;
    }
    // A stored value outside the list gives an empty label, not a failure.
    m_noteOrderLabel = m_slideshow
        ? RZSlideshowOptionTitles::titleAt(RZSlideshowOptionTitles::noteOrderTitles(), m_slideshow->noteOrder())
        : QString();
    m_defaultGradeLabel = m_slideshow
        ? RZSlideshowOptionTitles::titleAt(RZSlideshowOptionTitles::defaultGradeTitles(), m_slideshow->defaultGrade())
        : QString();
    const struct {
        QCheckBox *checkBox;
        bool on;
    } switches[] = {
        { m_gradingAdvancesSwitch, m_slideshow && m_slideshow->gradingAdvancesImmediately() },
        { m_repeatShortlyAfterSwitch, m_slideshow && m_slideshow->repeatWrongNotesThroughout() },
        { m_repeatAtEndSwitch, m_slideshow && m_slideshow->repeatWrongNotesAtEnd() },
        { m_groupByStackSwitch, m_slideshow && m_slideshow->groupNotesByCase() },
    };
    for (const auto &entry : switches) {
        // Without the blocker setChecked would emit toggled, and merely showing the screen would
        // write to the slideshow.
        const QSignalBlocker blocker(entry.checkBox);
        entry.checkBox->setChecked(entry.on);
    }
    m_switches->setEnabled(m_slideshow != nullptr);
    // Comes last because cellForRow reads the labels and the slideshow set above.
    m_tableView->reloadData();
}

void RZSlideshowSettingsViewController::prepareForSegue(const ui::StoryboardSegue &segue, QObject *sender)
{
    Q_UNUSED(sender);
    auto *list = qobject_cast<RZRadioListViewController *>(segue.destination);
    // With no slideshow there is neither a value to show nor a place to store a pick, so the list
    // is left unfilled and isn't remembered.
    if (!list || !m_slideshow)
        return;
    if (segue.identifier == kToDefaultGrade) {
        // Remembered so that viewWillAppear can collect the pick. It does so whether or not a row
        // was chosen, so the list has to start at the stored value set below.
        m_defaultGradeController = list;
        list->setTitle(RZLocalizedString(QStringLiteral("Default Grade")));
        list->setOptions(RZSlideshowOptionTitles::defaultGradeTitles());
        list->setSelectedOptionIndex(m_slideshow->defaultGrade());
    } else if (segue.identifier == kToNoteOrder) {
        m_noteOrderController = list;
        list->setTitle(RZLocalizedString(QStringLiteral("Note Order")));
        list->setOptions(RZSlideshowOptionTitles::noteOrderTitles());
        list->setSelectedOptionIndex(m_slideshow->noteOrder());
    }
}

int RZSlideshowSettingsViewController::numberOfRows(ui::TableView *table, int section) const
{
    Q_UNUSED(table);
    Q_UNUSED(section);
    // One for each value of Row. A third row would need its own case in cellForRow and
    // didSelectRow, which treat whatever isn't DefaultGradeRow as the note order.
    return 2;
}

ui::TableViewCell RZSlideshowSettingsViewController::cellForRow(
    ui::TableView *table, const ns::IndexPath &indexPath) const
{
    Q_UNUSED(table);
    ui::TableViewCell cell;
    cell.reuseIdentifier = QStringLiteral("SettingCell");
    cell.accessory = ui::TableViewCell::Accessory::DisclosureIndicator;
    cell.selectable = m_slideshow != nullptr;
    const bool grade = indexPath.row() == DefaultGradeRow;
    cell.text = RZLocalizedString(grade ? QStringLiteral("Default Grade") : QStringLiteral("Note Order"));
    cell.detailText = grade ? m_defaultGradeLabel : m_noteOrderLabel;
    return cell;
}

void RZSlideshowSettingsViewController::didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath)
{
    // Done before the slideshow is checked, so the row doesn't stay highlighted even when no list
    // opens.
    table->deselectRow(indexPath);
    if (m_slideshow)
        performSegueWithIdentifier(indexPath.row() == DefaultGradeRow ? kToDefaultGrade : kToNoteOrder);
}
