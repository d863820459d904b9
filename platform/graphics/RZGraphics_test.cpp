/*
 * Checks the shared drawing helpers by what they leave behind: path elements and points, pixel
 * values, and returned numbers or images. Most tests walk a table of cases and compare each with a
 * worked-out result. The two helpers at the top serve the geometry and gloss tests: one decides
 * whether a point lies on a rounded outline, the other supplies a cleared canvas on which each
 * painted pixel shows as alpha above zero. No state is shared between tests.
 */
#include "platform/graphics/RZGraphics.h"

#include <QBuffer>
#include <QPainter>
#include <QPolygonF>
#include <cmath>
#include <gtest/gtest.h>

namespace
{

// Whether `point` lies on the outline of `rect` with corners rounded by `radius`.
bool isOnRoundedOutline(const QPointF &point, const QRectF &rect, qreal radius)
{
    // Flattening a path to a polygon and drawing arcs as Bézier curves both stray slightly from
    // the true circle, so an exact comparison would fail on the corners.
    constexpr qreal tolerance = 0.02;
    const qreal left = rect.left() + radius;
    const qreal right = rect.right() - radius;
    const qreal top = rect.top() + radius;
    const qreal bottom = rect.bottom() - radius;
    const qreal x = point.x();
    const qreal y = point.y();
    const bool onVerticalSide = (std::abs(x - rect.left()) < tolerance || std::abs(x - rect.right()) < tolerance)
        && y >= top - tolerance && y <= bottom + tolerance;
    const bool onHorizontalSide = (std::abs(y - rect.top()) < tolerance || std::abs(y - rect.bottom()) < tolerance)
        && x >= left - tolerance && x <= right + tolerance;
    if (onVerticalSide || onHorizontalSide)
        return true;
    // Picks the centre of the arc nearest the point. Between the corners the choice means nothing,
    // which is why the quadrant test below must hold as well before the distance to the centre
    // counts.
    const QPointF centre(x < left ? left : right, y < top ? top : bottom);
    const bool inCornerQuadrant = (x <= left || x >= right) && (y <= top || y >= bottom);
    return inCornerQuadrant && std::abs(std::hypot(x - centre.x(), y - centre.y()) - radius) < tolerance;
}

QImage transparentImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

// With a radius of 5 on a rectangle 10 high, the straight part of the short sides shrinks to
// nothing; this is the largest radius tried, equal to half the shorter side.
TEST(RZGraphics, RoundedRectIsOneClosedOutlineWithTangentCorners)
{
    struct Case {
        QRectF rect;
        qreal radius;
    };
    const Case cases[] = {
        { { 0, 0, 40, 20 }, 0 }, { { 0, 0, 40, 20 }, 5 }, { { -7.5, 3.25, 31, 17 }, 3 },
        { { 10, 10, 20, 10 }, 5 }, // the short sides become half circles
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.x() << "," << c.rect.y() << " " << c.rect.width() << "x"
                                        << c.rect.height() << " r" << c.radius);
        QPainterPath path;
        // The path already holds an open line of two elements, so the test can tell that the
        // outline starts a subpath of its own instead of being joined to the point (-90, -100).
        path.moveTo(-100, -100);
        path.lineTo(-90, -100);
        const int before = path.elementCount();
        RZContextAddRoundedRect(path, c.rect, c.radius);

        const QPainterPath::Element first = path.elementAt(before);
        EXPECT_TRUE(first.isMoveTo());
        // The outline has to begin in the middle of the left side, a point that lies on a straight
        // part for any radius smaller than half the height.
        EXPECT_EQ(QPointF(first), QPointF(c.rect.left(), c.rect.center().y()));
        for (int i = before + 1; i < path.elementCount(); ++i)
            EXPECT_FALSE(path.elementAt(i).isMoveTo()) << "element " << i;
        EXPECT_EQ(path.currentPosition(), QPointF(first)) << "the outline is closed";

        // A second, empty path is used from here on, since the line added to the first one would
        // widen its bounding box.
        QPainterPath outline;
        RZContextAddRoundedRect(outline, c.rect, c.radius);
        const QRectF bounds = outline.boundingRect();
        EXPECT_NEAR(bounds.left(), c.rect.left(), 1e-9);
        EXPECT_NEAR(bounds.top(), c.rect.top(), 1e-9);
        EXPECT_NEAR(bounds.right(), c.rect.right(), 1e-9);
        EXPECT_NEAR(bounds.bottom(), c.rect.bottom(), 1e-9);
        for (const QPointF &point : outline.toFillPolygon())
            EXPECT_TRUE(isOnRoundedOutline(point, c.rect, c.radius)) << point.x() << "," << point.y();

        // A point 0.1 in from both sides is inside only when the corner is square. At radius 3 it
        // lies 2.9 × √2, about 4.1, from the arc's centre, and so outside the curve.
        const QPointF nearCorner = c.rect.topLeft() + QPointF(0.1, 0.1);
        EXPECT_EQ(outline.contains(nearCorner), c.radius == 0);
        EXPECT_TRUE(outline.contains(c.rect.center()));
    }
}

