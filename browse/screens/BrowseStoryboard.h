#pragma once

// Registers the browsing screens with the storyboard registry: the cases list (the cases
// storyboard's first screen, in a navigation controller, and a bare list for a group's
// children) and the phone notes list.
void RZRegisterBrowseStoryboards();
