/*
 * Unpacks an archive into a work folder and rebuilds its tree of cases in the library, or passes
 * the path on to the study archive importer when the folders inside call for it. A recursive
 * descent over one stream reader makes cases and notes as their parts of the list go by, saving in
 * batches. Reader, form, staged context, counters and the first error are members shared by the
 * descent and valid for one import. Its loops test stopped() before reading on, so a cancel or a
 * failure unwinds every level, and finishStagedImport() is then told the outcome.
 */
#include "exchange/RZTavloraArchiveImporter.h"

#include "exchange/ExchangeLogging.h"
#include "exchange/RZImportFiles.h"
#include "exchange/RZStudyArchiveImporter.h"
#include "model/RZCollectionCase.h"
#include "model/RZExistingObjectCache.h"
#include "model/RZManagedObjectContext.h"
#include "model/RZManualCase.h"
#include "model/RZMediaFile.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZNoteTemplate.h"
#include "model/RZPropertyListForm.h"
#include "platform/coredata/KeyValueCoding.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/PropertyListStreamReader.h"
#include "store/RZLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace
{

const QString kCasesKey = QStringLiteral("cases");
const QString kNotesKey = QStringLiteral("notes");
const QString kTitleKey = QStringLiteral("title");

// Reports come at notes 20, 40 and so on; an archive of 19 notes reports nothing between its start
// and its end.
constexpr qsizetype kNotesPerProgressReport = 20;

ns::Error archiveError(const QString &description, const ns::Error &underlying = {})
{
    QVariantMap userInfo;
    if (underlying)
        userInfo.insert(ns::UnderlyingErrorKey, QVariant::fromValue(underlying));
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeUnexpectedFailure, description, {}, userInfo);
}

// A media blob whose file the archive did not hold under a name inside its media folder
// came without data: the facet is left without that media. Media types become the
// extensions of files in the media cache; anything but a short run of letters and digits is
// dropped rather than let into a path.
void dropUnusableMedia(RZNote *note, RZManagedObjectContext *context)
{
    // "jpeg" matches and is kept; "../x" has characters outside the set and loses its type. The
    // empty type matches too, so a medium without a type causes no warning.
    static const QRegularExpression safeType(QStringLiteral("^[A-Za-z0-9]{0,10}$"));
    for (RZNoteFacet *facet : note->noteFacets()) {
        for (const QString &key : { RZNoteFacet::kImageMediaFileKey, RZNoteFacet::kImageThumbnailMediaFileKey,
                 RZNoteFacet::kVideoMediaFileKey, RZNoteFacet::kVideoPosterMediaFileKey,
                 RZNoteFacet::kAudioMediaFileKey }) {
            auto *media = dynamic_cast<RZMediaFile *>(facet->objectForKey(key));
            if (!media)
                continue;
            if (media->data().isNull()) {
                qCWarning(lcExchange) << "Left out a media file that the archive does not hold";
                // The facet lets go of the medium before it is deleted, so that it is not left
                // pointing at a deleted object.
                facet->setValue(QVariant(), key);
                context->deleteObject(media);
            } else if (!safeType.match(media->type()).hasMatch()) {
                qCWarning(lcExchange).noquote() << "Dropped the media type" << media->type() << "of an imported note";
                media->setType(QString());
            }
        }
    }
}

} // namespace

// A plain zip is taken as well, since the folders inside decide what it is once it is unpacked.
QStringList RZTavloraArchiveImporter::importTypes()
{
    return { QStringLiteral("korvantine2"), QStringLiteral("tavlora"), QStringLiteral("zip") };
}

bool RZTavloraArchiveImporter::importFromPath(const QString &path, RZLibrary *library, ns::Error *error)
{
    setImportLibrary(library);
    reportProgress(0.0f);

    // Each outcome is kept in these two variables instead of returning early, so that the steps at
    // the end, which let go of the library and hand over the error, run whichever way the import
    // went.
    bool imported = false;
    ns::Error importError;
    const std::unique_ptr<rz::WorkFolder> work = rz::makeWorkFolder();
    ns::Error unzipError;
    if (!work) {
        importError = archiveError(RZLocalizedString(QStringLiteral("Tavlora could not unzip the archive.")));
    } else if (!rz::unzipImportedArchive(path, work->path(), &unzipError)) {
        qCWarning(lcExchange).noquote() << "Could not unzip archive:" << unzipError.debugDescription();
        importError
            = archiveError(RZLocalizedString(QStringLiteral("Tavlora could not unzip the archive.")), unzipError);
    } else {
        // Data.plist is looked for first, so an archive that also holds "Groups" is still read as
        // a whole library. The study archive importer gets the path of the zip, not the folder
        // unpacked here.
        const QString archive = QDir(work->path()).filePath(QStringLiteral("Archive"));
        if (QFileInfo(archive + QStringLiteral("/Data.plist")).isFile())
            imported = importUnpackedArchive(archive, importedFileName(path), &importError);
        else if (QFileInfo(archive + QStringLiteral("/Groups")).isDir())
            imported = importStudyArchive(path, library, &importError);
        else
            importError = ns::Error::withDescription(RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported,
                RZLocalizedString(QStringLiteral("Data format is not supported.")),
                RZLocalizedString(QStringLiteral("Tavlora can not import this data.")));
    }

    // The path leads into the work folder, which this function owns and gives up on return.
    m_mediaDirectory.clear();
    if (imported)
        reportImportFinished();
    setImportLibrary(nullptr);
    if (!imported)
        ns::setError(error, importError);
    return imported;
}

