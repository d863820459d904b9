#pragma once

#include "platform/ui/ViewController.h"

#include <QPointer>
#include <functional>

namespace ui
{

// A controller shown in a small window anchored to a rectangle of a widget. A click outside
// closes it, which counts as a dismissal by the user: didDismiss is then called. Dismissing
// it in code does not call it.
class PopoverController : public QObject
{
    Q_OBJECT

public:
    // Takes ownership of the content.
    explicit PopoverController(ViewController *content, QObject *parent = nullptr);
    ~PopoverController() override;

    ViewController *contentViewController() const { return m_content; }
    void presentFromRect(const QRect &rect, QWidget *inView);
    void dismiss();
    bool isPopoverVisible() const;
    std::function<void()> didDismiss;

private:
    void finish(bool byUser);

    ViewController *m_content;
    QPointer<QWidget> m_frame;
};

} // namespace ui
