/*
 * Copies a library of an older format into the current one as a single staged import. The path
 * leads from finding or unpacking the package, through a private copy of its store, to copying the
 * cases first and the notes with their media, facets and study events after them. Older and new
 * objects meet only through object IDs: each migration maps source IDs to destination IDs, and
 * later steps look up there what earlier steps made. The older store, the import context, the
 * stacks' migration and the tables keyed by older note IDs are members shared by these steps for
 * one run. Each context is used on its own queue.
 */
#include "exchange/RZKorvantine2LibraryImporter.h"

#include "exchange/RZEntityVersionMigration.h"
#include "exchange/RZImportFiles.h"
#include "exchange/RZOlderLibraryStore.h"
#include "model/RZCase.h"
#include "model/RZCollectionCase.h"
#include "model/RZManagedObjectContext.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZNoteTemplate.h"
#include "model/RZSmartCase.h"
#include "model/RZStudyEvent.h"
#include "model/RZTag.h"
#include "model/schedulers/RZCyclicStudyScheduler.h"
#include "model/schedulers/RZLongTermStudyScheduler.h"
#include "model/schedulers/RZRegularStudyScheduler.h"
#include "model/schedulers/RZTargetedStudyScheduler.h"
#include "platform/coredata/FetchRequest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QUuid>