TEST(RZGraphics, GlossIsBrightestAtTopAndStaysInTheUpperBandOfItsRectangle)
{
    QImage image = transparentImage(40, 50);
    const QRectF rect(5, 5, 30, 40);
    QPainter painter(&image);
    const QPen pen(Qt::red, 3);
    painter.setPen(pen);
    RZContextDrawGlossGradient(painter, rect, 0);
    // The helper must hand the painter back as it got it. These checks come before end(), because
    // a painter that is no longer active has no state to ask for.
    EXPECT_EQ(painter.pen(), pen);
    EXPECT_FALSE(painter.hasClipping());
    EXPECT_FALSE(painter.testRenderHint(QPainter::Antialiasing));
    painter.end();

    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor color = image.pixelColor(x, y);
            // A pixel belongs to the rectangle when its centre does, hence the 0.5: columns 5 to
            // 34 and rows 5 to 44 may be painted, and everything else has to stay clear.
            if (!rect.contains(QPointF(x + 0.5, y + 0.5))) {
                ASSERT_EQ(color.alpha(), 0) << x << "," << y;
            } else if (color.alpha() > 0) {
                // pixelColor undoes the premultiplication, so white gloss reads as red 255 however
                // faint it is.
                ASSERT_EQ(color.red(), 255) << "the gloss is white";
            }
        }
    }
    // The band covers the upper 60 % (24 of 40 points, to y = 29); its sides end 35 % higher
    // (y = 20.6) and its lower edge bows down to y = 24.8 in the middle.
    const int middle = 20;
    EXPECT_NEAR(image.pixelColor(middle, 5).alpha(), 0.8 * 255, 8);
    // Starting from the highest possible alpha lets the first row pass; from then on no row may be
    // more opaque than the one above it.
    int previous = 255;
    for (int y = 5; y < 45; ++y) {
        const int alpha = image.pixelColor(middle, y).alpha();
        EXPECT_LE(alpha, previous) << "row " << y;
        previous = alpha;
    }
    // Rows are sampled at their centres: in the middle column 23.5 lies above the edge at 24.8 and
    // 26.5 below it, while at the sides 19.5 lies above 20.6 and 22.5 below it.
    EXPECT_GT(image.pixelColor(middle, 23).alpha(), 0);
    EXPECT_EQ(image.pixelColor(middle, 26).alpha(), 0);
    EXPECT_GT(image.pixelColor(5, 19).alpha(), 0);
    EXPECT_EQ(image.pixelColor(5, 22).alpha(), 0);
    EXPECT_EQ(image.pixelColor(34, 22).alpha(), 0);
}

