#pragma once

namespace ui
{

// Where the keys go when a window presented over another (an alert, a sheet, a popover, a
// presented screen, a dialog) goes: back to the window and widget the user came from, or,
// when that widget or its window went too, to the nearest window under it that still shows
// and the widget it last had the keys on (where a user starts in it, if none).
//
// A window manager hands the keys to the window a closing one was presented over; when that
// window closes in the same moment (a question's answer that closes the screen it was asked
// over), the keys land on the desktop, and no window of the program has them until a click.
// So the program asks for the activation itself, after the turn in which the window went, once
// the handlers that ran in it have closed or presented what they meant to. Only a window that
// had the keys as it went hands them on: one that goes while the user works in another program
// takes nothing from it.
//
// A window under a modal one that the window system makes the active one (a click on it, or an
// activation that comes late, after the modal one showed) would take the keys and ignore them;
// the modal one over it, the window the user is asked in, takes them instead.
//
// Installed once for the application, with the keyboard's rules (installKeyboardFocus).
void installFocusReturn();

} // namespace ui
