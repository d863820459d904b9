/*
 * Checks the image functions by painting flat-coloured pictures, passing them through one function
 * and reading back the size, the scale and chosen pixels. filledImage and bandedImage make the
 * input, and colorNear compares a pixel with an expected colour, which mix works out where a line
 * covers just half of it. Tables of cases hold sizes worked out by hand, so a change to a rounding
 * or fitting rule shows up as a wrong size. The tests share no changing state and can run in any
 * order. Pixel positions assume scale 1, while results made at the main screen's scale are
 * compared with RZMainScreenScale().
 */
#include "platform/graphics/RZImageExtensions.h"

#include "platform/foundation/TestWarnings.h"
#include "platform/graphics/RZGraphics.h"

#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>

namespace
{

// Width and height are pixels, not points: setting the ratio leaves the pixel count alone, so 200
// pixels at scale 2 measure 100 points.
QImage filledImage(int width, int height, const QColor &color, qreal scale = 1)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    image.setDevicePixelRatio(scale);
    return image;
}

// An image in three bands along its longer side: red, green across the middle half, blue.
QImage bandedImage(int width, int height)
{
    // The whole image starts green and the two end quarters are painted over it, so 200 by 100 is
    // red in columns 0 to 49, green in 50 to 149 and blue in 150 to 199. A side divisible by four
    // keeps the bands exact. A square image is banded from left to right.
    QImage image = filledImage(width, height, Qt::green);
    QPainter painter(&image);
    if (width >= height) {
        painter.fillRect(0, 0, width / 4, height, Qt::red);
        painter.fillRect(width * 3 / 4, 0, width / 4, height, Qt::blue);
    } else {
        painter.fillRect(0, 0, width, height / 4, Qt::red);
        painter.fillRect(0, height * 3 / 4, width, height / 4, Qt::blue);
    }
    return image;
}

::testing::AssertionResult colorNear(const QColor &actual, const QColor &expected, int tolerance = 3)
{
    // The tolerance applies to the four channels separately, alpha included, so a colour of the
    // right hue but the wrong opacity fails. pixelColor gives colours that are not premultiplied,
    // which lets a half-clear blue be written with its full 255.
    const bool near = std::abs(actual.red() - expected.red()) <= tolerance
        && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance
        && std::abs(actual.alpha() - expected.alpha()) <= tolerance;
    if (near)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "rgba(" << actual.red() << "," << actual.green() << "," << actual.blue()
                                         << "," << actual.alpha() << ") is not near rgba(" << expected.red() << ","
                                         << expected.green() << "," << expected.blue() << "," << expected.alpha()
                                         << ")";
}

// The share is the weight of b, and the result is opaque. Half green and half 0.8 grey gives (0.4,
// 0.9, 0.4), about (102, 230, 102), which is what a line covering half a pixel leaves on an opaque
// ground.
QColor mix(const QColor &a, const QColor &b, qreal share)
{
    return QColor::fromRgbF(float(a.redF() * (1 - share) + b.redF() * share),
        float(a.greenF() * (1 - share) + b.greenF() * share), float(a.blueF() * (1 - share) + b.blueF() * share));
}

// Two greys are in play: the thumbnail's outline is 0.8, about 204, and the edge lines of bordered
// images are 0.9, about 230. They lie further apart than the tolerances used, so swapping them
// fails.
const QColor kGrey08 = QColor::fromRgbF(0.8f, 0.8f, 0.8f);
const QColor kGrey09 = QColor::fromRgbF(0.9f, 0.9f, 0.9f);

} // namespace

