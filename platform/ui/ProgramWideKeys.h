#pragma once

class QAction;

namespace ui
{

// The one home of the keys that work wherever the user is in the program (Quit's Ctrl+Q): in
// every window of it, and in every alert, which would otherwise keep them from the window it
// stands over. An action given here is added to each window of the program, shown already or
// shown later, and its shortcut works from whichever of them has the keys; menus and popovers
// are left out, a menu would list it as a choice, and both pass the key to the window they
// opened from. It goes from them when the action goes.
void addProgramWideAction(QAction *action);

} // namespace ui
