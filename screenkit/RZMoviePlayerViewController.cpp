/*
 * Plays a film behind a bar with a play button, a position slider, the time and a close button.
 * The controller talks only to the RZMoviePlayback interface; the implementation here wraps
 * QMediaPlayer and turns its signals into that interface's own. Commands go down through play,
 * togglePlayPause and seek, and changes come back as signals that make updateControls() read the
 * whole state again, so no copy of it is kept. The end of the film and the close button both lead
 * to finish(), which runs the callback in m_finished at most once.
 */
#include "screenkit/RZMoviePlayerViewController.h"

#include "platform/foundation/LocalizedString.h"
#include "platform/media/AudioDevices.h"

#include <QAudioOutput>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMediaPlayer>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVideoWidget>

namespace
{

// The desktop's media player behind the film player's controls.
class SystemMoviePlayback final : public RZMoviePlayback
{
public:
    explicit SystemMoviePlayback(const QString &path)
    {
        // Without an output device the player gets no audio output, and the film runs without
        // sound.
        if (av::AudioDevices::system().hasOutput())
            m_player.setAudioOutput(&m_output);
        m_player.setSource(QUrl::fromLocalFile(path));
        connect(&m_player, &QMediaPlayer::positionChanged, this, &RZMoviePlayback::positionChanged);
        connect(&m_player, &QMediaPlayer::durationChanged, this, &RZMoviePlayback::durationChanged);
        connect(&m_player, &QMediaPlayer::playbackStateChanged, this,
            [this](QMediaPlayer::PlaybackState state) { Q_EMIT playingChanged(state == QMediaPlayer::PlayingState); });
        // The end is taken from the media status because the playback state cannot tell it from a
        // stop: both leave the player in StoppedState.
        connect(&m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::EndOfMedia)
                Q_EMIT playedToEnd();
        });
    }

    void play() override { m_player.play(); }
    void pause() override { m_player.pause(); }
    void stop() override { m_player.stop(); }
    bool isPlaying() const override { return m_player.playbackState() == QMediaPlayer::PlayingState; }
    qint64 duration() const override { return m_player.duration(); }
    qint64 position() const override { return m_player.position(); }
    void setPosition(qint64 position) override { m_player.setPosition(position); }
    QWidget *makeVideoSurface(QWidget *parent) override
    {
        auto *video = new QVideoWidget(parent);
        // The widget belongs to `parent`; the player only draws into it.
        m_player.setVideoOutput(video);
        return video;
    }

private:
    // Declared before the player, so it is destroyed after it and the player never holds an output
    // that is already gone.
    QAudioOutput m_output;
    QMediaPlayer m_player;
};

} // namespace

std::unique_ptr<RZMoviePlayback> RZMoviePlayback::system(const QString &path)
{
    return std::make_unique<SystemMoviePlayback>(path);
}

RZMoviePlayerViewController::RZMoviePlayerViewController(std::unique_ptr<RZMoviePlayback> playback, QObject *parent)
    : ui::ViewController(parent)
    , m_playback(std::move(playback))
{
    setTitle(RZLocalizedString(QStringLiteral("Video")));
    // Connected before the view exists; updateControls() returns early until loadView() has made
    // the buttons.
    connect(m_playback.get(), &RZMoviePlayback::positionChanged, this, [this] { updateControls(); });
    connect(m_playback.get(), &RZMoviePlayback::durationChanged, this, [this] { updateControls(); });
    connect(m_playback.get(), &RZMoviePlayback::playingChanged, this, [this] { updateControls(); });
    connect(m_playback.get(), &RZMoviePlayback::playedToEnd, this, [this] { finish(); });
}

RZMoviePlayerViewController::~RZMoviePlayerViewController() = default;

QWidget *RZMoviePlayerViewController::loadView()
{
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("moviePlayerView"));
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    // The stretch gives the video all the spare height, and the bar keeps its natural one.
    layout->addWidget(m_playback->makeVideoSurface(root), 1);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(8, 4, 8, 8);
    m_playPauseButton = new QToolButton(root);
    m_playPauseButton->setObjectName(QStringLiteral("moviePlayPauseButton"));
    connect(m_playPauseButton, &QAbstractButton::clicked, this, [this] { togglePlayPause(); });
    m_positionSlider = new QSlider(Qt::Horizontal, root);
    m_positionSlider->setObjectName(QStringLiteral("moviePositionSlider"));
    m_positionSlider->setAccessibleName(RZLocalizedString(QStringLiteral("Position")));
    // Dragging the knob shows the place; the film goes there when it is let go.
    connect(m_positionSlider, &QSlider::sliderPressed, this, [this] { m_userIsSeeking = true; });
    // The flag is cleared first so that the update inside seek() may move the knob again. The
    // slider's value is read before that update can change it.
    connect(m_positionSlider, &QSlider::sliderReleased, this, [this] {
        m_userIsSeeking = false;
        seek(m_positionSlider->value());
    });
    // Handles clicks on the groove and keyboard steps. Qt sends this signal before value()
    // changes, so the new place is read from sliderPosition(). SliderMove is left out because a
    // drag seeks on release.
    connect(m_positionSlider, &QSlider::actionTriggered, this, [this](int action) {
        if (action != QAbstractSlider::SliderMove)
            seek(m_positionSlider->sliderPosition());
    });
    m_timeLabel = new QLabel(root);
    m_timeLabel->setObjectName(QStringLiteral("movieTimeLabel"));
    auto *closeButton = new QToolButton(root);
    closeButton->setObjectName(QStringLiteral("movieCloseButton"));
    closeButton->setText(RZLocalizedString(QStringLiteral("Close")));
    closeButton->setAccessibleName(closeButton->text());
    connect(closeButton, &QAbstractButton::clicked, this, [this] { close(); });
    bar->addWidget(m_playPauseButton);
    bar->addWidget(m_positionSlider, 1);
    bar->addWidget(m_timeLabel);
    bar->addWidget(closeButton);
    layout->addLayout(bar);

    // Key presses that the focused child does not use travel up to the root, where the filter sees
    // them.
    root->installEventFilter(this);
    // No signal may come before the film starts, so the first texts and the slider's state are set
    // here.
    updateControls();
    return root;
}

