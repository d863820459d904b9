#pragma once

#include "exchange/RZImporter.h"

#include <QList>

class RZCase;
class RZCollectionCase;
class RZManagedObjectContext;
class RZManualCase;
class RZPropertyListForm;

namespace ns
{
class PropertyListStreamReader;
} // namespace ns

// Reads a whole-library archive: a zip of "Archive/Data.plist", the tree of groups and
// stacks with their notes as note property lists, and "Archive/Media", one file per media
// blob named in those lists. New root cases follow the existing ones, in the archive's order.
// The list is read as the notes are made, a note at a time, so that the import holds no more
// of it than a batch of notes whatever its size; progress is how far into it the import is.
// A note list brings its note with its facets, their media and its tags, whatever its
// version; anything else it names (a stack, another note, prompts, study events) is passed
// over by the note reader, so that the archive makes nothing outside its own tree.
//
// A zip without "Archive/Data.plist" is not such an archive: when it holds "Archive/Groups"
// it is read as a study archive, otherwise it is refused as a format not supported.
class RZTavloraArchiveImporter : public RZImporter
{
public:
    // Deeper trees of cases are refused.
    static constexpr int kMaximumCaseNesting = 64;

    static bool canImportCases() { return true; }
    static QStringList importTypes();

    bool importFromPath(const QString &path, RZLibrary *library, ns::Error *error) override;

    // The unpacked media folder during an import; empty otherwise.
    const QString &mediaDirectory() const { return m_mediaDirectory; }

private:
    // An archive of no notes, known to the user as `fileName`, imports nothing.
    bool importUnpackedArchive(const QString &archiveFolder, const QString &fileName, ns::Error *error);
    bool importStudyArchive(const QString &path, RZLibrary *library, ns::Error *error);
    // The list is read as it is imported, never held whole; each of these reads one part of it
    // and ends where the part ends, or where the import has to end (stopped()).
    void importArchiveRoot(float lastRootPriority);
    // The cases of an array just begun, which go after `lastSiblingPriority`, the order
    // priority of the last case already in the collection with `parentID` (the root, for a
    // null ID), `nesting` arrays of cases deep.
    void importCasesFromPropertyList(const ns::ManagedObjectID &parentID, float lastSiblingPriority, int nesting);
    // The case of a dictionary just begun: a group when its first list is of cases, a stack
    // otherwise.
    void importCaseFromPropertyList(const ns::ManagedObjectID &parentID, float priority, int nesting);
    ns::ManagedObjectID insertCase(bool isGroup, const ns::ManagedObjectID &parentID, float priority);
    void importNotesFromPropertyList(const ns::ManagedObjectID &stackID);
    // False, with the failure kept in m_batchError, when the import has to end.
    bool noteDidFinish();
    void logSaveFailure() const;
    // Whether the import has to end: cancelled, failed, or the list refused.
    bool stopped() const;
    // Keeps the first failure.
    void failWith(const ns::Error &error);
    void failReading();

    QString m_mediaDirectory;
    // Per import. Objects the import keeps across its batches are kept by ID: a batch's save
    // lets every object of the context go.
    RZManagedObjectContext *m_importContext = nullptr;
    const RZPropertyListForm *m_form = nullptr;
    ns::PropertyListStreamReader *m_reader = nullptr;
    qint64 m_listBytes = 0;
    qsizetype m_noteCount = 0;
    qsizetype m_notesInBatch = 0;
    ns::Error m_batchError;
};
