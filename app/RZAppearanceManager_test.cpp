/*
 * Checks the colour scheme, the bordered view's geometry and painting, colour comparison and the
 * explanation view's defaults. The colour test swaps the application palette to move between light
 * and dark, then compares what the manager returns with a table. The view tests build real
 * widgets, and one paints into an image to inspect single pixels. A QApplication has to exist
 * before they run, and the palette is shared state, so a test that changes it must put it back.
 */
#include "app/RZAppearanceManager.h"
#include "app/RZSharedWidgets.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace
{

// Starts from the current palette and replaces just the roles the colours under test depend on.
// AlternateBase and PlaceholderText get the same values for light and dark, so a light-mode getter
// that wrongly read the palette would return a dark value and fail.
QPalette paletteOf(const QColor &window, const QColor &text)
{
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::AlternateBase, QColor(44, 44, 46));
    palette.setColor(QPalette::PlaceholderText, QColor(150, 150, 155));
    return palette;
}

// Restores the application's palette after a test switched it.
struct ScopedPalette {
    // The member initialiser runs before the constructor body, so this holds the palette from
    // before the switch.
    QPalette saved = QApplication::palette();
    explicit ScopedPalette(const QPalette &palette) { QApplication::setPalette(palette); }
    ~ScopedPalette() { QApplication::setPalette(saved); }
};

// Goes through the same double-to-float conversion as the manager's own greys, so expected and
// actual components round alike.
QColor grey(double level)
{
    return QColor::fromRgbF(float(level), float(level), float(level));
}

TEST(RZAppearanceManager, NamedColoursInLightAndDark)
{
    const RZAppearanceManager &manager = RZAppearanceManager::sharedAppearanceManager();
    struct Case {
        const char *name;
        // A pointer to a const member function, which fits the six getters in the table. The
        // static colours have a different pointer type and are checked separately in the loop.
        QColor (RZAppearanceManager::*colour)() const;
        QColor light;
        QColor dark;
    };
    const QList<Case> cases = {
        { "defaultTextColor", &RZAppearanceManager::defaultTextColor, grey(0.1), Qt::white },
        { "defaultBackgroundColor", &RZAppearanceManager::defaultBackgroundColor, Qt::white, QColor(30, 30, 30) },
        { "grayTextColor", &RZAppearanceManager::grayTextColor, grey(0.3), Qt::white },
        { "aBitGrayBackgroundColor", &RZAppearanceManager::aBitGrayBackgroundColor, grey(0.9), QColor(44, 44, 46) },
        { "labelTextColor", &RZAppearanceManager::labelTextColor, Qt::black, QColor(235, 235, 240) },
        { "secondaryLabelTextColor", &RZAppearanceManager::secondaryLabelTextColor, Qt::darkGray,
            QColor(150, 150, 155) },
    };
    for (const bool dark : { false, true }) {
        // Lives for one pass of the loop, so the original palette is back before the next pass
        // builds its own from it.
        ScopedPalette palette(
            dark ? paletteOf(QColor(28, 28, 30), QColor(235, 235, 240)) : paletteOf(QColor(236, 236, 236), Qt::black));
        // Confirms that the palette switch really changed the mode; otherwise the table below
        // would be compared against the wrong column.
        EXPECT_EQ(RZAppearanceManager::isDarkMode(), dark);
        for (const Case &entry : cases) {
            SCOPED_TRACE(std::string(entry.name) + (dark ? " dark" : " light"));
            EXPECT_TRUE(RZColorIsEqualToColor((manager.*entry.colour)(), dark ? entry.dark : entry.light))
                << (manager.*entry.colour)().name().toStdString();
        }
        // Inside the loop because these two must stay the same in both modes.
        EXPECT_EQ(RZAppearanceManager::mainTintColor(), QColor(47, 112, 180));
        EXPECT_EQ(RZAppearanceManager::dimmedGreedColor(), QColor(83, 162, 3));
    }
}

