/*
 * Decides whether a new note can be added to what is shown, and carries that decision out.
 * forCasesController() sorts the state into one of three kinds, with a tool tip for each outcome
 * past the null check, and addNoteWhereShown() acts on the kind: it edits at once, asks for a
 * stack, or explains why not. The order of the checks matters, since the first that fits gives the
 * reason the user reads.
 */
#include "browse/screens/RZNewNoteTarget.h"

#include "model/RZManualCase.h"
#include "model/RZSmartCase.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/Presenter.h"
#include "screenkit/RZBrowseScreenSupport.h"
#include "store/RZLibrary.h"
#include "store/cases/RZCasesController.h"

RZNewNoteTarget RZNewNoteTarget::forCasesController(RZCasesController *casesController)
{
    RZNewNoteTarget target;
    if (!casesController)
        return target;
    // The unfiltered list is used so that a search that hides every note is not taken for an empty
    // screen.
    const QList<RZCase *> leaves = casesController->unfilteredLeafCases();
    // Nothing shown: the search has nothing to do with it, whatever the search holds.
    if (leaves.isEmpty()) {
        RZLibrary *library = casesController->library();
        ns::ManagedObjectContext *context = library ? library->managedObjectContext() : nullptr;
        target.toolTip = context && !RZManualCase::allManualCasesInManagedObjectContext(context).isEmpty()
            ? RZLocalizedString("Choose a stack in the library to add a note to it.")
            : RZLocalizedString("Notes are kept in stacks: add a stack to the library to add a note.");
        return target;
    }
    // Tested before canAddNote(), so that during a search or a sort the user is told to clear it,
    // whatever stacks are shown.
    if (casesController->notesAreFilteredOrSorted()) {
        target.toolTip = RZLocalizedString("Clear the search to add a note.");
        return target;
    }
    if (casesController->canAddNote()) {
        target.kind = Kind::Shown;
        target.toolTip = RZLocalizedString("Add a note to the stack shown (Ctrl+N)");
        return target;
    }
    ns::ManagedObjectContext *context = leaves.first()->managedObjectContext();
    // The list cannot be empty here, so first() is valid. This reason is given only when the Trash
    // is shown alone; beside other cases it goes on to the loop below.
    if (leaves.size() == 1 && leaves.first() == RZSmartCase::trashedNotesCaseInManagedObjectContext(context)) {
        target.toolTip = RZLocalizedString("Notes cannot be added to the Trash.");
        return target;
    }
    // Cases of other kinds are passed over: two stacks shown with a smart collection give a choice
    // of the two stacks.
    for (RZCase *leaf : leaves) {
        if (auto *stack = dynamic_cast<RZManualCase *>(leaf); stack && stack->ownsContainedNotes())
            target.stacks.append(stack);
    }
    if (!target.stacks.isEmpty()) {
        target.kind = Kind::Choose;
        target.toolTip = RZLocalizedString("Add a note to one of the stacks shown (Ctrl+N)");
    } else if (leaves.size() == 1) {
        target.toolTip
            = RZLocalizedString("A smart collection finds its notes itself: choose a stack to add a note to it.");
    } else {
        target.toolTip
            = RZLocalizedString("None of these collections takes notes: choose a stack to add a note to it.");
    }
    return target;
}

namespace rzbrowse
{

void addNoteWhereShown(QWidget *over, const QAction *newNoteItem,
    const std::shared_ptr<RZCasesController> &casesController, const std::function<void()> &editNewNote,
    const std::function<void(RZManualCase *stack)> &addToStack)
{
    const RZNewNoteTarget target = RZNewNoteTarget::forCasesController(casesController.get());
    // A null controller never gets as far as Shown or Choose, so the branch for Shown can use the
    // pointer unchecked.
    switch (target.kind) {
    case RZNewNoteTarget::Kind::Shown:
        // The old editing position is cleared first, so that editNewNote() does not start with
        // another note's position still set.
        casesController->setEditingNoteIndexPath(std::nullopt);
        editNewNote();
        return;
    case RZNewNoteTarget::Kind::Choose:
        askForStackOfNewNote(over, newNoteItem, casesController, target.stacks, addToStack);
        return;
    case RZNewNoteTarget::Kind::None:
        // Only the key comes here: the button is disabled, its tool tip saying why.
        explainNoNewNote(over, target.toolTip);
        return;
    }
}

void askForStackOfNewNote(QWidget *over, const QAction *from, const std::shared_ptr<RZCasesController> &casesController,
    const QList<RZManualCase *> &stacks, const std::function<void(RZManualCase *stack)> &chosen)
{
    auto sheet = ui::AlertController::alertControllerWithTitle(
        RZLocalizedString("Add the Note to Which Stack?"), QString(), ui::AlertController::Style::ActionSheet);
    // The actions hold a weak pointer, so an open sheet does not keep the controller alive, and an
    // ID in place of a pointer to the stack, which could dangle.
    const std::weak_ptr<RZCasesController> controller = casesController;
    for (RZManualCase *stack : stacks) {
        const QString title = rzbrowse::shownTitle(stack->title());
        // The stack, or the library, may go while the sheet is open.
        sheet->addAction({ title, ui::AlertAction::Style::Default, [chosen, controller, stackID = stack->objectID()] {
                              const std::shared_ptr<RZCasesController> shown = controller.lock();
                              RZLibrary *library = shown ? shown->library() : nullptr;
                              ns::ManagedObjectContext *context = library ? library->managedObjectContext() : nullptr;
                              // The stack is looked up afresh when its row is picked. If the
                              // controller, the library or the stack has gone by then, the choice
                              // does nothing.
                              auto *picked = context
                                  ? dynamic_cast<RZManualCase *>(context->objectRegisteredForID(stackID))
                                  : nullptr;
                              if (picked && !picked->isDeleted())
                                  chosen(picked);
                          } });
    }
    // With an empty handler, cancelling closes the sheet without calling `chosen`.
    sheet->addAction({ RZLocalizedString("Cancel"), ui::AlertAction::Style::Cancel, {} });
    presentSheetAtItem(sheet, over, from);
}

void presentSheetAtItem(const std::shared_ptr<ui::AlertController> &sheet, QWidget *over, const QAction *item)
{
    // The sheet is anchored to the button that shows the action when there is one; otherwise it is
    // presented over the given widget.
    if (QWidget *button = ui::buttonShowing(item))
        ui::Presenter::shared().presentAlert(sheet, button, button->rect());
    else
        ui::Presenter::shared().presentAlert(sheet, over);
}

void explainNoNewNote(QWidget *over, const QString &reason)
{
    // The reason is the target's tool tip, so the key and the disabled button give the same
    // explanation.
    auto alert = ui::AlertController::alertControllerWithTitle(RZLocalizedString("No Note Added"), reason);
    alert->addAction({ RZLocalizedString("OK"), ui::AlertAction::Style::Cancel, {} });
    ui::Presenter::shared().presentAlert(alert, over);
}

} // namespace rzbrowse