TEST(RZImageExtensions, ScaledDownToMinimumSideLengthNeverEnlarges)
{
    struct Case {
        QImage image;
        qreal length;
        QSize expected; // empty: the image itself
    };
    // A shorter side equal to the length counts as small enough. The longer side follows the same
    // factor and ends in whole pixels: 1000 * 128 / 301 = 425.2 gives 425.
    const Case cases[] = {
        { filledImage(100, 300, Qt::red), 128, {} },
        { filledImage(128, 200, Qt::red), 128, {} },
        { filledImage(1000, 500, Qt::red), 128, { 256, 128 } },
        { filledImage(301, 1000, Qt::red), 128, { 128, 425 } },
        // 200 pixels at scale 2 are 100 points.
        { filledImage(200, 300, Qt::red, 2), 64, { 64, 96 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.image.width() << "x" << c.image.height() << " to " << c.length);
        const QImage scaled = rz::imageScaledDownToMinimumSideLength(c.image, c.length);
        if (c.expected.isEmpty()) {
            // Copies of a QImage share one cache key until one is changed, so equal keys prove
            // that the image itself came back and not a repainted copy with the same pixels.
            EXPECT_EQ(scaled.cacheKey(), c.image.cacheKey());
            continue;
        }
        EXPECT_EQ(scaled.size(), c.expected);
        // The result has scale 1 even for the source at scale 2, so its 64 by 96 pixels are also
        // its size in points.
        EXPECT_EQ(scaled.devicePixelRatio(), 1);
        EXPECT_TRUE(colorNear(scaled.pixelColor(c.expected.width() / 2, c.expected.height() / 2), Qt::red));
    }
}

TEST(RZImageExtensions, ScaledToSizeAndToMaximumSize)
{
    // All pixels are drawn whatever the image's scale.
    QImage twoColors = filledImage(2, 1, Qt::red, 2);
    // At scale 2 these two pixels measure 1 by 0.5 points. Code that took the source rectangle in
    // points would draw just the red pixel, and the blue check at the right end would fail.
    twoColors.setPixelColor(1, 0, Qt::blue);
    const QImage scaled = rz::imageScaledToSize(twoColors, QSize(8, 4));
    ASSERT_EQ(scaled.size(), QSize(8, 4));
    EXPECT_EQ(scaled.format(), QImage::Format_ARGB32_Premultiplied);
    // The tolerance is wide because enlarging two pixels to eight may blend the colours, even near
    // the ends.
    EXPECT_TRUE(colorNear(scaled.pixelColor(0, 2), Qt::red, 40));
    EXPECT_TRUE(colorNear(scaled.pixelColor(7, 2), Qt::blue, 40));
    EXPECT_TRUE(rz::imageScaledToSize(twoColors, QSize(0, 4)).isNull());

    const QImage wide = filledImage(400, 200, Qt::red);
    // The tighter side decides: 100 / 400 is smaller than 100 / 200, so both sides shrink to a
    // quarter.
    EXPECT_EQ(rz::imageScaledToMaximumSize(wide, QSizeF(100, 100)).size(), QSize(100, 50));
    EXPECT_EQ(rz::imageScaledToMaximumSize(wide, QSizeF(500, 500)).cacheKey(), wide.cacheKey());
}

TEST(RZImageExtensions, EmbeddedBadgeFillsTheSquareWithTheCentreOfTheImage)
{
    const qreal scale = RZMainScreenScale();
    for (const QSize &size : { QSize(200, 100), QSize(100, 200) }) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        // Scaled to 92 by 46 at x = −23 (or the transpose), only the green middle half shows.
        const QImage badge = rz::embeddedImageBadge(bandedImage(size.width(), size.height()));
        ASSERT_EQ(badge.size(), QSize(qRound(46 * scale), qRound(46 * scale)));
        EXPECT_EQ(badge.devicePixelRatio(), scale);
        EXPECT_FALSE(badge.hasAlphaChannel());
        // The coordinates below count one pixel per point, so at another screen scale just the
        // size, ratio and opacity are checked.
        if (scale != 1)
            continue;
        // The factor 0.46 puts the green band at 23 to 69, and the shift of −23 moves it to 0 to
        // 46, exactly the square. A picture off centre would therefore let red or blue in at one
        // side. The two outermost pixels are skipped for the outline and for blending at the
        // band's ends.
        for (int i = 2; i < 44; ++i) {
            EXPECT_TRUE(colorNear(badge.pixelColor(i, 23), Qt::green, 8)) << "x " << i;
            EXPECT_TRUE(colorNear(badge.pixelColor(23, i), Qt::green, 8)) << "y " << i;
        }
        // The 1-point outline straddles the edge: half of each border pixel is grey 0.8.
        const QColor edge = mix(Qt::green, kGrey08, 0.5);
        for (const QPoint &point : { QPoint(0, 23), QPoint(45, 23), QPoint(23, 0), QPoint(23, 45) })
            EXPECT_TRUE(colorNear(badge.pixelColor(point), edge, 4)) << point.x() << "," << point.y();
    }
}

