/*
 * Checks how strokes become curves, how undo and redo move them, how the finished picture is
 * cropped, and how widths and pictures scale. A stroke goes in as a begin, its moves and an end,
 * and the result is read back as path pieces, curve lists or pixels of the rendered image. Two
 * helpers carry this: one turns a path into short strings that compare with a literal list, the
 * other feeds a list of points through a whole stroke.
 */
#include "editor/RZDrawing.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace
{

// The path's pieces by where each goes: "M x,y" for a move, "C x,y" for a curve's end, "L x,y"
// for a line's.
QStringList piecesOf(const QPainterPath &path)
{
    QStringList pieces;
    for (int index = 0; index < path.elementCount(); ++index) {
        const QPainterPath::Element element = path.elementAt(index);
        const QString at = QStringLiteral("%1,%2").arg(element.x).arg(element.y);
        // A cubic curve takes three elements: the first control point, then two data elements, of
        // which the last is the end point. Skipping two lands on that end and keeps the loop from
        // visiting the data elements.
        if (element.isMoveTo())
            pieces.append(QStringLiteral("M ") + at);
        else if (element.isLineTo())
            pieces.append(QStringLiteral("L ") + at);
        else if (element.isCurveTo())
            index += 2,
                pieces.append(QStringLiteral("C %1,%2").arg(path.elementAt(index).x).arg(path.elementAt(index).y));
    }
    return pieces;
}

// Needs at least one point, as first() and last() may not be called on an empty list.
void stroke(RZDrawing &drawing, const QList<QPointF> &points)
{
    drawing.beginStroke(points.first());
    // The first and last points belong to beginStroke and endStroke, so a stroke of two points
    // makes no move.
    for (qsizetype index = 1; index + 1 < points.size(); ++index)
        drawing.moveStroke(points.at(index));
    drawing.endStroke(points.last());
}

TEST(RZDrawing, EachMoveAddsAPieceFromMidpointToMidpointThroughTheLastPoint)
{
    RZDrawing drawing;
    drawing.setCurveColor(Qt::red);
    drawing.beginStroke(QPointF(0, 0));
    ASSERT_TRUE(drawing.isStroking());
    ASSERT_EQ(drawing.curves().size(), 1);
    // No canvas size was given, so this is the width a new drawing starts with.
    EXPECT_EQ(drawing.curves().first()->curveThickness(), 4);
    EXPECT_EQ(drawing.curves().first()->color(), QColor(Qt::red));
    drawing.moveStroke(QPointF(10, 0));
    drawing.moveStroke(QPointF(10, 10));
    drawing.endStroke(QPointF(0, 10));
    EXPECT_FALSE(drawing.isStroking());
    const QPainterPath &path = drawing.curves().first()->path();
    // The first piece from (0,0) to the midpoint (5,0); the second from there, curving through
    // (10,0), to the midpoint (10,5); then straight to the end: one stroke, without a break.
    EXPECT_EQ(piecesOf(path), (QStringList { "M 0,0", "C 5,0", "C 10,5", "L 0,10" }));
    // The corner (10,0) counts as inside because QRectF::contains includes the edges.
    EXPECT_TRUE(path.controlPointRect().contains(QPointF(10, 0)));
    // The rectangle spans the points alone; half the line width is not added around them.
    EXPECT_EQ(drawing.curves().first()->encompassingRect(), QRectF(0, 0, 10, 10));
}

TEST(RZDrawing, UndoAndRedoMoveWholeStrokesAndANewStrokeEmptiesTheRedoList)
{
    RZDrawing drawing;
    stroke(drawing, { { 0, 0 }, { 1, 1 } });
    stroke(drawing, { { 2, 2 }, { 3, 3 } });
    // Copied rather than referenced, because undo() takes the last entry out of curves().
    const RZDrawing::Curve second = drawing.curves().last();
    drawing.undo();
    EXPECT_EQ(drawing.curves().size(), 1);
    EXPECT_EQ(drawing.undoneCurves(), QList<RZDrawing::Curve> { second });
    EXPECT_TRUE(drawing.canRedo());
    drawing.redo();
    EXPECT_EQ(drawing.curves().last(), second);
    EXPECT_FALSE(drawing.canRedo());

    // Undoing first puts the second stroke back on the redo list, so the new stroke has something
    // to discard. The redo that follows finds nothing, and two strokes remain: the first and the
    // new one.
    drawing.undo();
    stroke(drawing, { { 4, 4 }, { 5, 5 } });
    EXPECT_FALSE(drawing.canRedo());
    drawing.redo();
    EXPECT_EQ(drawing.curves().size(), 2);
    EXPECT_FALSE(drawing.curves().contains(second));

    drawing.undo();
    drawing.undo();
    EXPECT_FALSE(drawing.canUndo());
    // One undo more than there are strokes must change nothing.
    drawing.undo();
    EXPECT_TRUE(drawing.curves().isEmpty());
    EXPECT_TRUE(drawing.canvasImage().isNull());
}

// The finished picture: the strokes on white with a margin that the canvas's top and left edges
// cut, or the picture below with the strokes on it.
TEST(RZDrawing, TheFinishedPictureIsCutAroundTheStrokesWithItsMargin)
{
    struct Case {
        const char *label;
        QSize background;
        QList<QPointF> points;
        QSize size;
        // A pixel of the stroke and one of the margin or the picture below.
        QPoint strokePixel;
        QPoint otherPixel;
        QColor other;
    };
    // Far out, the margin is taken of the distance from the canvas's origin, 920, not of the
    // stroke's own 20: 23 points on each side make 877 to 943, so 66, and pixel 33 is canvas point
    // 910. A picture below is shown whole with no margin, and grows only as far as the stroke's
    // end at 150.
    const Case cases[] = {
        { "near the origin: 10 points of margin, cut at the top and left", {}, { { 5, 5 }, { 25, 25 } }, QSize(35, 35),
            QPoint(15, 15), QPoint(30, 5), Qt::white },
        { "far out: 2.5 % of 920", {}, { { 900, 900 }, { 920, 920 } }, QSize(66, 66), QPoint(33, 33), QPoint(28, 58),
            Qt::white },
        { "over a picture", QSize(200, 100), { { 20, 50 }, { 60, 50 } }, QSize(200, 100), QPoint(40, 50),
            QPoint(150, 80), Qt::yellow },
        { "past a picture's edge, which stretches", QSize(100, 100), { { 50, 50 }, { 150, 50 } }, QSize(150, 100),
            QPoint(100, 50), QPoint(140, 90), Qt::yellow },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        RZDrawing drawing;
        // A default QSize is -1 by -1 and counts as empty, so those cases get no picture and are
        // drawn on white.
        if (!c.background.isEmpty()) {
            QImage below(c.background, QImage::Format_RGB32);
            // A new QImage holds undefined pixels until it is filled.
            below.fill(Qt::yellow);
            drawing.setBackgroundImage(below);
        }
        drawing.setCurveColor(Qt::blue);
        stroke(drawing, c.points);
        const QImage picture = drawing.canvasImage();
        EXPECT_EQ(picture.size(), c.size);
        EXPECT_EQ(picture.pixelColor(c.strokePixel), QColor(Qt::blue));
        EXPECT_EQ(picture.pixelColor(c.otherPixel), c.other);
    }
    // The margin is 2.5 % of the longer side but at least 10: 25 would give 0.6, so 10; 1020 gives
    // 25.5, which comes out as 26.
    EXPECT_EQ(RZDrawing::margin(QRectF(0, 0, 25, 25)), 10);
    EXPECT_EQ(RZDrawing::margin(QRectF(0, 0, 920, 920)), 23);
    EXPECT_EQ(RZDrawing::margin(QRectF(0, 0, 500, 1020)), 26);
}

TEST(RZDrawing, StrokesWidenWithTheCanvasAndPicturesShrinkToFitIt)
{
    // These agree with 4 for each 1024 of the longer side, rounded: 667 gives 2.6, so 3, and 1366
    // gives 5.3, so 5.
    EXPECT_EQ(RZDrawing::thicknessForCanvasSize(QSizeF(1024, 1024)), 4);
    EXPECT_EQ(RZDrawing::thicknessForCanvasSize(QSizeF(667, 375)), 3);
    EXPECT_EQ(RZDrawing::thicknessForCanvasSize(QSizeF(1366, 1366)), 5);
    struct Case {
        QSizeF image;
        QSizeF canvas;
        QSizeF shown;
    };
    // The tighter side sets the scale: 3000 into 1000 is a third, so 500 becomes 166.7. A smaller
    // picture is not enlarged, and an empty canvas still gives a width of 1 with the proportions
    // kept.
    const Case cases[] = {
        { { 2048, 1024 }, { 1024, 1024 }, { 1024, 512 } },
        { { 500, 3000 }, { 1000, 1000 }, { 500.0 / 3, 1000 } },
        { { 300, 200 }, { 1024, 1024 }, { 300, 200 } },
        { { 300, 200 }, { 0, 0 }, { 1, 200.0 / 300 } },
    };
    for (const Case &c : cases) {
        const QSizeF shown = RZDrawing::sizeScaledToFit(c.image, c.canvas);
        EXPECT_NEAR(shown.width(), c.shown.width(), 0.01);
        EXPECT_NEAR(shown.height(), c.shown.height(), 0.01);
    }

    RZDrawing drawing;
    QImage below(40, 20, QImage::Format_RGB32);
    below.fill(Qt::yellow);
    drawing.setBackgroundImage(below);
    drawing.resizeBackgroundImage(QSizeF(20, 10));
    // Resizing replaces the stored picture itself, so the getter returns the smaller one.
    EXPECT_EQ(drawing.backgroundImage().size(), QSize(20, 10));
    EXPECT_EQ(drawing.backgroundImage().pixelColor(10, 5), QColor(Qt::yellow));
}

} // namespace