TEST(RZBorderedView, BorderRectSwapsTheVerticalInsetsAndRoundsOutwards)
{
    struct Case {
        QRectF bounds;
        double left, right, top, bottom;
        QRect expected;
    };
    // In the first row the bottom inset of 30 becomes the y offset, and the height is 100 - 30 - 5
    // = 65. In the third, x runs from 5.5 to 54.75 and y from 7.75 to 45.5; flooring the near
    // edges and ceiling the far ones gives 5 to 55 and 7 to 46, hence 50 by 39.
    const QList<Case> cases = {
        { QRectF(0, 0, 100, 100), 10, 20, 5, 30, QRect(10, 30, 70, 65) },
        { QRectF(0, 0, 100, 100), 2, 2, 2, 2, QRect(2, 2, 96, 96) },
        { QRectF(5, 7, 50, 40), 0.5, 0.25, 1.5, 0.75, QRect(5, 7, 50, 39) },
        { QRectF(0, 0, 10.4, 10), 1.2, 1.2, 0, 0, QRect(1, 0, 9, 10) },
    };
    for (const Case &entry : cases) {
        EXPECT_EQ(
            RZBorderedView::borderRect(entry.bounds, entry.left, entry.right, entry.top, entry.bottom), entry.expected);
    }
    // The overload without arguments must take its bounds and insets from the widget, matching the
    // first row of the table.
    RZBorderedView view;
    view.resize(100, 100);
    view.leftInset = 10;
    view.rightInset = 20;
    view.topInset = 5;
    view.bottomInset = 30;
    EXPECT_EQ(view.borderRect(), QRect(10, 30, 70, 65));
}

TEST(RZBorderedView, OnlyAShadowColourDrawsOutsideTheStroke)
{
    for (const bool shadow : { false, true }) {
        RZBorderedView view;
        view.resize(60, 60);
        // Leaves a 15 point margin on each side, which gives a shadow room to show inside the
        // image.
        view.leftInset = view.rightInset = view.topInset = view.bottomInset = 15;
        view.borderColor = Qt::red;
        if (shadow)
            view.shadowColor = QColor(Qt::blue);
        QImage image(view.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        // DrawChildren without DrawWindowBackground keeps the widget's background out of the
        // image, so untouched pixels stay white.
        view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_EQ(QColor(image.pixel(15, 30)).red(), 255);
        // Three points outside the border, beside its left edge.
        const QColor beside = image.pixel(12, 30);
        EXPECT_EQ(beside != QColor(Qt::white), shadow) << beside.name().toStdString();
    }
}

TEST(RZColorIsEqualToColor, ComparesByValueAcrossGreyAndRgb)
{
    EXPECT_TRUE(RZColorIsEqualToColor(grey(0.5), QColor::fromRgbF(0.5f, 0.5f, 0.5f)));
    // QColor's own == treats these as different because one is stored as RGB and the other as HSV.
    EXPECT_TRUE(RZColorIsEqualToColor(QColor(Qt::white), QColor::fromHsvF(0, 0, 1)));
    // Alpha counts too: the same grey at half opacity is not equal.
    EXPECT_FALSE(RZColorIsEqualToColor(grey(0.5), QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.5f)));
    // One step of 255 in a single channel is enough to differ, so any tolerance must be smaller
    // than that.
    EXPECT_FALSE(RZColorIsEqualToColor(QColor(47, 112, 180), QColor(47, 112, 181)));
}

TEST(RZExplanationView, IsClearWithItsTwoLabels)
{
    RZExplanationView view;
    EXPECT_EQ(view.leftInset, 40);
    EXPECT_EQ(view.bottomInset, 40);
    EXPECT_EQ(view.borderColor.alpha(), 0);
    view.titleLabel()->setText(QStringLiteral("No Notes"));
    view.explanationLabel()->setText(QStringLiteral("Tap + to add one."));
    // Looks the title up by object name, so renaming that object makes findChild return null here.
    EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("explanationTitle"))->text(), QStringLiteral("No Notes"));
}

} // namespace
