/*
 * Turns the note open in the editor into a new template, or writes it over an existing one chosen
 * from a list. Saving runs in delayed steps: save shows an overlay, makeTemplate builds the
 * template and may apply it to the other notes of the case, and finishSaving stores everything and
 * closes the panel. m_saving stays set across these steps and blocks a second save and cancelling.
 * The list screen is pushed from the first one and gets the same cases controller, through which
 * both find the note.
 */
#include "editor/screens/RZNewTemplateViewController.h"

#include "editor/RZTemplateMaking.h"
#include "editor/screens/RZEditorScreenSupport.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteTemplate.h"
#include "model/RZTemplateBatchApplication.h"
#include "model/extensions/RZDelayedBlocks.h"
#include "model/extensions/RZIndexPathExtensions.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressOverlay.h"
#include "store/RZLibrary.h"
#include "store/cases/RZCasesController.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

RZNewTemplateViewController::RZNewTemplateViewController(QObject *parent)
    : ui::ViewController(parent)
{
    setTitle(RZLocalizedString("New Template"));
    setPreferredContentSize(QSize(320, 300));
    addSegue(kModifyTemplateSegue, SegueKind::Push, [] { return new RZModifyTemplateViewController; });
}

// Defined here, where RZTemplateBatchApplication is a complete type, as destroying the application
// held in m_application requires.
RZNewTemplateViewController::~RZNewTemplateViewController() = default;

void RZNewTemplateViewController::setCasesController(const std::shared_ptr<RZCasesController> &casesController)
{
    m_casesController = casesController;
}

QLineEdit *RZNewTemplateViewController::nameField()
{
    // The fields are made in loadView, so each of these getters asks for the view first.
    view();
    return m_nameField;
}

QCheckBox *RZNewTemplateViewController::applyToNotesSwitch()
{
    view();
    return m_applyToNotesSwitch;
}

QCheckBox *RZNewTemplateViewController::makeStackTemplateSwitch()
{
    view();
    return m_makeStackTemplateSwitch;
}

QWidget *RZNewTemplateViewController::loadView()
{
    auto *root = new QWidget;
    auto *layout = new QVBoxLayout(root);
    auto *form = new QFormLayout;
    m_nameField = new QLineEdit(root);
    m_nameField->setObjectName(QStringLiteral("nameField"));
    m_nameField->setPlaceholderText(RZLocalizedString("Untitled Template"));
    m_nameField->setAccessibleName(RZLocalizedString("Name"));
    // Return only leaves the field; it does not save.
    connect(m_nameField, &QLineEdit::returnPressed, m_nameField, [this] { m_nameField->clearFocus(); });
    form->addRow(RZLocalizedString("Name"), m_nameField);
    m_applyToNotesSwitch = new QCheckBox(RZLocalizedString("Apply to Other Notes"), root);
    m_applyToNotesSwitch->setObjectName(QStringLiteral("applyToNotesSwitch"));
    form->addRow(m_applyToNotesSwitch);
    m_makeStackTemplateSwitch = new QCheckBox(RZLocalizedString("Use for New Notes in Stack"), root);
    m_makeStackTemplateSwitch->setObjectName(QStringLiteral("makeStackTemplateSwitch"));
    form->addRow(m_makeStackTemplateSwitch);
    layout->addLayout(form);
    m_modifyButton = new QPushButton(RZLocalizedString("Modify Existing Template"), root);
    m_modifyButton->setObjectName(QStringLiteral("modifyTemplateButton"));
    connect(m_modifyButton, &QPushButton::clicked, this, [this] { performSegueWithIdentifier(kModifyTemplateSegue); });
    layout->addWidget(m_modifyButton);
    layout->addStretch();
    m_saveItem = ui::barItem(RZLocalizedString("Save"), QStringLiteral("saveButton"), this, [this] { save(); });
    m_cancelItem = ui::barItem(RZLocalizedString("Cancel"), QStringLiteral("cancelButton"), this, [this] { cancel(); });
    navigationItem().setRightBarButtonItem(m_saveItem);
    navigationItem().setLeftBarButtonItem(m_cancelItem);
    return root;
}

