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
    void importCasesFromPropertyList(const QVariantList &caseLists, RZCollectionCase *parent,
        const QList<RZCase *> &existingSiblings, qsizetype index);
    void importNotesFromPropertyList(const QVariantList &noteLists, RZManualCase *stack);

    QString m_mediaDirectory;
    // Per import.
    RZManagedObjectContext *m_importContext = nullptr;
    const RZPropertyListForm *m_form = nullptr;
    qsizetype m_noteCount = 0;
    qsizetype m_totalNoteCount = 0;
};
