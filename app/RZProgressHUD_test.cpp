/*
 * Exercises the activity overlay and its queue over an 800 by 600 host, checking the widgets
 * themselves as well as the state the overlay reports. Two clocks matter: stepping the driver
 * brings the hide timer due, while animations are pushed along by setting their current time, so a
 * test can finish an animation and still have the timer pending. The tests build their overlays
 * without a parent and hold them in smart pointers, so an overlay normally goes before the host
 * does. The queue tests give it plain pointers and rely on the overlays' signals to move it on.
 */
#include "app/RZProgressHUD.h"
#include "platform/ui/Fade.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/ViewController.h"

#include <QPropertyAnimation>
#include <QPushButton>
#include <QSplitter>
#include <gtest/gtest.h>

namespace
{

struct Overlay : ::testing::Test {
    ui::ViewController host;
    ui::TestDriver driver { &host, QSize(800, 600) };

    // Gives back an overlay that is not yet shown: its backdrop has no parent until show(true)
    // puts it in the host's window.
    std::unique_ptr<RZProgressHUD> make(const QString &text)
    {
        auto hud = std::make_unique<RZProgressHUD>(host.view());
        hud->setText(text);
        return hud;
    }
    static QPropertyAnimation *panelAnimation(const RZProgressHUD &hud) { return hud.panelAnimation(); }
    // Runs the overlay's animations to their end, as the animation clock would.
    static void endAnimations(const RZProgressHUD &hud)
    {
        // Both animations are looked up before either is run to its end. Either entry may be null,
        // as when no panel scaling is running. The hide timer is not touched, so an overlay on its
        // way out stays in that state after this.
        const QList<QAbstractAnimation *> running { panelAnimation(hud), ui::runningFade(hud.backdrop()) };
        for (QAbstractAnimation *animation : running) {
            if (animation)
                animation->setCurrentTime(animation->totalDuration());
        }
    }
};

TEST_F(Overlay, ShowsOverTheHostAndLeavesItOnlyAfterTheHideAnimation)
{
    const auto hud = make(QStringLiteral("Updating Library"));
    EXPECT_FALSE(hud->backdrop()->parentWidget());
    hud->show(true);
    // The second call returns at once because the state is already Shown, so the fade and the
    // scaling are not started over.
    hud->show(true);
    EXPECT_TRUE(hud->isShown());
    EXPECT_EQ(hud->backdrop()->parentWidget(), host.view()->window());
    EXPECT_EQ(hud->backdrop()->geometry(), host.view()->rect());
    // The panel is still at its starting frame here. Its place is 240 by 126 at (280, 237), and
    // doubled about the centre that is 480 by 252 at (160, 174); both have the integer centre
    // (399, 299), the same as the host's.
    EXPECT_EQ(hud->panel()->geometry().center(), host.view()->rect().center());
    EXPECT_EQ(driver.find<QWidget>(QStringLiteral("progressHUDText"))->property("text").toString(),
        QStringLiteral("Updating Library"));

    // A value other than 0 is set so that the checks at the end can see the finished hide put it
    // back to 0 and bring the spinner back.
    hud->setProgress(0.5f);
    hud->show(false);
    hud->show(false);
    EXPECT_TRUE(hud->isHiding());
    // Stops 0.01 s short of the 0.2 s hide timer: the backdrop must still be in the window. The
    // next step reaches the timer, which hides the backdrop and takes it out of the window.
    driver.step(RZProgressHUD::kHideSeconds - 0.01);
    EXPECT_EQ(hud->backdrop()->parentWidget(), host.view()->window());
    driver.step(0.01);
    EXPECT_FALSE(hud->isOnScreen());
    EXPECT_FALSE(hud->backdrop()->parentWidget());
    EXPECT_EQ(hud->progress(), 0.0f);
    EXPECT_TRUE(hud->isSpinnerVisible());
}

TEST_F(Overlay, AHostThatGoesFirstTakesTheBackdropAndLeavesTheOverlayHarmless)
{
    for (const bool hiding : { false, true }) {
        SCOPED_TRACE(hiding);
        auto screen = std::make_unique<QWidget>(host.view());
        auto hud = std::make_unique<RZProgressHUD>(screen.get());
        hud->show(true);
        if (hiding)
            hud->show(false);
        // The backdrop is a child of the window, which stays, so it does not go with this widget
        // by parentage. The overlay's connection to the destroyed signal deletes it.
        screen.reset();
        driver.step(RZProgressHUD::kHideSeconds);
        // This is the recorded state, not what is visible. An overlay that was shown stays Shown,
        // as nothing hides it; one that was hiding still gets its timer, which sets Hidden before
        // it finds the backdrop gone.
        EXPECT_EQ(hud->isOnScreen(), !hiding);
        // The overlay's destructor must let go of its owning pointer here, or the backdrop would
        // be deleted a second time.
        hud.reset();
    }
}

TEST_F(Overlay, ThePanelShrinksIntoPlaceAsTheBackdropFadesInAndGrowsAsItFadesOut)
{
    const auto hud = make(QStringLiteral("Syncing"));
    hud->show(true);
    const QSize size(RZProgressHUD::kFullPanelSize.width(),
        RZProgressHUD::kFullPanelSize.height() - RZProgressHUD::kCancelButtonHeight);
    QPropertyAnimation *scale = panelAnimation(*hud);
    QPropertyAnimation *fade = ui::runningFade(hud->backdrop());
    ASSERT_TRUE(scale && fade);
    EXPECT_EQ(scale->state(), QAbstractAnimation::Running);
    EXPECT_EQ(fade->state(), QAbstractAnimation::Running);
    EXPECT_EQ(scale->duration(), 300);
    EXPECT_EQ(fade->duration(), 300);
    EXPECT_EQ(hud->panel()->size(), size * 2) << "the panel starts at twice its size";
    EXPECT_EQ(scale->endValue().toRect().size(), size);
    EXPECT_EQ(ui::opacity(hud->backdrop()), 0.0);
    endAnimations(*hud);
    EXPECT_EQ(hud->panel()->size(), size);
    EXPECT_EQ(hud->panel()->geometry().center(), host.view()->rect().center());
    EXPECT_EQ(ui::opacity(hud->backdrop()), 1.0);

    hud->show(false);
    // Both pointers are fetched anew: the earlier scaling deletes itself once stopped, and the
    // hide started animations of its own.
    scale = panelAnimation(*hud);
    fade = ui::runningFade(hud->backdrop());
    ASSERT_TRUE(scale && fade);
    EXPECT_EQ(scale->duration(), 200);
    EXPECT_EQ(scale->endValue().toRect().size(), size * 2);
    EXPECT_EQ(fade->endValue().toDouble(), 0.0);
    // 100 of 200 ms is half way, so the panel is about 360 by 189, between 240 by 126 and 480 by
    // 252, and the opacity is 0.5. The return must start from these values.
    scale->setCurrentTime(100);
    fade->setCurrentTime(100);
    const QRect halfway = hud->panel()->geometry();

    // Shown again on its way out: back from where it got to, not from twice the size.
    hud->show(true);
    scale = panelAnimation(*hud);
    ASSERT_TRUE(scale);
    EXPECT_EQ(scale->startValue().toRect(), halfway);
    EXPECT_EQ(ui::runningFade(hud->backdrop())->startValue().toDouble(), 0.5);
    endAnimations(*hud);
    // Goes well past the 0.2 s of the hide. Had showing again not dropped the hide timer, it would
    // now take the backdrop away.
    driver.step(1.0);
    EXPECT_TRUE(hud->isShown());
    EXPECT_EQ(hud->panel()->size(), size);
}

TEST_F(Overlay, ShowingDuringTheHideCancelsIt)
{
    const auto hud = make(QStringLiteral("Exporting"));
    hud->show(true);
    hud->show(false);
    driver.step(0.1);
    hud->show(true);
    EXPECT_TRUE(hud->isShown());
    driver.step(1.0);
    EXPECT_TRUE(hud->isShown());
    EXPECT_EQ(hud->backdrop()->parentWidget(), host.view()->window());
    EXPECT_TRUE(hud->backdrop()->isVisible());
}

TEST_F(Overlay, ProgressSwapsTheSpinnerForTheBarAndTheCancelButtonResizesThePanel)
{
    const auto hud = make(QStringLiteral("Importing"));
    hud->show(true);
    endAnimations(*hud);
    EXPECT_TRUE(hud->isSpinnerVisible());
    EXPECT_FALSE(hud->isProgressBarVisible());
    hud->setProgress(0.5f);
    EXPECT_FALSE(hud->isSpinnerVisible());
    EXPECT_TRUE(hud->isProgressBarVisible());
    hud->setProgress(0);
    EXPECT_TRUE(hud->isSpinnerVisible());
    EXPECT_FALSE(hud->isProgressBarVisible());

    const QSize short_(RZProgressHUD::kFullPanelSize.width(),
        RZProgressHUD::kFullPanelSize.height() - RZProgressHUD::kCancelButtonHeight);
    EXPECT_EQ(hud->panel()->size(), short_);
    hud->setShowsCancelButton(true);
    hud->setShowsCancelButton(true);
    // The full height is 170, against 170 - 44 = 126 without the button. The new size holds at
    // once, because laying out the panel drops any running scaling and sets the geometry directly.
    EXPECT_EQ(hud->panel()->size(), RZProgressHUD::kFullPanelSize);
    EXPECT_EQ(hud->panel()->geometry().center(), host.view()->rect().center());
    hud->setShowsCancelButton(false);
    EXPECT_EQ(hud->panel()->size(), short_);
    EXPECT_EQ(qAbs(hud->panel()->geometry().center().y() - host.view()->rect().center().y()), 0);
}

// Counts what Qt's painter says while it lives: it says nothing when a widget is drawn whole.
struct PainterComplaints {
    // These are static because Qt's message handler is a plain function pointer: the lambda can
    // capture nothing and has to reach its counter and the earlier handler this way. Only one such
    // object may live at a time.
    static inline int count = 0;
    static inline QtMessageHandler previous = nullptr;
    PainterComplaints()
    {
        count = 0;
        previous
            = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
                  if (message.startsWith(QStringLiteral("QPainter")) || message.contains(QStringLiteral("Painter not")))
                      ++count;
                  // Every message is passed on, so counting does not swallow what the tests would
                  // otherwise print.
                  previous(type, context, message);
              });
    }
    ~PainterComplaints() { qInstallMessageHandler(previous); }
    // A copy would put the earlier handler back when it died, ending the count while the first
    // object still lived.
    PainterComplaints(const PainterComplaints &) = delete;
    PainterComplaints &operator=(const PainterComplaints &) = delete;
};

