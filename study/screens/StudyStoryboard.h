#pragma once

// Registers the study screens with the storyboard registry (the study chooser, the custom
// session settings and the study settings) and makes the shared session screen the one the
// choosers present.
void RZRegisterStudyStoryboards();
