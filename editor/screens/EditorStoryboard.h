#pragma once

// Registers the note-editing storyboard: the note editor in its navigation controller (the
// initial controller), the template chooser, and the panels the editor opens.
void RZRegisterEditorStoryboards();
