#pragma once

class QColor;
class QPalette;
class QWidget;

namespace ui
{

// The contrast of two colours as the accessibility guidelines reckon it, from 1 to 21.
double contrastRatio(const QColor &a, const QColor &b);
// The colour of a focus ring drawn over `background`: the palette's highlight where it stands
// out from the background by 3:1 or more, else the text colour of a selection, else the
// palette's text colours, black or white, whichever first does, or stands out most.
QColor focusRingColor(const QPalette &palette, const QColor &background);

// Every widget that has the keys shows it by one ring, drawn by the kit around the widget (a
// button of a bar, a field, a switch, a list, a row of settings), standing out by 3:1 from what
// shows under each of its points: in one colour where one does everywhere, else point by point
// (over a gradient or a photograph), taken again whenever what lies under it is painted anew. A
// widget need not draw its focus, and a style's faint one does not count. The part of a widget the keys are on inside
// it (a list's row, a card) is the widget's own to ring, with drawFocusRing. Focus that a click gave shows no ring: the
// pointer is there.
//
// Installed once for the application, with the keyboard's rules (installKeyboardFocus).
void installFocusRing();
// The ring's widget while it shows around `widget`; null when it does not.
QWidget *focusRingAround(const QWidget *widget);

} // namespace ui
