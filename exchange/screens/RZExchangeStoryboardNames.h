#pragma once

#include "screenkit/RZBrowseStoryboardNames.h"

#include <QString>

// The storyboards and scene identifiers of the sharing and card-set screens, for the screens
// that open them. The export screen's navigation controller is the one the lists already
// ask for (RZBrowseStoryboardNames::ShareCase); its top screen takes RZShareCaseReceiver.
namespace RZExchangeStoryboardNames
{
inline const QString Sharing = RZBrowseStoryboardNames::Sharing;
inline const QString CardSets = QStringLiteral("QuizletStoryboard");

// In the sharing storyboard: the case chooser, and the export screen in its navigation
// controller.
inline const QString ChooseCase = QStringLiteral("RZChooseCaseViewController");
inline const QString ShareCaseNavigation = RZBrowseStoryboardNames::ShareCase;

// The chooser's ways to the export screen: pushed beside it on the pad, presented in its own
// navigation controller on the phone.
inline const QString ToShareCasePush = QStringLiteral("ToShareCasePush");
inline const QString ToShareCaseModal = QStringLiteral("ToShareCaseModal");
} // namespace RZExchangeStoryboardNames