TEST(RZImageExtensions, BorderedImageOfSizeFitsAndDrawsBothEdgeLines)
{
    const QColor border = Qt::red;
    const QColor edge = Qt::blue;
    const QColor innerEdge = Qt::green;
    const QColor picture = Qt::white;
    struct Case {
        QSize imageSize;
        qreal thickness;
        QSizeF maximumSize;
        QSize expected;
        int outerLinePixels; // edge-coloured pixels from the outside in: the line width L
        int innerLineCentre; // the pixel column where the inner line is fully painted, or -1
    };
    // The maximum size includes the border. In the first case 408 less twice 4 leaves 400, so 1000
    // by 500 is divided by 2.5 to 400 by 200, and the border brings it to 408 by 208.
    const Case cases[] = {
        // d = 2.5; L = 1: a 2-point outer line (1 visible) and a 1-point inner line half under the image.
        { { 1000, 500 }, 4, { 408, 408 }, { 408, 208 }, 1, -1 },
        // d = 1.5, 666.67 rounds to 667; L = ceil(2.02) = 3: 3 visible pixels, inner line over 8.5 to 11.5.
        { { 3000, 1000 }, 10, { 2020, 2020 }, { 2020, 687 }, 3, 9 },
        // Never enlarged: d stays 1.
        { { 50, 20 }, 4, { 400, 400 }, { 58, 28 }, 1, -1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.imageSize.width() << "x" << c.imageSize.height());
        const QImage image = filledImage(c.imageSize.width(), c.imageSize.height(), picture);
        const QImage bordered
            = rz::imageWithSize(image, QSizeF(c.imageSize), border, edge, innerEdge, c.thickness, c.maximumSize);
        ASSERT_EQ(bordered.size(), c.expected);
        EXPECT_FALSE(bordered.hasAlphaChannel());
        const int row = c.expected.height() / 2;
        // At scale 1 the border takes up exactly this many pixels, so t is also the first column
        // and the first row of the picture.
        const int t = int(c.thickness);
        for (int x = 0; x < c.outerLinePixels; ++x) {
            EXPECT_TRUE(colorNear(bordered.pixelColor(x, row), edge)) << x;
            EXPECT_TRUE(colorNear(bordered.pixelColor(c.expected.width() - 1 - x, row), edge)) << x;
        }
        EXPECT_TRUE(colorNear(bordered.pixelColor(c.outerLinePixels, row), border));
        if (c.innerLineCentre >= 0)
            EXPECT_TRUE(colorNear(bordered.pixelColor(c.innerLineCentre, row), innerEdge));
        else
            EXPECT_TRUE(colorNear(bordered.pixelColor(t - 1, row), mix(border, innerEdge, 0.5)));
        // The inner line reaches past the picture's edge, yet this pixel must be pure picture
        // colour, so the picture has to be drawn after the line.
        EXPECT_TRUE(colorNear(bordered.pixelColor(t, row), picture));
        EXPECT_TRUE(colorNear(bordered.pixelColor(c.expected.width() / 2, t), picture));
        EXPECT_TRUE(colorNear(bordered.pixelColor(c.expected.width() - 1 - t, row), picture));
    }
}

