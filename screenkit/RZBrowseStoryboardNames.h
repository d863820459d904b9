#pragma once

#include "store/cases/RZCasesControllerReceiver.h"

#include <QString>
#include <memory>

class RZCase;
class RZCasesController;
class RZLibrary;

// The storyboards and scene identifiers through which the browsing screens reach each other
// and the screens of other families. A list offers an entry only when the screen behind it
// is registered.
namespace RZBrowseStoryboardNames
{
inline const QString Cases = QStringLiteral("CasesStoryboard");
inline const QString NotesPhone = QStringLiteral("NotesStoryboard_iPhone");
inline const QString NoteEditing = QStringLiteral("NoteEditingStoryboard");
inline const QString SlideshowChooser = QStringLiteral("SlideshowChooserStoryboard");
inline const QString Sharing = QStringLiteral("SharingStoryboard");
inline const QString NotesBrowserPad = QStringLiteral("NotesBrowserStoryboard_iPad");
inline const QString More = QStringLiteral("MoreStoryboard");

// In the cases storyboard.
inline const QString CasesViewController = QStringLiteral("RZCasesViewController");
inline const QString ManualCaseSettings = QStringLiteral("RZManualCaseViewController");
inline const QString CollectionCaseSettings = QStringLiteral("RZCollectionCaseViewController");
inline const QString SmartCaseSettings = QStringLiteral("RZSmartCaseViewController");
// Opened by the settings screens: the stack's study schedule with its two pickers, a
// single-choice list, and the move-case screen.
inline const QString Schedule = QStringLiteral("RZScheduleViewController");
inline const QString RadioList = QStringLiteral("RZRadioListViewController");
inline const QString TargetDatePicker = QStringLiteral("TargetDatePickerViewController");
inline const QString RegularIntervalPicker = QStringLiteral("RegularIntervalPickerViewController");
inline const QString MoveCase = QStringLiteral("RZMoveCaseViewController");
// In the phone notes storyboard.
inline const QString MoveNotes = QStringLiteral("RZMoveNotesViewController");
// In the pad notes browser's storyboard: the notes actions, in their navigation controller.
inline const QString NotesActionsNavigationController = QStringLiteral("ActionsNavigationController");
// In the note editing storyboard: the note-template chooser that the stack settings push.
inline const QString TemplateChooser = QStringLiteral("RZTemplateViewController");
// In the sharing storyboard: the export screen, in its navigation controller.
inline const QString ShareCase = QStringLiteral("ShareCaseNavigationViewController");
} // namespace RZBrowseStoryboardNames

// A settings screen of one case (stack, group or smart case), or the move-case screen.
class RZCaseSettingsReceiver : public RZCasesControllerReceiver
{
public:
    virtual void setEditedCase(RZCase *aCase) = 0;
};

// The screen that moves or copies the selected notes into a stack.
class RZMoveNotesReceiver : public RZCasesControllerReceiver
{
public:
    virtual void setCopyNotes(bool copyNotes) = 0;
};

// A screen that shares one case (the export screen).
class RZShareCaseReceiver
{
public:
    virtual ~RZShareCaseReceiver() = default;
    virtual void setShareCase(RZCase *aCase, RZLibrary *library) = 0;
};
