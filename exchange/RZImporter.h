#pragma once

#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/ManagedObjectID.h"
#include "platform/foundation/Error.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>

class RZCase;
class RZLibrary;
class RZManagedObject;
class RZManagedObjectContext;
class RZNote;
class RZNoteFacet;

namespace ns
{
class ManagedObject;
class PersistentStore;
} // namespace ns

// Progress handed to progress blocks: a fraction from 0 to 1, or RZIndeterminateProgress
// while the size of the work is not known.
using RZProgressBlock = std::function<void(float fraction)>;
inline constexpr float RZIndeterminateProgress = -1.0f;

// The platform's code, in ns::CocoaErrorDomain, of work the user cancelled; callers show no
// alert for it.
inline constexpr qint64 RZUserCancelledErrorCode = 3072;

// The RZErrorDomain code of a file that holds no notes (RZImporter::noNotesError()).
inline constexpr qint64 RZErrorCodeNoNotes = 303;

// The base of every importer: what all formats that enter the library share.
//
// An import is all or nothing. An importer that makes cases of its own stages them: it works
// in a context of its own over the library's stores (makeStagedImportContext), hands each new
// case it places at the root to stageCase() (an importer whose groups keep identifiers they
// had elsewhere hands it every case, with its group), calls saveImportBatch() after every
// notesPerBatch() notes, which writes them to the stores and lets them go, and ends with
// finishStagedImport(). Until then its cases are out of sight (see RZLibrary's staged
// imports); the last save places them, and the main context then takes in the import. A
// failure, a cancel or a crash part-way leaves nothing behind: the run's cases and notes are
// removed, at once or when the library next loads, and with them at once whatever else the
// run made that hangs on none of them (new tags and templates, for instance). An importer that saves once may instead
// work in makeImportContext(), a private-queue child of the main context without undo, whose
// one save pushes the new objects into the main context; a failure resets it, so the main
// context never sees a part of an import. Saving the main context is left to whoever
// started the import. The library is touched only on its context's queue: an import may run on any
// thread that is not the main thread's, or on the main thread itself. The import context's
// fetches read the saved library (objects it reaches through relationships come from the
// main context), so a caller saves the main context first: new cases and notes are then
// placed after the unsaved ones too.
//
// The class operations of an importer are static members that each subclass hides with its
// own: canImportCases (it makes cases of its own; otherwise it needs a stack, given by
// manualCaseObjectID), optionallyImportsHTML and importTypes (the file extensions it takes).
class RZImporter
{
public:
    RZImporter();
    virtual ~RZImporter();
    RZImporter(const RZImporter &) = delete;
    RZImporter &operator=(const RZImporter &) = delete;

    static bool canImportCases() { return false; }
    static bool optionallyImportsHTML() { return false; }
    static QStringList importTypes() { return {}; }

    // Reads the file at `path` into the library. Each importer says what it reads and makes.
    // True when everything was imported; false, with the error, when nothing was.
    virtual bool importFromPath(const QString &path, RZLibrary *library, ns::Error *error) = 0;

    // Called on the importing thread; nothing reported while null.
    const RZProgressBlock &importProgressBlock() const { return m_importProgressBlock; }
    void setImportProgressBlock(RZProgressBlock block) { m_importProgressBlock = std::move(block); }

    // The stack that receives the notes of an importer that makes no cases.
    const ns::ManagedObjectID &manualCaseObjectID() const { return m_manualCaseObjectID; }
    void setManualCaseObjectID(const ns::ManagedObjectID &objectID) { m_manualCaseObjectID = objectID; }

    // The title of the new stack an importer that makes no cases makes when it is given none;
    // when empty, the imported file's name less its extension.
    const QString &newStackTitle() const { return m_newStackTitle; }
    void setNewStackTitle(const QString &title) { m_newStackTitle = title; }

