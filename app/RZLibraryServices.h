/*
 * Stands between the shell and a library that may have failed to open or may not be loaded yet.
 * Saves, due-status updates and new backups reach the library only once it is loaded; before that
 * they do nothing or just finish their completion through the main queue. Library events come back
 * through the private overrides to the shell, except a critical error, which ends the load under
 * way.
 */
#pragma once

#include "app/RZApplicationLibrary.h"
#include "store/RZLibraryDelegate.h"

#include <memory>

class RZLibrary;

// The shell's view of the real library in the documents folder. Stands as the library's
// delegate and passes what the shell shows on to `shell`.
class RZLibraryServices final : public RZApplicationLibrary, private RZLibraryDelegate
{
public:
    RZLibraryServices(const QString &rootPath, uint cloudService, RZLibraryDelegate *shell);
    ~RZLibraryServices() override;

    // Null when the library could not be created. Ownership stays here.
    RZLibrary *library() const override { return m_library.get(); }
    void loadWithCompletion(ErrorCompletion completion) override;
    void saveAndWait() override;
    void saveAndSync(ErrorCompletion completion) override;
    void saveAndSyncSoon() override;
    bool hasSyncEngine() const override;
    bool isLeeched() const override;
    void merge(ErrorCompletion completion) override;
    void processPendingChanges(Completion completion) override;
    void prepareForTermination(Completion completion) override;
    void updateDueStatusOfAllNotesIfNewDay(Completion completion) override;
    void updateDueStatusOfAllNotes() override;
    int dueNoteCount() override;
    void makeBackupIfNeeded() override;
    bool hasBackup() const override;
    void restoreNewestBackup(ErrorCompletion completion) override;

private:
    void libraryWasForcedToDisableSync(RZLibrary *library, const ns::Error &error) override;
    void libraryEncounteredCriticalError(RZLibrary *library, const ns::Error &error) override;
    void libraryCouldNotSave(RZLibrary *library, const ns::Error &error) override;
    void libraryDidSetAsideStoreFiles(RZLibrary *library, const QString &folderPath) override;
    void libraryHasNewSyncDataAvailable(RZLibrary *library) override;

    std::unique_ptr<RZLibrary> m_library;
    ns::Error m_creationError;
    // Not owned, and called without a null check.
    RZLibraryDelegate *m_shell;
    // Emptied before it is called, so a load that succeeds and then meets a critical error
    // finishes only once.
    ErrorCompletion m_loading;
};
