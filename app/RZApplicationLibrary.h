#pragma once

#include "platform/foundation/Error.h"

#include <QString>
#include <functional>

class RZLibrary;

// What the application shell asks of the library and its neighbours (the schedule manager,
// the backup manager and the sync engine), in one place, so that start-up, the timers and
// the lifecycle can be driven in tests with a library that answers when told to.
// Every completion runs on the main thread.
class RZApplicationLibrary
{
public:
    using Completion = std::function<void()>;
    using ErrorCompletion = std::function<void(const ns::Error &error)>;

    virtual ~RZApplicationLibrary() = default;

    // The library itself, for the screens it is handed to; null in tests that need none.
    virtual RZLibrary *library() const = 0;

    // Loads the stores; the completion gets an error when the library cannot be opened.
    virtual void loadWithCompletion(ErrorCompletion completion) = 0;
    virtual void saveAndWait() = 0;
    virtual void saveAndSync(ErrorCompletion completion) = 0;
    // At most one sync a minute.
    virtual void saveAndSyncSoon() = 0;

    // The sync engine, when the library has one.
    virtual bool hasSyncEngine() const = 0;
    virtual bool isLeeched() const = 0;
    virtual void merge(ErrorCompletion completion) = 0;
    virtual void processPendingChanges(Completion completion) = 0;
    // Before the process quits: saves, syncs and waits for the engine's pending changes.
    virtual void prepareForTermination(Completion completion) = 0;

    // The daily due-status update, done at most once a day.
    virtual void updateDueStatusOfAllNotesIfNewDay(Completion completion) = 0;
    virtual void updateDueStatusOfAllNotes() = 0;
    // The notes of the built-in "Due for Study" smart case.
    virtual int dueNoteCount() = 0;

    virtual void makeBackupIfNeeded() = 0;
    // Whether there is a backup to restore, and restoring the newest into the library's place.
    virtual bool hasBackup() const = 0;
    virtual void restoreNewestBackup(ErrorCompletion completion) = 0;
};
