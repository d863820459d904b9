/*
 * Stands in for the real library in the shell tests. Requests that change or save something are
 * written to a journal with the time of the current timer source, and their completions are parked
 * instead of run. The test then decides when each one finishes and with what error, either by
 * calling pendingLoad or through finishFirst(), while plain fields such as dueNotes set what the
 * queries answer.
 */
#pragma once

#include "app/RZAppDelegate.h"
#include "app/RZApplicationLibrary.h"
#include "platform/foundation/TimerSource.h"

#include <QStringList>
#include <deque>

// A library that records what the shell asks of it and completes only when the test says so.
class FakeApplicationLibrary final : public RZApplicationLibrary
{
public:
    // Not owned; it must outlive this object.
    QStringList *journal;
    // A single slot shared by loading and restoring a backup, so a restore replaces the completion
    // of the load before it.
    ErrorCompletion pendingLoad;
    std::deque<ErrorCompletion> pendingSyncs;
    std::deque<Completion> pendingDueUpdates;
    std::deque<Completion> pendingChanges;
    std::deque<ErrorCompletion> pendingMerges;
    std::deque<Completion> pendingTermination;
    bool syncEngine = false;
    bool leeched = false;
    bool backup = false;
    int dueNotes = 0;

    explicit FakeApplicationLibrary(QStringList *journalOfCalls)
        : journal(journalOfCalls)
    {
    }

    // Null even after a load, so code that needs a real library, such as the making of the URL
    // router, has none to work with here.
    RZLibrary *library() const override { return nullptr; }
    void loadWithCompletion(ErrorCompletion completion) override
    {
        record(QStringLiteral("load"));
        pendingLoad = std::move(completion);
    }
    void saveAndWait() override { record(QStringLiteral("saveAndWait")); }
    void saveAndSync(ErrorCompletion completion) override
    {
        record(QStringLiteral("saveAndSync"));
        pendingSyncs.push_back(std::move(completion));
    }
    void saveAndSyncSoon() override { record(QStringLiteral("saveAndSyncSoon")); }
    bool hasSyncEngine() const override { return syncEngine; }
    bool isLeeched() const override { return leeched; }
    void merge(ErrorCompletion completion) override
    {
        record(QStringLiteral("merge"));
        pendingMerges.push_back(std::move(completion));
    }
    void processPendingChanges(Completion completion) override
    {
        record(QStringLiteral("processPendingChanges"));
        pendingChanges.push_back(std::move(completion));
    }
    void prepareForTermination(Completion completion) override
    {
        record(QStringLiteral("prepareForTermination"));
        pendingTermination.push_back(std::move(completion));
    }
    void updateDueStatusOfAllNotesIfNewDay(Completion completion) override
    {
        record(QStringLiteral("updateDueStatusIfNewDay"));
        pendingDueUpdates.push_back(std::move(completion));
    }
    void updateDueStatusOfAllNotes() override { record(QStringLiteral("updateDueStatusOfAllNotes")); }
    int dueNoteCount() override { return dueNotes; }
    void makeBackupIfNeeded() override { record(QStringLiteral("makeBackupIfNeeded")); }
    bool hasBackup() const override { return backup; }
    void restoreNewestBackup(ErrorCompletion completion) override
    {
        record(QStringLiteral("restoreNewestBackup"));
        pendingLoad = std::move(completion);
    }

    // Finishes the oldest request and answers false when there is none, which lets a test drain a
    // queue with an empty while loop. Requests that the completion itself adds are drained too.
    template <typename Queue, typename... Arguments> static bool finishFirst(Queue &queue, Arguments... arguments)
    {
        if (queue.empty())
            return false;
        // Taken off the queue before it is called, because the completion may push a new request
        // onto the same queue.
        auto completion = std::move(queue.front());
        queue.pop_front();
        completion(arguments...);
        return true;
    }

private:
    void record(const QString &call)
    {
        // A save asked for five seconds in is written as "saveAndSync@5".
        journal->append(QStringLiteral("%1@%2").arg(call).arg(ns::TimerSource::current().now()));
    }
};