TEST(RZImageExtensions, BorderOfColorUsesLightGreyEdgesAndTheImageSize)
{
    const QImage image = filledImage(20, 10, Qt::black);
    const QImage bordered = rz::imageWithBorderOfColor(image, Qt::red, 4);
    ASSERT_EQ(bordered.size(), QSize(28, 18));
    EXPECT_TRUE(colorNear(bordered.pixelColor(0, 9), kGrey09));
    EXPECT_TRUE(colorNear(bordered.pixelColor(1, 9), Qt::red));
    EXPECT_TRUE(colorNear(bordered.pixelColor(3, 9), mix(Qt::red, kGrey09, 0.5)));
    EXPECT_TRUE(colorNear(bordered.pixelColor(14, 9), Qt::black));

    // The limit of 28 less the two borders leaves 20, so 40 by 20 is halved to 20 by 10 and comes
    // out the same size as the unscaled picture above.
    EXPECT_EQ(
        rz::imageWithBorderOfColor(filledImage(40, 20, Qt::black), Qt::red, 4, QSizeF(28, 28)).size(), QSize(28, 18));
    // Thickness counts in points: 40 by 20 pixels at scale 2 are 20 by 10 points, and 4 on each
    // side makes 28 by 18 points.
    const QImage retina = rz::imageWithBorderOfColor(filledImage(40, 20, Qt::black, 2), Qt::red, 4);
    EXPECT_EQ(retina.devicePixelRatio(), 2);
    EXPECT_EQ(retina.deviceIndependentSize(), QSizeF(28, 18));
}

TEST(RZImageExtensions, SizeToFitHonoursTheUpscaleLimitInPoints)
{
    struct Case {
        QImage image;
        QSizeF maximumSize;
        qreal upscale;
        QSizeF expected;
    };
    const QImage square = filledImage(50, 50, Qt::red);
    // The factor is the smaller of the fit and the limit. For 50 by 50 in 200 by 100 the fit is 2,
    // so a limit of 10 gives 100 by 100 and a limit of 1.5 gives 75 by 75. Shrinking ignores the
    // limit, and a null image must give zero, not a failed division.
    const Case cases[] = {
        { square, { 200, 100 }, 1, { 50, 50 } },
        { square, { 200, 100 }, 10, { 100, 100 } },
        { square, { 200, 100 }, 1.5, { 75, 75 } },
        { filledImage(100, 50, Qt::red), { 50, 50 }, 1, { 50, 25 } },
        { rz::imageWithCGImage(filledImage(100, 100, Qt::red), 2), { 200, 100 }, 1, { 50, 50 } },
        { QImage(), { 200, 100 }, 10, { 0, 0 } },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(rz::sizeToFitMaximumSizeConstraint(c.image, c.maximumSize, c.upscale), c.expected)
            << c.image.width() << "x" << c.image.height() << " upscale " << c.upscale;
    }
    EXPECT_EQ(rz::sizeToFitMaximumSizeConstraint(square, { 200, 100 }), QSizeF(50, 50));
    // Aspect fitting has no limit on enlarging: the smaller of 400 / 50 and 300 / 50 is 6, hence
    // 300 by 300.
    EXPECT_EQ(rz::sizeWithAspectFitScaling(square, { 400, 300 }), QSizeF(300, 300));
}

