/*
 * Renders the pie into an image and samples pixels given by angle and distance from the centre,
 * comparing them loosely with the score's colours. The fixture supplies the values, while its
 * offsets and fills come from the real score controller, so record 0 is the incorrect slice, 1 the
 * correct and 2 the unanswered. The tests cover the layout of the slices, the blank cases with
 * reload and restyling, and the scaling in smaller views.
 */
#include "study/screens/RZPieChartView.h"

#include "study/RZSlideshowScorePieChartController.h"

#include <QImage>
#include <QPixmap>
#include <cmath>
#include <gtest/gtest.h>

namespace
{

// Slices of fixed values in the score's colours.
struct FixedSlices : RZPieChartDataSource {
    // Left open to the tests, which change it between renders; the view learns of a change through
    // reloadData().
    QList<double> values;
    RZSlideshowScorePieChartController score;

    qsizetype numberOfRecordsForPlot() const override { return values.size(); }
    double numberForPlot(qsizetype record) const override { return values.at(record); }
    double radialOffsetForPieChart(qsizetype record) const override { return score.radialOffsetForPieChart(record); }
    RZGradientFill sliceFillForPieChart(qsizetype record) const override { return score.sliceFillForPieChart(record); }
};

// The pixel at `distance` from the view's centre in the direction `degrees` (counter-clockwise
// from three o'clock).
QColor pixelAt(const QImage &image, double degrees, double distance)
{
    const double radians = degrees * M_PI / 180.0;
    const QPointF centre(image.width() / 2.0, image.height() / 2.0);
    // The sine is negated because image rows count downwards; the result is rounded to the nearest
    // pixel.
    return image.pixelColor((centre + QPointF(distance * std::cos(radians), -distance * std::sin(radians))).toPoint());
}

bool near(const QColor &actual, const QColor &expected)
{
    // A channel may be off by up to 39, since a slice is filled with a gradient and not with one
    // flat colour. Alpha is not compared.
    const int tolerance = 40;
    return std::abs(actual.red() - expected.red()) < tolerance
        && std::abs(actual.green() - expected.green()) < tolerance
        && std::abs(actual.blue() - expected.blue()) < tolerance;
}

QImage render(RZPieChartView &view, const QSize &size = QSize(450, 450))
{
    view.resize(size);
    QImage image(view.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    // DrawChildren without DrawWindowBackground leaves the white fill in place wherever the pie
    // does not paint, which the samples expecting white count on.
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(RZPieChartView, SlicesRunClockwiseFromTwelveWithTheIncorrectOnePulledOut)
{
    // Declared before the view and so destroyed after it, as the view holds only a bare pointer to
    // it.
    FixedSlices slices;
    // Incorrect 1, correct 3, unanswered 2: 60, 180 and 120 degrees from twelve o'clock.
    slices.values = { 1, 3, 2 };
    RZPieChartView view;
    view.setStyle(RZSlideshowScorePieChartController::graphStyle());
    view.setDataSource(&slices);
    EXPECT_EQ(view.sizeHint(), QSize(450, 450));
    const QImage image = render(view);

    const QColor incorrect = RZSlideshowScorePieChartController::statisticsNegativeColor();
    const QColor correct = RZSlideshowScorePieChartController::statisticsPositiveColor();
    const QColor unanswered = RZSlideshowScorePieChartController::statisticsNeutralColor();
    // The angles are the slices' middles. Clockwise from 90 degrees, the incorrect slice runs to
    // 30, the correct one to -150 and the unanswered one to -270; the middles are 60, -60 and
    // -210, which is 150. Distance 75 is half the radius of 150, and 160 lies between that radius
    // and the pulled-out slice's reach of 170.
    const struct {
        double degrees;
        double distance;
        QColor colour;
    } samples[] = {
        { 60, 75, incorrect },
        { -60, 75, correct },
        { 150, 75, unanswered },
        // The pulled-out slice reaches 20 points beyond the others.
        { 60, 160, incorrect },
        { -60, 160, Qt::white },
        { 150, 160, Qt::white },
        // Nothing outside the pie.
        { 0, 200, Qt::white },
    };
    for (const auto &sample : samples) {
        SCOPED_TRACE(QStringLiteral("%1 degrees at %2").arg(sample.degrees).arg(sample.distance).toStdString());
        const QColor actual = pixelAt(image, sample.degrees, sample.distance);
        EXPECT_TRUE(near(actual, sample.colour)) << actual.name().toStdString();
    }
}

TEST(RZPieChartView, NothingIsDrawnForAnEmptySessionOrWithoutData)
{
    FixedSlices slices;
    slices.values = { 0, 0, 0 };
    RZPieChartView view;
    view.setStyle(RZSlideshowScorePieChartController::graphStyle());
    // Rendered before a source is set, this is the reference for a view without data; values that
    // are all zero must give the very same image.
    const QImage blank = render(view);
    view.setDataSource(&slices);
    EXPECT_EQ(render(view), blank);

    // New values show after a reload; a larger radius reaches further.
    slices.values = { 0, 1, 0 };
    view.reloadData();
    // A copy of the style, so changing it has no effect until it is handed back through
    // setStyle().
    RZPieChartStyle style = view.style();
    // The only value above zero takes the full circle, so straight up is correct-coloured at 140,
    // within the radius of 150, and white at 200.
    EXPECT_TRUE(near(pixelAt(render(view), 90, 140), RZSlideshowScorePieChartController::statisticsPositiveColor()));
    EXPECT_TRUE(near(pixelAt(render(view), 90, 200), Qt::white));
    // A radius of 210 takes in the sample at 200 and still fits the half width of 225.
    style.pieRadius = 210;
    view.setStyle(style);
    EXPECT_TRUE(near(pixelAt(render(view), 90, 200), RZSlideshowScorePieChartController::statisticsPositiveColor()));
}

// A session's results in a small window: the pie takes the room it is given, down to a quarter
// of its graph, and is drawn whole in it, its pulled-out slice too.
TEST(RZPieChartView, InLessRoomThanItsGraphThePieIsDrawnSmallerAndWhole)
{
    FixedSlices slices;
    slices.values = { 1, 3, 2 };
    RZPieChartView view;
    view.setStyle(RZSlideshowScorePieChartController::graphStyle());
    view.setDataSource(&slices);
    // A quarter of 450 is 112.5, which the hint rounds up to 113, while the integer division gives
    // 112; the added 1 allows for that.
    EXPECT_LE(view.minimumSizeHint().width(), view.sizeHint().width() / 4 + 1);
    EXPECT_LE(view.minimumSizeHint().height(), view.sizeHint().height() / 4 + 1);

    const QColor incorrect = RZSlideshowScorePieChartController::statisticsNegativeColor();
    const QColor correct = RZSlideshowScorePieChartController::statisticsPositiveColor();
    // The scale is that of the tighter side: 600 by 300 gives 300/450, and 900 by 600 stays at 1
    // because the pie is not enlarged.
    const struct {
        QSize size;
        double scale;
    } rooms[] = {
        { { 450, 450 }, 1 },
        { { 900, 600 }, 1 },
        { { 225, 225 }, 0.5 },
        { { 600, 300 }, 300.0 / 450 },
        { { 150, 400 }, 150.0 / 450 },
    };
    for (const auto &room : rooms) {
        SCOPED_TRACE(room.size.width());
        const QImage image = render(view, room.size);
        // scaleToFit() reads the view's present size, so it is asked only after render() has
        // resized the view.
        EXPECT_DOUBLE_EQ(view.scaleToFit(), room.scale);
        // The pie's radius is 150 and the incorrect slice reaches 20 further, both scaled.
        const double reach = 170 * room.scale;
        EXPECT_TRUE(near(pixelAt(image, -60, 75 * room.scale), correct));
        // Four pixels to either side of the edge keep the samples clear of antialiasing and
        // rounding.
        EXPECT_TRUE(near(pixelAt(image, 60, reach - 4), incorrect));
        EXPECT_TRUE(near(pixelAt(image, 60, reach + 4), Qt::white));
        // The pulled-out slice's reach, taken to both sides of the centre, must fit the shorter
        // side: at scale 0.5 that is 170 of 225 pixels.
        EXPECT_LE(2 * reach, std::min(room.size.width(), room.size.height()) + 1);
    }
}

} // namespace
