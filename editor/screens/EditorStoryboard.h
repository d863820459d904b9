#pragma once

#include "editor/screens/RZEditorMediaBackend.h"

// Registers the note-editing storyboard: the note editor in its navigation controller (the
// initial controller), the template chooser, and the panels the editor opens, whose media
// come from and go to `media`.
void RZRegisterEditorStoryboards(const RZEditorMediaBackend &media = RZEditorMediaBackend::system());
