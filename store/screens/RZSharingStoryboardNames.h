#pragma once

#include <QString>

class RZCase;
class RZLibrary;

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

// The case chooser the send-and-receive screen opens to share a stack or group.
class RZChooseCaseReceiver
{
public:
    virtual ~RZChooseCaseReceiver() = default;
    virtual void setLibrary(RZLibrary *library) = 0;
    virtual void setCanSelectCollectionCases(bool canSelect) = 0;
    virtual void setCanSelectManualCases(bool canSelect) = 0;
    virtual void setSelectedCase(RZCase *selectedCase) = 0;
    virtual void setSelectionMadeButtonTitle(const QString &title) = 0;
};
