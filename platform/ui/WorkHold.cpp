#include "platform/ui/WorkHold.h"

#include "platform/ui/Presenter.h"

#include <QThread>
#include <map>

namespace ui
{

namespace
{

struct Held {
    QPointer<QWidget> where;
    WorkHold::Kind kind;
};

std::map<quint64, Held> &holds()
{
    static std::map<quint64, Held> held;
    return held;
}

// Across windows too: a dialog that a screen opened belongs to the screen.
bool isInside(const QWidget *widget, const QWidget *root)
{
    for (; widget; widget = widget->parentWidget()) {
        if (widget == root)
            return true;
    }
    return false;
}

} // namespace

WorkHold::WorkHold(QWidget *where, Kind kind)
{
    static quint64 lastId = 0;
    m_id = ++lastId;
    holds().emplace(m_id, Held { where, kind });
}

WorkHold::~WorkHold()
{
    release();
}

WorkHold::WorkHold(WorkHold &&other) noexcept
    : m_id(std::exchange(other.m_id, 0))
{
}

WorkHold &WorkHold::operator=(WorkHold &&other) noexcept
{
    if (this != &other) {
        release();
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void WorkHold::release()
{
    if (!m_id)
        return;
    const quint64 id = std::exchange(m_id, 0);
    const auto end = [id] {
        holds().erase(id);
        Q_EMIT Presenter::shared().workEnded();
    };
    // A hold captured by a completion may go with the last copy of it on the worker's thread.
    Presenter &presenter = Presenter::shared();
    if (QThread::currentThread() == presenter.thread())
        end();
    else
        QMetaObject::invokeMethod(&presenter, end, Qt::QueuedConnection);
}

bool WorkHold::isHeldWithin(const QWidget *root, Kind kind)
{
    if (!root)
        return false;
    for (const auto &[id, held] : holds()) {
        if ((kind == Kind::Background || held.kind == Kind::Covering) && isInside(held.where, root))
            return true;
    }
    return false;
}

} // namespace ui