// An import's overlay fades in with its Cancel button, and each frame of the way the button is
// drawn inside the fading backdrop.
TEST_F(Overlay, ItsCancelButtonFadesInInsideTheFadingBackdropAndIsDrawn)
{
    // Declared before the overlay so that it also outlives it.
    const PainterComplaints complaints;
    const auto hud = make(QStringLiteral("Importing"));
    hud->show(true);
    hud->setShowsCancelButton(true);
    for (const double part : { 0.25, 0.5, 1.0 }) {
        SCOPED_TRACE(part);
        // The button's own fade is a child of the button and so is found under the backdrop. At a
        // quarter of its 350 ms it is set to 87 ms. The panel's scaling belongs to the overlay
        // object and is not reached from here.
        for (QAbstractAnimation *animation : hud->backdrop()->findChildren<QAbstractAnimation *>())
            animation->setCurrentTime(int(animation->totalDuration() * part));
        // Drawn as the window system asks, into the window's own surface.
        host.view()->window()->repaint();
        EXPECT_EQ(complaints.count, 0);
    }
    EXPECT_TRUE(hud->showsCancelButton());
    EXPECT_TRUE(driver.find<QPushButton>(QStringLiteral("progressHUDCancel"))->isVisible());
}

class CancelRecorder : public RZProgressHUDDelegate
{
public:
    QList<RZProgressHUD *> cancelled;
    void progressHUDDidCancel(RZProgressHUD *hud) override { cancelled.append(hud); }
};

