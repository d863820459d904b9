#pragma once

#include "model/RZManagedObject.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/foundation/Error.h"

#include <QDateTime>
#include <functional>
#include <memory>

class RZManualCase;

namespace ns
{
class ManagedObjectContext;
} // namespace ns

// Posted with the schedule manager as the object and no user info: will-update on the
// calling thread when a background due-status update starts, did-update on the main queue
// when it has finished, and by the full and single-stack updates when they run on the main
// thread.
inline const QString RZDueNotesWillUpdateNotification = QStringLiteral("RZDueNotesWillUpdateNotification");
inline const QString RZDueNotesDidUpdateNotification = QStringLiteral("RZDueNotesDidUpdateNotification");

// The library's one record of when due states and retention figures were last brought up
// to date, and the object that does it: once a day every stack's scheduler re-marks which
// prompts are due. It is stored, so the date travels with the library and through sync.
class RZScheduleManager : public RZManagedObject
{
public:
    using Completion = std::function<void()>;

    inline static const QString kEntityName = QStringLiteral("RZScheduleManager");
    inline static const QString kSharedDueNotesManagerIdentifier = QStringLiteral("RZSharedDueNotesManager");
    // The full update saves once more than this many notes were processed since its last save.
    static constexpr quint64 kNotesPerIntermediateSave = 3000;
    static constexpr quint64 kRetentionProbabilityBatchSize = 3000;
    // Retention figures are refreshed at most once in this many seconds (3 days).
    static constexpr qint64 kRetentionProbabilityUpdateInterval = 259200;

    QDateTime creationDate() const;
    void setCreationDate(const QDateTime &value);
    QDateTime dateOfLastDueStatusUpdate() const;
    void setDateOfLastDueStatusUpdate(const QDateTime &value);
    QDateTime dateOfLastRetentionProbabilityUpdate() const;
    void setDateOfLastRetentionProbabilityUpdate(const QDateTime &value);

    // Inserts a new manager, outside the undo history.
    static void makeSharedDueNotesManagerInManagedObjectContext(ns::ManagedObjectContext *context);
    // Managers with the shared uniqueId, oldest first.
    static ns::FetchRequest sharedScheduleManagerFetchRequestInManagedObjectContext(ns::ManagedObjectContext *context);
    // The newest manager when copies from several devices exist; null for a null context or
    // when there is none. A failed fetch answers null with the error: a caller that makes the
    // manager when there is none must not make a second one because a store could not be read.
    static RZScheduleManager *sharedDueNotesManagerInManagedObjectContext(
        ns::ManagedObjectContext *context, ns::Error *error = nullptr);
    // Folds duplicate managers into the oldest, and duplicate prompts of a note into one.
    static void performPostMergeUpdateInManagedObjectContext(ns::ManagedObjectContext *context);
    // Keeps the manager with the earlier creationDate (the first when they are equal) and
    // deletes the other.
    static RZManagedObject *mergeObject(RZManagedObject *first, RZManagedObject *second);

    // Runs the background update when a calendar day has begun since the last one (a clock
    // set back counts too), else calls the completion at once. Main thread.
    void updateDueStatusOfAllNotesIfNewDayWithCompletion(Completion completion);
    // Runs the full update on a private context of the library's coordinator and returns at
    // once; the library merges its save into the main context. Then, on the main queue,
    // posts RZDueNotesDidUpdateNotification and calls the completion. At most one runs per
    // coordinator: a request made meanwhile starts nothing (it would repeat the same work)
    // and has its completion called when the running one ends. Main thread.
    void updateDueStatusOfAllNotesInBackgroundWithCompletion(Completion completion);
    // Whether a background update of this manager's coordinator is running.
    bool isUpdatingDueStatusOfAllNotes() const;
    // Stops the background update of the coordinator of `context` after the stack at hand,
    // without saving what it has not saved yet, and returns once it has ended; its completions
    // still come on the main queue. Whoever closes the library calls it first: the update
    // works through the library's coordinator and has its saves merged on the main thread,
    // which this lends it while waiting. Main thread.
    static void stopBackgroundUpdatesInManagedObjectContext(ns::ManagedObjectContext *context);
    // Every stack with a scheduler re-marks its due prompts, on the caller's thread and
    // context, saving whenever more than kNotesPerIntermediateSave notes were processed; then
    // dateOfLastDueStatusUpdate becomes now. It does not save at its end. A pass that throws
    // is tried once more; after a second failure the date stays as it was.
    void updateDueStatusOfAllNotes();
    // One stack: its scheduler re-marks the due prompts; a stack without scheduler has every
    // prompt made not due and without progress. Outside the undo history.
    void updateDueStatusOfNotesInManualCase(RZManualCase *manualCase, bool postNotification = false);

    // When the last refresh is at least three days old, refreshes every note's retention
    // figures on a private context, then calls the completion on the main queue. Nothing
    // (not even the completion) otherwise.
    void updateRetentionProbabilitiesIfNeeded(Completion completion);
    // Every note stores its retention figures, in saved batches.
    void updateRetentionProbabilities();

protected:
    void awakeFromInsert() override;
    void awakeFromFetch() override;

private:
    enum class Pass { Done, Failed, Stopped };
    Pass runFullUpdatePass();

    // Lets work that comes back on the main queue tell whether this object still exists.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