namespace
{

// Media files are named by these on disk.
const QRegularExpression kPlainIdentifier(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$"));
// The extension may be empty, but it may hold no dot or separator: "jpeg" passes, ".png" does not.
const QRegularExpression kPlainExtension(QStringLiteral("^[A-Za-z0-9]{0,16}$"));

// Media rows carry the bytes of whole files, so far fewer of them are taken at a time than of the
// other entities.
constexpr qint64 kMediaFilesPerChunk = 20;
constexpr qint64 kFacetsPerChunk = 1000;
constexpr qint64 kStudyEventsPerChunk = 1000;
constexpr qint64 kNotesPerChunk = 500;

// Raises the first letter of each word and leaves the rest as it is: "front side" becomes "Front
// Side", "follow-up" becomes "Follow-up", since only white space starts a word. The upper-case
// form is taken as a string because one character can become several.
QString capitalizedWords(const QString &text)
{
    const QLocale locale;
    QString result;
    bool wordStart = true;
    for (const QChar character : text) {
        result += wordStart ? locale.toUpper(QString(character)) : QString(character);
        wordStart = character.isSpace();
    }
    return result;
}

// A missing index reads as 0. A float holds whole numbers exactly up to 16,777,216, so
// neighbouring indexes stay distinct below that.
float orderIndexOf(ns::ManagedObject *source)
{
    return float(source->valueForKey(QStringLiteral("orderIndex")).toLongLong());
}

} // namespace

RZKorvantine2LibraryImporter::RZKorvantine2LibraryImporter() = default;

RZKorvantine2LibraryImporter::~RZKorvantine2LibraryImporter() = default;

QStringList RZKorvantine2LibraryImporter::importTypes()
{
    return { QStringLiteral("korvantine2lib") };
}

// Every step that fails leaves its cause in `importError`, and the caller's `error` is set once,
// at the end, after the run's state has been let go. Success and failure share that clean-up, so
// an importer can be used for another run.
bool RZKorvantine2LibraryImporter::importFromPath(const QString &path, RZLibrary *library, ns::Error *error)
{
    setImportLibrary(library);
    reportProgress(0.0f);
    // Declared ahead of everything that uses its files, and still there when the older store is
    // released further down.
    const std::unique_ptr<rz::WorkFolder> workFolder = rz::makeWorkFolder();
    ns::Error importError;
    QString reason;
    bool imported = false;
    if (!workFolder) {
        importError = RZOlderLibraryStore::unreadableLibraryError(QStringLiteral("No work folder can be made."));
    } else if (const QString package = packageFolder(path, *workFolder, &importError); !package.isEmpty()) {
        // The store is opened from the copy, so that opening it, which may write to a database and
        // its log, leaves the user's package as it was.
        if (const QString store = copyStore(package, *workFolder, &importError); !store.isEmpty()) {
            m_olderStore = RZOlderLibraryStore::openStoreAtPath(store, &importError);
            if (m_olderStore) {
                imported = importLibrary(workFolder->path(), &reason);
                // A cancel surfaces as an ordinary failed step with a reason text. It is told
                // apart here, so that callers get the cancelled error and not a report of an
                // unreadable library.
                if (!imported)
                    importError
                        = isCancelled() ? cancelledError() : RZOlderLibraryStore::unreadableLibraryError(reason);
            }
        }
    }
    if (imported)
        reportImportFinished();
    // The stacks' migration was built on both contexts, so it goes before the older store that
    // owns one of them. The import context belongs to the base class, hence only the pointer is
    // cleared.
    m_manualCaseMigration.reset();
    m_libraryContext = nullptr;
    m_olderStore.reset();
    // These tables are filled by adding to them, so entries left over would mix into the next
    // run's notes.
    m_studyEventIDsByNoteID.clear();
    m_manualCaseIDByNoteID.clear();
    m_tagLabelsByNoteID.clear();
    setImportLibrary(nullptr);
    if (!imported)
        ns::setError(error, importError);
    return imported;
}

// Accepts three forms of input: the package folder itself, a folder that contains it, or an
// archive that is unpacked first. Returns an empty string, with the error set, when none of them
// yields a package folder.
QString RZKorvantine2LibraryImporter::packageFolder(
    const QString &path, const rz::WorkFolder &workFolder, ns::Error *error)
{
    const QFileInfo info(path);
    QString package;
    if (info.isDir()) {
        package = info.fileName() == kPackageName ? info.absoluteFilePath() : QDir(path).filePath(kPackageName);
    } else {
        // A subfolder of its own keeps the archive's files apart from the store's copy and the
        // temporary images, which lie directly in the work folder.
        const QString unpacked = QDir(workFolder.path()).filePath(QStringLiteral("Unpacked"));
        ns::Error unzipError;
        if (!rz::unzipImportedArchive(path, unpacked, &unzipError)) {
            ns::setError(error, RZOlderLibraryStore::unreadableLibraryError(unzipError.debugDescription()));
            return {};
        }
        package = QDir(unpacked).filePath(kPackageName);
    }
    // One check covers all three forms, including an archive that unpacks well but holds something
    // else.
    if (!QFileInfo(package).isDir()) {
        ns::setError(
            error, RZOlderLibraryStore::unreadableLibraryError(QStringLiteral("No %1 folder.").arg(kPackageName)));
        return {};
    }
    return package;
}

// Returns the path of the copied main file, or an empty string with the error set. The companions
// keep their suffixes beside the copy, because SQLite finds them by the main file's name.
QString RZKorvantine2LibraryImporter::copyStore(
    const QString &package, const rz::WorkFolder &workFolder, ns::Error *error)
{
    const QString copy = QDir(workFolder.path()).filePath(kStoreName);
    // The write-ahead log holds the latest saves of a store that was not closed cleanly.
    for (const QString &suffix : { QString(), QStringLiteral("-wal"), QStringLiteral("-shm") }) {
        const QFileInfo file(QDir(package).filePath(kStoreName + suffix));
        const bool required = suffix.isEmpty();
        // Only the main file must be there; a store that was closed cleanly may have neither
        // companion.
        if (!file.exists() && !required)
            continue;
        // The link test stands on its own because isFile() follows links: a link would pass as a
        // file and bring in contents from outside the package.
        if (file.isSymLink() || !file.isFile() || !QFile::copy(file.filePath(), copy + suffix)) {
            ns::setError(error,
                RZOlderLibraryStore::unreadableLibraryError(QStringLiteral("No readable %1.").arg(file.fileName())));
            return {};
        }
    }
    return copy;
}

// Tests every media row before anything is written to the library, as one bad name fails the whole
// import. "a1.b-2" passes as an identifier; "../a" fails on its first character and its slash. A
// missing identifier reads as empty and fails, a missing type reads as empty and passes. A library
// without media passes.
bool RZKorvantine2LibraryImporter::checkMediaIdentifiers(QString *reason) const
{
    ns::ManagedObjectContext *source = m_olderStore->context();
    bool plain = true;
    source->performBlockAndWait([&] {
        ns::FetchRequest request(QStringLiteral("RZMediaFile"));
        // Fetching two properties as dictionaries avoids loading the media bytes just to look at
        // names.
        request.setResultType(ns::FetchRequestResultType::Dictionary);
        request.setPropertiesToFetch({ QStringLiteral("uniqueId"), QStringLiteral("type") });
        ns::Error error;
        const QList<QVariantMap> media = source->executeFetchRequestForDictionaries(request, &error);
        if (error) {
            *reason = error.debugDescription();
            plain = false;
        }
        for (const QVariantMap &values : media) {
            if (!kPlainIdentifier.match(values.value(QStringLiteral("uniqueId")).toString()).hasMatch()
                || !kPlainExtension.match(values.value(QStringLiteral("type")).toString()).hasMatch()) {
                *reason = QStringLiteral("A media file's identifier or type cannot name a file.");
                plain = false;
                break;
            }
        }
    });
    return plain;
}

// Runs the import between opening and finishing the staged context. The identifiers are checked
// before that context exists, so a refusal there has nothing to undo.
bool RZKorvantine2LibraryImporter::importLibrary(const QString &workPath, QString *reason)
{
    if (!checkMediaIdentifiers(reason))
        return false;
    m_libraryContext = makeStagedImportContext();
    const bool imported = importCases(reason) && importNotes(workPath, reason);
    ns::Error error;
    // Called after a failure too, since batches may already be in the stores and this is what
    // removes them. The context must not be used afterwards.
    if (!finishStagedImport(imported, &error)) {
        // When a step failed, `reason` already tells why; only a failure of the last save supplies
        // its own text.
        if (imported)
            *reason = error.debugDescription();
        return false;
    }
    return true;
}

// Saves from outside the context's queue. The save resets the context, so callers may carry object
// IDs across this call but no object pointers.
bool RZKorvantine2LibraryImporter::saveLibraryContext(QString *reason)
{
    bool saved = false;
    m_libraryContext->performBlockAndWait([&] {
        ns::Error error;
        saved = saveImportBatch(&error);
        if (!saved)
            *reason = error.debugDescription();
    });
    return saved;
}

// Copies groups, templates, stacks and smart cases, then stages the cases and saves them together.
// The notes come later and find their stacks through the stacks' migration.
bool RZKorvantine2LibraryImporter::importCases(QString *reason)
{
    ns::ManagedObjectContext *source = m_olderStore->context();
    RZManagedObjectContext *destination = m_libraryContext;
    float caseBase = 1.0f;
    float templateBase = 1.0f;
    destination->performBlockAndWait([&] {
        // Both bases are read before anything is inserted, so the copies cannot count themselves.
        caseBase = orderPriorityAfterRootUserCases(destination);
        const QList<RZNoteTemplate *> templates = RZNoteTemplate::allNoteTemplatesInManagedObjectContext(destination);
        templateBase = templates.isEmpty() ? 1.0f : templates.last()->orderPriority() + 1.0f;
    });
    // Keeps the older order but moves it behind what the library holds: with a base of 5, the
    // indexes 0, 1 and 2 become 5, 6 and 7. Groups, stacks and smart cases share one base, so
    // their order among each other survives. The base is captured by value because the block
    // outlives this call.
    const auto orderAfter = [](float base) {
        return [base](ns::ManagedObject *older, QVariantMap &values) {
            values.insert(QStringLiteral("orderPriority"), base + orderIndexOf(older));
        };
    };
    const auto place
        = [this](ns::ManagedObject *object) { assignObjectToPersistentStore(static_cast<RZManagedObject *>(object)); };

    RZEntityVersionMigration groups(RZCollectionCase::kEntityName, source, destination);
    groups.setPrepareAttributesBlock(orderAfter(caseBase));
    groups.setPrepareNewObjectBlock(place);

    RZEntityVersionMigration templates(QStringLiteral("RZNoteTemplate"), source, destination);
    // A template the library already has under the same uniqueId is used again, so importing a
    // library twice does not double its templates.
    templates.setKeyForReusingExistingObjects(QStringLiteral("uniqueId"));
    templates.setPrepareAttributesBlock(orderAfter(templateBase));

    // Held as a member because its block below needs its ID table while it runs, and importNotes()
    // needs the same table to put each note into its copied stack.
    m_manualCaseMigration = std::make_unique<RZEntityVersionMigration>(RZManualCase::kEntityName, source, destination);
    m_manualCaseMigration->setPrepareAttributesBlock(orderAfter(caseBase));
    m_manualCaseMigration->setPrepareNewObjectBlock(place);
    // The block is given only the new stack, so the older one is found by the reverse table. The
    // template is stored by identifier and the scheduler as a new object; a stack that had neither
    // gets an empty identifier and a null scheduler.
    m_manualCaseMigration->setFinalizeObjectBlock([this](ns::ManagedObject *object) {
        auto *stack = static_cast<RZManualCase *>(object);
        const ns::ManagedObjectID sourceID = m_manualCaseMigration->sourceIDByDestinationID().value(stack->objectID());
        stack->setTemplateIdentifier(templateIdForSourceID(sourceID));
        stack->setStudyScheduler(studySchedulerForSourceID(sourceID));
    });

    RZEntityVersionMigration smartCases(RZSmartCase::kEntityName, source, destination);
    smartCases.setPrepareAttributesBlock(orderAfter(caseBase));
    smartCases.setPrepareNewObjectBlock(place);

    if (!groups.migrate() || !templates.migrate() || !m_manualCaseMigration->migrate() || !smartCases.migrate()) {
        *reason = QStringLiteral("The cases could not be copied.");
        return false;
    }
    // Must come before the save: cases written without being staged would be in sight while the
    // import is still running.
    migrateCollectionIdentifiers({ &groups, m_manualCaseMigration.get(), &smartCases });
    if (!saveLibraryContext(reason))
        return false;
    reportProgress(0.1f);
    return true;
}

// A case's parent group is named by its uniqueId, which the group kept in the copy; smart
// cases keep their group as groups and stacks do. Every case is staged, those in groups too:
// an earlier import of the same library left groups of the same identifiers, and a failed
// run's removal must not take the cases below them for its own.
void RZKorvantine2LibraryImporter::migrateCollectionIdentifiers(const QList<RZEntityVersionMigration *> &migrations)
{
    ns::ManagedObjectContext *source = m_olderStore->context();
    // Holds only cases that lie in a group. A case without an entry yields an empty identifier
    // below and so goes to the root.
    QHash<ns::ManagedObjectID, QString> parents;
    QList<ns::ManagedObjectID> cases;
    // The older side is read completely first, and only IDs and strings are carried over, because
    // the two contexts have separate queues and their objects must not be mixed.
    source->performBlockAndWait([&] {
        for (const RZEntityVersionMigration *migration : migrations) {
            for (const ns::ManagedObjectID &sourceID : migration->migratedSourceIDs()) {
                ns::Error error;
                ns::ManagedObject *older = source->existingObjectWithID(sourceID, &error);
                ns::ManagedObject *group = older ? older->objectForKey(QStringLiteral("collection")) : nullptr;
                const QString identifier
                    = group ? group->valueForKey(QStringLiteral("uniqueId")).toString() : QString();
                const ns::ManagedObjectID destinationID = migration->destinationIDBySourceID().value(sourceID);
                cases.append(destinationID);
                if (!identifier.isEmpty())
                    parents.insert(destinationID, identifier);
            }
        }
        source->reset();
    });
    m_libraryContext->performBlockAndWait([&] {
        for (const ns::ManagedObjectID &destinationID : std::as_const(cases)) {
            ns::Error error;
            auto *aCase = dynamic_cast<RZCase *>(m_libraryContext->existingObjectWithID(destinationID, &error));
            if (aCase)
                stageCase(aCase, parents.value(destinationID));
        }
    });
}

// Returns the older template's uniqueId, which is also the key by which templates are matched in
// the copy. Empty when the stack has no template or cannot be found.
QString RZKorvantine2LibraryImporter::templateIdForSourceID(const ns::ManagedObjectID &sourceID) const
{
    ns::ManagedObjectContext *source = m_olderStore->context();
    QString identifier;
    source->performBlockAndWait([&] {
        ns::Error error;
        ns::ManagedObject *stack = source->existingObjectWithID(sourceID, &error);
        ns::ManagedObject *noteTemplate = stack ? stack->objectForKey(QStringLiteral("noteTemplate")) : nullptr;
        if (noteTemplate)
            identifier = noteTemplate->valueForKey(QStringLiteral("uniqueId")).toString();
    });
    return identifier;
}

// Makes a new scheduler of the class that matches the older object's entity and carries its
// settings over. Null when the stack has no scheduler or its entity is none of the four handled
// here.
std::shared_ptr<RZStudyScheduler> RZKorvantine2LibraryImporter::studySchedulerForSourceID(
    const ns::ManagedObjectID &sourceID) const
{
    ns::ManagedObjectContext *source = m_olderStore->context();
    std::shared_ptr<RZStudyScheduler> scheduler;
    source->performBlockAndWait([&] {
        ns::Error error;
        ns::ManagedObject *stack = source->existingObjectWithID(sourceID, &error);
        ns::ManagedObject *older = stack ? stack->objectForKey(QStringLiteral("studyScheduler")) : nullptr;
        if (!older)
            return;
        const QString kind = older->entity()->name();
        if (kind == QLatin1String("RZCyclicStudyScheduler")) {
            auto cyclic = std::make_shared<RZCyclicStudyScheduler>();
            cyclic->setCurrentBoxIndex(older->valueForKey(QStringLiteral("currentBoxIndex")).toLongLong());
            cyclic->setNumberOfBoxes(older->valueForKey(QStringLiteral("numberOfBoxes")).toLongLong());
            scheduler = cyclic;
        } else if (kind == QLatin1String("RZLongTermStudyScheduler")) {
            // No settings are read for this kind; its class alone says how it schedules.
            scheduler = std::make_shared<RZLongTermStudyScheduler>();
        } else if (kind == QLatin1String("RZRegularStudyScheduler")) {
            auto regular = std::make_shared<RZRegularStudyScheduler>();
            regular->setTimePeriodInDays(older->valueForKey(QStringLiteral("timePeriodInDays")).toLongLong());
            scheduler = regular;
        } else if (kind == QLatin1String("RZTargetedStudyScheduler")) {
            auto targeted = std::make_shared<RZTargetedStudyScheduler>();
            targeted->setTargetDate(older->valueForKey(QStringLiteral("targetDate")).toDateTime());
            targeted->setTargetRetention(older->valueForKey(QStringLiteral("targetRetention")).toDouble());
            scheduler = targeted;
        }
    });
    return scheduler;
}

// The order of the stages matters: media before facets are linked to them, study events before the
// notes that collect them, and facets and notes before they are joined. Rebuilding comes last
// because it works from the joined result. The first stage to fail ends the method with its
// reason.
bool RZKorvantine2LibraryImporter::importNotes(const QString &workPath, QString *reason)
{
    ns::ManagedObjectContext *source = m_olderStore->context();
    RZManagedObjectContext *destination = m_libraryContext;
    const auto place
        = [this](ns::ManagedObject *object) { assignObjectToPersistentStore(static_cast<RZManagedObject *>(object)); };
    // Each batch save resets the context, which is why the later blocks fetch earlier copies again
    // by ID.
    const auto saveBatch = [this](ns::Error *error) { return saveImportBatch(error); };
    const auto failed = [&](const QString &what) {
        *reason = QStringLiteral("The %1 could not be copied.").arg(what);
        return false;
    };

    // Opaque PNG images are kept as their JPEG re-encoding, as images added to notes are.
    RZEntityVersionMigration media(QStringLiteral("RZMediaFile"), source, destination);
    media.setBatchSize(kMediaFilesPerChunk);
    // Changes the bytes before the new row is made. Types other than PNG and rows without data
    // pass untouched, and so does an image that cannot be written to the work folder: trouble with
    // re-encoding never fails the import.
    media.setPrepareAttributesBlock([&workPath](ns::ManagedObject *, QVariantMap &values) {
        const QString type = values.value(QStringLiteral("type")).toString();
        if (type.compare(QLatin1String("png"), Qt::CaseInsensitive) != 0 || !values.contains(QStringLiteral("data")))
            return;
        // A fresh random name keeps images from overwriting each other or other files in the work
        // folder.
        const QString original
            = QDir(workPath).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + '.' + type);
        QFile file(original);
        if (!file.open(QIODevice::WriteOnly) || file.write(values.value(QStringLiteral("data")).toByteArray()) < 0)
            return;
        // Closing flushes the bytes, which the encoder then reads through the path.
        file.close();
        const QString encoded = RZNoteFacet::compressedImagePathForImageAtPath(original);
        // Getting the same path back means that no re-encoding was made, so the PNG bytes stay.
        // They also stay when the encoded file cannot be read within the limit.
        if (encoded != original) {
            if (std::optional<QByteArray> bytes
                = rz::readFileWithLimit(encoded, rz::kMaximumImportedFileBytes, nullptr))
                values.insert(QStringLiteral("data"), *bytes);
            QFile::remove(encoded);
        }
        QFile::remove(original);
    });
    media.setPrepareNewObjectBlock(place);
    media.setSaveBlock(saveBatch);
    if (!media.migrate())
        return failed(QStringLiteral("media files"));
    reportProgress(0.2f);