TEST(RZImageExtensions, BorderedImageIsCentredOnAnIntegralFrame)
{
    const QImage image = filledImage(100, 50, Qt::red);
    const QColor border = Qt::blue;
    const QColor transparent(0, 0, 0, 0);
    struct Case {
        qreal upscale;
        QRect frame; // the integral frame
        QRect picture; // pixels wholly covered by the image
    };
    // The border comes off the 120 point rectangle first, leaving 110. In the second case the
    // frame's top at 37.5 moves out to 37 and its bottom at 102.5 to 103, while the picture stays
    // at 42.5 to 97.5, so just rows 43 to 96 are wholly covered.
    const Case cases[] = {
        // Fitted 100 by 50 in 110 by 110: frame (15, 40, 110, 60).
        { 1, { 15, 40, 110, 60 }, { 20, 45, 100, 50 } },
        // Fitted 110 by 55: frame (10, 37.5, 120, 65), made integral as (10, 37, 120, 66).
        { 10, { 10, 37, 120, 66 }, { 15, 43, 110, 54 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "upscale " << c.upscale);
        QImage canvas = filledImage(140, 140, Qt::transparent);
        QPainter painter(&canvas);
        // An unusual pen shows whether the function puts back the painter's state after drawing
        // its edge line.
        const QPen pen(Qt::yellow, 7);
        painter.setPen(pen);
        rz::drawBorderedImageInContext(image, painter, QRectF(10, 10, 120, 120), border, 5, c.upscale);
        EXPECT_EQ(painter.pen(), pen);
        painter.end();

        const int midY = c.picture.center().y();
        const int midX = c.picture.center().x();
        EXPECT_TRUE(colorNear(canvas.pixelColor(c.frame.left() + 2, midY), border));
        EXPECT_TRUE(colorNear(canvas.pixelColor(midX, c.frame.top() + 2), border));
        EXPECT_TRUE(colorNear(canvas.pixelColor(c.frame.right() - 2, midY), border));
        EXPECT_TRUE(colorNear(canvas.pixelColor(c.picture.left(), midY), Qt::red));
        EXPECT_TRUE(colorNear(canvas.pixelColor(c.picture.right(), midY), Qt::red));
        EXPECT_TRUE(colorNear(canvas.pixelColor(midX, c.picture.top()), Qt::red));
        // The grey edge line straddles the frame: half inside over the border, half outside.
        EXPECT_TRUE(colorNear(canvas.pixelColor(c.frame.left(), midY), mix(border, kGrey09, 0.5)));
        // Half a line pixel on a clear canvas leaves half opacity, about 128. One pixel further
        // out, the canvas must be untouched, hence the zero tolerance there.
        const QColor outside = canvas.pixelColor(c.frame.left() - 1, midY);
        EXPECT_NEAR(outside.alpha(), 128, 3);
        EXPECT_TRUE(colorNear(canvas.pixelColor(c.frame.left() - 2, midY), transparent, 0));
        EXPECT_TRUE(colorNear(canvas.pixelColor(midX, c.frame.top() - 2), transparent, 0));
    }
}

TEST(RZImageExtensions, BorderedImageWithMaximumSizeFillsItsBitmap)
{
    struct Case {
        QSize imageSize;
        QSizeF maximumSize;
        QSize expected;
    };
    // Here the maximum size limits the picture without its border, unlike in
    // imageWithBorderOfColor: 400 by 200 becomes 100 by 50, and the bitmap grows to 108 by 58,
    // wider than the 100 given.
    const Case cases[] = {
        { { 50, 50 }, { 200, 100 }, { 58, 58 } },
        { { 400, 200 }, { 100, 100 }, { 108, 58 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.imageSize.width() << "x" << c.imageSize.height());
        const QImage bordered = rz::borderedImageWithMaximumSize(
            filledImage(c.imageSize.width(), c.imageSize.height(), Qt::red), c.maximumSize, Qt::blue, 4);
        ASSERT_EQ(bordered.size(), c.expected);
        const int row = c.expected.height() / 2;
        EXPECT_TRUE(colorNear(bordered.pixelColor(2, row), Qt::blue));
        EXPECT_TRUE(colorNear(bordered.pixelColor(c.expected.width() - 3, row), Qt::blue));
        EXPECT_TRUE(colorNear(bordered.pixelColor(c.expected.width() / 2, 2), Qt::blue));
        EXPECT_TRUE(colorNear(bordered.pixelColor(c.expected.width() / 2, row), Qt::red));
        EXPECT_TRUE(colorNear(bordered.pixelColor(4, row), Qt::red));
        // The edge line is centred on the bitmap's rim, so its outer half is cut off and the first
        // pixel is half border. imageWithSize differs: its outermost pixel is wholly edge colour.
        EXPECT_TRUE(colorNear(bordered.pixelColor(0, row), mix(Qt::blue, kGrey09, 0.5)));
    }
}

TEST(RZImageExtensions, RendererPaintsAnImageAtTheScreenScale)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("rz::hr_imageWithSize: nothing to paint into at"));
    QRectF given;
    // It paints just the top left corner, so the last pixel still shows the background the image
    // started with, and it records the rectangle, which must be in points whatever the scale.
    const auto renderer = [&given](QPainter &painter, const QRectF &rect) {
        given = rect;
        painter.fillRect(QRectF(0, 0, 5, 5), Qt::red);
    };
    const QImage clear = rz::hr_imageWithSize(QSizeF(10, 6), renderer);
    EXPECT_EQ(given, QRectF(0, 0, 10, 6));
    EXPECT_EQ(clear.devicePixelRatio(), RZMainScreenScale());
    EXPECT_EQ(clear.deviceIndependentSize(), QSizeF(10, 6));
    EXPECT_TRUE(clear.hasAlphaChannel());
    const QPoint lastPixel(clear.width() - 1, clear.height() - 1);
    EXPECT_TRUE(colorNear(clear.pixelColor(0, 0), Qt::red, 0));
    EXPECT_EQ(clear.pixelColor(lastPixel).alpha(), 0);

    const QImage opaque = rz::hr_imageWithSize(QSizeF(10, 6), true, renderer);
    EXPECT_FALSE(opaque.hasAlphaChannel());
    EXPECT_TRUE(colorNear(opaque.pixelColor(lastPixel), Qt::black, 0));

    // Cleared so that the rectangle from the earlier calls cannot pass for this one. A call with
    // zero width and height 6 would be caught too, as a QRectF is null just when both are zero.
    given = {};
    EXPECT_TRUE(rz::hr_imageWithSize(QSizeF(0, 6), renderer).isNull());
    EXPECT_TRUE(given.isNull()) << "nothing to paint into";
}

