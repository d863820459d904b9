/*
 * Turns taps, keys, toolbar buttons and sheet choices into changes of the cases controller, then
 * brings the table, counts and toolbar into line with them. The selection lives in the cases
 * controller as index paths, and edit mode, row actions and keys work through it or through the
 * row last tapped. A change of notes is followed by a refresh of the smart cases and then by a
 * redraw, a table reload or a whole new load, so what is drawn comes from the changed notes. The
 * two long actions put up a progress overlay first, and that overlay also keeps a second one from
 * starting.
 */
#include "browse/screens/RZNotesViewController.h"

#include "browse/screens/RZCasesViewController.h"
#include "browse/screens/RZMoveNotesViewController.h"
#include "browse/screens/RZNewNoteTarget.h"
#include "browse/screens/RZStackTemplateApplication.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZScheduleManager.h"
#include "model/RZSmartCase.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/ProgressOverlay.h"
#include "platform/ui/Storyboard.h"
#include "screenkit/RZBrowseScreenSupport.h"
#include "store/RZLibrary.h"
#include "store/cases/RZCasesController.h"

#include <QPointer>
#include <QVariantAnimation>
#include <algorithm>

// Selection and editing --------------------------------------------------------------------

std::optional<ns::IndexPath> RZNotesViewController::willSelectRow(ui::TableView *, const ns::IndexPath &indexPath)
{
    if (!m_casesController)
        return std::nullopt;
    if (m_editing)
        return indexPath;
    // Outside editing a chosen row opens its note and does not stay selected.
    m_chosenRow = indexPath;
    // A trashed row is still remembered as the chosen one, but it opens nothing.
    if (rowIsInTrash(indexPath) || !noteAt(indexPath))
        return std::nullopt;
    // The path is set first because editingNote() is asked next whether there is a note to edit;
    // the editor is opened only if there is.
    m_casesController->setEditingNoteIndexPath(indexPath);
    if (m_casesController->editingNote())
        beginEditingNote();
    return std::nullopt;
}

void RZNotesViewController::didSelectRow(ui::TableView *, const ns::IndexPath &indexPath)
{
    // The controller's list is copied, changed and set back as a whole. A path is added once at
    // most, and the order is that of the taps: row 2 and then row 1 gives { 2, 1 }.
    QList<ns::IndexPath> selection = m_casesController->selectionIndexPaths();
    if (!selection.contains(indexPath))
        selection.append(indexPath);
    m_casesController->setSelectionIndexPaths(selection);
    updateEditingToolbar();
}

void RZNotesViewController::didDeselectRow(ui::TableView *, const ns::IndexPath &indexPath)
{
    QList<ns::IndexPath> selection = m_casesController->selectionIndexPaths();
    selection.removeAll(indexPath);
    m_casesController->setSelectionIndexPaths(selection);
    updateEditingToolbar();
}

// Works before the view is loaded too: the mode is recorded, and the rest is skipped while there
// is no table. Turning the mode on or off starts from an empty selection, so code that needs the
// selection must run before this call.
void RZNotesViewController::setEditing(bool editing)
{
    m_editing = editing;
    if (!m_table)
        return;
    m_table->setAllowsMultipleSelection(editing);
    m_table->setEditing(editing);
    // The table's marks and the controller's paths are two records of the same selection; both are
    // emptied so that neither keeps a row the other has dropped.
    for (const ns::IndexPath &path : m_table->indexPathsForSelectedRows())
        m_table->deselectRow(path);
    if (m_casesController)
        m_casesController->setSelectionIndexPaths({});
    m_editItem->setText(editing ? RZLocalizedString("Done") : RZLocalizedString("Edit"));
    installToolbar();
    // Comes after the selection is cleared, since it enables the buttons by that selection: here
    // it leaves Move, Copy, Trash and Flag disabled.
    updateEditingToolbar();
    fadeBadges(editing ? 0.0 : 1.0);
}

// Null unless a fade is running. The animation deletes itself when it stops, so callers must ask
// again after each change of mode.
QVariantAnimation *RZNotesViewController::badgeFade() const
{
    return m_badgeFade && m_badgeFade->state() == QAbstractAnimation::Running ? m_badgeFade.get() : nullptr;
}

