#pragma once

// Registers the shell's own screens (the More menu) with the storyboard registry.
void RZRegisterAppStoryboards();
