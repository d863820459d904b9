#pragma once

#include "exchange/RZImporter.h"
#include "platform/coredata/ManagedObjectID.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <memory>

class RZEntityVersionMigration;
class RZOlderLibraryStore;
class RZStudyScheduler;

namespace rz
{
class WorkFolder;
}

// Imports an older library file: a zip holding the package folder "Library.korvantine2lib",
// or that folder itself, whose "Data.sqlite" holds the older product's library (read as
// RZOlderLibraryStore describes). Groups, stacks with their templates and schedulers, smart
// cases, media files, notes with their facets, tags and study events are copied by entity
// version migrations; then every note's prompts, their progress and its retention figures
// are rebuilt from the study events.
//
// The import is all or nothing: it is staged (see RZImporter), so whatever it saved on the
// way is taken out again when a later step fails. Every failure to read the file, or to take its
// data in, is RZErrorDomain code 100.
class RZKorvantine2LibraryImporter : public RZImporter
{
public:
    static inline const QString kPackageName = QStringLiteral("Library.korvantine2lib");
    static inline const QString kStoreName = QStringLiteral("Data.sqlite");
    // Notes between two saves of the rebuild pass.
    static constexpr qsizetype kNotesPerRebuildSave = 500;

    RZKorvantine2LibraryImporter();
    ~RZKorvantine2LibraryImporter() override;

    static bool canImportCases() { return true; }
    static QStringList importTypes();

    bool importFromPath(const QString &path, RZLibrary *library, ns::Error *error) override;

private:
    // The package folder of `path`, unpacked into `workFolder` when `path` is a zip.
    static QString packageFolder(const QString &path, const rz::WorkFolder &workFolder, ns::Error *error);
    // Copies the store's files into the work folder, so that reading it changes nothing of the
    // user's; answers the copy's path.
    static QString copyStore(const QString &package, const rz::WorkFolder &workFolder, ns::Error *error);
    bool checkMediaIdentifiers(QString *reason) const;

    bool importLibrary(const QString &workPath, QString *reason);
    bool importCases(QString *reason);
    void migrateCollectionIdentifiers(const QList<RZEntityVersionMigration *> &migrations);
    bool importNotes(const QString &workPath, QString *reason);
    bool rebuildNotes(const QList<ns::ManagedObjectID> &notes, QString *reason);
    bool saveLibraryContext(QString *reason);

    QString templateIdForSourceID(const ns::ManagedObjectID &sourceID) const;
    std::shared_ptr<RZStudyScheduler> studySchedulerForSourceID(const ns::ManagedObjectID &sourceID) const;

    // Per import.
    std::unique_ptr<RZOlderLibraryStore> m_olderStore;
    RZManagedObjectContext *m_libraryContext = nullptr;
    std::unique_ptr<RZEntityVersionMigration> m_manualCaseMigration;
    QHash<ns::ManagedObjectID, QList<ns::ManagedObjectID>> m_studyEventIDsByNoteID;
    QHash<ns::ManagedObjectID, ns::ManagedObjectID> m_manualCaseIDByNoteID;
    QHash<ns::ManagedObjectID, QStringList> m_tagLabelsByNoteID;
};
