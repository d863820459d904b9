#pragma once

#include "platform/foundation/TimerSource.h"

#include <QImage>
#include <QString>
#include <QWidget>
#include <memory>

namespace ui
{

class ViewController;

// Drives a screen in a test: shows it in a window of its own under the offscreen platform,
// finds widgets by object name, clicks and types, steps time and grabs pictures.
class TestDriver
{
public:
    // Shows the controller (owned by the caller) as the root of a window of this size.
    explicit TestDriver(ViewController *root, const QSize &size = QSize(1024, 768));
    ~TestDriver();
    TestDriver(const TestDriver &) = delete;
    TestDriver &operator=(const TestDriver &) = delete;

    QWidget *window() const { return m_window.get(); }
    ns::SteppedTimerSource &clock() { return m_clock; }
    // Advances the stepped time and lets queued events run.
    void step(double seconds);
    static void processEvents();

    // The visible widget of that object name under the window, or any top-level window
    // (dialogs, popovers); null when there is none.
    template <typename T = QWidget> T *find(const QString &objectName) const
    {
        return qobject_cast<T *>(findWidget(objectName));
    }
    // Clicks the widget of that name as the mouse would, at its centre. False when missing.
    bool click(const QString &objectName);
    bool click(QWidget *widget);
    // A left click at a point of the widget.
    static void clickAt(QWidget *widget, const QPoint &point);
    // A click at a point of the widget that comes from the window system to its window: while
    // a popup is open the popup takes it, and one outside the popup closes it, as a click
    // outside a popover on screen does. A right one opens the widget's context menu as the
    // press, as on the desktop.
    static void clickFromWindowSystem(QWidget *widget, const QPoint &point, Qt::MouseButton button = Qt::LeftButton);
    // A click on a window that the window manager passes on: the window becomes the active one,
    // then the click reaches it from the window system. A window that one over it blocks
    // takes the activation, and no click.
    static void clickActivating(QWidget *widget, const QPoint &point);
    // A key press and release sent to the widget; a press that matches a shortcut of the
    // focused window triggers it, as a typed one does.
    static void pressKey(QWidget *widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // A key as the keyboard gives it: to the widget with the focus in the open popup or the
    // active window, or to that window when no widget in it has the focus. False when no
    // window of the program is active.
    static bool typeKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // The widget a typed key goes to; null when no window of the program is active.
    static QWidget *keyReceiver();
    // The Menu key as the keyboard gives it: a press, and when nothing takes it, the context
    // menu event the window system then sends to the widget with the focus.
    static bool pressMenuKey();
    // Closes the widget's window as a window manager does (its title bar's close button):
    // a close event that comes from the window system.
    static void closeWindow(QWidget *widget);
    // Minimises the widget's window, or brings it back, as the window system does.
    static void minimizeWindow(QWidget *widget);
    static void restoreWindow(QWidget *widget);
    // Gives the widget focus and types the text into it.
    bool type(const QString &objectName, const QString &text);
    QImage grab() const;
    // The contrast by which at least `count` pixels of two pictures of the same place differ:
    // what that many pixels of a focus indicator stand out by, between a picture without it
    // and one with it (a line around a widget, say). 1 when the pictures do not match.
    static double contrastReached(const QImage &before, const QImage &after, qsizetype count);

private:
    QWidget *findWidget(const QString &objectName) const;

    ns::SteppedTimerSource m_clock;
    const ns::CurrentTimerSource m_currentClock { m_clock };
    std::unique_ptr<QWidget> m_window;
    ViewController *m_root;
};

} // namespace ui
