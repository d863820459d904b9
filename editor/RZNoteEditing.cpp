/*
 * Moves one note between the library's main context, where it is read, and an editing context,
 * where it is changed. m_note points to the object of the context in use, while m_noteID keeps its
 * identity in the main context, so that a deletion elsewhere can be noticed during an edit.
 * Entering edit mode swaps in the copy, a successful save swaps the main context's object back,
 * and cancelling reads the controller's editing note again. Two flags, m_editing and
 * m_addingNewNote, decide which operations are allowed and what saving or trashing means.
 */
#include "editor/RZNoteEditing.h"

#include "editor/EditorLogging.h"
#include "editor/RZNoteEditorRows.h"
#include "model/RZExistingObjectCache.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZNoteTemplate.h"
#include "model/RZPropertyListForm.h"
#include "model/extensions/RZIndexPathExtensions.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "store/RZLibrary.h"
#include "store/cases/RZCasesController.h"

namespace
{

// Answers null for a null object, so callers can pass m_note unchecked. The qualified call picks
// the accessor of ns::ManagedObject whatever RZManagedObject declares under that name.
ns::ManagedObjectContext *contextOf(const RZManagedObject *object)
{
    return object ? object->ns::ManagedObject::managedObjectContext() : nullptr;
}

// Counts this object's own changes of the cases controller's editing note.
struct ChangingEditingNote {
    explicit ChangingEditingNote(int &counter)
        : counter(counter)
    {
        ++counter;
    }
    ~ChangingEditingNote() { --counter; }
    int &counter;
};

// What a user can change of a note in the editor: its facets with their texts, looks and
// media, its tags, and its flag.
QVariantMap editableContent(const RZNote &note)
{
    QVariantMap content = RZPropertyListForm().notePropertyList(note, true);
    // Added beside the property list so that flagging alone makes two snapshots differ.
    content.insert(QStringLiteral("isFlagged"), note.isFlagged());
    return content;
}

} // namespace

RZNoteEditing::RZNoteEditing(std::shared_ptr<RZCasesController> casesController)
    : m_casesController(std::move(casesController))
{
}

RZNoteEditing::~RZNoteEditing() = default;

RZLibrary *RZNoteEditing::library() const
{
    return m_casesController ? m_casesController->library() : nullptr;
}

ns::UndoManager *RZNoteEditing::undoManager() const
{
    // Follows m_note, so the history switches to the editing context's on entering edit mode and
    // back on leaving.
    ns::ManagedObjectContext *context = contextOf(m_note);
    return context ? context->undoManager() : nullptr;
}

void RZNoteEditing::showNote(RZNote *note)
{
    m_note = note;
    // An object of another context gets a null identifier here; migrateNoteToEditingContext() sets
    // m_noteID itself for an existing note.
    m_noteID = note && contextOf(note) == library()->managedObjectContext() ? note->objectID() : ns::ManagedObjectID();
}

bool RZNoteEditing::appear()
{
    if (m_editing)
        return false;
    if (m_casesController->editingNoteIndexPath()) {
        showNote(m_casesController->editingNote());
        return false;
    }
    // A new note already made is kept when this is called again before editing starts.
    if (!m_addingNewNote)
        addNewNote();
    return true;
}

RZNoteEditing::Result RZNoteEditing::setEditing(bool editing, ns::Error *error)
{
    if (editing == m_editing)
        return Result::Unchanged;
    if (editing) {
        // A new note lives in the editing context begun for it already.
        if (!m_addingNewNote) {
            // The context must be begun first, because the migration looks the note up in it.
            library()->beginEditingContext();
            migrateNoteToEditingContext();
        }
        m_editing = true;
    } else {
        // m_editing is cleared only after the save succeeded, so a failure leaves the editor in
        // edit mode.
        if (!saveEdits(error))
            return Result::SaveFailed;
        m_editing = false;
    }
    // The note can be null here when the migration did not find it in the other context.
    return m_note ? Result::Changed : Result::Closed;
}