TEST_F(Overlay, TheCancelButtonOnlyTellsTheDelegate)
{
    const auto hud = make(QStringLiteral("Exporting"));
    CancelRecorder recorder;
    hud->setDelegate(&recorder);
    hud->setShowsCancelButton(true);
    hud->show(true);
    ASSERT_TRUE(driver.click(QStringLiteral("progressHUDCancel")));
    EXPECT_EQ(recorder.cancelled, QList<RZProgressHUD *>({ hud.get() }));
    // Cancelling only calls the delegate; hiding the overlay is left to whoever receives the call.
    EXPECT_TRUE(hud->isShown());
}

TEST_F(Overlay, TheQueueShowsOneAtATimeFirstInFirstOut)
{
    RZProgressHUDQueue queue;
    const auto first = make(QStringLiteral("one"));
    const auto second = make(QStringLiteral("two"));
    const auto third = make(QStringLiteral("three"));
    queue.showHUD(first.get());
    queue.showHUD(second.get());
    queue.showHUD(third.get());
    // Only the displayed overlay is checked for repeats, so a waiting one given twice is queued
    // twice, while the displayed one given again is ignored.
    queue.showHUD(third.get());
    queue.showHUD(first.get());
    EXPECT_EQ(queue.displayingHUD(), first.get());
    EXPECT_TRUE(first->isShown());
    EXPECT_FALSE(second->isOnScreen());
    EXPECT_EQ(queue.queuedHUDs(), QList<RZProgressHUD *>({ second.get(), third.get(), third.get() }));

    // The hidden signal is delivered during this call, so the second overlay is displayed before
    // the call returns, without waiting for the first one's fade.
    queue.hideHUD(first.get());
    EXPECT_EQ(queue.displayingHUD(), second.get());
    EXPECT_TRUE(second->isShown());
    EXPECT_TRUE(first->isHiding());
    // The next one appears while the first still fades out.
    ASSERT_TRUE(panelAnimation(*second) && panelAnimation(*first));
    EXPECT_EQ(panelAnimation(*second)->state(), QAbstractAnimation::Running);
    EXPECT_EQ(panelAnimation(*first)->state(), QAbstractAnimation::Running);

    // Every occurrence of a queued overlay goes, and it is never shown.
    queue.hideHUD(third.get());
    EXPECT_TRUE(queue.queuedHUDs().isEmpty());
    queue.hideHUD(second.get());
    driver.step(1.0);
    EXPECT_FALSE(queue.displayingHUD());
    EXPECT_FALSE(third->isOnScreen());
    // Hiding one that is neither displayed nor queued changes nothing.
    queue.hideHUD(third.get());
    EXPECT_FALSE(queue.displayingHUD());
}

