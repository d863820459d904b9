/*
 * Drives the drawing view, its canvas and the sound recorder as a user would, with synthetic
 * mouse, touch and key events, and checks what they hold afterwards. DrawingFixture supplies the
 * window and fake media; open() puts an editor on screen and drag() sends one whole press, move
 * and release. The recorder test has its own window and moves the fake recorder by hand. Order
 * counts: the idiom and the fake devices are set before the editor opens, and the pen test puts
 * back the shared setting it changed.
 */
#include "editor/screens/EditorMediaTestSupport.h"
#include "editor/screens/RZAudioRecorderViewController.h"
#include "editor/screens/RZDrawImageViewController.h"
#include "editor/screens/RZDrawingCanvas.h"
#include "editor/screens/RZDrawingView.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ScreenTestWindow.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QTouchEvent>
#include <gtest/gtest.h>

namespace
{

// A drawing editor with a canvas of 600 points, pushed on a test window.
struct DrawingFixture : ui::ScreenTestWindow {
    mediatest::FakeMedia media;
    RZDrawImageViewController *screen = nullptr;

    // The idiom has to be set before open() builds the view: its constructor reads it to lay out
    // one or two rows of tools, and its showEvent() to decide whether to look for pens.
    explicit DrawingFixture(ui::Device::Idiom idiom = ui::Device::Idiom::Phone)
        : ui::ScreenTestWindow(Shown::Later)
    {
        ui::Device::setUserInterfaceIdiom(idiom);
        show();
    }
    RZDrawingView *open(const QImage &background = {})
    {
        screen = new RZDrawImageViewController(media.backend(), 600);
        screen->setBackgroundImage(background);
        push(screen);
        driver->step(0);
        return screen->drawingView();
    }
    // Points are in the widget's own coordinates and the list must not be empty; a single point
    // sends a press and a release without a move. Each global position is mapped when its event is
    // sent, so in drag mode a third point would be mapped from a canvas that has already scrolled.
    // Events are delivered synchronously, so results can be checked on return.
    static void drag(QWidget *widget, const QList<QPoint> &points, QPointingDevice *device = nullptr)
    {
        const auto send = [&](QEvent::Type type, const QPoint &at, Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier,
                device ? device : QPointingDevice::primaryPointingDevice());
            QCoreApplication::sendEvent(widget, &event);
        };
        send(QEvent::MouseButtonPress, points.first(), Qt::LeftButton);
        for (qsizetype index = 1; index < points.size(); ++index)
            send(QEvent::MouseMove, points.at(index), Qt::LeftButton);
        send(QEvent::MouseButtonRelease, points.last(), Qt::NoButton);
    }
};