TEST(RZImageExtensions, RotationTurnsCounterClockwiseAboutTheCentre)
{
    // An odd side gives a single centre pixel, (10, 10), about which the mark at (10, 2) moves: a
    // quarter turn counter-clockwise takes the top to the left, (2, 10).
    QImage image = filledImage(21, 21, Qt::white);
    // The temporary painter ends with this statement, so painting is finished before the image is
    // read.
    QPainter(&image).fillRect(8, 0, 5, 5, Qt::red); // a mark at the top
    struct Case {
        qreal degrees;
        QPoint mark;
    };
    const Case cases[] = { { 0, { 10, 2 } }, { 90, { 2, 10 } }, { 180, { 10, 18 } }, { -90, { 18, 10 } } };
    for (const Case &c : cases) {
        const QImage rotated = rz::imageRotatedByAngle(image, c.degrees);
        ASSERT_EQ(rotated.size(), image.size());
        EXPECT_TRUE(colorNear(rotated.pixelColor(c.mark), Qt::red, 8)) << c.degrees;
        EXPECT_TRUE(colorNear(rotated.pixelColor(10, 10), Qt::white, 8)) << c.degrees;
    }
    // The corner lies about 14 pixels from the centre, but a square of 21 turned by 45 degrees
    // reaches just 10.5 in that direction, so nothing covers it.
    const QImage diagonal = rz::imageRotatedByAngle(image, 45);
    EXPECT_EQ(diagonal.pixelColor(0, 0).alpha(), 0) << "a corner turned out of the bitmap leaves it clear";
}

