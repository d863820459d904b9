#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

// The one record of the work that reaches a library's coordinator or files from another
// thread. Each piece of such work holds a token from here for as long as it works. Whoever
// takes the stores or files away (a replacement, a restore, the library closing, the program
// quitting) closes the ledger first: the work that holds tokens is asked to stop, no new work
// is let in, and the stores and files are touched only once no token is held any more. The
// ledger opens again when every closure has gone (a replacement's and a restore's once the
// next library has loaded; a quit's never).
//
// Made and closed on the main thread; tokens are taken there too (they are handed to the
// work as it is sent off) and may be dropped on any thread.
class RZWorkLedger
{
public:
    enum class Kind {
        StackLoad,
        Count,
        Prefetch,
        DueStatusUpdate,
        RetentionUpdate,
        // An import, and the removal of what it saved when it was cancelled or failed.
        Import,
        CardSetImport,
        Export,
        Backup,
        // Adding the stores as the library loads.
        StoreAdding,
    };
    static QList<Kind> allKinds();
    static QString nameOfKind(Kind kind);

    // The work's hold; dropping it, on any thread, takes the work off the ledger.
    using Token = std::shared_ptr<void>;
    // Keeps the ledger closed while held; once the last closure goes, work is let in again.
    using Closure = std::shared_ptr<void>;

    RZWorkLedger();
    ~RZWorkLedger();
    RZWorkLedger(const RZWorkLedger &) = delete;
    RZWorkLedger &operator=(const RZWorkLedger &) = delete;

    // A token for work of this kind; null while the ledger is closed, and the work must then
    // not begin. `cancel` asks the work to stop: the ledger calls it, on the thread that closes
    // it, when it closes while the token is held, which may be just after the work has let go.
    Token begin(Kind kind, std::function<void()> cancel = {});
    // The same, let in while the ledger is closed: for the library's own loading, which the
    // one who closed the ledger started, and which a quit meanwhile waits for.
    Token beginWhileClosed(Kind kind, std::function<void()> cancel = {});

    // Closes the ledger and asks every work that holds a token to stop.
    [[nodiscard]] Closure close();
    bool isOpen() const;

    bool isIdle() const;
    bool holds(Kind kind) const;
    QList<Kind> heldKinds() const;

    // Calls `idle` on the main queue once no token of these kinds (of any, when empty) is
    // held; on the main queue's next turn when none is held now.
    void whenIdle(std::function<void()> idle, const QList<Kind> &kinds = {});
    // Waits until no token is held or the deadline has passed; true when none is held. On
    // the main thread it runs meanwhile what the work hands to the main queue with sync (a
    // save of the work merged into the main context), which the work may be waiting for.
    bool waitUntilIdle(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

private:
    struct State;
    Token makeToken(Kind kind, std::function<void()> cancel, bool whileClosed);

    std::shared_ptr<State> m_state;
};
