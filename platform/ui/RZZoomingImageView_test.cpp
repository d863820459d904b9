/*
 * Drives the view in a test window of 600 by 500 with mouse, wheel and key events and checks its
 * scales, geometry and scroll values. The fixture shows a picture of 800 by 400, and fit() works
 * out the expected scale from the current picture and viewport. Animated zooms are not waited for:
 * endZoom jumps to their end, and must be called before the final scale is read.
 */
#include "platform/ui/RZZoomingImageView.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/ViewController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace
{

struct ZoomingImageView : ::testing::Test {
    ui::ViewController host;
    // Declared after host, which it points to, so it is destroyed first.
    ui::TestDriver driver { &host, QSize(600, 500) };
    // Owned by its parent, the host's view.
    RZZoomingImageView *view = new RZZoomingImageView(host.view());
    QImage picture = image(800, 400);

    ZoomingImageView()
    {
        // The view gets its size before the picture, because a layout pass after the first fit
        // would start an animation.
        view->setGeometry(host.view()->rect());
        view->show();
        view->setImage(picture);
    }
    static QImage image(int width, int height)
    {
        QImage made(width, height, QImage::Format_RGB32);
        made.fill(Qt::darkCyan);
        return made;
    }
    // Reads the picture member, so a test that shows another picture has to store it there too.
    double fit() const { return RZZoomingImageView::fitScale(picture.size(), viewport()->size()); }
    QWidget *viewport() const { return view->scrollView()->viewport(); }
    // Ends the zoom under way, as the animation clock would.
    void endZoom() const
    {
        if (QVariantAnimation *zoom = view->zoomAnimation())
            zoom->setCurrentTime(zoom->totalDuration());
    }
    void doubleClick() const
    {
        const QPointF centre = QRectF(viewport()->rect()).center();
        QMouseEvent click(QEvent::MouseButtonDblClick, centre, viewport()->mapToGlobal(centre), Qt::LeftButton,
            Qt::LeftButton, Qt::NoModifier);
        // Sent to the viewport, because that is the object the view filters.
        QApplication::sendEvent(viewport(), &click);
    }
    void wheel(Qt::KeyboardModifiers modifiers) const
    {
        const QPointF centre = QRectF(viewport()->rect()).center();
        // An angle of 120 is one notch, a single zoom step.
        QWheelEvent notch(centre, viewport()->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton, modifiers,
            Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport(), &notch);
    }
};

TEST(RZZoomingImageView, FitScaleFitsThePictureWhole)
{
    // The cases enlarge (the smaller of 2 and 4), shrink by width (0.5 and 1), shrink by height (2
    // and 0.5), and fall back to 1 for an empty picture.
    const struct {
        QSizeF image;
        QSizeF viewport;
        double scale;
    } cases[] = {
        { { 400, 200 }, { 800, 800 }, 2.0 },
        { { 1000, 500 }, { 500, 500 }, 0.5 },
        { { 300, 600 }, { 600, 300 }, 0.5 },
        { { 0, 0 }, { 600, 300 }, 1.0 },
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(RZZoomingImageView::fitScale(c.image, c.viewport), c.scale) << c.image.width();
}

TEST_F(ZoomingImageView, ANewPictureShowsFittedAtOnceInsideTheBorderWithTheCloseButtonOnItsCorner)
{
    // The insets leave 600 - 14 - 14 = 572 by 500 - 24 - 30 = 446.
    EXPECT_EQ(view->borderRect(), QRect(14, 30, 572, 446));
    EXPECT_EQ(view->scrollView()->geometry(), view->borderRect());
    EXPECT_EQ(view->dismissButton()->geometry(), QRect(-3, 13, 50, 50));
    EXPECT_FALSE(view->zoomAnimation()) << "the first fit is not animated";
    // The fit is the smaller of 572 / 800 = 0.715 and 446 / 400 = 1.115, so the picture is 572 by
    // 286.
    EXPECT_DOUBLE_EQ(view->zoomScale(), fit());
    EXPECT_DOUBLE_EQ(view->minimumZoomScale(), fit());
    const QWidget *shown = view->scrollView()->widget();
    EXPECT_EQ(shown->size(), (QSizeF(picture.size()) * fit()).toSize());
    // The picture fills the width, so only its vertical position can show the centring.
    EXPECT_EQ(shown->geometry().center().y(), viewport()->rect().center().y()) << "centred";

    // A scale other than the fit would reveal an unwanted new fit.
    view->setZoomScale(2, false);
    view->setImage(picture);
    EXPECT_DOUBLE_EQ(view->zoomScale(), 2) << "the same picture again changes nothing";

    // Later layout passes return to the fit, animated.
    view->resize(500, 500);
    ASSERT_TRUE(view->zoomAnimation());
    endZoom();
    // The narrower frame leaves 472 pixels, so the fit is now 472 / 800 = 0.59.
    EXPECT_DOUBLE_EQ(view->zoomScale(), fit());
}

TEST_F(ZoomingImageView, DoubleClickWheelAndKeysZoomBetweenTheFitAndFourTimes)
{
    doubleClick();
    ASSERT_TRUE(view->zoomAnimation());
    endZoom();
    EXPECT_DOUBLE_EQ(view->zoomScale(), RZZoomingImageView::kMaximumZoomScale);
    doubleClick();
    endZoom();
    EXPECT_DOUBLE_EQ(view->zoomScale(), fit());

    wheel(Qt::NoModifier);
    EXPECT_DOUBLE_EQ(view->zoomScale(), fit()) << "the plain wheel moves the picture";
    wheel(Qt::ControlModifier);
    // Wheel zooms are applied at once, so no endZoom is needed.
    EXPECT_DOUBLE_EQ(view->zoomScale(), fit() * RZZoomingImageView::kZoomStep);

    ui::TestDriver::pressKey(view, Qt::Key_0);
    endZoom();
    EXPECT_DOUBLE_EQ(view->zoomScale(), fit());
    ui::TestDriver::pressKey(view, Qt::Key_Minus);
    endZoom();
    EXPECT_DOUBLE_EQ(view->zoomScale(), fit()) << "never below the fit";
    ui::TestDriver::pressKey(view, Qt::Key_Return);
    endZoom();
    EXPECT_DOUBLE_EQ(view->zoomScale(), RZZoomingImageView::kMaximumZoomScale);
    ui::TestDriver::pressKey(view, Qt::Key_Plus);
    endZoom();
    // The key asks for 4 * 1.25 = 5, which is clamped to 4.
    EXPECT_DOUBLE_EQ(view->zoomScale(), RZZoomingImageView::kMaximumZoomScale) << "never above four times";

    // Zoomed in, the arrow keys move the picture.
    const int before = view->scrollView()->horizontalScrollBar()->value();
    // At four times the picture is 3200 wide in a viewport of 572, and the zoom kept its centre,
    // so there is room to the right.
    ui::TestDriver::pressKey(view, Qt::Key_Right);
    EXPECT_GT(view->scrollView()->horizontalScrollBar()->value(), before);

    int closes = 0;
    // The view only clicks its button, so the clicks are counted.
    QObject::connect(view->dismissButton(), &QAbstractButton::clicked, [&] { ++closes; });
    ui::TestDriver::pressKey(view, Qt::Key_Escape);
    EXPECT_EQ(closes, 1);
}

} // namespace

namespace
{

// A picture much smaller than the frame is fitted larger than four times: that scale is then
// the largest too, and zooming keeps it.
TEST_F(ZoomingImageView, ATinyPictureIsFittedAndStaysAtItsFit)
{
    picture = image(20, 10);
    view->setImage(picture);
    // 572 / 20 = 28.6 is the smaller ratio, well above 4.
    EXPECT_GT(fit(), RZZoomingImageView::kMaximumZoomScale);
    EXPECT_DOUBLE_EQ(view->zoomScale(), fit());
    EXPECT_DOUBLE_EQ(view->maximumZoomScale(), fit());
    // The scale is already at the maximum, so the double click goes to the minimum, which is the
    // same value here.
    doubleClick();
    endZoom();
    EXPECT_DOUBLE_EQ(view->zoomScale(), fit());
}

} // namespace