bool RZTavloraArchiveImporter::importStudyArchive(const QString &path, RZLibrary *library, ns::Error *error)
{
    RZStudyArchiveImporter studyArchiveImporter;
    // Its end is this import's end, which reports itself.
    if (const RZProgressBlock progress = importProgressBlock())
        studyArchiveImporter.setImportProgressBlock([progress](float fraction) {
            if (fraction < 1.0f)
                progress(fraction);
        });
    studyArchiveImporter.setIncludeImportedCasesInSync(includeImportedCasesInSync());
    studyArchiveImporter.setEnclosingImport(this);
    // Its errors name the file as the user knows it, not the private copy imported.
    studyArchiveImporter.setSourceURL(sourceURL());
    return studyArchiveImporter.importFromPath(path, library, error);
}

bool RZTavloraArchiveImporter::importUnpackedArchive(
    const QString &archiveFolder, const QString &fileName, ns::Error *error)
{
    QFile list(archiveFolder + QStringLiteral("/Data.plist"));
    // The size is checked before the file is opened, so nothing of an oversized list is read.
    if (list.size() > rz::kMaximumImportedFileBytes || !list.open(QIODevice::ReadOnly)) {
        ns::setError(error, archiveError(RZLocalizedString(QStringLiteral("Tavlora could not read the archive."))));
        return false;
    }
    ns::PropertyListStreamReader reader(&list);

    m_mediaDirectory = archiveFolder + QStringLiteral("/Media");
    const RZPropertyListForm form(std::make_shared<RZDataToFileValueTransformer>(m_mediaDirectory));
    m_importContext = makeStagedImportContext();
    // The form and the reader are locals of this method. The pointers to them hold only during the
    // descent and are set back to null before returning.
    m_form = &form;
    m_reader = &reader;
    // At least 1, because noteDidFinish() divides by it.
    m_listBytes = std::max<qint64>(1, list.size());
    m_noteCount = 0;
    m_notesInBatch = 0;

    bool imported = false;
    m_importContext->performBlockAndWait([&] {
        // New root cases count on from the last one: after a root with priority 2 the archive's
        // cases get 3, 4 and so on, and in an empty library they start at 1.
        const QList<RZCase *> roots = RZCase::rootUserCasesInManagedObjectContext(m_importContext);
        importArchiveRoot(roots.isEmpty() ? 0.0f : roots.last()->orderPriority());
        // A failure kept in m_batchError goes before a plain cancel, and both go before the
        // complaint about missing notes. An archive with cases but no notes therefore ends as an
        // error, although its cases were made in the staged context.
        if (isCancelled() && !m_batchError) {
            ns::setError(error, cancelledError());
        } else if (m_batchError) {
            ns::setError(error, m_batchError);
        } else if (m_noteCount == 0) {
            ns::setError(error, noNotesError(fileName));
        } else {
            imported = true;
        }
    });
    // Reading to the end is not enough: the import counts as done only if this step agrees, and it
    // is told of a failed reading as well.
    imported = finishStagedImport(imported, error);
    // The cache is no member of this import, so it has to be emptied by hand before the context is
    // let go.
    RZExistingObjectCache::clearExistingObjectsByUniqueAttributeCache();
    m_importContext = nullptr;
    m_form = nullptr;
    m_reader = nullptr;
    // Were the error kept, stopped() would end the next import made with this object before it
    // read anything.
    m_batchError = {};
    return imported;
}

bool RZTavloraArchiveImporter::stopped() const
{
    return isCancelled() || m_batchError;
}

void RZTavloraArchiveImporter::failWith(const ns::Error &error)
{
    if (!m_batchError)
        m_batchError = error;
}

