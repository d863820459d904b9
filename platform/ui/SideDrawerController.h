#pragma once

#include "platform/ui/ViewController.h"

#include <QPointer>

class QPropertyAnimation;

namespace ui
{

// A centre controller with a left panel under it: opening the panel slides the centre
// aside, and the panel appears. While the panel is open the centre takes no input, and a click on it closes the
// panel. Owns the controllers that have no other owner.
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

protected:
    QWidget *loadView() override;
    QList<ViewController *> childViewControllersForAppearance() const override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutPanels(bool animated, double durationFactor);

    ViewController *m_center = nullptr;
    ViewController *m_left = nullptr;
    QWidget *m_centerHolder = nullptr;
    QWidget *m_shield = nullptr;
    QPointer<QPropertyAnimation> m_animation;
    bool m_open = false;
    double m_bounceDurationFactor = 1.0;
    double m_parallax = 0.0;
};

} // namespace ui