TEST(RZImageExtensions, ReflectionMirrorsTheLowestRowsAndFadesAway)
{
    QImage image = filledImage(10, 10, Qt::red);
    QPainter(&image).fillRect(0, 9, 10, 1, Qt::blue);

    // The blue bottom row must come first in the reflection. The alpha is taken at the middle of a
    // row: 255 * (1 − 0.5 / 4) is 223 for the first and 255 * (1 − 3.5 / 4) is 32 for the last.
    const QImage reflection = rz::imageReflectionWithHeight(image, 4);
    ASSERT_EQ(reflection.size(), QSize(10, 4));
    // Row alphas follow the mask: 223, 159, 96, 32.
    EXPECT_TRUE(colorNear(reflection.pixelColor(5, 0), QColor(0, 0, 255, 223)));
    EXPECT_TRUE(colorNear(reflection.pixelColor(5, 1), QColor(255, 0, 0, 159)));
    EXPECT_TRUE(colorNear(reflection.pixelColor(5, 3), QColor(255, 0, 0, 32)));
    EXPECT_TRUE(rz::imageReflectionWithHeight(image, 0).isNull());

    const QImage withReflection = rz::imageWithReflectionOfHeight(image, 4);
    ASSERT_EQ(withReflection.size(), QSize(10, 14));
    EXPECT_TRUE(colorNear(withReflection.pixelColor(5, 0), Qt::red));
    EXPECT_TRUE(colorNear(withReflection.pixelColor(5, 9), Qt::blue));
    // Half opacity applies on top of the fade: 223 becomes 112 and, in the last row, 32 becomes
    // 16. Rows 9 and 10 are both blue, so the reflection meets the image without a gap.
    EXPECT_TRUE(colorNear(withReflection.pixelColor(5, 10), QColor(0, 0, 255, 112)));
    EXPECT_TRUE(colorNear(withReflection.pixelColor(5, 13), QColor(255, 0, 0, 16)));

    // With no height the reflection is null, and the image must still come out at its own size.
    const QImage without = rz::imageWithReflectionOfHeight(image, 0);
    ASSERT_EQ(without.size(), QSize(10, 10));
    EXPECT_TRUE(colorNear(without.pixelColor(5, 9), Qt::blue));
}

TEST(RZImageExtensions, BadgeWithLengthHasShadowImageAndGloss)
{
    const QImage badge = rz::imageBadgeWithLength(filledImage(50, 50, Qt::red), 100);
    ASSERT_EQ(badge.size(), QSize(100, 100));
    // Badge rectangle: 4 to 96 each way, corner radius 15; the image sits at 25 to 75.
    EXPECT_EQ(badge.pixelColor(0, 0).alpha(), 0);
    // The corner's circle is centred at (19, 19), and this pixel is about 19 away, beyond the
    // radius of 15, though it lies inside the rectangle.
    EXPECT_EQ(badge.pixelColor(5, 5).alpha(), 0) << "outside the rounded corner";
    EXPECT_TRUE(colorNear(badge.pixelColor(50, 70), Qt::red));
    EXPECT_TRUE(colorNear(badge.pixelColor(10, 80), Qt::black));
    // This point is above the picture, which starts at 25, so the gloss lies on plain black. Equal
    // red and blue show that it adds no tint.
    const QColor gloss = badge.pixelColor(50, 6);
    EXPECT_EQ(gloss.alpha(), 255);
    EXPECT_GT(gloss.red(), 150) << "the gloss lightens the top of the badge";
    EXPECT_EQ(gloss.red(), gloss.blue());
    // The shadow falls 3 points below the badge.
    const QColor shadow = badge.pixelColor(50, 97);
    EXPECT_GT(shadow.alpha(), 60);
    EXPECT_LT(shadow.alpha(), 200);
    EXPECT_EQ(shadow.red(), 0);
    EXPECT_EQ(badge.pixelColor(50, 2).alpha(), 0) << "no shadow above";

    // An image larger than the badge is scaled down to cover it.
    const QImage large = rz::imageBadgeWithLength(filledImage(400, 200, Qt::green), 100);
    EXPECT_TRUE(colorNear(large.pixelColor(50, 80), Qt::green));
    // 400 by 200 shrinks to 200 by 100 and, centred, spans −50 to 150, so it reaches this column
    // near the left edge, where the small picture left black.
    EXPECT_TRUE(colorNear(large.pixelColor(8, 80), Qt::green));
}
