#pragma once

#include <QString>

// The storyboards through which the shell reaches every screen family.
namespace RZStoryboardNames
{
inline const QString FirstLaunch = QStringLiteral("FirstLaunchStoryboard");
inline const QString Cases = QStringLiteral("CasesStoryboard");
inline const QString More = QStringLiteral("MoreStoryboard");
inline const QString Help = QStringLiteral("HelpStoryboard");
inline const QString NoteEditing = QStringLiteral("NoteEditingStoryboard");
inline const QString NotesPhone = QStringLiteral("NotesStoryboard_iPhone");
inline const QString Sharing = QStringLiteral("SharingStoryboard");
inline const QString CardSets = QStringLiteral("QuizletStoryboard");
inline const QString Slideshow = QStringLiteral("SlideshowStoryboard");
inline const QString SlideshowSettings = QStringLiteral("SlideshowSettingsStoryboard");
inline const QString SlideshowCustomSettings = QStringLiteral("CustomSlideshowStoryboard");
inline const QString SlideshowChooser = QStringLiteral("SlideshowChooserStoryboard");
inline const QString NotesBrowserPad = QStringLiteral("NotesBrowserStoryboard_iPad");
inline const QString Acknowledgements = QStringLiteral("AcknowledgementsStoryboard");
inline const QString Licenses = QStringLiteral("LicensesStoryboard");

inline const QString CloudSettingsNavigationController = QStringLiteral("CloudSettingsNavigationController");
inline const QString DataSharingNavigationController = QStringLiteral("DataSharingNavigationController");
} // namespace RZStoryboardNames