void RZNoteEditing::migrateNoteToEditingContext()
{
    ns::ManagedObjectContext *editing = library()->editingManagedObjectContext();
    ns::ManagedObjectContext *own = contextOf(m_note);
    if (!m_note || !editing || own == editing)
        return;
    ns::Error error;
    // A temporary identifier means nothing to another context, so an unsaved note needs a
    // permanent one before the lookup below. A failure is logged and the lookup is still tried.
    if (own && !own->obtainPermanentIDsForObjects({ m_note }, &error))
        qCWarning(lcEditor).noquote() << QStringLiteral("%1").arg(error.debugDescription());
    // Taken from the main context's object before m_note is replaced; noteIsGone() uses it to look
    // there during the edit.
    m_noteID = m_note->objectID();
    m_note = dynamic_cast<RZNote *>(editing->existingObjectWithID(m_noteID, &error));
    if (!m_note)
        qCWarning(lcEditor).noquote() << QStringLiteral("%1").arg(error.debugDescription());
}

void RZNoteEditing::migrateNoteFromEditingContext()
{
    ns::ManagedObjectContext *main = library()->managedObjectContext();
    if (!m_note || contextOf(m_note) == main)
        return;
    // The lookup goes by uniqueId in the main context, so it has to follow the save that brings a
    // new note there. When nothing is found, m_note becomes null.
    showNote(dynamic_cast<RZNote *>(
        RZManagedObject::objectWithUniqueId(QStringLiteral("RZNote"), m_note->uniqueId(), main)));
}

bool RZNoteEditing::saveEdits(ns::Error *error)
{
    RZLibrary *noteLibrary = library();
    ns::Error saveError;
    RZManagedObjectContext *editing = noteLibrary->editingManagedObjectContext();
    // Without an editing context there is nothing to push, which counts as saved.
    const bool saved = !editing || editing->save(&saveError);
    // Whatever else waits in the main context goes to the store either way.
    noteLibrary->saveAndWait();
    if (saved) {
        // This comes before addNote(), because the controller must get the main context's object
        // and not the editing copy.
        migrateNoteFromEditingContext();
        if (m_addingNewNote) {
            const ChangingEditingNote changing(m_changingEditingNote);
            // Runs after the library was saved, so what joining the case changes waits for a later
            // save, such as the one in finish().
            m_casesController->addNote(m_note);
        }
        m_addingNewNote = false;
    } else {
        qCWarning(lcEditor).noquote()
            << QStringLiteral("Error saving editing context: %1").arg(saveError.debugDescription());
        ns::setError(error, saveError);
    }
    RZExistingObjectCache::clearExistingObjectsByUniqueAttributeCache();
    return saved;
}

RZNoteEditing::Result RZNoteEditing::cancel()
{
    // No edit is undone one by one: they stay behind in the editing context when m_note is pointed
    // at the controller's note again.
    m_addingNewNote = false;
    m_editing = false;
    return readEditingNote();
}

RZNoteEditing::Result RZNoteEditing::readEditingNote()
{
    showNote(m_casesController->editingNote());
    return m_note ? Result::Changed : Result::Closed;
}

bool RZNoteEditing::canAddNote() const
{
    return m_casesController->canAddNote();
}

bool RZNoteEditing::addNote()
{
    if (m_editing || !canAddNote())
        return false;
    addNewNote();
    return true;
}

void RZNoteEditing::addNewNote()
{
    // Only the new-note state is set here; m_editing stays as it was, so callers that were reading
    // enter edit mode through setEditing(true).
    m_addingNewNote = true;
    RZLibrary *noteLibrary = library();
    noteLibrary->beginEditingContext();
    RZExistingObjectCache::clearExistingObjectsByUniqueAttributeCache();
    ns::ManagedObjectContext *editing = noteLibrary->editingManagedObjectContext();
    RZManualCase *stack = m_casesController->manualCaseForInsertion();
    ns::Error error;
    // Objects of different contexts cannot be mixed, so the case is looked up again by identifier
    // and its template is read from the editing context.
    auto *editingStack
        = stack ? dynamic_cast<RZManualCase *>(editing->existingObjectWithID(stack->objectID(), &error)) : nullptr;
    RZNoteTemplate *noteTemplate = editingStack ? editingStack->noteTemplateOrDefault()
                                                : RZNoteTemplate::defaultNoteTemplateInManagedObjectContext(editing);
    RZNote *note = noteTemplate
        ? RZPropertyListForm().noteFromPropertyList(noteTemplate->propertyList().toMap(), editing, nullptr)
        : nullptr;
    if (!note) {
        // A library without templates still gets a note to type into.
        qCWarning(lcEditor) << "No note template for a new note; it starts with one plain facet";
        note = editing->insertNewObject<RZNote>(QStringLiteral("RZNote"));
        note->addNoteFacet();
    }
    // Pending changes are processed before the snapshot below, which is the state hasChanges()
    // compares with.
    editing->processPendingChanges();
    showNote(note);
    m_newNoteAsMade = editableContent(*note);
}