    // Where the file given to importFromPath() came from when that is a copy, as the
    // documents manager imports a private copy of what it fetched: the file's own name stands
    // for it in errors, and the folder of a local file is where the names of files in it are
    // looked up. Empty when the path given is the file itself.
    const QUrl &sourceURL() const { return m_sourceURL; }
    void setSourceURL(const QUrl &url) { m_sourceURL = url; }

    bool includeImportedCasesInSync() const { return m_includeImportedCasesInSync; }
    void setIncludeImportedCasesInSync(bool include) { m_includeImportedCasesInSync = include; }

    // The library of the running import; null outside one.
    RZLibrary *importLibrary() const { return m_importLibrary; }
    // Of the stores the library had when the import began, the synced one when imported
    // cases are included in sync, else the local one; null once that store is gone (the
    // library was replaced or closed meanwhile).
    ns::PersistentStore *importPersistentStore() const;

    // Sets a case's sync flag to includeImportedCasesInSync and, when that is YES, places the
    // object with everything it reaches in the synced store; otherwise the library's default
    // placement applies.
    void assignObjectToPersistentStore(RZManagedObject *object) const;

    enum class MediaKind { None, Image, Sound, Video };
    // The kind of media the library takes a file of this name as, by its extension alone:
    // tif, tiff, jpg, jpeg, png and gif images; m4a, wav, aiff, mp3 and aac sounds; m4v and
    // mov videos (in any case).
    static MediaKind importableMediaKind(const QString &fileName);

    // A new facet after `previous`, the note's last one, with its style when there is one, as
    // RZNote::addNoteFacet() makes it, but with the values copied one by one (going through a
    // property list cost more than the rest of a row's import) and without the note's prompts
    // being made again for every facet: the importer makes them once the note has all its
    // facets, with RZNote::updateFacetPermutations().
    static RZNoteFacet *appendNoteFacet(RZNote *note, const RZNoteFacet *previous);

    // Asks the import to stop; it then fails with the cancelled error and leaves the library
    // as it was. From any thread. False when the cancel comes too late: the import has begun
    // the save that puts it into the library, and ends as that save does, imported or failed
    // with its own error.
    bool cancel();
    bool isCancelled() const;
    // An import that runs as a part of `enclosing` (an archive that holds another format):
    // the enclosing import's cancel stops it, and its last save commits both.
    void setEnclosingImport(const RZImporter *enclosing) { m_enclosing = enclosing; }

    // How many notes a staged import writes at a time. A few notes suffice for a test to
    // cross the boundaries between batches.
    qsizetype notesPerBatch() const { return m_notesPerBatch; }
    void setNotesPerBatch(qsizetype count) { m_notesPerBatch = std::max<qsizetype>(1, count); }
    static ns::Error cancelledError();
    // The error of a file, known to the user by `fileName`, from which nothing was imported
    // because it holds no notes: an import never leaves the library an empty stack, nor says
    // that it imported what was not there.
    static ns::Error noNotesError(const QString &fileName);

    // The most an import under way reports.
    static constexpr float kLastFractionBeforeEnd = 0.99f;

protected:
    static constexpr qsizetype kNotesPerBatch = 500;

    // Begins (with a library) or ends (with null) the import's time with the library: the
    // stores it has now are the import's for the run, and a cancel from now on is heard.
    void setImportLibrary(RZLibrary *library);
    // Called right before the save that puts the import into the library: false, with the
    // cancelled error, when it was cancelled first, and the import must then not save. From
    // the first true on, a cancel comes too late.
    bool commit(ns::Error *error) const;
    // The name by which the user knows the file imported from `path`.
    QString importedFileName(const QString &path) const;
    // The folder in which the names of files that the file at `path` holds are looked up: the
    // folder of the file the user opened; none (empty) for a file fetched from elsewhere.
    QString referencedFilesFolder(const QString &path) const;
    // A private-queue child of the library's main context without undo.
    std::unique_ptr<RZManagedObjectContext> makeImportContext() const;