    RZEntityVersionMigration facets(QStringLiteral("RZNoteFacet"), source, destination);
    facets.setBatchSize(kFacetsPerChunk);
    // The older model keeps a facet's text and style in a separate object, and its role in
    // another; here both are folded into the facet's own attributes. Values that are not set are
    // left out, so they do not overwrite anything with an invalid value.
    facets.setPrepareAttributesBlock([](ns::ManagedObject *older, QVariantMap &values) {
        if (ns::ManagedObject *text = older->objectForKey(QStringLiteral("scalableText"))) {
            for (const QString &key :
                { QStringLiteral("plainString"), QStringLiteral("htmlString"), QStringLiteral("alignment"),
                    QStringLiteral("scale"), QStringLiteral("textColor"), QStringLiteral("fontFamily") }) {
                if (const QVariant value = text->valueForKey(key); value.isValid())
                    values.insert(key, value);
            }
        }
        if (ns::ManagedObject *role = older->objectForKey(QStringLiteral("noteFacetRole"))) {
            const QString title = role->valueForKey(QStringLiteral("lowercaseTitle")).toString();
            if (!title.isEmpty())
                values.insert(QStringLiteral("role"), capitalizedWords(title));
        }
    });
    facets.setPrepareNewObjectBlock(place);
    facets.setSaveBlock(saveBatch);
    if (!facets.migrate())
        return failed(QStringLiteral("facets"));
    reportProgress(0.4f);
    // Links can be made only now, as they need the ID tables of both finished migrations.
    for (const QString &key :
        { QStringLiteral("audioMediaFile"), QStringLiteral("imageMediaFile"), QStringLiteral("videoMediaFile") }) {
        if (!RZEntityVersionRelationshipMigration(key, &facets, &media).migrate())
            return failed(QStringLiteral("facets' media"));
    }

