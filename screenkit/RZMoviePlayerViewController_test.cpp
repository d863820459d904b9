/*
 * Drives the film player's screen without real media: a fake playback stands behind it, and the
 * tests act through buttons, keys, the slider and the window. PlayerFixture presents the player on
 * a root controller and starts the film from the presentation's completion. What the screen did is
 * then read back from the fake's fields and from the count of finished calls. The fake emits its
 * signals inside the call that changes it, so a check can follow directly on the action.
 */
#include "screenkit/RZMoviePlayerViewController.h"

#include "platform/ui/TestDriver.h"

#include <QAbstractButton>
#include <QSlider>
#include <gtest/gtest.h>

namespace
{

// A film of one minute that plays only when told.
class FakePlayback : public RZMoviePlayback
{
public:
    bool playing = false;
    qint64 at = 0;
    int stops = 0;
    void play() override { setPlaying(true); }
    void pause() override { setPlaying(false); }
    void stop() override
    {
        ++stops;
        setPlaying(false);
    }
    bool isPlaying() const override { return playing; }
    // The fake does not emit durationChanged, so the slider's maximum of 60000 has to come from
    // asking here.
    qint64 duration() const override { return 60000; }
    qint64 position() const override { return at; }
    void setPosition(qint64 position) override
    {
        at = position;
        Q_EMIT positionChanged(at);
    }
    QWidget *makeVideoSurface(QWidget *parent) override { return new QWidget(parent); }
    void setPlaying(bool value)
    {
        playing = value;
        Q_EMIT playingChanged(value);
    }
};

struct PlayerFixture {
    ui::ViewController root;
    ui::TestDriver driver { &root };
    // The player takes ownership of the fake through the unique_ptr below; this raw pointer only
    // looks at it and is good while the player lives.
    FakePlayback *playback = new FakePlayback;
    RZMoviePlayerViewController *player
        = new RZMoviePlayerViewController(std::unique_ptr<FakePlayback>(playback), &root);
    int finished = 0;

    PlayerFixture()
    {
        player->setFinishedHandler([this] { ++finished; });
        root.presentViewController(player, true, [this] { player->play(); });
    }
    QAbstractButton *button(const QString &name) const { return driver.find<QAbstractButton>(name); }
};

TEST(RZMoviePlayerViewController, PlaysPausesAndSeeksByMouseAndKeyboard)
{
    PlayerFixture f;
    ASSERT_TRUE(f.playback->playing);
    QAbstractButton *playPause = f.button(QStringLiteral("moviePlayPauseButton"));
    ASSERT_NE(playPause, nullptr);
    EXPECT_EQ(playPause->text(), QStringLiteral("Pause"));
    f.driver.click(playPause);
    EXPECT_FALSE(f.playback->playing);
    EXPECT_EQ(playPause->text(), QStringLiteral("Play"));
    ui::TestDriver::pressKey(f.player->view(), Qt::Key_Space);
    EXPECT_TRUE(f.playback->playing);

    auto *slider = f.driver.find<QSlider>(QStringLiteral("moviePositionSlider"));
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->maximum(), 60000);
    // triggerAction moves the slider as a user's page step does, from 0 to pageStep(); the Right
    // key then adds 5000 to that.
    slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(f.playback->at, slider->pageStep());
    ui::TestDriver::pressKey(f.player->view(), Qt::Key_Right);
    EXPECT_EQ(f.playback->at, slider->pageStep() + RZMoviePlayerViewController::kStepMilliseconds);
    // The sum is 30500: the label drops the half second and shows 0:30, while the slider keeps
    // 30500.
    f.playback->setPosition(75000 - 1000 * 15 - 1000 * 30 + 500);
    EXPECT_EQ(f.player->timeText(), QStringLiteral("0:30 / 1:00"));
    EXPECT_EQ(slider->value(), 30500);
    EXPECT_EQ(f.finished, 0);
}

TEST(RZMoviePlayerViewController, CloseEscapeAndTheWindowEndTheFilmAndTellItOnce)
{
    const std::function<void(PlayerFixture &)> closings[] = {
        [](PlayerFixture &f) { f.driver.click(f.button(QStringLiteral("movieCloseButton"))); },
        [](PlayerFixture &f) { ui::TestDriver::pressKey(f.player->view(), Qt::Key_Escape); },
        [](PlayerFixture &f) { ui::TestDriver::closeWindow(f.player->view()); },
        [](PlayerFixture &f) { Q_EMIT f.playback->playedToEnd(); },
    };
    for (const auto &close : closings) {
        PlayerFixture f;
        close(f);
        f.driver.step(0);
        EXPECT_EQ(f.finished, 1);
        // Nothing is told twice, and a played out film waits for its presenter to close it.
        f.root.dismissViewController(false);
        // Emitting playedToEnd leaves the fake's playing set, so a played out film too must be
        // stopped by the player for this to hold. More than one stop is accepted.
        EXPECT_FALSE(f.playback->playing);
        EXPECT_GE(f.playback->stops, 1);
        EXPECT_EQ(f.root.presentedViewController(), nullptr);
        EXPECT_EQ(f.finished, 1);
        EXPECT_FALSE(f.player->view()->isVisible());
    }
}

} // namespace