// The form starts afresh at each appearance, so coming back from the list of existing templates
// also clears the name and both switches.
void RZNewTemplateViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    m_nameField->clear();
    m_applyToNotesSwitch->setChecked(false);
    m_makeStackTemplateSwitch->setChecked(false);
    // A template is made from the note open in the editor; without one there is nothing to make.
    const bool hasNote = m_casesController && m_casesController->editingNote();
    // The m_saving test keeps Save disabled if the screen appears again while a save is still
    // under way.
    m_saveItem->setEnabled(hasNote && !m_saving);
    m_modifyButton->setEnabled(hasNote);
}

void RZNewTemplateViewController::viewDidAppear(bool animated)
{
    ui::ViewController::viewDidAppear(animated);
    m_nameField->setFocus();
}

void RZNewTemplateViewController::prepareForSegue(const ui::StoryboardSegue &segue, QObject *)
{
    if (auto *modify = qobject_cast<RZModifyTemplateViewController *>(segue.destination))
        modify->setCasesController(m_casesController);
}

// Ignored during a save, whose delayed steps still use this screen and close the panel themselves.
void RZNewTemplateViewController::cancel()
{
    // Inside a navigation controller it is the controller that is closed, so the panel goes as a
    // whole. The cast gives both arms of the conditional one type.
    if (!m_saving)
        rzeditor::closePanel(navigationController() ? static_cast<ui::ViewController *>(navigationController()) : this);
}

void RZNewTemplateViewController::save()
{
    if (m_saving || !m_casesController || !m_casesController->editingNote())
        return;
    // Set before the first delay, so a second call to save returns at the check above instead of
    // making another template.
    m_saving = true;
    m_saveItem->setEnabled(false);
    m_nameField->clearFocus();
    QWidget *host = navigationController() ? navigationController()->view() : view();
    m_overlay = ui::ProgressOverlay::show(host, RZLocalizedString("Saving..."));
    // The work runs on the same thread as the window, so it waits for kWorkDelay to give the
    // overlay a chance to be painted first.
    m_delays.after(kWorkDelay, [this] { makeTemplate(); });
}

void RZNewTemplateViewController::makeTemplate()
{
    // Looked up again because the open note may have changed during the delay. If it is gone,
    // finishSaving with null still takes the overlay down and closes the panel.
    RZNote *note = m_casesController->editingNote();
    if (!note) {
        finishSaving(nullptr);
        return;
    }
    RZNoteTemplate *made
        = RZTemplateMaking::insertTemplateFromNote(note, RZTemplateMaking::templateTitle(m_nameField->text()));
    const std::optional<ns::IndexPath> &path = m_casesController->editingNoteIndexPath();
    // The box part of the path picks the case, and the note and box parts together pick the note
    // within the filtered list. Without a path both stay null.
    RZCase *leafCase = path ? m_casesController->leafCases().value(rz::box(*path)) : nullptr;
    RZNote *editingNote = path ? m_casesController->filteredNoteAtIndex(rz::note(*path), rz::box(*path)) : nullptr;
    // The template already exists at this point; a switch left off, or a missing case or note,
    // only skips applying it to other notes.
    if (!m_applyToNotesSwitch->isChecked() || !leafCase || !editingNote) {
        finishSaving(made);
        return;
    }
    RZLibrary *library = m_casesController->library();
    // Held in a member so that it outlives this function, since its end is reported through the
    // callback given to start.
    m_application = std::make_unique<RZTemplateBatchApplication>(
        library->managedObjectContext(), made, leafCase->orderedNotes(), editingNote);
    m_application->setSave([library] { library->saveAndWait(); });
    m_application->start([this, made] { finishSaving(made); });
}

// Every path through makeTemplate ends here. A null template skips only the stack's setting; the
// save, the overlay's removal and the closing follow in any case.
void RZNewTemplateViewController::finishSaving(RZNoteTemplate *made)
{
    if (made && m_makeStackTemplateSwitch->isChecked()) {
        const std::optional<ns::IndexPath> &path = m_casesController->editingNoteIndexPath();
        // Stacks name a template; groups and smart cases do not.
        if (auto *stack
            = path ? dynamic_cast<RZManualCase *>(m_casesController->leafCases().value(rz::box(*path))) : nullptr)
            stack->setNoteTemplate(made);
    }
    // Comes after the stack has been given its template, so that the new template and the stack's
    // link to it are stored together.
    m_casesController->library()->saveAndWait();
    // The overlay stays up for kOverlaySeconds more, and the panel closes kDismissDelay after it
    // has gone. The second wait is nested in the first, which keeps that order whatever the two
    // lengths are.
    m_delays.after(kOverlaySeconds, [this] {
        m_overlay.reset();
        m_delays.after(kDismissDelay, [this] {
            m_saving = false;
            // Released here rather than at the start of finishSaving, which can be running inside
            // the application's own callback.
            m_application.reset();
            rzeditor::closePanel(
                navigationController() ? static_cast<ui::ViewController *>(navigationController()) : this);
        });
    });
}