    RZEntityVersionMigration studyEvents(QStringLiteral("RZStudyEvent"), source, destination);
    studyEvents.setBatchSize(kStudyEventsPerChunk);
    // An older event reaches its note and prompt through a facet permutation. Permutations are not
    // copied, so the event keeps the prompt facet's uniqueId instead, and its note is remembered
    // for the notes' stage. An event without a permutation is still copied, but no note collects
    // it.
    studyEvents.setPrepareAttributesBlock([this](ns::ManagedObject *older, QVariantMap &values) {
        ns::ManagedObject *permutation = older->objectForKey(QStringLiteral("facetPermutation"));
        if (!permutation)
            return;
        if (ns::ManagedObject *prompt = permutation->objectForKey(QStringLiteral("promptFacet")))
            values.insert(QStringLiteral("promptFacetIdentifier"), prompt->valueForKey(QStringLiteral("uniqueId")));
        if (ns::ManagedObject *note = permutation->objectForKey(QStringLiteral("note")))
            m_studyEventIDsByNoteID[note->objectID()].append(older->objectID());
    });
    studyEvents.setPrepareNewObjectBlock(place);
    studyEvents.setSaveBlock(saveBatch);
    if (!studyEvents.migrate())
        return failed(QStringLiteral("study events"));
    reportProgress(0.5f);

