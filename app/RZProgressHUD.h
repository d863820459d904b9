#pragma once

#include "platform/foundation/TimerSource.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <memory>

class QLabel;
class QProgressBar;
class QPropertyAnimation;
class QPushButton;
class QWidget;
class RZProgressHUD;

class RZProgressHUDDelegate
{
public:
    virtual ~RZProgressHUDDelegate() = default;
    virtual void progressHUDDidCancel(RZProgressHUD *hud) = 0;
};

// The activity overlay: a translucent backdrop over a host widget with a small panel that
// shows a text, a spinner or a progress bar, and optionally a cancel button. It puts nothing
// on screen until shown and takes its widgets off again once hidden. The backdrop covers the
// host from the host's window, and never changes how the window lays the host out.
class RZProgressHUD : public QObject
{
    Q_OBJECT

public:
    static constexpr double kShowSeconds = 0.3;
    static constexpr double kHideSeconds = 0.2;
    static constexpr double kCancelButtonSeconds = 0.35;
    // The panel appears shrinking from this scale into place, and grows to it as it goes.
    static constexpr double kPanelScale = 2.0;
    // The panel with room for the cancel button; without the button it is shorter by the
    // button's height.
    static constexpr QSize kFullPanelSize { 240, 170 };
    static constexpr int kCancelButtonHeight = 44;

    explicit RZProgressHUD(QWidget *hostView, QObject *parent = nullptr);
    ~RZProgressHUD() override;

    // Makes an overlay on the view with the text, shows it and returns it.
    static RZProgressHUD *showProgressHUD(QWidget *hostView, const QString &title, QObject *parent = nullptr);

    // Showing an overlay that is being hidden stops the hiding and shows it again; showing a
    // shown one, or hiding a hidden one, does nothing.
    void show(bool show);
    void hideProgressHUD() { show(false); }
    // On screen and not on its way out.
    bool isShown() const { return m_state == State::Shown; }
    bool isHiding() const { return m_state == State::Hiding; }
    // The backdrop is over the host view (also while it fades out).
    bool isOnScreen() const { return m_state != State::Hidden; }

    QString text() const { return m_text; }
    void setText(const QString &text);
    // 0 shows the spinner; any other value the progress bar at that value.
    float progress() const { return m_progress; }
    void setProgress(float progress);
    bool showsCancelButton() const { return m_showsCancelButton; }
    void setShowsCancelButton(bool shows);

    RZProgressHUDDelegate *delegate() const { return m_delegate; }
    void setDelegate(RZProgressHUDDelegate *delegate) { m_delegate = delegate; }
    void cancel();

    QWidget *hostView() const { return m_host; }
    // The overlay's widgets, for reading what it shows.
    QWidget *backdrop() const { return m_backdrop.get(); }
    QWidget *panel() const { return m_panel; }
    // The panel's scaling while it appears or goes; null otherwise.
    QPropertyAnimation *panelAnimation() const;
    bool isSpinnerVisible() const;
    bool isProgressBarVisible() const;

Q_SIGNALS:
    // Shown: the show began. Hidden: the hiding began (the overlay is on its way out).
    void shownChanged(bool shown);

private:
    enum class State { Hidden, Shown, Hiding };

    // The panel's frame in the backdrop, centred, by the cancel button's presence.
    QRect panelFrame() const;
    static QRect scaled(const QRect &frame, double factor);
    void keepColoursWhenDisabled();
    void animatePanel(const QRect &from, const QRect &to, double seconds);
    void layoutPanel();
    void finishHiding();

    QPointer<QWidget> m_host;
    // Owned here while hidden; a child of the host's window while on screen.
    std::unique_ptr<QWidget> m_backdrop;
    // Null once a host that went first took the backdrop with it: the overlay then only keeps
    // its values.
    QPointer<QWidget> m_backdropAlive;
    QWidget *m_panel = nullptr;
    QLabel *m_label = nullptr;
    QProgressBar *m_spinner = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QPushButton *m_cancelButton = nullptr;
    State m_state = State::Hidden;
    std::unique_ptr<ns::Timer> m_hideTimer;
    QPointer<QPropertyAnimation> m_panelAnimation;
    QString m_text;
    float m_progress = 0;
    bool m_showsCancelButton = false;
    RZProgressHUDDelegate *m_delegate = nullptr;
};

// Of the overlays given to it, one at a time is on screen; the others wait, first in, first
// out.
class RZProgressHUDQueue : public QObject
{
    Q_OBJECT

public:
    explicit RZProgressHUDQueue(QObject *parent = nullptr);

    void showHUD(RZProgressHUD *hud);
    // Shows the overlay at once in place of the one on screen, and drops those waiting: for
    // what the program says last, as it quits.
    void showHUDAlone(RZProgressHUD *hud);
    void hideHUD(RZProgressHUD *hud);
    RZProgressHUD *displayingHUD() const { return m_displaying; }
    QList<RZProgressHUD *> queuedHUDs() const;

private:
    void display(RZProgressHUD *hud);
    void showNext();
    void displayedWentAway(RZProgressHUD *hud);

    QPointer<RZProgressHUD> m_displaying;
    QList<QPointer<RZProgressHUD>> m_queued;
};
