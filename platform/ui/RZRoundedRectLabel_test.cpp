/*
 * Checks the label by the pixels it paints. render gives a label fixed colours and a size of 100
 * by 30 and grabs it as an image, so the tests can name exact positions. One test probes the
 * outline's place and colour, plain and highlighted; the other compares the text area with that of
 * an ordinary QLabel.
 */
#include "platform/ui/RZRoundedRectLabel.h"

#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

namespace
{

// The label drawn on white, with its text in `text` and its highlighted text in `highlighted`.
QImage render(RZRoundedRectLabel &label, const QColor &text, const QColor &highlighted)
{
    QPalette palette = label.palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::HighlightedText, highlighted);
    label.setPalette(palette);
    // Fills the label with the Window colour set above, so pixels that nothing is drawn on come
    // out white.
    label.setAutoFillBackground(true);
    label.resize(100, 30);
    return label.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Whether the pixel is white tinted towards `color` by the thin outline.
bool isTintedTowards(const QImage &image, const QPoint &point, const QColor &color)
{
    const QColor pixel = image.pixelColor(point);
    // Distances are summed over the three channels. A pale red of 255, 191, 191 is 128 from white
    // and 382 from red, less than the 510 between white and red, so it is tinted towards red. Its
    // distance to blue is 510, not less than 510, so it is not tinted towards blue.
    const int shift = std::abs(pixel.red() - 255) + std::abs(pixel.green() - 255) + std::abs(pixel.blue() - 255);
    const int towards = std::abs(pixel.red() - color.red()) + std::abs(pixel.green() - color.green())
        + std::abs(pixel.blue() - color.blue());
    const int whiteToColor = std::abs(255 - color.red()) + std::abs(255 - color.green()) + std::abs(255 - color.blue());
    return shift >= 20 && towards < whiteToColor;
}

} // namespace

TEST(RZRoundedRectLabel, StrokesARaisedRoundedOutlineInTheTextColour)
{
    RZRoundedRectLabel label(QStringLiteral("Tag"));
    label.setAlignment(Qt::AlignCenter);
    const QImage image = render(label, Qt::red, Qt::blue);
    // On a screen with a scale factor the grab would be larger, and the coordinates below would
    // not hold.
    ASSERT_EQ(image.size(), QSize(100, 30));

    // The outline runs along x = 2 and x = 98, y = 1 and y = 27 (inset by 2, raised by 1); its
    // 0.5-point line touches the pixels on both sides of each.
    for (const QPoint &point : { QPoint(1, 14), QPoint(2, 14), QPoint(97, 14), QPoint(98, 14), QPoint(50, 0),
             QPoint(50, 1), QPoint(50, 26), QPoint(50, 27) })
        EXPECT_TRUE(isTintedTowards(image, point, Qt::red)) << point.x() << "," << point.y();
    for (const QPoint &point :
        { QPoint(0, 14), QPoint(3, 14), QPoint(99, 14), QPoint(50, 2), QPoint(50, 28), QPoint(1, 0) })
        EXPECT_EQ(image.pixelColor(point), QColor(Qt::white)) << point.x() << "," << point.y();

    label.setHighlighted(true);
    EXPECT_TRUE(label.isHighlighted());
    // The palette is the same as before, so only the switched role can turn the outline blue.
    const QImage highlighted = render(label, Qt::red, Qt::blue);
    EXPECT_TRUE(isTintedTowards(highlighted, QPoint(2, 14), Qt::blue));
    EXPECT_FALSE(isTintedTowards(highlighted, QPoint(2, 14), Qt::red));
}

TEST(RZRoundedRectLabel, DrawsItsTextLikeAPlainLabel)
{
    RZRoundedRectLabel rounded(QStringLiteral("WWW"));
    QLabel plain(QStringLiteral("WWW"));
    for (QLabel *label : { static_cast<QLabel *>(&rounded), &plain })
        label->setAlignment(Qt::AlignCenter);
    const QImage withOutline = render(rounded, Qt::black, Qt::black);
    // render takes only the rounded label, so its steps are repeated here for the plain one.
    QPalette palette = plain.palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    plain.setPalette(palette);
    plain.setAutoFillBackground(true);
    plain.resize(100, 30);
    const QImage reference = plain.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // Inside the outline both are the same picture.
    EXPECT_EQ(withOutline.copy(10, 6, 80, 16), reference.copy(10, 6, 80, 16));
    // Two blank pictures would be equal as well, so row 14 must hold at least one pixel that is
    // not white.
    bool hasText = false;
    for (int x = 10; x < 90 && !hasText; ++x)
        hasText = reference.pixelColor(x, 14) != QColor(Qt::white);
    EXPECT_TRUE(hasText);
}
