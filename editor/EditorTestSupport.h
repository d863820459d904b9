#pragma once

#include "editor/RZNoteEditing.h"
#include "model/RZNoteTemplate.h"
#include "platform/foundation/TestWarnings.h"
#include "store/cases/BrowseTestSupport.h"

#include <memory>

// Stacks A (a0 to a4) and B (b0 to b2) of a loaded library, stack A chosen in the cases list,
// and the note editor's lifecycle over the fixture's cases controller.
struct EditingFixture : NotesFixture {
    // The editor shares the fixture's controller; it goes before the controller does.
    std::unique_ptr<RZNoteEditing> editing = std::make_unique<RZNoteEditing>(
        std::shared_ptr<RZCasesController>(controller.get(), [](RZCasesController *) {}));

    explicit EditingFixture(const QList<RZCase *> &roots = {})
    {
        controller->setRootCases(roots.isEmpty() ? QList<RZCase *> { a } : roots);
    }
    ~EditingFixture() { editing.reset(); }

    // Opens the editor on the note at that place of the first box.
    void open(qsizetype note)
    {
        controller->editNoteAtIndexPath(path(0, note));
        editing->appear();
    }
    static QString text(const RZNote *note, qsizetype facet = 0)
    {
        return note && facet < note->numberOfFacets() ? note->noteFacets().at(facet)->plainString() : QString();
    }
    static QStringList roles(const RZNote *note)
    {
        QStringList roles;
        for (const RZNoteFacet *facet : note->noteFacets())
            roles.append(facet->role());
        return roles;
    }
    ns::ManagedObjectContext *contextOf(const RZNote *note) const
    {
        return note ? note->ns::ManagedObject::managedObjectContext() : nullptr;
    }
    // The template whose layout names the facets "Question" and "Answer".
    RZNoteTemplate *templateNamed(const QString &uniqueId) const
    {
        for (RZNoteTemplate *noteTemplate : RZNoteTemplate::allNoteTemplatesInManagedObjectContext(context())) {
            if (noteTemplate->uniqueId() == uniqueId)
                return noteTemplate;
        }
        return nullptr;
    }
};
