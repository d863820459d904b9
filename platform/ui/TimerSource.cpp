/*
 * Supplies timers from two interchangeable sources behind one process-wide pointer: one runs on
 * QTimer in real time, the other runs its blocks inside advance() as its time is moved by hand.
 * The stepped source installs itself when constructed and puts its predecessor back when
 * destroyed, so nested ones must go in reverse order. Its timer handles share their entries with
 * it, and cancelling only clears a flag; advance() later sweeps the entry out.
 */
#include "platform/ui/TimerSource.h"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

namespace ui
{

namespace
{

// Adding 0.5 before truncation rounds to the nearest millisecond: 0.0016 s becomes 2.1, then 2.
// The cap matters because converting an out-of-range double to int is undefined.
int milliseconds(double seconds)
{
    return seconds <= 0.0 ? 0 : int(qMin(seconds * 1000.0 + 0.5, double(std::numeric_limits<int>::max())));
}

class QtTimer final : public Timer
{
public:
    QtTimer(double seconds, bool repeats, std::function<void()> block)
        : m_block(std::move(block))
    {
        m_timer.setSingleShot(!repeats);
        m_timer.setInterval(milliseconds(seconds));
        // The connection belongs to m_timer as sender, so the captured pointer cannot outlast this
        // object.
        QObject::connect(&m_timer, &QTimer::timeout, [this] { run(); });
        m_timer.start();
    }
    void invalidate() override
    {
        m_timer.stop();
        m_valid = false;
    }
    bool isValid() const override { return m_valid; }
    void fire() override
    {
        if (m_valid)
            run();
    }

private:
    void run()
    {
        // A one-shot is spent before its block runs, so a fire() from inside the block does
        // nothing.
        if (m_timer.isSingleShot())
            invalidate();
        // A copy: the block may destroy this timer.
        const std::function<void()> block = m_block;
        block();
    }

    QTimer m_timer;
    std::function<void()> m_block;
    bool m_valid = true;
};

class QtTimerSource final : public TimerSource
{
public:
    QtTimerSource() { m_elapsed.start(); }
    std::unique_ptr<Timer> scheduledTimer(double seconds, bool repeats, std::function<void()> block) override
    {
        return std::make_unique<QtTimer>(seconds, repeats, std::move(block));
    }
    // With a context, the block is dropped if that object is destroyed first; without one, nothing
    // can cancel it.
    void afterDelay(QObject *context, double seconds, std::function<void()> block) override
    {
        if (context)
            QTimer::singleShot(milliseconds(seconds), context, std::move(block));
        else
            QTimer::singleShot(milliseconds(seconds), std::move(block));
    }
    double now() const override { return double(m_elapsed.nsecsElapsed()) / 1e9; }

private:
    QElapsedTimer m_elapsed;
};

// Returns a reference to the pointer so that install() can assign through it.
TimerSource *&installed()
{
    static TimerSource *source = nullptr;
    return source;
}

} // namespace

TimerSource &TimerSource::current()
{
    if (TimerSource *source = installed())
        return *source;
    static QtTimerSource qtSource;
    return qtSource;
}

void TimerSource::install(TimerSource *source)
{
    installed() = source;
}

struct SteppedTimerSource::Entry {
    double due = 0.0;
    double interval = 0.0;
    bool repeats = false;
    bool valid = true;
    // Tells an entry that never had a context from one whose context has died, since the QPointer
    // is null in both cases.
    bool bound = false;
    QPointer<QObject> context;
    quint64 sequence = 0;
    std::function<void()> block;
};

class SteppedTimerSource::SteppedTimer final : public Timer
{
public:
    explicit SteppedTimer(std::shared_ptr<Entry> entry)
        : m_entry(std::move(entry))
    {
    }
    // Dropping the handle cancels the timer; entries made by afterDelay have no handle and are not
    // affected.
    ~SteppedTimer() override { invalidate(); }
    void invalidate() override { m_entry->valid = false; }
    bool isValid() const override { return m_entry->valid; }
    void fire() override
    {
        if (!m_entry->valid)
            return;
        if (!m_entry->repeats)
            m_entry->valid = false;
        const std::function<void()> block = m_entry->block;
        block();
    }

private:
    std::shared_ptr<Entry> m_entry;
};

SteppedTimerSource::SteppedTimerSource()
    : m_previous(installed())
{
    install(this);
}

SteppedTimerSource::~SteppedTimerSource()
{
    install(m_previous);
}

std::shared_ptr<SteppedTimerSource::Entry> SteppedTimerSource::add(
    double seconds, bool repeats, std::function<void()> block)
{
    auto entry = std::make_shared<Entry>();
    // A repeating interval is at least 0.001 s, or advance() would never get past a zero one. The
    // first due time has no such floor: add(0, true, ...) is due at the current time, then every
    // millisecond.
    entry->interval = qMax(seconds, repeats ? 0.001 : 0.0);
    entry->due = m_now + qMax(seconds, 0.0);
    entry->repeats = repeats;
    entry->sequence = m_nextSequence++;
    entry->block = std::move(block);
    m_entries.push_back(entry);
    return entry;
}

std::unique_ptr<Timer> SteppedTimerSource::scheduledTimer(double seconds, bool repeats, std::function<void()> block)
{
    return std::make_unique<SteppedTimer>(add(seconds, repeats, std::move(block)));
}

void SteppedTimerSource::afterDelay(QObject *context, double seconds, std::function<void()> block)
{
    const std::shared_ptr<Entry> entry = add(seconds, false, std::move(block));
    entry->bound = context != nullptr;
    entry->context = context;
}

// Skips the same dead entries that advance() sweeps, as they may still be in the list.
int SteppedTimerSource::pendingCount() const
{
    return int(std::count_if(m_entries.begin(), m_entries.end(),
        [](const std::shared_ptr<Entry> &entry) { return entry->valid && !(entry->bound && !entry->context); }));
}

// Runs due blocks in time order, ties by sequence. Take a 0.5 s repeating timer, then a 1 s
// one-shot, both added at 0: advance(1) runs the repeater at 0.5 and requeues it for 1 with a
// later sequence, so the one-shot goes first at 1.
void SteppedTimerSource::advance(double seconds)
{
    const double target = m_now + qMax(seconds, 0.0);
    for (;;) {
        // Swept on each pass, because the last block may have cancelled timers or destroyed
        // contexts.
        std::erase_if(m_entries,
            [](const std::shared_ptr<Entry> &entry) { return !entry->valid || (entry->bound && !entry->context); });
        auto next = std::min_element(
            m_entries.begin(), m_entries.end(), [](const std::shared_ptr<Entry> &a, const std::shared_ptr<Entry> &b) {
                return a->due < b->due || (a->due == b->due && a->sequence < b->sequence);
            });
        if (next == m_entries.end() || (*next)->due > target)
            break;
        const std::shared_ptr<Entry> entry = *next;
        // Time moves before the block runs, so a timer it schedules counts from this moment and
        // can still run in this call.
        m_now = qMax(m_now, entry->due);
        if (entry->repeats) {
            // Counting from the due time, not the target, lets one long advance run each repeat.
            entry->due += entry->interval;
            entry->sequence = m_nextSequence++;
        } else {
            entry->valid = false;
        }
        const std::function<void()> block = entry->block;
        block();
    }
    m_now = target;
}

} // namespace ui
