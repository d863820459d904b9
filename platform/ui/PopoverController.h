#pragma once

#include "platform/ui/ViewController.h"

#include <QPointer>
#include <functional>

namespace ui
{

// A controller shown in a small window anchored to a rectangle of a widget. A click outside
// closes it, which counts as a dismissal by the user: didDismiss is then called; so it is when
// the popover steps aside for what its content presents. Dismissing it in code does not call
// it.
//
// A popover closes as soon as another window shows, which would take a dialog presented from
// its content with it. So what the content presents (an alert, a sheet, a screen, a dialog)
// belongs to the window the popover came from, and the popover steps aside for it: it leaves
// the screen, and its content lives on until what it presented has gone and the work it holds
// (WorkHold) has ended. A popover whose content is covered by work under way stays open.
class PopoverController : public QObject
{
    Q_OBJECT

public:
    // Takes ownership of the content.
    explicit PopoverController(ViewController *content, QObject *parent = nullptr);
    ~PopoverController() override;

    // Null once the content has outlived the popover's time on screen and gone.
    ViewController *contentViewController() const { return m_content; }
    void presentFromRect(const QRect &rect, QWidget *inView);
    void dismiss();
    bool isPopoverVisible() const;
    std::function<void()> didDismiss;

    // The window that `presented`, about to show over `over`, belongs to. When `over` is in a
    // popover's content (on screen, or stepped aside already), that popover steps aside and
    // keeps its content until `presented` has gone; else `over`'s own window.
    static QWidget *windowForPresenting(QWidget *over, QWidget *presented);
    // Where the user sees what covers `widget`: the widget itself, or for the content of a
    // popover that stepped aside, the window the popover came from.
    static QWidget *visibleHost(QWidget *widget);
    // Where a popover goes, in screen coordinates, for an anchor (in the same): inside the
    // window's inside (`window`, the main window's) where it lies on the screen, and at most
    // that size; below the anchor and centred on it, else above it. Too tall for either side,
    // it is made as tall as the side with more room, and never covers its anchor; its content
    // scrolls. Without a window, the screen's available area is its bound.
    static QRect placement(const QSize &size, const QRect &anchor, const QRect &window, const QRect &screen);

private:
    // Takes the popover off the screen. The content is handed to a keeper when asked, or when
    // it holds work.
    void leave(bool keepContent);
    void finish(bool byUser);
    // Leaves the screen for what the content presents; answers the keeper of the content.
    QObject *stepAside();
    static PopoverController *showing(const QWidget *widget);
    // Where the frame goes at that size, by the anchor it was presented from.
    QRect placementOf(const QWidget *frame, const QSize &size) const;

    QPointer<ViewController> m_content;
    QPointer<QWidget> m_frame;
    // In screen coordinates.
    QRect m_anchor;
    // The keeper of the content, once the content has outlived a time on screen.
    QPointer<QObject> m_kept;
};

} // namespace ui