void RZNotesViewController::fadeBadges(double to)
{
    // The old fade is stopped before the new one is made, or both would write the opacity. The new
    // one starts from the value reached: a fade to 0 stopped at 0.4 goes back from 0.4 to 1.
    if (m_badgeFade)
        m_badgeFade->stop();
    // Already there, as when edit mode is switched off while it is off: no animation is made.
    if (m_badgeOpacity == to)
        return;
    auto *fade = new QVariantAnimation(this);
    fade->setObjectName(QStringLiteral("badgeFade"));
    fade->setStartValue(m_badgeOpacity);
    fade->setEndValue(to);
    fade->setDuration(int(kEditingFadeSeconds * 1000));
    // The rows read the opacity when they paint, so each step needs a repaint of the viewport but
    // no reload.
    connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_badgeOpacity = value.toDouble();
        if (m_table)
            m_table->viewport()->update();
    });
    m_badgeFade = fade;
    // The animation is freed when it ends, and the QPointer in m_badgeFade then becomes null by
    // itself.
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void RZNotesViewController::updateEditingToolbar()
{
    if (!m_casesController || !m_flagItem)
        return;
    const bool hasSelection = !m_casesController->selectionIndexPaths().isEmpty();
    for (QAction *item : { m_moveItem, m_copyItem, m_trashItem, m_flagItem })
        item->setEnabled(hasSelection);
    const QList<RZNote *> selected = m_casesController->selectedNotes();
    // all_of is true for an empty list, so both emptiness checks are needed to keep the button at
    // "Flag" when nothing is selected. One unflagged note among the selected ones is enough for
    // "Flag".
    const bool allFlagged = hasSelection && !selected.isEmpty()
        && std::all_of(selected.cbegin(), selected.cend(), [](const RZNote *note) { return note->isFlagged(); });
    m_flagItem->setText(allFlagged ? RZLocalizedString("Unflag") : RZLocalizedString("Flag"));
}

void RZNotesViewController::beginEditingNote()
{
    rzbrowse::presentNoteEditor(this, m_casesController);
}

void RZNotesViewController::addNote()
{
    // Without a note editor in the storyboard there is nothing to write the note in, so none is
    // added.
    if (!m_casesController || !ui::Storyboard::named(RZBrowseStoryboardNames::NoteEditing).hasInitialViewController())
        return;
    // The stack may be chosen later, when the list is gone; the QPointer is null by then and the
    // choice is dropped.
    const QPointer<RZNotesViewController> self(this);
    rzbrowse::addNoteWhereShown(
        view(), m_addNoteItem, m_casesController, [this] { beginEditingNote(); },
        [self](RZManualCase *stack) {
            if (self)
                self->addNoteToStack(stack);
        });
}

void RZNotesViewController::addNoteToStack(RZManualCase *stack)
{
    if (!m_casesController)
        return;
    // The list shows the stack, as when it is chosen in the library, and the note joins it.
    m_casesController->setRootCases({ stack });
    ns::NotificationCenter::defaultCenter().post(RZCaseSelectionDidChangeNotification, m_casesController.get());
    updateTitle();
    loadTableViewAsynchronously();
    addNoteOnceLoaded();
}

void RZNotesViewController::addNoteOnceLoaded()
{
    // The stack's notes say where in it the note goes: until they are in, the controller
    // takes no note.
    m_addNoteWhenLoaded = m_loadingMore || !m_casesController || !m_casesController->isFullyLoaded();
    // With no controller the flag was just set to true, so the test stops there and canAddNote()
    // is never called on null.
    if (m_addNoteWhenLoaded || !m_casesController->canAddNote())
        return;
    // Clears the path an earlier tap on a row left behind, so that the editor does not open on
    // that note.
    m_casesController->setEditingNoteIndexPath(std::nullopt);
    beginEditingNote();
}

void RZNotesViewController::toggleFlaggedOnSelectedNotes()
{
    // The toggle happens while the arguments are evaluated, and its result names the undo step:
    // true gives "Flag", false "Unflag". Edit mode must end after it, because setEditing() clears
    // the selection the toggle works on.
    rzbrowse::nameUndoAction(m_casesController.get(),
        m_casesController->toggleFlaggedOnSelectedNotes() ? RZLocalizedString("Flag") : RZLocalizedString("Unflag"));
    setEditing(false);
    reloadTable();
}

// Looks at the root cases alone, by their unique id; needs a cases controller.
bool RZNotesViewController::rootCasesContainAllNotes() const
{
    const QList<RZCase *> &roots = m_casesController->rootCases();
    return std::any_of(roots.cbegin(), roots.cend(),
        [](const RZCase *root) { return root->uniqueId() == RZSmartCase::RZAllNotesSmartCase; });
}

// Trashes what the controller has selected, for edit mode and for trashRow() alike. The smart
// cases are refreshed before the table is read again, as trashing can change what they hold.
void RZNotesViewController::deleteSelectedNotes()
{
    m_casesController->trashNotesAtIndexPaths(m_casesController->selectionIndexPaths());
    m_casesController->refreshLeafSmartCases();
    // A list of all notes is loaded anew; any other list just has its table reloaded.
    if (rootCasesContainAllNotes()) {
        loadTableViewAsynchronously();
        return;
    }
    reloadTable();
    setEditing(false);
}

