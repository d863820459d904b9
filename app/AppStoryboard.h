#pragma once

#include "editor/screens/RZEditorMediaBackend.h"

// Registers the shell's own screens (the More menu) with the storyboard registry.
void RZRegisterAppStoryboards();

// Registers every screen family's storyboards, the shell's own and the first launch among
// them, as the program runs; the note editor records and plays through `media`.
void RZRegisterStoryboards(const RZEditorMediaBackend &media = RZEditorMediaBackend::system());
