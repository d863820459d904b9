#pragma once

#include "platform/foundation/TimerSource.h"

#include <QList>
#include <QRect>
#include <QString>
#include <functional>

class QObject;
class QWidget;

namespace ui
{
class ViewController;
} // namespace ui

// Pieces the note-editing screens share.
namespace rzeditor
{

// Where a panel opened from a row points: the middle fifth of the row, in `view`'s coordinates.
QRect popoverAnchor(const QWidget *row, const QWidget *view);
// Shows the controller as a popover anchored there (pad), or pushes it on `from`'s navigation
// stack (phone); the navigation stack or the popover owns it afterwards.
void showPanel(ui::ViewController *panel, ui::ViewController *from, const QRect &anchor, QWidget *anchorView);
// Closes a panel the way showPanel() or a presentation showed it.
void closePanel(ui::ViewController *panel);

// The pauses a screen waits between the steps of a change, on the current timer source (the
// event loop, or a test's stepped clock). Bound to the owner: a step never outlives it.
class DelayedSteps
{
public:
    explicit DelayedSteps(QObject *owner)
        : m_owner(owner)
    {
    }
    void after(double seconds, std::function<void()> step);
    // Drops every step that has not run yet.
    void cancelAll();
    bool hasPending() const { return !m_pending.isEmpty(); }

private:
    QObject *m_owner;
    ns::TimerSource *m_source = nullptr;
    QList<ns::TimerSource::TimerId> m_pending;
};

} // namespace rzeditor