TEST(RZGraphics, AspectFitOnlyScalesDown)
{
    struct Case {
        qreal width, height, boundingWidth, boundingHeight;
        RZAspectFit expected;
    };
    // The scale is a divisor, the larger of the two side ratios but at least 1: 400 by 300 in 200
    // by 200 gives max(2, 1.5) = 2, hence 200 by 150. The last row requires 1 and not the result
    // of 0 / 0.
    const Case cases[] = {
        { 400, 300, 200, 200, { 200, 150, 2 } },
        { 100, 50, 200, 200, { 100, 50, 1 } },
        { 300, 900, 200, 300, { 100, 300, 3 } },
        { 0, 0, 0, 0, { 0, 0, 1 } },
    };
    for (const Case &c : cases) {
        const RZAspectFit fit = RZAspectFitScaling(c.width, c.height, c.boundingWidth, c.boundingHeight);
        EXPECT_DOUBLE_EQ(fit.width, c.expected.width) << c.width << "x" << c.height;
        EXPECT_DOUBLE_EQ(fit.height, c.expected.height) << c.width << "x" << c.height;
        EXPECT_DOUBLE_EQ(fit.scale, c.expected.scale) << c.width << "x" << c.height;
    }
}

TEST(RZGraphics, OpaqueTestFindsAnyPixelBelowFullAlpha)
{
    QImage opaqueArgb(5, 4, QImage::Format_ARGB32);
    opaqueArgb.fill(QColor(200, 10, 10));
    QImage oneTranslucentPixel = opaqueArgb;
    // The one translucent pixel is the last of the last row and only a single step below opaque,
    // so a scan that stops early or tolerates nearly full alpha is caught.
    oneTranslucentPixel.setPixelColor(4, 3, QColor(200, 10, 10, 254));
    // Encodes and reads back, so that the image is examined in whatever pixel format Qt's PNG
    // reader chooses.
    const auto throughPng = [](const QImage &image) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return QImage::fromData(png, "PNG");
    };
    QImage premultiplied(3, 3, QImage::Format_ARGB32_Premultiplied);
    premultiplied.fill(Qt::white);
    premultiplied.setPixelColor(1, 1, Qt::transparent);
    QImage rgb(3, 3, QImage::Format_RGB32);
    rgb.fill(Qt::blue);
    QImage indexed(4, 4, QImage::Format_Indexed8);
    // Entry 0 is opaque and entry 1 clear. Looking at the palette alone would call both indexed
    // images translucent; only the pixels tell them apart.
    indexed.setColorTable({ qRgba(0, 0, 0, 255), qRgba(0, 0, 0, 0) });
    indexed.fill(0);
    QImage indexedUsingClear = indexed;
    indexedUsingClear.setPixel(2, 2, 1);

    struct Case {
        const char *name;
        QImage image;
        bool opaque;
    };
    const Case cases[] = {
        { "PNG, all alpha 255", throughPng(opaqueArgb), true },
        { "PNG, one pixel alpha 254", throughPng(oneTranslucentPixel), false },
        { "premultiplied with a clear pixel", premultiplied, false },
        { "no alpha channel", rgb, true },
        { "palette with an unused clear entry", indexed, true },
        { "palette using its clear entry", indexedUsingClear, false },
        { "no pixels", QImage(), true },
    };
    for (const Case &c : cases)
        EXPECT_EQ(RZImageIsFullyOpaque(c.image), c.opaque) << c.name;
}

TEST(RZGraphics, ReflectionMaskFadesFromWhiteAtTopToBlackAtBottom)
{
    const QImage mask = RZCreateReflectionGradientMask(3, 4);
    ASSERT_EQ(mask.size(), QSize(3, 4));
    EXPECT_EQ(mask.format(), QImage::Format_Grayscale8);
    EXPECT_FALSE(mask.hasAlphaChannel());
    // Each row takes the level at its centre, 255 × (1 − (y + 0.5) / 4): 223.1, 159.4, 95.6 and
    // 31.9, rounded to the nearest whole number.
    const int expected[] = { 223, 159, 96, 32 };
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(mask.constScanLine(y)[x], expected[y]) << x << "," << y;
    }
    // A side of zero or less gives a null image, which callers have to check for.
    EXPECT_TRUE(RZCreateReflectionGradientMask(0, 4).isNull());
    EXPECT_TRUE(RZCreateReflectionGradientMask(3, -1).isNull());
}