TEST_F(Overlay, TheQueueNeverHoldsAnInvisibleOverlayAsDisplayed)
{
    // Declared first, the queue outlives the overlays and can still hear that the one on display
    // is destroyed at the end.
    RZProgressHUDQueue queue;
    const auto first = make(QStringLiteral("one"));
    auto second = make(QStringLiteral("two"));
    const auto third = make(QStringLiteral("three"));
    queue.showHUD(first.get());
    queue.showHUD(second.get());
    queue.showHUD(third.get());
    // Hidden behind the queue's back: the next one takes its place.
    first->show(false);
    EXPECT_EQ(queue.displayingHUD(), second.get());
    // By the time the destroyed signal arrives, the queue's guarded pointer is already null. The
    // queue takes that as the displayed overlay having gone and shows the next one.
    second.reset();
    EXPECT_EQ(queue.displayingHUD(), third.get());
    EXPECT_TRUE(third->isShown());

    // An overlay hidden and given to the queue again while it still fades out is shown.
    queue.hideHUD(third.get());
    queue.showHUD(third.get());
    EXPECT_TRUE(third->isShown());
    // Outlasts the earlier hide, to show that its timer was dropped when the queue showed the
    // overlay again.
    driver.step(1.0);
    EXPECT_TRUE(third->isShown());
    EXPECT_EQ(queue.displayingHUD(), third.get());
}

// The pad's window is a split view, which takes every child it gets for a pane. An overlay over
// it, or over one of its panes, covers what it hosts and leaves the panes as they were, also as
// the window resizes.
TEST_F(Overlay, OverASplitViewItCoversWithoutTakingAPane)
{
    auto *split = new QSplitter(host.view());
    split->setObjectName(QStringLiteral("split"));
    auto *cases = new QWidget;
    auto *notes = new QWidget;
    split->addWidget(cases);
    split->addWidget(notes);
    split->setGeometry(host.view()->rect());
    split->setSizes({ 300, 500 });
    // Shown, as the window's own split view is: a hidden widget takes a new size without telling
    // anyone, and the overlay would learn of it only from whatever event came next.
    split->show();
    driver.step(0);
    // The sizes are read back rather than taken as 300 and 500, since the splitter has to fit its
    // handle into the 800 as well.
    const QList<int> sizes = split->sizes();
    for (QWidget *covered : { static_cast<QWidget *>(split), notes }) {
        auto hud = std::make_unique<RZProgressHUD>(covered);
        hud->show(true);
        driver.step(0);
        EXPECT_EQ(split->count(), 2);
        EXPECT_EQ(split->sizes(), sizes);
        // The backdrop's geometry is in window coordinates, so for the right-hand pane it starts
        // at that pane's offset, not at the origin.
        EXPECT_EQ(hud->backdrop()->geometry(), QRect(covered->mapTo(covered->window(), QPoint()), covered->size()));
        EXPECT_TRUE(hud->backdrop()->isVisible());

        driver.window()->resize(900, 650);
        // No layout manages the splitter in the host view, so it is resized by hand after the
        // window.
        split->setGeometry(host.view()->rect());
        driver.step(0);
        EXPECT_EQ(hud->backdrop()->geometry(), QRect(covered->mapTo(covered->window(), QPoint()), covered->size()));
        driver.window()->resize(800, 600);
        // The window and the panes go back to their first sizes, so that the second round compares
        // against the same values.
        split->setGeometry(host.view()->rect());
        split->setSizes(sizes);
        hud.reset();
        driver.step(0);
    }
}

} // namespace
