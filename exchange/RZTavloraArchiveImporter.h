#pragma once

#include "exchange/RZImporter.h"

#include <QList>
#include <QVariantList>

class RZCase;
class RZCollectionCase;
class RZManagedObjectContext;
class RZManualCase;
class RZPropertyListForm;

// Reads a whole-library archive: a zip of "Archive/Data.plist", the tree of groups and
// stacks with their notes as note property lists, and "Archive/Media", one file per media
// blob named in those lists. New root cases follow the existing ones, in the archive's order.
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
    bool importUnpackedArchive(const QString &archiveFolder, ns::Error *error);
    bool importStudyArchive(const QString &path, RZLibrary *library, ns::Error *error);
    // The cases go after `lastSiblingPriority`, the order priority of the last case already
    // in the collection with `parentID` (the root, for a null ID).
    void importCasesFromPropertyList(
        const QVariantList &caseLists, const ns::ManagedObjectID &parentID, float lastSiblingPriority);
    void importNotesFromPropertyList(const QVariantList &noteLists, const ns::ManagedObjectID &stackID);
    // False, with the failure kept in m_batchError, when the import has to end.
    bool noteDidFinish();

    QString m_mediaDirectory;
    // Per import. Objects the import keeps across its batches are kept by ID: a batch's save
    // lets every object of the context go.
    RZManagedObjectContext *m_importContext = nullptr;
    const RZPropertyListForm *m_form = nullptr;
    qsizetype m_noteCount = 0;
    qsizetype m_totalNoteCount = 0;
    qsizetype m_notesInBatch = 0;
    ns::Error m_batchError;
};
