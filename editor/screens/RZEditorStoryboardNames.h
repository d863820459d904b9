#pragma once

#include <QString>

class RZNoteFacet;

// The scenes of the note-editing storyboard (RZBrowseStoryboardNames::NoteEditing) besides
// its initial controller and the template chooser.
namespace RZEditorStoryboardNames
{
inline const QString TextEditor = QStringLiteral("RZTextEditorViewController");
inline const QString StudyHistory = QStringLiteral("RZStudyHistoryViewController");
inline const QString FacetRoles = QStringLiteral("FacetRolesViewController");
inline const QString FacetSettings = QStringLiteral("FacetSettingsController");
inline const QString NewTemplateNavigation = QStringLiteral("NewTemplateNavigationController");
inline const QString AudioRecording = QStringLiteral("AudioRecordingController");
inline const QString DrawImage = QStringLiteral("RZDrawImageViewController");
} // namespace RZEditorStoryboardNames

// A panel of one facet (the facet settings): handed the facet before it comes on screen.
class RZFacetReceiver
{
public:
    virtual ~RZFacetReceiver() = default;
    virtual void setFacet(RZNoteFacet *facet) = 0;
};
