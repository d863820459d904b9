#pragma once

#include <QString>

class RZCase;
class RZCasesController;

// The storyboard of the browsing screens and the identifiers under which each screen is
// registered. The cases list opens the settings and move screens by these names.
namespace browse
{

inline const QString kCasesStoryboard = QStringLiteral("CasesStoryboard");

inline const QString kCollectionCaseViewController = QStringLiteral("RZCollectionCaseViewController");
inline const QString kManualCaseViewController = QStringLiteral("RZManualCaseViewController");
inline const QString kSmartCaseViewController = QStringLiteral("RZSmartCaseViewController");
inline const QString kScheduleViewController = QStringLiteral("RZScheduleViewController");
inline const QString kRadioListViewController = QStringLiteral("RZRadioListViewController");
inline const QString kTargetDatePickerViewController = QStringLiteral("TargetDatePickerViewController");
inline const QString kRegularIntervalPickerViewController = QStringLiteral("RegularIntervalPickerViewController");
inline const QString kMoveCaseViewController = QStringLiteral("RZMoveCaseViewController");
inline const QString kMoveNotesViewController = QStringLiteral("RZMoveNotesViewController");

// The note-template chooser of the note editing screens, which the stack settings push.
inline const QString kNoteEditingStoryboard = QStringLiteral("NoteEditingStoryboard");
inline const QString kTemplateViewController = QStringLiteral("RZTemplateViewController");

// Segues of the cases list and the notes lists that lead to these screens.
inline const QString kToCollectionCaseSegue = QStringLiteral("ToCollectionCaseSegue");
inline const QString kToManualCaseSegue = QStringLiteral("ToManualCaseSegue");
inline const QString kToSmartCaseSegue = QStringLiteral("ToSmartCaseSegue");
inline const QString kToMoveNotesSegue = QStringLiteral("ToMoveNotes");
inline const QString kToCopyNotesSegue = QStringLiteral("ToCopyNotes");

} // namespace browse

// What a screen that opens one of these hands it before showing it, so that the opener needs
// no more than the names above and this interface (reached with dynamic_cast from the
// ui::ViewController that the storyboard makes).
class RZBrowseScreenInput
{
public:
    virtual ~RZBrowseScreenInput() = default;
    virtual void setCasesController(RZCasesController *casesController) = 0;
    // The case a settings or move-case screen is about; the move-notes screen has none.
    virtual void setEditedCase(RZCase *aCase) { Q_UNUSED(aCase); }
    // The move-notes screen copies instead of moving.
    virtual void setCopyNotes(bool copyNotes) { Q_UNUSED(copyNotes); }
};

// Registers the settings, schedule, chooser and move screens under the names above; the
// shell calls it once at start-up.
void RZRegisterBrowseSettingsStoryboards();
