#pragma once

#include <QPalette>

class QWidget;

namespace ui
{

// The kind of device the interface takes the path of: a desktop is a pad unless started
// with `--idiom phone`.
class Device
{
public:
    enum class Idiom { Phone, Pad };
    enum class SizeClass { Unspecified = 0, Compact = 1, Regular = 2 };

    static Idiom userInterfaceIdiom();
    static void setUserInterfaceIdiom(Idiom idiom);
    // Compact below this width, as a phone is.
    static constexpr int kRegularWidth = 700;
    static SizeClass horizontalSizeClass(const QWidget *widget);
    // Dark when the palette's window colour is darker than its text.
    static bool isDarkMode(const QPalette &palette);
    static bool isDarkMode();
};

} // namespace ui

// Orientations a stack allows, as the bit mask stored layouts use: portrait 2, every
// orientation 30, all but upside down 26. A desktop window does not rotate; sheets and
// popovers read the mask to choose their shape.
enum RZInterfaceOrientationMask : unsigned {
    RZInterfaceOrientationMaskPortrait = 2,
    RZInterfaceOrientationMaskAllButUpsideDown = 26,
    RZInterfaceOrientationMaskAll = 30,
};
