#pragma once

#include "platform/ui/WorkHold.h"

#include <QString>
#include <functional>
#include <memory>

class QWidget;

namespace ui
{

// The progress overlay of the program's shell, for screens that sit below the shell and
// cannot name its class: the shell installs a maker at start-up, and a screen shows an
// overlay through show() and hides it by dropping it.
class ProgressOverlay
{
public:
    using Maker = std::function<std::unique_ptr<ProgressOverlay>(QWidget *host, const QString &text)>;

    virtual ~ProgressOverlay() = default;

    // The share of the work done, from 0 to 1; 0 (the start) shows that work goes on without
    // telling how far. An overlay that shows no progress ignores it.
    virtual void setProgress(float) { }
    // Gives the overlay a Cancel button, which calls the handler; the overlay stays until it
    // is dropped. An overlay without a button ignores it.
    virtual void setCancelHandler(std::function<void()>) { }

    // Installs the maker (an empty one: none).
    static void setMaker(Maker maker);
    // An overlay with the text over the host widget; null when no maker is installed, in
    // which case the work it would cover goes on without one. Until it is dropped it holds the
    // work it covers (WorkHold::Kind::Covering) on the host; a host in the content of a popover
    // that has stepped aside has the overlay over the window the popover came from.
    static std::unique_ptr<ProgressOverlay> show(QWidget *host, const QString &text);

private:
    WorkHold m_hold;
};

} // namespace ui
