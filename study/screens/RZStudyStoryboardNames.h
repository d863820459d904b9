#pragma once

#include <QString>

// The storyboards of the study screens, and the scenes in them that others open.
namespace RZStudyStoryboardNames
{
inline const QString SlideshowChooser = QStringLiteral("SlideshowChooserStoryboard");
inline const QString CustomSlideshow = QStringLiteral("CustomSlideshowStoryboard");
inline const QString SlideshowSettings = QStringLiteral("SlideshowSettingsStoryboard");
inline const QString Slideshow = QStringLiteral("SlideshowStoryboard");

// In the custom session storyboard: the screens its settings push.
inline const QString StudyCaseSelection = QStringLiteral("RZStudyCaseSelectionViewController");
inline const QString MultipleChoiceSettings = QStringLiteral("RZMultipleChoiceSettingsViewController");
} // namespace RZStudyStoryboardNames