bool RZNoteEditing::hasChanges() const
{
    if (!m_editing || !m_note)
        return false;
    // The insertion itself already makes the context changed, so a new note is judged by content.
    // Text typed and then taken back therefore counts as no change.
    if (m_addingNewNote)
        return editableContent(*m_note) != m_newNoteAsMade;
    // The editing context was begun for this edit: whatever it holds changed since.
    const ns::ManagedObjectContext *context = contextOf(m_note);
    return context && context->hasChanges();
}

RZNoteEditing::SaveAndAdd RZNoteEditing::saveAndAddNote(ns::Error *error)
{
    // Asked before saving so that a refusal leaves the edits unsaved, and again afterwards because
    // the save can change the answer.
    if (!canAddNote())
        return SaveAndAdd::NotAllowed;
    if (!saveEdits(error))
        return SaveAndAdd::SaveFailed;
    if (canAddNote()) {
        addNewNote();
        return SaveAndAdd::Added;
    }
    // Saved; editing on would change the main context's note directly.
    m_editing = false;
    return SaveAndAdd::LeftEditing;
}

bool RZNoteEditing::canShowPreviousNote() const
{
    return !m_editing && m_casesController->canSelectPreviousNoteForEditing();
}

bool RZNoteEditing::canShowNextNote() const
{
    return !m_editing && m_casesController->canSelectNextNoteForEditing();
}

RZNoteEditing::Result RZNoteEditing::showPreviousNote()
{
    if (!canShowPreviousNote())
        return Result::Unchanged;
    {
        // The block ends the guard right after the controller's step, whose notification is then
        // ignored by editingNoteDidChange().
        const ChangingEditingNote changing(m_changingEditingNote);
        m_casesController->selectPreviousNoteForEditing();
    }
    noteDidChange();
    return m_note ? Result::Changed : Result::Closed;
}

RZNoteEditing::Result RZNoteEditing::showNextNote()
{
    if (!canShowNextNote())
        return Result::Unchanged;
    {
        const ChangingEditingNote changing(m_changingEditingNote);
        m_casesController->selectNextNoteForEditing();
    }
    noteDidChange();
    return m_note ? Result::Changed : Result::Closed;
}

void RZNoteEditing::noteDidChange()
{
    const std::optional<ns::IndexPath> &path = m_casesController->editingNoteIndexPath();
    const QList<RZNote *> notes = path ? m_casesController->notesAtIndexPaths({ *path }) : QList<RZNote *>();
    // A path that leads to no note leaves m_note null, and the stepping methods then answer
    // Closed.
    showNote(notes.isEmpty() ? nullptr : notes.last());
}

QString RZNoteEditing::positionTitle() const
{
    const std::optional<ns::IndexPath> &path = m_casesController->editingNoteIndexPath();
    const qsizetype box = path ? rz::box(*path) : 0;
    const qsizetype index = path ? rz::note(*path) : 0;
    // The index counts from 0 and the title from 1: note 2 in a box of 5 gives "Note 3/5". The
    // total counts the filtered notes, and without a path the first box is used.
    return RZNoteEditorRows::positionTitle(index, m_casesController->filteredNotesInLeafCaseAtIndex(box).size());
}

bool RZNoteEditing::canTrash() const
{
    return m_addingNewNote || m_casesController->canTrashEditingNote();
}

RZNoteEditing::Result RZNoteEditing::trash()
{
    // Comes first because the controller's editing note is a different, existing note while a new
    // one is being made; going on would trash that one.
    if (m_addingNewNote)
        return cancel();
    if (!m_casesController->canTrashEditingNote())
        return Result::Unchanged;
    {
        const ChangingEditingNote changing(m_changingEditingNote);
        m_casesController->trashEditingNote();
    }
    // The edits belonged to the note now in the trash; saving them would write into it.
    m_editing = false;
    return readEditingNote();
}

void RZNoteEditing::setFlagged(bool flagged)
{
    if (m_note)
        m_note->setIsFlagged(flagged);
}

