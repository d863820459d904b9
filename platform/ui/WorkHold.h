#pragma once

#include <QPointer>
#include <QWidget>

namespace ui
{

// Work that a screen has started and must finish, or cancel in sight of the user, held from
// its start to its end. A popover whose content holds work keeps that content when it leaves
// the screen, until the work has ended, so that what the work presents at its end (an error, a
// result) reaches the user over the window. Work that covers the content (under a progress
// overlay) also keeps the popover itself open: a click outside does not close it. Taken and
// asked about on the main thread; released on any.
class WorkHold
{
public:
    enum class Kind { Background, Covering };

    // Holds nothing.
    WorkHold() = default;
    // Work of the screen that `where` belongs to.
    explicit WorkHold(QWidget *where, Kind kind = Kind::Background);
    ~WorkHold();
    WorkHold(WorkHold &&other) noexcept;
    WorkHold &operator=(WorkHold &&other) noexcept;
    WorkHold(const WorkHold &) = delete;
    WorkHold &operator=(const WorkHold &) = delete;

    bool isHeld() const { return m_id != 0; }
    // The work has ended.
    void release();

    // Whether work of at least this kind is held on `root` or a widget inside it.
    static bool isHeldWithin(const QWidget *root, Kind kind = Kind::Background);

private:
    quint64 m_id = 0;
};

} // namespace ui
