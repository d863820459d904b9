/*
 * Hosts a controller's view in a window of its own and plays user input into it by building Qt
 * events and sending them synchronously. Calls that take an object name resolve it through one
 * lookup that returns visible widgets only. Input enters either directly at a widget or at the
 * platform window, where Qt applies its own popup and modal routing first. Apart from clickAt, the
 * input calls drain the event queue before they report success, so posted effects are in place for
 * the next call.
 */
#include "platform/ui/TestDriver.h"

#include "platform/ui/FocusRing.h"
#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/ViewController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <vector>

namespace ui
{

// The layout reparents the view to m_window, which the destructor has to undo. The controller is
// kept as a raw pointer and must outlive the driver.
TestDriver::TestDriver(ViewController *root, const QSize &size)
    : m_window(std::make_unique<QWidget>())
    , m_root(root)
{
    installKeyboardFocus();
    auto *layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(root->view());
    m_window->resize(size);
    root->beginAppearanceTransition(true);
    m_window->show();
    root->endAppearanceTransition();
    processEvents();
}

// The body runs before m_window is destroyed, the last moment at which the view can be detached
// from it.
TestDriver::~TestDriver()
{
    if (m_root) {
        m_root->beginAppearanceTransition(false);
        m_root->endAppearanceTransition();
        // The controller deletes its view; the window must not.
        if (m_root->isViewLoaded())
            m_root->view()->setParent(nullptr);
    }
}

// Events queued earlier run before the clock moves; the second pass delivers what the advance
// caused to be posted.
void TestDriver::step(double seconds)
{
    processEvents();
    m_clock.advance(seconds);
    processEvents();
}

void TestDriver::processEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// The driver's own window is searched first, so a name there wins over the same name in a dialog.
// Only the one match from findChild is tested for visibility, so names should be unique within a
// window.
QWidget *TestDriver::findWidget(const QString &objectName) const
{
    if (QWidget *inside = m_window->findChild<QWidget *>(objectName); inside && inside->isVisible())
        return inside;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        if (top->objectName() == objectName)
            return top;
        if (QWidget *inside = top->findChild<QWidget *>(objectName); inside && inside->isVisible())
            return inside;
    }
    return nullptr;
}

bool TestDriver::click(const QString &objectName)
{
    return click(findWidget(objectName));
}

// True means that the widget was found, not that it reacted: click() on a disabled button does
// nothing.
bool TestDriver::click(QWidget *widget)
{
    if (!widget)
        return false;
    if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        button->click();
    } else {
        clickAt(widget, widget->rect().center());
    }
    processEvents();
    return true;
}

