#pragma once

#include "platform/ui/ViewController.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class QAbstractButton;
class QLabel;
class QSlider;

// What the film player's controls drive: the desktop's media player in the program, a
// stand-in in tests. Times are in milliseconds.
class RZMoviePlayback : public QObject
{
    Q_OBJECT

public:
    // The desktop's media player on the film at `path`; silent when the desktop lists no sound
    // output, as the backend fails on sound sent nowhere.
    static std::unique_ptr<RZMoviePlayback> system(const QString &path);

    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
    virtual qint64 duration() const = 0;
    virtual qint64 position() const = 0;
    virtual void setPosition(qint64 position) = 0;
    // The widget the pictures are shown in, made once by the player's screen.
    virtual QWidget *makeVideoSurface(QWidget *parent) = 0;

Q_SIGNALS:
    void positionChanged(qint64 position);
    void durationChanged(qint64 duration);
    void playingChanged(bool playing);
    void playedToEnd();
};

// A film shown as a desktop player shows it: the pictures over a bar with play and pause, a
// position slider with the time, and Close. Space plays or pauses; Escape, Close and the
// window's close button end it. Either end, played out or closed, is told once.
class RZMoviePlayerViewController : public ui::ViewController
{
    Q_OBJECT

public:
    // How far the arrow keys move the position.
    static constexpr qint64 kStepMilliseconds = 5000;

    explicit RZMoviePlayerViewController(std::unique_ptr<RZMoviePlayback> playback, QObject *parent = nullptr);
    ~RZMoviePlayerViewController() override;

    RZMoviePlayback &playback() { return *m_playback; }
    void play();
    void togglePlayPause();
    void seek(qint64 position);
    // Ends the film as its Close button does.
    void close();
    void dismissByUser() override { close(); }
    // Told once, when the film played to its end or the user closed it; the one who
    // presented the player dismisses it then.
    void setFinishedHandler(std::function<void()> handler) { m_finished = std::move(handler); }

    // What the bar shows, for tests and accessibility.
    QString timeText() const;
    static QString formatTime(qint64 milliseconds);

protected:
    QWidget *loadView() override;
    void viewDidDisappear(bool animated) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void finish();
    void updateControls();

    std::unique_ptr<RZMoviePlayback> m_playback;
    std::function<void()> m_finished;
    QPointer<QAbstractButton> m_playPauseButton;
    QPointer<QSlider> m_positionSlider;
    QPointer<QLabel> m_timeLabel;
    bool m_userIsSeeking = false;
};
