#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

namespace ui
{

// A scheduled block: once after its interval, or every interval until invalidated.
// Destroying the timer invalidates it.
class Timer
{
public:
    virtual ~Timer() = default;
    virtual void invalidate() = 0;
    virtual bool isValid() const = 0;
    // Runs the block now. A one-shot timer is spent afterwards; a repeating one keeps its
    // schedule.
    virtual void fire() = 0;
};

// Where every delay and repeating timer of the interface comes from. The program uses Qt's
// timers; tests install a SteppedTimerSource and move time by hand, so that nothing sleeps.
class TimerSource
{
public:
    virtual ~TimerSource() = default;

    virtual std::unique_ptr<Timer> scheduledTimer(double seconds, bool repeats, std::function<void()> block) = 0;
    // Runs the block once after the delay, unless `context` is destroyed first (a null
    // context binds to nothing).
    virtual void afterDelay(QObject *context, double seconds, std::function<void()> block) = 0;
    // Seconds on a clock that only moves forward.
    virtual double now() const = 0;

    // The installed source: Qt's timers unless a test installed another.
    static TimerSource &current();

protected:
    static void install(TimerSource *source);
};

inline void afterDelay(QObject *context, double seconds, std::function<void()> block)
{
    TimerSource::current().afterDelay(context, seconds, std::move(block));
}

// Time that moves only when advance() is called. Installed as the current source for its
// lifetime.
class SteppedTimerSource final : public TimerSource
{
public:
    SteppedTimerSource();
    ~SteppedTimerSource() override;
    SteppedTimerSource(const SteppedTimerSource &) = delete;
    SteppedTimerSource &operator=(const SteppedTimerSource &) = delete;

    std::unique_ptr<Timer> scheduledTimer(double seconds, bool repeats, std::function<void()> block) override;
    void afterDelay(QObject *context, double seconds, std::function<void()> block) override;
    double now() const override { return m_now; }

    // Moves time forward, firing every block that falls due on the way in the order of its
    // due time (blocks due at the same time in the order they were scheduled), with now()
    // at the block's due time while it runs.
    void advance(double seconds);
    // Runs what is due now without moving time.
    void runDue() { advance(0.0); }
    // Blocks and timers that are still waiting.
    int pendingCount() const;

    struct Entry;

private:
    class SteppedTimer;
    std::shared_ptr<Entry> add(double seconds, bool repeats, std::function<void()> block);

    double m_now = 0.0;
    quint64 m_nextSequence = 0;
    std::vector<std::shared_ptr<Entry>> m_entries;
    TimerSource *m_previous = nullptr;
};

} // namespace ui