// Goes to the widget directly, past any open popup or modal window. The widget must survive its
// press, since the release uses the same pointer.
void TestDriver::clickAt(QWidget *widget, const QPoint &point)
{
    const QPointF at(point);
    QMouseEvent press(
        QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QMouseEvent release(
        QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

void TestDriver::clickFromWindowSystem(QWidget *widget, const QPoint &point, Qt::MouseButton button)
{
    QWidget *window = widget->window();
    // winId() forces the native window into being, so that windowHandle() has one to return below.
    window->winId();
    const QPointF at = widget->mapTo(window, QPointF(point));
    const QPointF global = widget->mapToGlobal(QPointF(point));
    for (const auto &[type, buttons] : { std::pair { QEvent::MouseButtonPress, Qt::MouseButtons(button) },
             std::pair { QEvent::MouseButtonRelease, Qt::MouseButtons(Qt::NoButton) } }) {
        QMouseEvent event(type, at, global, button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(window->windowHandle(), &event);
    }
    processEvents();
}

void TestDriver::clickActivating(QWidget *widget, const QPoint &point)
{
    widget->window()->activateWindow();
    processEvents();
    clickFromWindowSystem(widget, point);
}

// These events carry no text, so an editor inserts nothing for a letter key; typeKey and type
// supply it.
void TestDriver::pressKey(QWidget *widget, int key, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QCoreApplication::sendEvent(widget, &release);
    processEvents();
}

QWidget *TestDriver::keyReceiver()
{
    QWidget *window
        = QApplication::activePopupWidget() ? QApplication::activePopupWidget() : QApplication::activeWindow();
    if (!window)
        return nullptr;
    return window->focusWidget() ? window->focusWidget() : window;
}

bool TestDriver::typeKey(int key, Qt::KeyboardModifiers modifiers)
{
    QWidget *receiver = keyReceiver();
    if (!receiver)
        return false;
    // What a key types, for the keys that type something.
    QString text;
    // Key codes from space to tilde equal character codes, with letters in upper case: Qt::Key_A
    // is 65 and gives "a", or "A" with Shift. Control and Alt combinations carry no text.
    if (!(modifiers & (Qt::ControlModifier | Qt::AltModifier))) {
        if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde) {
            const QChar character(key);
            text = modifiers & Qt::ShiftModifier ? QString(character) : QString(character.toLower());
        } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            text = QStringLiteral("\r");
        } else if (key == Qt::Key_Tab) {
            text = QStringLiteral("\t");
        }
    }
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(receiver, &press);
    // The press may have closed the receiver's window; the release goes where keys go now.
    if (QWidget *now = keyReceiver()) {
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
        QCoreApplication::sendEvent(now, &release);
    }
    processEvents();
    return true;
}

bool TestDriver::pressMenuKey()
{
    QWidget *receiver = keyReceiver();
    if (!receiver)
        return false;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Menu, Qt::NoModifier);
    QCoreApplication::sendEvent(receiver, &press);
    // A new event starts out accepted and QWidget's default handler ignores it, so a press still
    // accepted here was used by something and no menu follows.
    if (!press.isAccepted()) {
        const QPoint centre = receiver->rect().center();
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, centre, receiver->mapToGlobal(centre));
        QCoreApplication::sendEvent(receiver, &menu);
    }
    processEvents();
    return true;
}

void TestDriver::closeWindow(QWidget *widget)
{
    QWidget *window = widget->window();
    window->winId();
    // The platform window's close goes through the window system's event queue.
    window->windowHandle()->close();
    processEvents();
}

void TestDriver::minimizeWindow(QWidget *widget)
{
    // Only the minimised bit is added, so a maximised window is still maximised once restoreWindow
    // clears that bit.
    widget->window()->setWindowState(widget->window()->windowState() | Qt::WindowMinimized);
    processEvents();
}

void TestDriver::restoreWindow(QWidget *widget)
{
    widget->window()->setWindowState(widget->window()->windowState() & ~Qt::WindowMinimized);
    processEvents();
}

bool TestDriver::type(const QString &objectName, const QString &text)
{
    QWidget *widget = findWidget(objectName);
    if (!widget)
        return false;
    widget->setFocus();
    for (const QChar character : text) {
        // The character travels as text alone; with key code 0, handlers that look at the key see
        // none.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(character));
        QCoreApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(character));
        QCoreApplication::sendEvent(widget, &release);
    }
    processEvents();
    return true;
}

QImage TestDriver::grab() const
{
    return m_window->grab().toImage();
}

// Orders the ratios just far enough to put the count-th largest at index count - 1. For ratios 1,
// 4.5, 3, 1 and a count of 2, the largest are 4.5 and 3, so the result is 3: two pixels reach at
// least that.
double TestDriver::contrastReached(const QImage &before, const QImage &after, qsizetype count)
{
    if (before.size() != after.size() || count <= 0 || qsizetype(before.width()) * before.height() < count)
        return 1;
    std::vector<double> contrasts;
    contrasts.reserve(size_t(before.width()) * size_t(before.height()));
    for (int y = 0; y < before.height(); ++y) {
        for (int x = 0; x < before.width(); ++x)
            contrasts.push_back(contrastRatio(before.pixelColor(x, y), after.pixelColor(x, y)));
    }
    std::nth_element(contrasts.begin(), contrasts.begin() + (count - 1), contrasts.end(), std::greater<>());
    return contrasts.at(size_t(count - 1));
}

} // namespace ui