// Reached by the signal that moveSelectedNotes() connects. Footer and header are updated last,
// since the move may have changed the number of notes here.
void RZNotesViewController::completedNotesMove()
{
    if (!m_casesController)
        return;
    m_casesController->refreshLeafSmartCases();
    if (rootCasesContainAllNotes()) {
        loadTableViewAsynchronously();
        return;
    }
    reloadTable();
    setEditing(false);
    updateFooter();
    updateHeader();
}

void RZNotesViewController::emptyTrash()
{
    auto alert = ui::AlertController::alertControllerWithTitle(
        RZLocalizedString("Empty Trash"), RZLocalizedString("The notes in the trash will be deleted for good."));
    alert->addAction({ RZLocalizedString("Keep Notes"), ui::AlertAction::Style::Cancel, {} });
    // The alert can outlast the list; its answer then finds a null pointer and deletes nothing.
    QPointer<RZNotesViewController> self(this);
    alert->addAction({ RZLocalizedString("Empty Trash"), ui::AlertAction::Style::Destructive, [self] {
                          if (!self || !self->m_casesController)
                              return;
                          // Deletion comes first: the rows, the footer, the Empty Trash button and
                          // the count are all worked out from what is left.
                          self->m_casesController->deleteTrashedNotes();
                          self->reloadTable();
                          self->updateFooter();
                          self->updateToolbar();
                          self->updateHeader();
                      } });
    ui::Presenter::shared().presentAlert(alert, view());
}

void RZNotesViewController::moveSelectedNotes(bool copy)
{
    ui::ViewController *move = ui::Storyboard::named(RZBrowseStoryboardNames::NotesPhone)
                                   .instantiateViewControllerWithIdentifier(RZBrowseStoryboardNames::MoveNotes);
    // No move screen is registered: the selection and edit mode stay as they are.
    if (!move)
        return;
    // Two casts, because the screen is reached in two ways: any receiver is handed the controller,
    // which carries the selection with it, while the signal of completion exists on the concrete
    // move screen alone.
    if (auto *receiver = dynamic_cast<RZMoveNotesReceiver *>(rzbrowse::topOf(move))) {
        receiver->setCasesController(m_casesController);
        receiver->setCopyNotes(copy);
    }
    if (auto *screen = qobject_cast<RZMoveNotesViewController *>(rzbrowse::topOf(move)))
        connect(
            screen, &RZMoveNotesViewController::completedNotesMove, this, &RZNotesViewController::completedNotesMove);
    // The list becomes the Qt parent, so the screen is destroyed with the list at the latest.
    move->setParent(this);
    presentViewController(move, true);
}

// The rows of the trash offer nothing outside edit mode. Each action gets the path when it is run,
// and the flag title is taken from the note's state when the actions are asked for.
QList<ui::TableRowAction> RZNotesViewController::trailingActions(ui::TableView *, const ns::IndexPath &indexPath)
{
    RZNote *note = noteAt(indexPath);
    if (!note || (rowIsInTrash(indexPath) && !m_editing))
        return {};
    return {
        { RZLocalizedString("Trash"), ui::TableRowAction::Style::Destructive,
            [this](const ns::IndexPath &path) { trashRow(path); } },
        { note->isFlagged() ? RZLocalizedString("Unflag") : RZLocalizedString("Flag"),
            ui::TableRowAction::Style::Normal, [this](const ns::IndexPath &path) { toggleFlagOfRow(path); } },
    };
}

void RZNotesViewController::trashRow(const ns::IndexPath &indexPath)
{
    // The row becomes the whole selection, so that one note goes the same way as several; a
    // selection made in edit mode is replaced by it.
    m_casesController->setSelectionIndexPaths({ indexPath });
    if (m_casesController->canDeleteSelectedNotes())
        deleteSelectedNotes();
    // Paths are positions, not notes: once row 0 is trashed, the same path means the note that was
    // in row 1. Both records are dropped, so pressing Delete again does not trash the next note.
    m_casesController->setSelectionIndexPaths({});
    m_chosenRow.reset();
    updateToolbar();
    updateFooter();
    updateHeader();
}

void RZNotesViewController::toggleFlagOfRow(const ns::IndexPath &indexPath)
{
    RZNote *note = noteAt(indexPath);
    if (!note)
        return;
    note->setIsFlagged(!note->isFlagged());
    // Read after the change, so the undo step is named by what was done: a note that is flagged
    // now gives "Flag".
    rzbrowse::nameUndoAction(
        m_casesController.get(), note->isFlagged() ? RZLocalizedString("Flag") : RZLocalizedString("Unflag"));
    m_casesController->refreshLeafSmartCases();
    m_table->viewport()->update();
}

void RZNotesViewController::deleteFromKeyboard()
{
    if (m_editing) {
        if (!m_casesController->selectionIndexPaths().isEmpty())
            deleteSelectedNotes();
    } else if (m_chosenRow) {
        // The action is found by its title, so this text must stay the same as the one in
        // trailingActions().
        m_table->performRowAction(*m_chosenRow, RZLocalizedString("Trash"));
    }
}