    RZEntityVersionMigration notes(QStringLiteral("RZNote"), source, destination);
    notes.setBatchSize(kNotesPerChunk);
    // In the older model a note can occur in several stacks, each occurrence with its own
    // position. Only an occurrence marked as primary decides the stack and the order here, so the
    // note ends up in one stack.
    notes.setPrepareAttributesBlock([this](ns::ManagedObject *older, QVariantMap &values) {
        float orderIndex = 0.0f;
        for (ns::ManagedObject *occurrence : older->objectsForKey(QStringLiteral("noteOccurrences"))) {
            if (!occurrence->valueForKey(QStringLiteral("manualCaseIsPrimary")).toBool())
                continue;
            orderIndex = orderIndexOf(occurrence);
            if (ns::ManagedObject *stack = occurrence->objectForKey(QStringLiteral("manualCase")))
                m_manualCaseIDByNoteID.insert(older->objectID(), stack->objectID());
        }
        // Positions start at 1: index 0 gives 1, index 4 gives 5. A note without a primary
        // occurrence also gets 1.
        values.insert(QStringLiteral("orderPriority"), double(orderIndex) + 1.0);
        QStringList labels;
        for (ns::ManagedObject *tag : older->objectsForKey(QStringLiteral("tags")))
            labels.append(tag->valueForKey(QStringLiteral("label")).toString());
        if (!labels.isEmpty())
            m_tagLabelsByNoteID.insert(older->objectID(), labels);
    });
    notes.setPrepareNewObjectBlock(place);
    notes.setSaveBlock(saveBatch);
    // Ties the new note to copies made earlier, going back to the older note's ID for the tables
    // filled while its attributes were prepared. The block refers to `notes` and `studyEvents`
    // themselves, so both must live until the migration ends.
    notes.setFinalizeObjectBlock([&](ns::ManagedObject *object) {
        auto *note = static_cast<RZNote *>(object);
        const ns::ManagedObjectID olderID = notes.sourceIDByDestinationID().value(note->objectID());
        ns::Error error;
        // Two lookups in a row: older note to older stack, then older stack to its copy. A miss in
        // either gives a null ID, and the note is left without a stack.
        const ns::ManagedObjectID stackID
            = m_manualCaseMigration->destinationIDBySourceID().value(m_manualCaseIDByNoteID.value(olderID));
        note->setManualCase(stackID.isNull()
                ? nullptr
                : dynamic_cast<RZManualCase *>(destination->existingObjectWithID(stackID, &error)));
        QList<RZStudyEvent *> events;
        for (const ns::ManagedObjectID &eventID : m_studyEventIDsByNoteID.value(olderID)) {
            // An event with no copy is skipped, so one lost event does not cost the note the
            // others.
            const ns::ManagedObjectID copyID = studyEvents.destinationIDBySourceID().value(eventID);
            if (auto *event = copyID.isNull()
                    ? nullptr
                    : dynamic_cast<RZStudyEvent *>(destination->existingObjectWithID(copyID, &error)))
                events.append(event);
        }
        if (!events.isEmpty())
            note->setStudyEvents(events);
        // The tag is asked for in the note's own store, because Core Data does not allow
        // relationships between objects of different stores.
        for (const QString &label : m_tagLabelsByNoteID.value(olderID))
            note->addTag(RZTag::tagWithLabel(label, destination, destination->persistentStoreOfObject(note)));
    });
    if (!notes.migrate())
        return failed(QStringLiteral("notes"));
    reportProgress(0.7f);