// Modify ----------------------------------------------------------------------------------------

RZModifyTemplateViewController::RZModifyTemplateViewController(QObject *parent)
    : ui::ViewController(parent)
{
    setTitle(RZLocalizedString("Modify Template"));
}

void RZModifyTemplateViewController::setCasesController(const std::shared_ptr<RZCasesController> &casesController)
{
    m_casesController = casesController;
}

ui::TableView *RZModifyTemplateViewController::tableView()
{
    view();
    return m_table;
}

QWidget *RZModifyTemplateViewController::loadView()
{
    auto *root = new QWidget;
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    m_table = new ui::TableView(root);
    m_table->setObjectName(QStringLiteral("modifyTemplatesTable"));
    m_table->setDataSource(this);
    m_table->setDelegate(this);
    layout->addWidget(m_table);
    // Starts disabled at each appearance and is enabled by chooseRow, so there is a marked row
    // before it can be pressed.
    m_modifyItem = ui::barItem(RZLocalizedString("Modify"), QStringLiteral("modifyButton"), this, [this] { modify(); });
    navigationItem().setRightBarButtonItem(m_modifyItem);
    return root;
}

void RZModifyTemplateViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    RZLibrary *library = m_casesController ? m_casesController->library() : nullptr;
    // Fetched at each appearance so that the list matches the library; without a library it is
    // empty.
    m_templates = library
        ? RZNoteTemplate::fetchUserCreatedTemplatesInManagedObjectContext(library->managedObjectContext())
        : QList<RZNoteTemplate *>();
    // The mark is a row number in the previous list and could point to another template in the new
    // one.
    m_checkmarkedRow.reset();
    m_modifyItem->setEnabled(false);
    m_table->reloadData();
}

int RZModifyTemplateViewController::numberOfRows(ui::TableView *, int) const
{
    return int(m_templates.size());
}

ui::TableViewCell RZModifyTemplateViewController::cellForRow(ui::TableView *, const ns::IndexPath &indexPath) const
{
    ui::TableViewCell cell;
    cell.reuseIdentifier = QStringLiteral("Cell");
    // QList::value gives null for a row outside the list, which then shows an empty title.
    const RZNoteTemplate *noteTemplate = m_templates.value(indexPath.row());
    cell.text = noteTemplate ? noteTemplate->title() : QString();
    // An empty optional equals no row, so nothing is marked at first; once it holds 2, only row 2
    // gets the checkmark.
    cell.accessory = m_checkmarkedRow == indexPath.row() ? ui::TableViewCell::Accessory::Checkmark
                                                         : ui::TableViewCell::Accessory::None;
    return cell;
}

void RZModifyTemplateViewController::didSelectRow(ui::TableView *, const ns::IndexPath &indexPath)
{
    chooseRow(int(indexPath.row()));
}

// Rows outside the list are ignored and leave the mark as it was: with three templates, 0 to 2 are
// taken and 3 is not.
void RZModifyTemplateViewController::chooseRow(int row)
{
    if (row < 0 || row >= m_templates.size())
        return;
    m_checkmarkedRow = row;
    if (m_table) {
        // Reloading draws the new checkmark and removes the old one, since cellForRow reads the
        // row just stored. The highlight is then cleared, leaving the checkmark to show the
        // choice.
        m_table->reloadData();
        m_table->deselectRow(ns::IndexPath::indexPathForRow(row, 0));
    }
    m_modifyItem->setEnabled(m_casesController && m_casesController->editingNote());
}

void RZModifyTemplateViewController::modify()
{
    // The note is checked again here because it may have been closed after the row was chosen.
    if (!m_checkmarkedRow || !m_casesController || !m_casesController->editingNote())
        return;
    RZTemplateMaking::modifyTemplateWithNote(m_templates.value(*m_checkmarkedRow), m_casesController->editingNote());
    ui::NavigationController *navigation = navigationController();
    // Closes the navigation controller that holds both screens, so the user does not return to the
    // new-template form.
    rzeditor::closePanel(navigation ? static_cast<ui::ViewController *>(navigation) : this);
}