RZNoteEditing::Result RZNoteEditing::applyTemplate(RZNoteTemplate *noteTemplate)
{
    if (m_editing)
        return Result::Unchanged;
    // Read again so that the template goes onto the controller's current note in the main context.
    // A null template changes nothing but still answers Changed.
    showNote(m_casesController->editingNote());
    if (!m_note)
        return Result::Closed;
    if (noteTemplate)
        noteTemplate->applyToNote(m_note);
    return Result::Changed;
}

RZNoteFacet *RZNoteEditing::facetAt(qsizetype index) const
{
    // value() answers null for an index out of range, so callers need only check the pointer.
    return m_note ? m_note->noteFacets().value(index) : nullptr;
}

qsizetype RZNoteEditing::numberOfFacets() const
{
    return m_note ? m_note->numberOfFacets() : 0;
}

qsizetype RZNoteEditing::addFacet()
{
    if (!m_note)
        return -1;
    m_note->addNoteFacet();
    // Relies on the facet being appended: with three facets before, the count becomes 4 and the
    // answer is 3. Without a note it is -1.
    return m_note->numberOfFacets() - 1;
}

bool RZNoteEditing::moveFacet(qsizetype index, bool up)
{
    // Empty when the facet cannot go that way, such as index 0 moving up.
    const std::optional<qsizetype> target = RZNoteEditorRows::moveTarget(index, up, numberOfFacets());
    if (!m_note || !target)
        return false;
    m_note->moveNoteFacetAtIndex(index, *target);
    return true;
}

bool RZNoteEditing::removeFacet(qsizetype index)
{
    // A note keeps at least one facet, so the last one is refused.
    if (!m_note || numberOfFacets() < 2 || index < 0 || index >= numberOfFacets())
        return false;
    m_note->removeNoteFacetAtIndex(index);
    return true;
}

bool RZNoteEditing::toggleCanBePrompt(qsizetype index)
{
    RZNoteFacet *facet = facetAt(index);
    if (!facet)
        return false;
    facet->setBindableCanBePrompt(!facet->canBePrompt());
    // Read back from the facet, not assumed. False also means that there was no facet at the
    // index.
    return facet->canBePrompt();
}

void RZNoteEditing::finish()
{
    // Not counted as an own change: editingNoteDidChange() then gets null, but answers Ignore as
    // long as the note still exists.
    m_casesController->setEditingNoteIndexPath(std::nullopt);
    library()->saveAndWait();
}

bool RZNoteEditing::noteIsGone() const
{
    // A new note lives only here until it is saved.
    if (m_addingNewNote || !m_note)
        return false;
    ns::ManagedObjectContext *main = library()->managedObjectContext();
    // An existing note without an identifier in the main context cannot be found there, so it
    // counts as gone.
    if (!main || m_noteID.isNull())
        return true;
    ns::Error error;
    const ns::ManagedObject *stored = main->existingObjectWithID(m_noteID, &error);
    // Both objects are checked, since during an edit m_note is a copy whose stored note can be
    // deleted, or which can itself lose its context.
    return !stored || stored->isDeleted() || !contextOf(m_note) || m_note->isDeleted();
}

RZNoteEditing::MergeResponse RZNoteEditing::libraryDidMergeChanges(const ns::Notification &notification)
{
    if (m_addingNewNote)
        return MergeResponse::Ignore;
    // A sync merge names the entities it touched; a merge of another context's save may have
    // touched anything.
    const QVariant entities = notification.userInfo.value(RZLibraryEntitiesKey);
    // Without the key nothing can be ruled out, so the note is checked as if it had been touched.
    if (entities.isValid()) {
        const QStringList touched = entities.toStringList();
        if (!touched.contains(QStringLiteral("RZNote")) && !touched.contains(QStringLiteral("RZNoteFacet")))
            return MergeResponse::Ignore;
    }
    return noteIsGone() ? MergeResponse::Close : MergeResponse::Reload;
}

RZNoteEditing::MergeResponse RZNoteEditing::editingNoteDidChange(const RZNote *editingNote)
{
    // A non-null editing note is no reason to close. With null, only a real deletion closes the
    // editor; a mere deselection does not.
    if (m_changingEditingNote > 0 || m_addingNewNote || editingNote)
        return MergeResponse::Ignore;
    return noteIsGone() ? MergeResponse::Close : MergeResponse::Ignore;
}
