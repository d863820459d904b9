#pragma once

#include <QColor>

namespace ui
{
class NavigationController;
}

// The program's colour scheme: named colours in light and dark, decided each time one is
// asked for, and the look of the navigation bars.
class RZAppearanceManager
{
public:
    static RZAppearanceManager &sharedAppearanceManager();

    // Once at start-up: the application-wide style for switches, toolbars and scroll bars.
    void configureAppearances();

    static bool isDarkMode();
    static QColor mainTintColor();
    static QColor dimmedGreedColor();
    QColor defaultTextColor() const;
    QColor defaultBackgroundColor() const;
    QColor grayTextColor() const;
    QColor aBitGrayBackgroundColor() const;
    QColor labelTextColor() const;
    QColor secondaryLabelTextColor() const;

    // An opaque bar of the given colour with white titles and buttons.
    static void setupNavigationBar(ui::NavigationController *navigation, const QColor &color);
    static void setupCustomTavloraNavigationBar(ui::NavigationController *navigation);
    // An opaque bar in the desktop's own window and text colours.
    static void setupCustomTavloraNavigationBarWithoutTint(ui::NavigationController *navigation);

private:
    RZAppearanceManager() = default;
};
