/*
 * Keeps a table of held work under one mutex, in a State shared by the ledger, its tokens and its
 * closures, so that tokens and closures may outlive the ledger. makeToken() enters work under a
 * fresh identifier, and the token's deleter takes it out through State::release(), which wakes
 * blocked waiters and queues the whenIdle() callbacks that have become due. close() raises a
 * counter that makes begin() refuse work, then calls the holders' cancel functions.
 */
#include "model/RZWorkLedger.h"

#include "platform/foundation/DispatchQueue.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

struct RZWorkLedger::State {
    struct Entry {
        Kind kind;
        std::function<void()> cancel;
    };
    struct Waiter {
        QList<Kind> kinds;
        std::function<void()> idle;
    };

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::map<quint64, Entry> held;
    // The latest identifier given out. Identifiers only rise, so the map lists work in the order
    // it began.
    quint64 last = 0;
    int closures = 0;
    std::vector<Waiter> waiters;

    // With the lock held.
    bool isIdleFor(const QList<Kind> &kinds) const
    {
        if (kinds.isEmpty())
            return held.empty();
        for (const auto &[identifier, entry] : held) {
            if (kinds.contains(entry.kind))
                return false;
        }
        return true;
    }

    // With the lock held: the waiters whose work has ended, taken out.
    std::vector<std::function<void()>> takeIdleWaiters()
    {
        std::vector<std::function<void()>> ready;
        for (auto waiter = waiters.begin(); waiter != waiters.end();) {
            if (isIdleFor(waiter->kinds)) {
                ready.push_back(std::move(waiter->idle));
                // erase() answers the next waiter, so only the other branch advances.
                waiter = waiters.erase(waiter);
            } else {
                ++waiter;
            }
        }
        return ready;
    }

    // Runs when the last copy of a token goes, on whichever thread drops it. Erasing the entry and
    // taking out the finished waiters is one locked step, so each waiter is sent once even when
    // two tokens go together.
    void release(quint64 identifier)
    {
        std::vector<std::function<void()>> ready;
        {
            const std::lock_guard lock(mutex);
            held.erase(identifier);
            ready = takeIdleWaiters();
        }
        changed.notify_all();
        // A main thread in waitUntilIdle() serves its queue instead of waiting on `changed`, so it
        // needs a wake-up of its own.
        ns::wakeMainQueueServer();
        for (std::function<void()> &idle : ready)
            ns::DispatchQueue::main()->async(std::move(idle));
    }
};

// Written out by hand: a new Kind has to be added here as well as in nameOfKind().
QList<RZWorkLedger::Kind> RZWorkLedger::allKinds()
{
    return { Kind::StackLoad, Kind::Count, Kind::Prefetch, Kind::DueStatusUpdate, Kind::RetentionUpdate, Kind::Import,
        Kind::CardSetImport, Kind::Export, Kind::Backup, Kind::StoreAdding };
}

QString RZWorkLedger::nameOfKind(Kind kind)
{
    switch (kind) {
    case Kind::StackLoad:
        return QStringLiteral("stack load");
    case Kind::Count:
        return QStringLiteral("count");
    case Kind::Prefetch:
        return QStringLiteral("prefetch");
    case Kind::DueStatusUpdate:
        return QStringLiteral("due-status update");
    case Kind::RetentionUpdate:
        return QStringLiteral("retention update");
    case Kind::Import:
        return QStringLiteral("import");
    case Kind::CardSetImport:
        return QStringLiteral("card set import");
    case Kind::Export:
        return QStringLiteral("export");
    case Kind::Backup:
        return QStringLiteral("backup");
    case Kind::StoreAdding:
        return QStringLiteral("store adding");
    }
    return QString();
}

RZWorkLedger::RZWorkLedger()
    : m_state(std::make_shared<State>())
{
}

RZWorkLedger::~RZWorkLedger() = default;

RZWorkLedger::Token RZWorkLedger::begin(Kind kind, std::function<void()> cancel)
{
    return makeToken(kind, std::move(cancel), false);
}

RZWorkLedger::Token RZWorkLedger::beginWhileClosed(Kind kind, std::function<void()> cancel)
{
    return makeToken(kind, std::move(cancel), true);
}

RZWorkLedger::Token RZWorkLedger::makeToken(Kind kind, std::function<void()> cancel, bool whileClosed)
{
    const std::shared_ptr<State> state = m_state;
    quint64 identifier = 0;
    {
        const std::lock_guard lock(state->mutex);
        // Tested under the same lock that enters the work, so work begun beside a close() is
        // either refused or already in the table when close() collects the cancels.
        if (state->closures > 0 && !whileClosed)
            return nullptr;
        identifier = ++state->last;
        state->held.emplace(identifier, State::Entry { kind, std::move(cancel) });
    }
    // The token owns nothing (it points at the ledger's state only to be true); dropping it is
    // what takes the work off the ledger.
    return Token(state.get(), [state, identifier](void *) { state->release(identifier); });
}

RZWorkLedger::Closure RZWorkLedger::close()
{
    const std::shared_ptr<State> state = m_state;
    std::vector<std::function<void()>> cancels;
    {
        const std::lock_guard lock(state->mutex);
        // Raised before any cancel runs, so a cancel that tries to begin() new work is refused.
        ++state->closures;
        for (const auto &[identifier, entry] : state->held) {
            if (entry.cancel)
                cancels.push_back(entry.cancel);
        }
    }
    // Outside the lock: stopping may let go of the token at once.
    for (const std::function<void()> &cancel : cancels)
        cancel();
    return Closure(state.get(), [state](void *) {
        const std::lock_guard lock(state->mutex);
        // Nobody is woken here: waiters depend on the work held, not on closures.
        --state->closures;
    });
}

bool RZWorkLedger::isOpen() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->closures == 0;
}

bool RZWorkLedger::isIdle() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->held.empty();
}

bool RZWorkLedger::holds(Kind kind) const
{
    const std::lock_guard lock(m_state->mutex);
    return !m_state->isIdleFor({ kind });
}

QList<RZWorkLedger::Kind> RZWorkLedger::heldKinds() const
{
    const std::lock_guard lock(m_state->mutex);
    QList<Kind> kinds;
    // One element per token, so two imports under way list Import twice.
    for (const auto &[identifier, entry] : m_state->held)
        kinds.append(entry.kind);
    return kinds;
}

void RZWorkLedger::whenIdle(std::function<void()> idle, const QList<Kind> &kinds)
{
    {
        const std::lock_guard lock(m_state->mutex);
        // Test and registration share one lock; otherwise the last token could go between them and
        // the waiter would be left with no release to send it.
        if (!m_state->isIdleFor(kinds)) {
            m_state->waiters.push_back({ kinds, std::move(idle) });
            return;
        }
    }
    ns::DispatchQueue::main()->async(std::move(idle));
}

bool RZWorkLedger::waitUntilIdle(QDeadlineTimer deadline)
{
    // A plain wait here would block the main queue, and with it any work that is waiting in a sync
    // to it.
    if (ns::isMainThread())
        return ns::serveMainQueueUntil([this] { return isIdle(); }, deadline);
    std::unique_lock lock(m_state->mutex);
    const auto idle = [this] { return m_state->held.empty(); };
    // Kept apart so that a deadline of Forever never has to be turned into a point in time.
    if (deadline.isForever())
        m_state->changed.wait(lock, idle);
    else
        m_state->changed.wait_until(lock, deadline.deadline<std::chrono::steady_clock>(), idle);
    // Asked again with the lock held, so work that ended just as the deadline passed still counts
    // as done.
    return idle();
}