    RZEntityVersionRelationshipMigration noteFacets(QStringLiteral("noteFacets"), &notes, &facets);
    // The facets are joined in the order of their older index, since the order in which they were
    // copied says nothing about their place in the note.
    noteFacets.setSourceSortDescriptors({ ns::SortDescriptor(QStringLiteral("orderIndex"), true) });
    if (!noteFacets.migrate())
        return failed(QStringLiteral("notes' facets"));
    QList<ns::ManagedObjectID> copiedNotes;
    for (const ns::ManagedObjectID &sourceID : notes.migratedSourceIDs())
        copiedNotes.append(notes.destinationIDBySourceID().value(sourceID));
    if (!rebuildNotes(copiedNotes, reason))
        return false;
    reportProgress(0.9f);
    return true;
}

// The prompts, their progress and the retention figures follow from the facets and the
// study events, so they are made again rather than copied.
bool RZKorvantine2LibraryImporter::rebuildNotes(const QList<ns::ManagedObjectID> &notes, QString *reason)
{
    // Works in slices with a save after each. If a slice were 500 notes, 1200 notes would start at
    // 0, 500 and 1000, the last slice holding 200. No notes means no slice and success.
    for (qsizetype start = 0; start < notes.size(); start += kNotesPerRebuildSave) {
        m_libraryContext->performBlockAndWait([&] {
            for (qsizetype i = start; i < qMin(start + kNotesPerRebuildSave, notes.size()); ++i) {
                ns::Error error;
                // Fetched anew in every slice because the previous save reset the context. A note
                // that is no longer found is passed over.
                auto *note = dynamic_cast<RZNote *>(m_libraryContext->existingObjectWithID(notes.at(i), &error));
                if (!note)
                    continue;
                // The permutations must exist before the loop can bring each one's progress up to
                // date, and the retention figures are worked out from that progress afterwards.
                note->updateFacetPermutations();
                for (RZFacetPermutation *permutation : note->facetPermutations())
                    note->updateScheduleProgressForFacetPermutation(permutation);
                note->updateRetentionProbabilities();
            }
        });
        // Outside the block above, as it enters the context's queue itself. A cancel also takes
        // effect here, between two slices.
        if (!saveLibraryContext(reason))
            return false;
    }
    return true;
}
