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
#include "platform/foundation/PropertyList.h"
#include "store/RZLibrary.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace
{

const QString kCasesKey = QStringLiteral("cases");
const QString kNotesKey = QStringLiteral("notes");
const QString kTitleKey = QStringLiteral("title");

constexpr qsizetype kNotesPerProgressReport = 20;

bool isDictionary(const QVariant &value)
{
    return value.metaType().id() == QMetaType::QVariantMap;
}

ns::Error archiveError(const QString &description, const ns::Error &underlying = {})
{
    QVariantMap userInfo;
    if (underlying)
        userInfo.insert(ns::UnderlyingErrorKey, QVariant::fromValue(underlying));
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeUnexpectedFailure, description, {}, userInfo);
}

// The number of notes in the tree; nothing when it nests deeper than the limit.
std::optional<qsizetype> countNotes(const QVariantList &caseLists, int depth)
{
    if (depth > RZTavloraArchiveImporter::kMaximumCaseNesting)
        return std::nullopt;
    qsizetype count = 0;
    for (const QVariant &element : caseLists) {
        const QVariantMap caseList = element.toMap();
        if (caseList.contains(kCasesKey)) {
            const std::optional<qsizetype> below = countNotes(caseList.value(kCasesKey).toList(), depth + 1);
            if (!below)
                return std::nullopt;
            count += *below;
        } else {
            count += caseList.value(kNotesKey).toList().size();
        }
    }
    return count;
}

// A media blob whose file the archive did not hold under a name inside its media folder
// came without data: the facet is left without that media. Media types become the
// extensions of files in the media cache; anything but a short run of letters and digits is
// dropped rather than let into a path.
void dropUnusableMedia(RZNote *note, RZManagedObjectContext *context)
{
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

QStringList RZTavloraArchiveImporter::importTypes()
{
    return { QStringLiteral("korvantine2"), QStringLiteral("tavlora"), QStringLiteral("zip") };
}

bool RZTavloraArchiveImporter::importFromPath(const QString &path, RZLibrary *library, ns::Error *error)
{
    setImportLibrary(library);
    reportProgress(0.0f);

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
        const QString archive = QDir(work->path()).filePath(QStringLiteral("Archive"));
        if (QFileInfo(archive + QStringLiteral("/Data.plist")).isFile())
            imported = importUnpackedArchive(archive, &importError);
        else if (QFileInfo(archive + QStringLiteral("/Groups")).isDir())
            imported = importStudyArchive(path, library, &importError);
        else
            importError = ns::Error::withDescription(RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported,
                RZLocalizedString(QStringLiteral("Data format is not supported.")),
                RZLocalizedString(QStringLiteral("Tavlora can not import this data.")));
    }

    m_mediaDirectory.clear();
    reportProgress(1.0f);
    setImportLibrary(nullptr);
    if (!imported)
        ns::setError(error, importError);
    return imported;
}

bool RZTavloraArchiveImporter::importStudyArchive(const QString &path, RZLibrary *library, ns::Error *error)
{
    RZStudyArchiveImporter studyArchiveImporter;
    studyArchiveImporter.setImportProgressBlock(importProgressBlock());
    studyArchiveImporter.setIncludeImportedCasesInSync(includeImportedCasesInSync());
    if (isCancelled())
        studyArchiveImporter.cancel();
    return studyArchiveImporter.importFromPath(path, library, error);
}