// A reader without an error of its own means that the list can be read but has the wrong shape,
// such as an array at the top. The error then carries no underlying cause.
void RZTavloraArchiveImporter::failReading()
{
    failWith(archiveError(RZLocalizedString(QStringLiteral("Tavlora could not read the archive.")),
        m_reader->hasError() ? m_reader->error() : ns::Error()));
}

// The list is one dictionary, whose "cases" are the root cases; the rest of it is left
// unread. Nothing may follow it.
void RZTavloraArchiveImporter::importArchiveRoot(float lastRootPriority)
{
    using Item = ns::PropertyListStreamReader::Item;
    if (m_reader->readNext() != Item::StartDictionary) {
        failReading();
        return;
    }
    // The loop ends at whatever is not a key, be it the end of the dictionary or damage; the check
    // after it tells the two apart.
    while (!stopped() && m_reader->readNext() == Item::Key) {
        const bool isCases = m_reader->key() == kCasesKey;
        const Item value = m_reader->readNext();
        if (isCases && value == Item::StartArray)
            importCasesFromPropertyList({}, lastRootPriority, 1);
        else if (!m_reader->skipCurrentValue())
            failReading();
    }
    // In a list cut short the last item is not the end of the dictionary, and in one with
    // something behind it the next item is not the end of the document. Both are refused here,
    // after their cases have been made but before the import is finished.
    if (!stopped() && (m_reader->item() != Item::EndContainer || m_reader->readNext() != Item::EndDocument))
        failReading();
}

void RZTavloraArchiveImporter::importCasesFromPropertyList(
    const ns::ManagedObjectID &parentID, float lastSiblingPriority, int nesting)
{
    using Item = ns::PropertyListStreamReader::Item;
    // The root array counts as 1, so 64 arrays inside one another are read and the 65th is
    // refused. This also bounds the recursion, whose depth the archive would otherwise decide.
    if (nesting > kMaximumCaseNesting) {
        failWith(
            archiveError(RZLocalizedString(QStringLiteral("The archive's cases are nested too deeply to import."))));
        return;
    }
    // Only dictionaries move the priority on; an entry that is passed over leaves no gap.
    float priority = lastSiblingPriority;
    while (!stopped()) {
        const Item item = m_reader->readNext();
        if (item == Item::EndContainer)
            return;
        if (item == Item::StartDictionary) {
            priority += 1.0f;
            importCaseFromPropertyList(parentID, priority, nesting);
        } else if (!m_reader->skipCurrentValue()) {
            // What is not a dictionary is no case, and is passed over.
            failReading();
        }
    }
}

void RZTavloraArchiveImporter::importCaseFromPropertyList(
    const ns::ManagedObjectID &parentID, float priority, int nesting)
{
    using Item = ns::PropertyListStreamReader::Item;
    ns::ManagedObjectID caseID;
    bool isGroup = false;
    QString title;
    while (!stopped() && m_reader->readNext() == Item::Key) {
        const QString key = m_reader->key();
        const Item value = m_reader->readNext();
        // The first of the two lists decides what the case is, and a later one is skipped: with
        // "notes" before "cases" the result is a stack, and the cases are passed over. The case is
        // made at once, before its title is known, because its children need a parent to join.
        if (caseID.isNull() && (key == kCasesKey || key == kNotesKey)) {
            isGroup = key == kCasesKey;
            caseID = insertCase(isGroup, parentID, priority);
            if (caseID.isNull())
                return;
            if (value == Item::StartArray) {
                if (isGroup)
                    importCasesFromPropertyList(caseID, 0.0f, nesting + 1);
                else
                    importNotesFromPropertyList(caseID);
                // The array has been read up to its end by the call above; falling through to the
                // skip below would act on a value already used up.
                continue;
            }
        } else if (key == kTitleKey && value == Item::Value) {
            // A title that is not text, a number for instance, counts as none.
            const QVariant text = m_reader->value();
            title = text.metaType().id() == QMetaType::QString ? text.toString() : QString();
        }
        if (!m_reader->skipCurrentValue())
            failReading();
    }
    if (stopped())
        return;
    if (m_reader->item() != Item::EndContainer) {
        failReading();
        return;
    }
    // A case with neither cases nor notes is an empty stack.
    if (caseID.isNull() && (caseID = insertCase(false, parentID, priority)).isNull())
        return;
    // The title comes after the notes in the order the archive's keys are written: the case
    // may have been saved with a batch of them and let go since.
    if (auto *aCase = dynamic_cast<RZCase *>(m_importContext->objectWithID(caseID)))
        aCase->setTitle(title);
}