    // Staged imports. The context is a private-queue context over the library's coordinator,
    // without undo, owned by the importer until finishStagedImport().
    RZManagedObjectContext *makeStagedImportContext();
    // Keeps a new case out of sight until the import ends; its collection, the group of
    // `collectionIdentifier` or the root when that is empty, is given when the import
    // succeeds. A case the run places in a group it made itself needs no staging, unless the
    // group's identifier may be another group's too: then a failed run's removal could not
    // tell the cases below the one group from those below the other.
    void stageCase(RZCase *aCase, const QString &collectionIdentifier = QString());
    // On the context's queue: writes what the import made since the last batch and lets it
    // go. The context is reset, so pointers to its objects are no longer valid: an importer
    // looks the objects it keeps across batches up again by their IDs. False, with the error,
    // when the save failed or the import was cancelled.
    bool saveImportBatch(ns::Error *error);
    // Ends the staged import, on any thread: when `succeeded`, places the staged cases in the
    // last save and hands the import's changes to the main context; otherwise, or when that
    // save fails (with its error), removes whatever the run saved. Whether the import is in
    // the library.
    bool finishStagedImport(bool succeeded, ns::Error *error);
    // Reports how far the import has come, from 0 up to kLastFractionBeforeEnd: only a
    // finished import reaches 1, through reportImportFinished(), which an import that failed
    // or was cancelled never calls. RZIndeterminateProgress goes through as it is.
    void reportProgress(float fraction) const;
    void reportImportFinished() const;
    // The order priority after the last root user case of the context (1 when there is none).
    static float orderPriorityAfterRootUserCases(RZManagedObjectContext *context);

private:
    // The IDs of the objects that were there before the import and that it changed or
    // deleted, to be merged into the main context at its end; and the new objects that a
    // failed run's removal of its cases would not reach.
    QList<ns::ManagedObject *> rememberChangesOfBatch();
    void rememberLooseObjects(const QList<ns::ManagedObject *> &objects);

    RZProgressBlock m_importProgressBlock;
    std::unique_ptr<RZManagedObjectContext> m_stagedContext;
    // Staged since the last save, with the collections they go into, and those already
    // saved, with the collections of those that go into a group.
    QList<std::pair<RZCase *, QString>> m_newlyStagedCases;
    QList<ns::ManagedObjectID> m_stagedCaseIDs;
    QHash<ns::ManagedObjectID, QString> m_stagedCollectionIdentifiers;
    QSet<ns::ManagedObjectID> m_updatedIDs;
    QSet<ns::ManagedObjectID> m_deletedIDs;
    QList<ns::ManagedObjectID> m_looseIDs;
    ns::ManagedObjectID m_manualCaseObjectID;
    QString m_newStackTitle;
    QUrl m_sourceURL;
    bool m_includeImportedCasesInSync = true;
    // Whether the stores the import began with are still the library's: a batch saved after
    // they went would land in whatever library took their place.
    bool importStoresAreThere(ns::Error *error) const;

    enum class State { Running, Cancelled, Committed };
    RZLibrary *m_importLibrary = nullptr;
    // The library's stores when the import began, with their identifiers.
    ns::PersistentStore *m_syncedStore = nullptr;
    ns::PersistentStore *m_localStore = nullptr;
    QString m_syncedStoreIdentifier;
    QString m_localStoreIdentifier;
    mutable std::atomic<State> m_state { State::Running };
    const RZImporter *m_enclosing = nullptr;
    qsizetype m_notesPerBatch = kNotesPerBatch;
};

// An importer class as the documents manager registers it.
struct RZImporterClass {
    QString name;
    bool canImportCases = false;
    bool optionallyImportsHTML = false;
    QStringList importTypes;
    std::function<std::unique_ptr<RZImporter>()> make;

    template <class T> static RZImporterClass of(const QString &name)
    {
        return { name, T::canImportCases(), T::optionallyImportsHTML(), T::importTypes(),
            [] { return std::unique_ptr<RZImporter>(std::make_unique<T>()); } };
    }
};
