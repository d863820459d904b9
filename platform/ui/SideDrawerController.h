#pragma once

#include "platform/ui/ViewController.h"

#include <QPointer>
#include <optional>
#include <utility>

class QPropertyAnimation;
class QMouseEvent;
class QShortcut;

namespace ui
{

// A centre controller with a left panel under it: opening the panel slides the centre
// aside, and the panel appears. While the panel is open the centre takes no input, and a click on it closes the
// panel. Dragging moves the centre with the pointer, from the centre's left edge while the panel is
// closed and from anywhere on the centre while it is open; on release the panel opens when
// the centre was let go past half the panel's width, else it closes; a click on the edge strip
// goes on to what lies below it. Touch drags arrive as
// the same mouse events. From the keyboard, Ctrl+M opens and closes the panel and Escape
// closes it. Owns the controllers that have no other owner.
class SideDrawerController : public ViewController
{
    Q_OBJECT

public:
    explicit SideDrawerController(ViewController *center, ViewController *leftPanel, QObject *parent = nullptr);

    // The drawer that holds `controller`, directly or through its containers; null if none.
    static SideDrawerController *drawerContaining(ViewController *controller);

    ViewController *centerViewController() const { return m_center; }
    // Replaces the centre; the previous one stays owned by the drawer (it is a long-lived
    // screen that may come back).
    void setCenterViewController(ViewController *center);
    ViewController *leftPanel() const { return m_left; }

    bool isAnySidePanelOpen() const { return m_open; }
    void openLeftPanel(bool animated);
    void closeLeftPanel(bool bounce);
    double bounceDurationFactor() const { return m_bounceDurationFactor; }
    void setBounceDurationFactor(double factor) { m_bounceDurationFactor = factor; }
    // How far the panel trails the centre as it moves (0: not at all).
    double parallaxAmount() const { return m_parallax; }
    void setParallaxAmount(double amount) { m_parallax = amount; }

    static constexpr int kLeftPanelWidth = 280;
    static constexpr double kSlideSeconds = 0.25;
    // The strip along the closed centre's left edge where a drag opens the panel.
    static constexpr int kPanGripWidth = 16;

    // Where the centre lies during a drag that began with it at `startOffset` and has moved
    // `dx` since: within the closed and open positions.
    static int panOffset(int startOffset, int dx);
    // Whether the panel ends open when a drag lets the centre go at `offset`.
    static bool opensAfterPan(int offset);
    // The centre's distance from the left while nothing moves it: 0 or the panel's width.
    int centerOffset() const;
    bool isPanning() const { return m_panStart.has_value(); }

protected:
    QWidget *loadView() override;
    QList<ViewController *> childViewControllersForAppearance() const override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutPanels(bool animated, double durationFactor);
    // Mouse events of the grip and the shield; true when taken.
    bool handlePan(QWidget *source, QEvent *event);
    void movePanels(int offset);
    void forwardClick(const QMouseEvent *release);
    void endPan(int offset);

    ViewController *m_center = nullptr;
    ViewController *m_left = nullptr;
    QWidget *m_centerHolder = nullptr;
    QWidget *m_shield = nullptr;
    QWidget *m_grip = nullptr;
    QShortcut *m_closeShortcut = nullptr;
    // Where the focus was in the centre when the panel opened.
    QPointer<QWidget> m_centerFocus;
    // The pointer's global x and the centre's offset when a press began on the grip or shield.
    std::optional<std::pair<int, int>> m_panStart;
    bool m_panMoved = false;
    QPointer<QPropertyAnimation> m_animation;
    bool m_open = false;
    double m_bounceDurationFactor = 1.0;
    double m_parallax = 0.0;
};

} // namespace ui