// Makes an empty group or stack, puts it into the import's store and joins it to its parent, or
// stages it as a root when the parent is null. A null result means that m_batchError is set, which
// also makes stopped() true for the callers.
ns::ManagedObjectID RZTavloraArchiveImporter::insertCase(
    bool isGroup, const ns::ManagedObjectID &parentID, float priority)
{
    RZCase *aCase = nullptr;
    if (isGroup) {
        aCase = m_importContext->insertNewObject<RZCollectionCase>(RZCollectionCase::kEntityName);
    } else {
        auto *stack = m_importContext->insertNewObject<RZManualCase>(RZManualCase::kEntityName);
        stack->setNoteTemplate(RZNoteTemplate::defaultNoteTemplateInManagedObjectContext(m_importContext));
        aCase = stack;
    }
    aCase->setIncludeInSync(includeImportedCasesInSync());
    // The store is chosen before the permanent ID is obtained, as such an ID belongs to a store.
    m_importContext->assignObject(aCase, importPersistentStore());
    if (parentID.isNull())
        stageCase(aCase);
    else
        aCase->changeCollection(dynamic_cast<RZCollectionCase *>(m_importContext->objectWithID(parentID)));
    aCase->setOrderPriority(priority);
    // The ID must be permanent because the case is looked up by it again after batches have been
    // saved.
    if (!m_importContext->obtainPermanentIDsForObjects({ aCase }, &m_batchError)) {
        logSaveFailure();
        return {};
    }
    // A copy: the case itself goes with the first batch saved below it.
    return aCase->objectID();
}

// The stack is new: its notes join it one by one without it being told, which would read its
// list of notes back after every batch. As joining any stack does, their schedules start anew
// under the stack's scheduler.
void RZTavloraArchiveImporter::importNotesFromPropertyList(const ns::ManagedObjectID &stackID)
{
    using Item = ns::PropertyListStreamReader::Item;
    float priority = 0.0f;
    while (!stopped()) {
        const Item item = m_reader->readNext();
        // This leaves the loop and not the method, so that the cache is still cleared below.
        if (item == Item::EndContainer)
            break;
        if (item != Item::StartDictionary) {
            if (!m_reader->skipCurrentValue())
                failReading();
            continue;
        }
        // One note's dictionary is the largest piece of the list taken into memory at once.
        const QVariant noteList = m_reader->readCurrentValue();
        if (m_reader->hasError()) {
            failReading();
            return;
        }
        // Without a note nothing is counted and no priority is used up.
        RZNote *note = m_form->noteFromPropertyList(noteList.toMap(), m_importContext, importPersistentStore());
        if (!note)
            continue;
        // Looked up anew for each note, since the save after the previous one may have let the
        // stack go.
        auto *stack = dynamic_cast<RZManualCase *>(m_importContext->objectWithID(stackID));
        // This has to come before the media representations are generated, so that none is made
        // from a medium without data.
        dropUnusableMedia(note, m_importContext);
        note->setWasInLastImport(true);
        note->setPrimitiveValue(ns::variantFromObject(stack), QStringLiteral("manualCase"));
        priority += 1.0f;
        note->setOrderPriority(priority);
        note->resetScheduleProgressesWithStudyScheduler(stack->studyScheduler().get());
        if (ns::PersistentStore *store = m_importContext->persistentStoreOfObject(stack))
            note->assignRelatedObjectsToPersistentStore(store);
        for (RZNoteFacet *facet : note->noteFacets())
            facet->generateMediaRepresentations();
        // Kept as the last step: it may save the batch, after which neither the note nor the stack
        // may be used.
        if (!noteDidFinish())
            return;
    }
    RZExistingObjectCache::clearExistingObjectsByUniqueAttributeCache();
}

bool RZTavloraArchiveImporter::noteDidFinish()
{
    // Progress is measured in bytes, as the number of notes is not known beforehand: 500 of 2000
    // bytes read gives 0.25.
    if (++m_noteCount % kNotesPerProgressReport == 0)
        reportProgress(float(double(m_reader->bytesRead()) / double(m_listBytes)));
    // With 50 notes to a batch, 49 return here and the 50th saves. Notes that do not fill a last
    // batch are not saved here and are still in the context when finishStagedImport() runs.
    if (++m_notesInBatch < notesPerBatch())
        return true;
    m_notesInBatch = 0;
    if (saveImportBatch(&m_batchError))
        return true;
    logSaveFailure();
    return false;
}

void RZTavloraArchiveImporter::logSaveFailure() const
{
    // A cancel also arrives as a save error, and it is the user's wish rather than something to
    // warn about.
    if (m_batchError.code() != RZUserCancelledErrorCode)
        qCWarning(lcExchange).noquote() << QStringLiteral("Failed to save: %1").arg(m_batchError.debugDescription());
}
