#pragma once

#include <QString>

// The sharing storyboard: the sync settings and send-and-receive screens, and the case
// chooser that the exchange screens register in it.
namespace RZSharingStoryboardNames
{
inline const QString Sharing = QStringLiteral("SharingStoryboard");
inline const QString CloudSettingsNavigationController = QStringLiteral("CloudSettingsNavigationController");
inline const QString DataSharingNavigationController = QStringLiteral("DataSharingNavigationController");
inline const QString ChooseCase = QStringLiteral("RZChooseCaseViewController");
} // namespace RZSharingStoryboardNames

// Registers the sync settings and send-and-receive screens in the sharing storyboard.
void RZRegisterSharingStoryboards();
