#pragma once

// Registers the browsing screens with the storyboard registry: the cases list (the cases
// storyboard's first screen, in a navigation controller, and a bare list for a group's
// children), the phone notes list, and the pad's notes browser with its notes actions.
void RZRegisterBrowseStoryboards();

// Registers the screens that the lists open: the settings of a case with the schedule,
// chooser and move-case screens in the cases storyboard, and the move-notes screen in the
// phone notes storyboard. The shell calls it once at start-up beside the one above.
void RZRegisterBrowseSettingsStoryboards();