bool RZMoviePlayerViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == view() && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Combinations with Ctrl, Shift and the like are passed on, so shortcuts of the window
        // keep working.
        if (key->modifiers() == Qt::NoModifier) {
            switch (key->key()) {
            case Qt::Key_Space:
                togglePlayPause();
                return true;
            case Qt::Key_Left:
                seek(std::max<qint64>(0, m_playback->position() - kStepMilliseconds));
                return true;
            case Qt::Key_Right:
                // Stops at the end of the film. While the duration is still 0, this gives 0, so
                // the key leads to the start.
                seek(std::min(m_playback->duration(), m_playback->position() + kStepMilliseconds));
                return true;
            default:
                break;
            }
        }
    }
    return ui::ViewController::eventFilter(watched, event);
}

void RZMoviePlayerViewController::play()
{
    m_playback->play();
    updateControls();
}

void RZMoviePlayerViewController::togglePlayPause()
{
    // Asks the player instead of remembering a state, so the button stays right when playback
    // stops by itself.
    if (m_playback->isPlaying())
        m_playback->pause();
    else
        m_playback->play();
    updateControls();
}

void RZMoviePlayerViewController::seek(qint64 position)
{
    // std::clamp needs a lower bound no greater than the upper one, so a negative duration is
    // raised to 0. Until the duration is known, any seek therefore goes to 0.
    m_playback->setPosition(std::clamp<qint64>(position, 0, std::max<qint64>(0, m_playback->duration())));
    updateControls();
}

// Stops the film before telling the callback. If the screen is still presented after that, it
// dismisses itself.
void RZMoviePlayerViewController::close()
{
    m_playback->stop();
    finish();
    // Without anyone to tell, it goes by itself.
    if (presentingViewController())
        ui::ViewController::dismissByUser();
}

void RZMoviePlayerViewController::finish()
{
    // The callback is taken out of the member before it runs, so a second call, such as closing
    // after the film has ended, finds nothing to call.
    if (const std::function<void()> finished = std::exchange(m_finished, nullptr))
        finished();
}

void RZMoviePlayerViewController::viewDidDisappear(bool animated)
{
    Q_UNUSED(animated);
    // However it went, the film does not play on unseen.
    m_playback->stop();
    // Once the view is gone, a late end-of-film signal must not call back.
    m_finished = nullptr;
}

QString RZMoviePlayerViewController::formatTime(qint64 milliseconds)
{
    // Rounds down to whole seconds and treats negative times as 0: 65400 ms gives 65 s, shown as
    // "1:05". Hours are not split off, so 3600000 ms reads "60:00".
    const qint64 seconds = std::max<qint64>(0, milliseconds) / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString RZMoviePlayerViewController::timeText() const
{
    // The label does not exist until the view is loaded; the text is empty before that.
    return m_timeLabel ? m_timeLabel->text() : QString();
}

void RZMoviePlayerViewController::updateControls()
{
    // The button stands for all the controls, as loadView() makes them together and calls this
    // only when they are complete.
    if (!m_playPauseButton)
        return;
    const QString action
        = RZLocalizedString(m_playback->isPlaying() ? QStringLiteral("Pause") : QStringLiteral("Play"));
    m_playPauseButton->setText(action);
    m_playPauseButton->setAccessibleName(action);
    const qint64 duration = m_playback->duration();
    // A film of unknown length has no range to seek in.
    m_positionSlider->setEnabled(duration > 0);
    // During a drag the knob belongs to the user; following the film would pull it away. The
    // button and time label are still updated.
    if (!m_userIsSeeking) {
        // Moving the knob to follow the film is not a user's change, so the slider sends no
        // signals for it.
        const QSignalBlocker blocker(m_positionSlider);
        // The slider counts milliseconds in an int, so longer values are capped at 2147483647,
        // about 24.8 days, and do not overflow.
        m_positionSlider->setRange(0, int(std::min<qint64>(duration, std::numeric_limits<int>::max())));
        m_positionSlider->setValue(int(std::min<qint64>(m_playback->position(), std::numeric_limits<int>::max())));
    }
    m_timeLabel->setText(QStringLiteral("%1 / %2").arg(formatTime(m_playback->position()), formatTime(duration)));
}
