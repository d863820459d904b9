#pragma once

class RZLibrary;
class RZNoteTemplate;

// What the stack settings need of the note-template chooser that they push: the controller
// registered as RZBrowseStoryboardNames::TemplateChooser in RZBrowseStoryboardNames::NoteEditing implements
// this beside being a ui::ViewController.
class RZTemplateChooser
{
public:
    virtual ~RZTemplateChooser() = default;
    virtual void setLibrary(RZLibrary *library) = 0;
    virtual RZNoteTemplate *selectedTemplate() const = 0;
    virtual void setSelectedTemplate(RZNoteTemplate *noteTemplate) = 0;
};