TEST(RZDrawingView, StrokesUndoAndRedoAndTheDragButtonMovesInsteadOfDrawing)
{
    DrawingFixture f;
    RZDrawingView *view = f.open();
    RZDrawingCanvas *canvas = view->canvas();
    EXPECT_EQ(view->canvasSize(), QSizeF(600, 600));
    // 0.4 % of 600, rounded.
    EXPECT_EQ(canvas->drawing().curveThickness(), 2);
    EXPECT_TRUE(view->isInDrawingMode());
    EXPECT_FALSE(view->undoButton()->isEnabled());

    view->strokeColorButtons().at(1)->click();
    f.drag(canvas, { { 50, 50 }, { 80, 60 }, { 120, 50 } });
    ASSERT_EQ(canvas->drawing().curves().size(), 1);
    EXPECT_EQ(canvas->drawing().curves().first()->color(), view->strokeColorButtons().at(1)->property("strokeColor"));
    EXPECT_TRUE(view->undoButton()->isEnabled());
    // The key goes to the canvas, yet the view's window-wide shortcut takes it.
    ui::TestDriver::pressKey(canvas, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(canvas->drawing().curves().isEmpty());
    EXPECT_TRUE(view->redoButton()->isEnabled());
    view->redoButton()->click();
    EXPECT_EQ(canvas->drawing().curves().size(), 1);
    EXPECT_FALSE(view->redoButton()->isEnabled());

    // Drag mode: the canvas moves under the pointer, and nothing is drawn.
    f.driver->window()->resize(300, 300);
    // A 300 point window around a 600 point canvas gives the scroll bars a range; without one they
    // would clamp every value to 0 and the drag below would show nothing.
    f.driver->step(0);
    view->dragButton()->click();
    EXPECT_FALSE(view->isInDrawingMode());
    f.drag(canvas, { { 200, 200 }, { 150, 170 } });
    EXPECT_EQ(canvas->drawing().curves().size(), 1);
    // The pointer went 50 left and 30 up, so the scroll values grow from 0: 0 - (150 - 200) = 50
    // and 0 - (170 - 200) = 30.
    EXPECT_EQ(view->scrollView()->horizontalScrollBar()->value(), 50);
    EXPECT_EQ(view->scrollView()->verticalScrollBar()->value(), 30);
    view->blackStrokeButton()->click();
    EXPECT_TRUE(view->isInDrawingMode());

    // Ctrl and the wheel zoom; strokes keep canvas points.
    view->setZoomScale(2);
    EXPECT_EQ(canvas->size(), QSize(1200, 1200));
    f.drag(canvas, { { 400, 400 }, { 420, 400 } });
    // At zoom 2 the widget points 400 and 420 stand for canvas points 200 and 210, hence a width
    // of 10; a level stroke has no height.
    EXPECT_EQ(canvas->drawing().curves().last()->encompassingRect(), QRectF(200, 200, 10, 0));
}

TEST(RZDrawingView, OneFingerDrawsAndTwoNever)
{
    DrawingFixture f;
    RZDrawingCanvas *canvas = f.open()->canvas();
    QPointingDevice screen(QStringLiteral("Touch screen"), 8, QInputDevice::DeviceType::TouchScreen,
        QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 10, 0);
    // Gives every finger the same state, taken from the event type, and its index as id, so a
    // finger keeps its id from begin to end.
    const auto touch = [&](QEvent::Type type, const QList<QPoint> &fingers) {
        QList<QEventPoint> points;
        const QEventPoint::State state = type == QEvent::TouchBegin ? QEventPoint::Pressed
            : type == QEvent::TouchEnd                              ? QEventPoint::Released
                                                                    : QEventPoint::Updated;
        for (qsizetype finger = 0; finger < fingers.size(); ++finger)
            points.append(QEventPoint(int(finger), state, fingers.at(finger), canvas->mapToGlobal(fingers.at(finger))));
        QTouchEvent event(type, &screen, Qt::NoModifier, points);
        QCoreApplication::sendEvent(canvas, &event);
    };
    touch(QEvent::TouchBegin, { { 10, 10 } });
    touch(QEvent::TouchUpdate, { { 30, 30 } });
    touch(QEvent::TouchEnd, { { 40, 40 } });
    ASSERT_EQ(canvas->drawing().curves().size(), 1);
    // From 10 to 40: the point where the finger lifts belongs to the stroke as well as the one at
    // 30.
    EXPECT_EQ(canvas->drawing().curves().first()->encompassingRect(), QRectF(10, 10, 30, 30));

    touch(QEvent::TouchBegin, { { 100, 100 }, { 200, 200 } });
    touch(QEvent::TouchUpdate, { { 110, 110 }, { 210, 210 } });
    touch(QEvent::TouchEnd, { { 120, 120 }, { 220, 220 } });
    EXPECT_EQ(canvas->drawing().curves().size(), 1);
}

// On the pad, a pen listed by the desktop brings the pen-only switch, which the user's choice
// sets and which then keeps the mouse from drawing; without a pen the switch goes and every
// pointer draws.
TEST(RZDrawingView, WithAPenConnectedOnlyThePenMayDrawIfTheUserSaysSo)
{
    ns::UserDefaults &defaults = ns::UserDefaults::standardUserDefaults();
    // The setting is shared by the whole process, so its earlier value, or its absence, is noted
    // here and put back at the end.
    const QVariant before = defaults.objectForKey(RZDrawingView::kUserDefaultsOnlyPencilKey);
    DrawingFixture f(ui::Device::Idiom::Pad);
    f.media.inputDevices = { { QStringLiteral("Pen stylus"), true } };
    RZDrawingView *view = f.open();
    ASSERT_TRUE(view->pencilDetector());
    f.driver->step(0);
    EXPECT_TRUE(view->pencilControlContainer()->isVisible());
    EXPECT_FALSE(view->pencilOnlySwitch()->isChecked());

    // click() emits clicked, as a user's press does, and so saves the choice; setChecked() would
    // not.
    view->pencilOnlySwitch()->click();
    EXPECT_TRUE(defaults.boolForKey(RZDrawingView::kUserDefaultsOnlyPencilKey));
    f.drag(view->canvas(), { { 10, 10 }, { 50, 50 } });
    EXPECT_TRUE(view->canvas()->drawing().curves().isEmpty());
    EXPECT_FALSE(view->undoButton()->isEnabled());
    QPointingDevice pen(QStringLiteral("Pen stylus"), 7, QInputDevice::DeviceType::Stylus,
        QPointingDevice::PointerType::Pen, QInputDevice::Capability::Position, 1, 1);
    f.drag(view->canvas(), { { 10, 10 }, { 50, 50 } }, &pen);
    EXPECT_EQ(view->canvas()->drawing().curves().size(), 1);

    // The choice outlives the editor.
    f.back();
    // A new view starts with pen-only off; the saved choice arrives when its detector reports the
    // pen.
    RZDrawingView *again = f.open();
    f.driver->step(0);
    EXPECT_TRUE(again->pencilOnlySwitch()->isChecked());
    EXPECT_TRUE(again->canvas()->pencilOnly());

    f.media.inputDevices.clear();
    f.driver->step(RZPencilDetector::kScanInterval);
    EXPECT_FALSE(again->pencilControlContainer()->isVisible());
    f.drag(again->canvas(), { { 10, 10 }, { 50, 50 } });
    EXPECT_EQ(again->canvas()->drawing().curves().size(), 1);
    // Losing the pen lifts the restriction on the canvas but leaves the saved choice for the next
    // pen.
    EXPECT_TRUE(defaults.boolForKey(RZDrawingView::kUserDefaultsOnlyPencilKey));

    if (before.isValid())
        defaults.setObject(RZDrawingView::kUserDefaultsOnlyPencilKey, before);
    else
        defaults.removeObjectForKey(RZDrawingView::kUserDefaultsOnlyPencilKey);
}

TEST(RZDrawingView, APictureBelowIsShrunkToTheCanvasButNeverEnlarged)
{
    DrawingFixture f;
    struct Case {
        QSize picture;
        QSizeF canvas;
    };
    // The canvas starts at 600 by 600. A picture of 1200 by 300 is halved to 600 by 150, while 200
    // by 100 already fits and keeps its size, the canvas shrinking to it.
    const Case cases[] = {
        { QSize(1200, 300), QSizeF(600, 150) },
        { QSize(200, 100), QSizeF(200, 100) },
    };
    for (const Case &c : cases) {
        QImage picture(c.picture, QImage::Format_RGB32);
        picture.fill(Qt::yellow);
        RZDrawingView *view = f.open(picture);
        EXPECT_EQ(view->canvasSize(), c.canvas);
        EXPECT_EQ(view->canvas()->drawing().backgroundImage().size(), c.canvas.toSize());
        // Nothing drawn over it: nothing to save.
        EXPECT_TRUE(view->image().isNull());
        // Each case needs a fresh editor, since loading a picture shrinks the canvas that the next
        // one would be fitted to.
        f.back();
    }
}

TEST(RZAudioRecorderViewController, RecordAndPlayByButtonsAndKeysWithKeepOnlyForACompleteRecording)
{
    ui::ScreenTestWindow window;
    mediatest::FakeMedia media;
    auto *recorder = window.push(new RZAudioRecorderViewController(media.backend()));
    window.driver->step(0);
    QWidget *view = recorder->view();
    EXPECT_EQ(recorder->statusText(), "Press Record to begin.");
    EXPECT_FALSE(recorder->playButton()->isEnabled());
    EXPECT_FALSE(recorder->keepButton()->isEnabled());

    // With nothing set to arrive on stop, the recording stays unfinished until complete() below,
    // so the state in between can be checked.
    media.devices.log->bytesOnStop.reset();
    ui::TestDriver::pressKey(view, Qt::Key_R);
    EXPECT_TRUE(recorder->recordButton()->isChecked());
    media.devices.recorder->tick(65);
    EXPECT_EQ(recorder->statusText(), "Recording 1:05");
    ui::TestDriver::pressKey(view, Qt::Key_R);
    EXPECT_EQ(recorder->statusText(), "Finishing the recording\u2026");
    EXPECT_FALSE(recorder->recordButton()->isEnabled());
    media.devices.recorder->complete("take");
    EXPECT_TRUE(recorder->keepButton()->isEnabled());

    ui::TestDriver::pressKey(view, Qt::Key_P);
    EXPECT_TRUE(recorder->playButton()->isChecked());
    // Recording and playing exclude each other: the record button is off while the take plays and
    // returns when it stops.
    EXPECT_FALSE(recorder->recordButton()->isEnabled());
    EXPECT_EQ(recorder->playButton()->text(), "Stop");
    ui::TestDriver::pressKey(view, Qt::Key_P);
    EXPECT_FALSE(recorder->playButton()->isChecked());
    EXPECT_TRUE(recorder->recordButton()->isEnabled());

    // A microphone that goes away mid-recording: the user hears of it, and the take stays.
    recorder->recordButton()->click();
    media.devices.recorder->fail();
    ASSERT_TRUE(ui::Presenter::shared().topAlert());
    EXPECT_EQ(ui::Presenter::shared().topAlert()->title(), "The sound could not be recorded.");
    ui::Presenter::shared().cancelTopAlert();
    EXPECT_TRUE(recorder->keepButton()->isEnabled());
    EXPECT_EQ(recorder->statusText(), "Recorded 0:03");
}

} // namespace
