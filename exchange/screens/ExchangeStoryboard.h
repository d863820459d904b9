#pragma once

// Registers the sharing screens with the storyboard registry: the case chooser and the export
// screen (in its navigation controller) in the sharing storyboard, and the card-set screen (in
// its navigation controller) as the card-set storyboard's first screen. The shell calls it once
// at start-up.
void RZRegisterExchangeStoryboards();