bool RZTavloraArchiveImporter::importUnpackedArchive(const QString &archiveFolder, ns::Error *error)
{
    const QString dataPath = archiveFolder + QStringLiteral("/Data.plist");
    ns::Error readError;
    const std::optional<QByteArray> data = rz::readFileWithLimit(dataPath, rz::kMaximumImportedFileBytes, &readError);
    const QVariant root = data ? ns::PropertyList::read(*data, nullptr, &readError) : QVariant();
    if (!isDictionary(root)) {
        ns::setError(
            error, archiveError(RZLocalizedString(QStringLiteral("Tavlora could not read the archive.")), readError));
        return false;
    }
    const QVariantList caseLists = root.toMap().value(kCasesKey).toList();
    const std::optional<qsizetype> noteCount = countNotes(caseLists, 1);
    if (!noteCount) {
        ns::setError(error,
            archiveError(RZLocalizedString(QStringLiteral("The archive's cases are nested too deeply to import."))));
        return false;
    }

    m_mediaDirectory = archiveFolder + QStringLiteral("/Media");
    const RZPropertyListForm form(std::make_shared<RZDataToFileValueTransformer>(m_mediaDirectory));
    m_importContext = makeStagedImportContext();
    m_form = &form;
    m_noteCount = 0;
    m_notesInBatch = 0;
    m_totalNoteCount = *noteCount;

    bool imported = false;
    m_importContext->performBlockAndWait([&] {
        const QList<RZCase *> roots = RZCase::rootUserCasesInManagedObjectContext(m_importContext);
        importCasesFromPropertyList(caseLists, {}, roots.isEmpty() ? 0.0f : roots.last()->orderPriority());
        if (m_batchError) {
            ns::setError(error, m_batchError);
            if (m_batchError.code() != RZUserCancelledErrorCode)
                qCWarning(lcExchange).noquote()
                    << QStringLiteral("Failed to save: %1").arg(m_batchError.debugDescription());
        } else if (isCancelled()) {
            ns::setError(error, cancelledError());
        } else {
            imported = true;
        }
    });
    imported = finishStagedImport(imported, error);
    RZExistingObjectCache::clearExistingObjectsByUniqueAttributeCache();
    m_importContext = nullptr;
    m_form = nullptr;
    m_batchError = {};
    return imported;
}

void RZTavloraArchiveImporter::importCasesFromPropertyList(
    const QVariantList &caseLists, const ns::ManagedObjectID &parentID, float lastSiblingPriority)
{
    float priority = lastSiblingPriority;
    for (const QVariant &element : caseLists) {
        if (isCancelled() || m_batchError)
            return;
        if (!isDictionary(element))
            continue;
        const QVariantMap caseList = element.toMap();
        const bool isGroup = caseList.contains(kCasesKey);
        RZCase *aCase = nullptr;
        if (isGroup) {
            aCase = m_importContext->insertNewObject<RZCollectionCase>(RZCollectionCase::kEntityName);
        } else {
            auto *stack = m_importContext->insertNewObject<RZManualCase>(RZManualCase::kEntityName);
            stack->setNoteTemplate(RZNoteTemplate::defaultNoteTemplateInManagedObjectContext(m_importContext));
            aCase = stack;
        }
        aCase->setIncludeInSync(includeImportedCasesInSync());
        m_importContext->assignObject(aCase, importPersistentStore());
        const QVariant title = caseList.value(kTitleKey);
        aCase->setTitle(title.metaType().id() == QMetaType::QString ? title.toString() : QString());
        if (parentID.isNull())
            stageCase(aCase);
        else
            aCase->changeCollection(dynamic_cast<RZCollectionCase *>(m_importContext->objectWithID(parentID)));
        priority += 1.0f;
        aCase->setOrderPriority(priority);
        if (!m_importContext->obtainPermanentIDsForObjects({ aCase }, &m_batchError))
            return;
        // A copy: the case itself goes with the first batch saved below it.
        const ns::ManagedObjectID caseID = aCase->objectID();
        if (isGroup)
            importCasesFromPropertyList(caseList.value(kCasesKey).toList(), caseID, 0.0f);
        else
            importNotesFromPropertyList(caseList.value(kNotesKey).toList(), caseID);
    }
}

// The stack is new: its notes join it one by one without it being told, which would read its
// list of notes back after every batch. As joining any stack does, their schedules start anew
// under the stack's scheduler.
void RZTavloraArchiveImporter::importNotesFromPropertyList(
    const QVariantList &noteLists, const ns::ManagedObjectID &stackID)
{
    float priority = 0.0f;
    for (const QVariant &element : noteLists) {
        if (isCancelled() || m_batchError)
            return;
        if (!isDictionary(element))
            continue;
        RZNote *note = m_form->noteFromPropertyList(element.toMap(), m_importContext, importPersistentStore());
        if (!note)
            continue;
        auto *stack = dynamic_cast<RZManualCase *>(m_importContext->objectWithID(stackID));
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
        if (!noteDidFinish())
            return;
    }
    RZExistingObjectCache::clearExistingObjectsByUniqueAttributeCache();
}

bool RZTavloraArchiveImporter::noteDidFinish()
{
    if (++m_noteCount % kNotesPerProgressReport == 0)
        reportProgress(float(double(m_noteCount) / double(m_totalNoteCount)));
    if (++m_notesInBatch < notesPerBatch())
        return true;
    m_notesInBatch = 0;
    return saveImportBatch(&m_batchError);
}