// A row is checked for a note and for the trash here, since toggleFlagOfRow() itself does not look
// at the trash. The chosen row is kept, so the key can be pressed again to undo the flag.
void RZNotesViewController::flagFromKeyboard()
{
    if (m_editing) {
        if (!m_casesController->selectionIndexPaths().isEmpty())
            toggleFlaggedOnSelectedNotes();
    } else if (m_chosenRow && noteAt(*m_chosenRow) && !rowIsInTrash(*m_chosenRow)) {
        toggleFlagOfRow(*m_chosenRow);
    }
}

// The actions sheet ------------------------------------------------------------------------

void RZNotesViewController::showActions()
{
    if (!m_casesController)
        return;
    auto sheet
        = ui::AlertController::alertControllerWithTitle(QString(), QString(), ui::AlertController::Style::ActionSheet);
    // Sharing is offered only where its screen is registered.
    const bool canShare = ui::Storyboard::named(RZBrowseStoryboardNames::Sharing)
                              .hasViewControllerWithIdentifier(RZBrowseStoryboardNames::ShareCase);
    if (canShare) {
        sheet->addAction({ RZLocalizedString("Share Stack"), ui::AlertAction::Style::Default, [this] {
                              rzbrowse::presentShareScreen(
                                  this, m_casesController->leafCases().value(0), m_casesController->library());
                          } });
    }
    // Null when there is no stack that takes new notes, as with a smart case; the stack's own
    // actions are then left out.
    RZManualCase *stack = m_casesController->manualCaseForInsertion();
    if (stack) {
        sheet->addAction({ RZLocalizedString("Apply Stack Template"), ui::AlertAction::Style::Default, [this] {
                              // The work starts 0.1 seconds after the choice, not inside the
                              // sheet's handler.
                              ns::TimerSource::current().afterDelay(
                                  this, kLongActionDelay, [this] { applyCaseTemplateToNotes(); });
                          } });
    }
    if (stack && stack->studyScheduler()) {
        sheet->addAction({ RZLocalizedString("Refresh Due"), ui::AlertAction::Style::Default,
            [this] { ns::TimerSource::current().afterDelay(this, kLongActionDelay, [this] { updateDueNotes(); }); } });
    }
    sheet->addAction({ RZLocalizedString("Cancel"), ui::AlertAction::Style::Cancel, {} });
    ui::Presenter::shared().presentAlert(sheet, view());
}

void RZNotesViewController::applyCaseTemplateToNotes()
{
    RZManualCase *stack = m_casesController ? m_casesController->manualCaseForInsertion() : nullptr;
    RZLibrary *library = m_casesController ? m_casesController->library() : nullptr;
    // Both members stay set until a second after the work is done, so a second call in that time
    // does nothing.
    if (!stack || !library || m_templateApplication || m_progressOverlay)
        return;
    m_progressOverlay = ui::ProgressOverlay::show(view()->window(), RZLocalizedString("Applying Template..."));
    m_templateApplication = std::make_unique<RZStackTemplateApplication>(library, stack);
    m_templateApplication->start([this] {
        updateForBackgroundChanges();
        // The application is destroyed from a later timer and not here, because this code is its
        // own callback and would be running inside the destroyed object.
        ns::TimerSource::current().afterDelay(this, kOverlaySeconds, [this] {
            m_progressOverlay.reset();
            m_templateApplication.reset();
        });
    });
}

// False already during the last second, when the application still exists but its work is done.
bool RZNotesViewController::isApplyingTemplate() const
{
    return m_templateApplication && m_templateApplication->isRunning();
}

void RZNotesViewController::updateDueNotes()
{
    RZManualCase *stack = m_casesController ? m_casesController->manualCaseForInsertion() : nullptr;
    if (!stack || m_templateApplication || m_progressOverlay)
        return;
    m_progressOverlay = ui::ProgressOverlay::show(view()->window(), RZLocalizedString("Refreshing Due Notes..."));
    // A delay of 0 puts the work in the next turn, after the overlay has been created.
    ns::TimerSource::current().afterDelay(this, 0, [this] {
        // Read again: the list may show another stack by now.
        RZManualCase *target = m_casesController ? m_casesController->manualCaseForInsertion() : nullptr;
        if (target) {
            if (RZScheduleManager *manager
                = RZScheduleManager::sharedDueNotesManagerInManagedObjectContext(target->managedObjectContext()))
                manager->updateDueStatusOfNotesInManualCase(target, true);
        }
        // Outside the check for a target, so the overlay goes away even when no stack was left to
        // update.
        ns::TimerSource::current().afterDelay(this, kOverlaySeconds, [this] { m_progressOverlay.reset(); });
    });
}
