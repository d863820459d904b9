#pragma once

#include "platform/coredata/ManagedObjectID.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"

#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>

class RZCasesController;
class RZLibrary;
class RZNote;
class RZNoteFacet;
class RZNoteTemplate;

namespace ns
{
class UndoManager;
} // namespace ns

// The note editor's editing lifecycle, without widgets: which note is shown, reading or
// editing, and every change of the note through the cases controller and the library.
//
// While reading, the note is the cases controller's editing note in the library's main
// context. Editing works on a copy in a fresh editing context of the library: saving pushes it
// into the main context and saves the library, cancelling abandons it. A new note exists only
// in the editing context until it is saved; the cases controller then takes the main context's
// object.
//
// The note editor's screen calls these operations and builds its rows from what they answer.
// Main thread only.
class RZNoteEditing
{
public:
    // What an operation did to what the screen shows.
    enum class Result {
        // Nothing changed.
        Unchanged,
        // The note, its facets or the editing state changed: the screen shows them again.
        Changed,
        // No note is left to show: the editor closes.
        Closed,
        // The editing context could not be saved: the editor stays in edit mode with the edits
        // intact and shows the error.
        SaveFailed,
    };
    enum class SaveAndAdd {
        // No note can be added here: nothing was saved.
        NotAllowed,
        SaveFailed,
        // Saved, and a new note is being edited.
        Added,
        // Saved, but then no note could be added: the editor reads the saved note.
        LeftEditing,
    };
    // What a merge of other changes into the library asks of the editor.
    enum class MergeResponse { Ignore, Reload, Close };

    explicit RZNoteEditing(std::shared_ptr<RZCasesController> casesController);
    ~RZNoteEditing();
    RZNoteEditing(const RZNoteEditing &) = delete;
    RZNoteEditing &operator=(const RZNoteEditing &) = delete;

    const std::shared_ptr<RZCasesController> &casesController() const { return m_casesController; }
    RZLibrary *library() const;
    RZNote *note() const { return m_note; }
    bool isEditing() const { return m_editing; }
    bool isAddingNewNote() const { return m_addingNewNote; }
    // While editing: whether anything was changed since the edit began, so that leaving would
    // lose it. A new note counts as changed once it differs from the template it was made from.
    bool hasChanges() const;
    // The undo history of the context the note lives in.
    ns::UndoManager *undoManager() const;

    // Coming on screen while reading: the cases controller's editing note, or a new note when
    // it has none. Answers true when a new note was made, which the screen then edits.
    bool appear();
    // Entering edit mode moves the note into a fresh editing context (a new note is there
    // already); leaving saves it.
    Result setEditing(bool editing, ns::Error *error = nullptr);
    // Saves the editing context into the main context and saves the library. A new note then
    // joins the cases controller. On failure the note stays as it was, edits and all.
    bool saveEdits(ns::Error *error = nullptr);
    // Abandons the editing context and reads the cases controller's editing note again;
    // closes when there is none (a new note was being made).
    Result cancel();

    bool canAddNote() const;
    // Reading: a new note from the insertion stack's template, to be edited.
    bool addNote();
    SaveAndAdd saveAndAddNote(ns::Error *error = nullptr);
    // A new note in a fresh editing context from the template of the stack that takes new
    // notes (the default template for none); it joins the cases controller when saved.
    void addNewNote();

    // Stepping through the notes of the editing note's box, while reading.
    bool canShowPreviousNote() const;
    bool canShowNextNote() const;
    Result showPreviousNote();
    Result showNextNote();
    // "Note 3/12" for the editing note's place in its box.
    QString positionTitle() const;

    // Trashing: a new note is discarded as Cancel does, and nothing else is trashed. An
    // existing note goes to the trash with its unsaved edits dropped, and the editor reads the
    // note now at its place, or closes when the box is empty.
    bool canTrash() const;
    Result trash();

    void setFlagged(bool flagged);
    // Reading: lays the template onto the editing note; saved with the library's next save.
    Result applyTemplate(RZNoteTemplate *noteTemplate);

    // Facets, while editing. Sections are facet indexes.
    RZNoteFacet *facetAt(qsizetype index) const;
    qsizetype numberOfFacets() const;
    // Answers the new facet's index.
    qsizetype addFacet();
    bool moveFacet(qsizetype index, bool up);
    bool removeFacet(qsizetype index);
    // Answers the facet's new prompt flag.
    bool toggleCanBePrompt(qsizetype index);

    // Leaving for the library: no editing note any more, and the library saved.
    void finish();

    // A merge of other changes into the main context (RZLibraryDidMergeChangesNotification).
    MergeResponse libraryDidMergeChanges(const ns::Notification &notification);
    // The cases controller's editing note changed; null when its note went.
    MergeResponse editingNoteDidChange(const RZNote *editingNote);
    // Whether the note shown was deleted from the library.
    bool noteIsGone() const;

private:
    void migrateNoteToEditingContext();
    void migrateNoteFromEditingContext();
    void showNote(RZNote *note);
    void noteDidChange();
    Result readEditingNote();

    std::shared_ptr<RZCasesController> m_casesController;
    RZNote *m_note = nullptr;
    // The note's identifier in the main context; null for a new note not yet saved.
    ns::ManagedObjectID m_noteID;
    bool m_editing = false;
    bool m_addingNewNote = false;
    // What a new note held when it was made.
    QVariantMap m_newNoteAsMade;
    // Set while this object changes the cases controller's editing note, whose notifications
    // it then does not take for news from elsewhere.
    int m_changingEditingNote = 0;
};
