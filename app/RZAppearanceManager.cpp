/*
 * Picks between a light and a dark variant for text and background colours and applies colours to
 * the application palette and navigation bars. The choice rests on ui::Device::isDarkMode(),
 * queried again on each call, so nothing is cached here. Dark variants are partly fixed values and
 * partly roles read from the current QApplication palette, which must therefore exist first.
 */
#include "app/RZAppearanceManager.h"

#include "app/RZApplicationStyle.h"
#include "platform/ui/Device.h"
#include "platform/ui/NavigationController.h"

#include <QApplication>
#include <QPalette>

namespace
{

QColor white(double level)
{
    return QColor::fromRgbF(float(level), float(level), float(level), 1.0f);
}

// Defaults to the Active group, so the result doesn't change when a window loses focus.
QColor paletteColor(QPalette::ColorRole role, QPalette::ColorGroup group = QPalette::Active)
{
    return QApplication::palette().color(group, role);
}

} // namespace

RZAppearanceManager &RZAppearanceManager::sharedAppearanceManager()
{
    static RZAppearanceManager manager;
    return manager;
}

void RZAppearanceManager::configureAppearances()
{
    RZApplicationStyle::install();
    // Read after the style is installed, so the edit starts from whatever palette is then in
    // force. Setting a role without a group changes it for active, inactive and disabled widgets
    // alike.
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Highlight, mainTintColor());
    QApplication::setPalette(palette);
}

bool RZAppearanceManager::isDarkMode()
{
    return ui::Device::isDarkMode();
}

// Feeds both the palette's highlight and the tinted navigation bar, so a change here shows in
// both.
QColor RZAppearanceManager::mainTintColor()
{
    return QColor(47, 112, 180);
}

QColor RZAppearanceManager::dimmedGreedColor()
{
    return QColor(83, 162, 3);
}

QColor RZAppearanceManager::defaultTextColor() const
{
    return isDarkMode() ? QColor(Qt::white) : white(0.1);
}

QColor RZAppearanceManager::defaultBackgroundColor() const
{
    return isDarkMode() ? QColor(30, 30, 30) : QColor(Qt::white);
}

QColor RZAppearanceManager::grayTextColor() const
{
    // Dark mode has no separate grey: this gives the same white as defaultTextColor().
    return isDarkMode() ? defaultTextColor() : white(0.3);
}

QColor RZAppearanceManager::aBitGrayBackgroundColor() const
{
    return isDarkMode() ? paletteColor(QPalette::AlternateBase) : white(0.9);
}

QColor RZAppearanceManager::labelTextColor() const
{
    return isDarkMode() ? paletteColor(QPalette::WindowText) : QColor(Qt::black);
}

QColor RZAppearanceManager::secondaryLabelTextColor() const
{
    return isDarkMode() ? paletteColor(QPalette::PlaceholderText) : QColor(Qt::darkGray);
}

// The controller is dereferenced unchecked, so it must not be null.
void RZAppearanceManager::setupNavigationBar(ui::NavigationController *navigation, const QColor &color)
{
    navigation->setBarColors(color, Qt::white);
}

void RZAppearanceManager::setupCustomTavloraNavigationBar(ui::NavigationController *navigation)
{
    setupNavigationBar(navigation, mainTintColor());
}

void RZAppearanceManager::setupCustomTavloraNavigationBarWithoutTint(ui::NavigationController *navigation)
{
    navigation->setBarColors(paletteColor(QPalette::Window), paletteColor(QPalette::WindowText));
}
