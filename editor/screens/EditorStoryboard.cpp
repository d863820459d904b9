/*
 * Registers a factory for each note-editing screen under one storyboard name. No screen is built
 * during registration: each factory makes a new controller when it is called. The screens that
 * work with media get the backend through their factory, while the others are made without
 * arguments.
 */
#include "editor/screens/EditorStoryboard.h"

#include "editor/screens/RZAudioRecorderViewController.h"
#include "editor/screens/RZDrawImageViewController.h"
#include "editor/screens/RZEditorStoryboardNames.h"
#include "editor/screens/RZFacetRolesViewController.h"
#include "editor/screens/RZFacetSettingsViewController.h"
#include "editor/screens/RZNewTemplateViewController.h"
#include "editor/screens/RZNoteEditorViewController.h"
#include "editor/screens/RZStudyHistoryViewController.h"
#include "editor/screens/RZTemplateViewController.h"
#include "editor/screens/RZTextEditorViewController.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "screenkit/RZBrowseStoryboardNames.h"

void RZRegisterEditorStoryboards(const RZEditorMediaBackend &media)
{
    using ui::Storyboard;
    namespace names = RZEditorStoryboardNames;
    const QString &editing = RZBrowseStoryboardNames::NoteEditing;
    // The factory outlives this call, and the argument may be a temporary, so the backend is
    // captured by copy; a reference would dangle. The copy still points to the same pasteboard,
    // which must therefore outlive the screens.
    Storyboard::registerInitialViewController(editing, [media] {
        auto *editor = new RZNoteEditorViewController;
        // Unlike the recorder and the drawing screen, the editor takes its backend through a
        // setter, so it has to be set before the factory returns.
        editor->setMediaBackend(media);
        auto *navigation = new ui::NavigationController(editor);
        navigation->setTitle(RZLocalizedString("Note"));
        return navigation;
    });
    Storyboard::registerViewController(
        editing, RZBrowseStoryboardNames::TemplateChooser, [] { return new RZTemplateViewController; });
    Storyboard::registerViewController(editing, names::TextEditor, [] { return new RZTextEditorViewController; });
    Storyboard::registerViewController(editing, names::StudyHistory, [] { return new RZStudyHistoryViewController; });
    Storyboard::registerViewController(editing, names::FacetRoles, [] { return new RZFacetRolesViewController; });
    Storyboard::registerViewController(editing, names::FacetSettings, [] { return new RZFacetSettingsViewController; });
    Storyboard::registerViewController(
        editing, names::AudioRecording, [media] { return new RZAudioRecorderViewController(media); });
    Storyboard::registerViewController(
        editing, names::DrawImage, [media] { return new RZDrawImageViewController(media); });
    Storyboard::registerViewController(editing, names::NewTemplateNavigation, [] {
        auto *screen = new RZNewTemplateViewController;
        auto *navigation = new ui::NavigationController(screen);
        // The navigation controller is what gets presented, so it takes over the title and size of
        // the screen inside it. They are copied once, when the factory runs.
        navigation->setTitle(screen->title());
        navigation->setPreferredContentSize(screen->preferredContentSize());
        return navigation;
    });
}
