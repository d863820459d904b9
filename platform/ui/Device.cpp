/*
 * Answers layout and theme questions without keeping a Device object: the idiom is one value for
 * the whole process, while size class and dark mode are worked out afresh at each call.
 */
#include "platform/ui/Device.h"

#include <QApplication>
#include <QWidget>

namespace ui
{

namespace
{

Device::Idiom &idiom()
{
    static Device::Idiom current = Device::Idiom::Pad;
    return current;
}

} // namespace

Device::Idiom Device::userInterfaceIdiom()
{
    return idiom();
}

void Device::setUserInterfaceIdiom(Idiom newIdiom)
{
    idiom() = newIdiom;
}

Device::SizeClass Device::horizontalSizeClass(const QWidget *widget)
{
    if (!widget)
        return SizeClass::Unspecified;
    // It measures the widget's top-level window, not the widget: 699 is Compact, 700 Regular.
    return widget->window()->width() < kRegularWidth ? SizeClass::Compact : SizeClass::Regular;
}

bool Device::isDarkMode(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

bool Device::isDarkMode()
{
    return isDarkMode(QApplication::palette());
}

} // namespace ui
