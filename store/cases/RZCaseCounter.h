#pragma once

#include "platform/coredata/ManagedObjectID.h"
#include "platform/foundation/NotificationCenter.h"

#include <QHashFunctions>
#include <QSet>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>

class RZCase;
class RZLibrary;

namespace ns
{
class ManagedObjectContext;
class OperationQueue;
class PersistentStoreCoordinator;
} // namespace ns

// Posted, with the counter as its object, on the main thread after each count that came in.
inline const QString RZCaseCountDidArriveNotification = QStringLiteral("RZCaseCountDidArriveNotification");

// Counts the notes of cases for the lists that show a count beside each, without keeping the
// window waiting on a large library; one counter serves every list of a cases controller, so
// that a count two lists ask for is made once. A count not in the case's cache is made by the stores, on
// a private context of the library's coordinator, one at a time, and comes back on the main
// queue into the cache. The stores do not see the main context's unsaved changes: while it has
// any to notes or cases, a count is made at once, on the main thread. A count that comes in after
// the library reset (a restore, say) counted what the library held before, and is not kept.
class RZCaseCounter
{
public:
    enum class Kind { Notes, NotesDueForStudy };

    // The library must outlive the counter.
    explicit RZCaseCounter(RZLibrary *library);
    ~RZCaseCounter();
    RZCaseCounter(const RZCaseCounter &) = delete;
    RZCaseCounter &operator=(const RZCaseCounter &) = delete;

    // The count when it is known or can be had at once; none while it is being made.
    std::optional<qint64> count(RZCase *aCase, Kind kind);
    // Counts asked for that have not come in yet.
    bool isCounting() const { return !m_pending.isEmpty(); }

private:
    struct Request {
        ns::ManagedObjectID caseID;
        Kind kind;
        bool operator==(const Request &other) const = default;
        friend size_t qHash(const Request &request, size_t seed = 0) noexcept
        {
            return qHashMulti(seed, request.caseID, int(request.kind));
        }
    };

    // Which objects a count was asked for: the case's own clearings, and the library's resets,
    // after which an object of the same identity is another one.
    struct Generations {
        quint64 counts = 0;
        quint64 libraryResets = 0;
        bool operator==(const Generations &other) const = default;
    };

    ns::ManagedObjectContext *mainContext() const;
    void startCount(const Request &request, const Generations &generations,
        const std::shared_ptr<ns::PersistentStoreCoordinator> &coordinator);
    void deliver(const Request &request, const Generations &generations, std::optional<qint64> counted);

    RZLibrary *m_library;
    QSet<Request> m_pending;
    quint64 m_libraryResets = 0;
    ns::NotificationObservation m_resetObservation;
    std::unique_ptr<ns::OperationQueue> m_queue;
    // Counts under way hold this weakly, and come to nothing once the counter is gone.
    std::shared_ptr<RZCaseCounter *> m_self;
};
