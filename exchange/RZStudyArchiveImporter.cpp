/*
 * Turns the events of a RZStudyArchiveParser into cases, notes and facets in a staged context.
 * importFromPath runs the parser twice with this object as its delegate: while m_countPass is set
 * the callbacks make no objects and the notes are only counted, and in the second pass they build
 * the content. The group and document callbacks keep track of where new objects belong, the note
 * callbacks open and close m_note, and the text, HTML and media callbacks fill its facets in
 * between. A callback that fails leaves its error in m_batchError and stops the parser, and
 * singlePassWithFile then decides which error to report.
 */
#include "exchange/RZStudyArchiveImporter.h"

#include "exchange/ExchangeLogging.h"
#include "exchange/RZImportFiles.h"
#include "model/RZCollectionCase.h"
#include "model/RZManagedObjectContext.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZNoteTemplate.h"
#include "model/extensions/RZStringExtensions.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/KeyValueCoding.h"
#include "platform/coredata/Predicate.h"
#include "platform/foundation/LocalizedString.h"
#include "store/RZLibrary.h"

namespace
{

constexpr quint64 kNotesPerReport = 20;

} // namespace

QStringList RZStudyArchiveImporter::importTypes()
{
    return { QStringLiteral("studyarch"), QStringLiteral("zip") };
}

bool RZStudyArchiveImporter::importFromPath(const QString &path, RZLibrary *library, ns::Error *error)
{
    reportProgress(0.0f);
    setImportLibrary(library);
    m_importContext = makeStagedImportContext();

    bool imported = false;
    ns::Error passError;
    // The block has finished when this call returns, so it may capture the locals by reference. A
    // return inside it leaves the block only, with imported still false, and the cleanup below
    // runs all the same.
    m_importContext->performBlockAndWait([&] {
        m_rootCaseInsertionPriority = orderPriorityAfterRootUserCases(m_importContext);
        m_countPass = true;
        m_noteCount = 0;
        // An archive that cannot be parsed fails here, before any case or note has been made.
        if (!singlePassWithFile(path, &passError))
            return;
        m_countPass = false;
        // m_noteCount serves both passes: the first pass's result becomes the total, and the count
        // starts again from zero to measure progress against it.
        m_totalNoteCount = m_noteCount;
        m_noteCount = 0;
        m_madeNoteCount = 0;
        m_notesInBatch = 0;
        imported = singlePassWithFile(path, &passError) && releaseLooseNotes(&passError);
        // The archive was read without error but held no note with content; that counts as a
        // failure.
        if (imported && m_madeNoteCount == 0) {
            passError = noNotesError(importedFileName(path));
            imported = false;
        }
    });
    // Called after a failure as well, with imported false, and its result replaces the earlier
    // one: a good parse can still end as a failed import here.
    imported = finishStagedImport(imported, &passError);

    m_importContext = nullptr;
    // An ID left over would send looseNotesStack to a stack of an earlier import, and an old
    // m_batchError would be taken for the cause of a later failure.
    m_looseNotesStackID = {};
    m_batchError = {};
    if (imported)
        reportImportFinished();
    setImportLibrary(nullptr);
    if (!imported)
        ns::setError(error, passError);
    return imported;
}

bool RZStudyArchiveImporter::singlePassWithFile(const QString &path, ns::Error *error)
{
    RZStudyArchiveParser parser(path);
    parser.setDelegate(this);
    const bool parsed = parser.parse();
    if (parsed) {
        // Nothing to do: the import's last save is made when it finishes.
    } else if (m_batchError) {
        // parse() also fails when a callback stopped it, so the callback's own error is looked at
        // first, then cancellation, and only then is the parser blamed. A cancellation that
        // arrives as the batch error is passed on but not logged as a failed save.
        ns::setError(error, m_batchError);
        if (m_batchError.code() != RZUserCancelledErrorCode)
            qCWarning(lcExchange).noquote()
                << QStringLiteral("Failed to save: %1").arg(m_batchError.debugDescription());
    } else if (isCancelled()) {
        ns::setError(error, cancelledError());
    } else {
        qCWarning(lcExchange).noquote() << parser.parserError().debugDescription();
        ns::setError(error,
            ns::Error::withDescription(RZErrorDomain, RZErrorCodeParsingStopped,
                RZLocalizedString(QStringLiteral("Could not import Tavlora data.")),
                RZLocalizedString(QStringLiteral("Check that the file is a valid study archive.")),
                { { ns::UnderlyingErrorKey, QVariant::fromValue(parser.parserError()) } }));
    }
    forgetCurrentObjects();
    return parsed;
}

template <class T> T *RZStudyArchiveImporter::importedObject(const ns::ManagedObjectID &objectID) const
{
    // An object of another type than T comes back as null too, so callers have to test the result.
    return objectID.isNull() ? nullptr : dynamic_cast<T *>(m_importContext->objectWithID(objectID));
}

void RZStudyArchiveImporter::forgetCurrentObjects()
{
    m_collectionCaseIDs.clear();
    m_manualCaseID = {};
    m_note = nullptr;
}

void RZStudyArchiveImporter::delimitedColumnsArchiveParserDidBegin(RZStudyArchiveParser *)
{
    forgetCurrentObjects();
}

void RZStudyArchiveImporter::delimitedColumnsArchiveParserDidFinish(RZStudyArchiveParser *)
{
    forgetCurrentObjects();
}

void RZStudyArchiveImporter::delimitedColumnsArchiveParserDidFail(RZStudyArchiveParser *)
{
    forgetCurrentObjects();
}

void RZStudyArchiveImporter::placeNewCase(RZCase *aCase)
{
    aCase->setIncludeInSync(includeImportedCasesInSync());
    m_importContext->assignObject(aCase, importPersistentStore());
    // With no open group the index is -1, for which value() returns a null ID; the lookup then
    // yields null and the case becomes a root case.
    if (auto *group = importedObject<RZCollectionCase>(m_collectionCaseIDs.value(m_collectionCaseIDs.size() - 1))) {
        group->addCase(aCase);
    } else {
        stageCase(aCase);
        // Root cases take successive priorities in the order they are met: if the first gets 5,
        // the next gets 6. Cases inside a group use none of these.
        aCase->setOrderPriority(m_rootCaseInsertionPriority);
        m_rootCaseInsertionPriority += 1.0f;
    }
}

void RZStudyArchiveImporter::delimitedColumnsArchiveParserDidBeginGroup(
    RZStudyArchiveParser *parser, const QString &name)
{
    if (m_countPass)
        return;
    m_importContext->processPendingChanges();
    auto *group = m_importContext->insertNewObject<RZCollectionCase>(RZCollectionCase::kEntityName);
    group->setTitle(name);
    // The group must be placed before its own ID joins the list below, or it would find itself as
    // the innermost group and be added to itself.
    placeNewCase(group);
    // A temporary ID is replaced when its object is saved. The group has to be found again after
    // batch saves, so it gets its permanent ID now.
    if (!m_importContext->obtainPermanentIDsForObjects({ group }, &m_batchError))
        parser->stopParsing();
    m_collectionCaseIDs.append(group->objectID());
}

void RZStudyArchiveImporter::delimitedColumnsArchiveParserDidFinishGroup(RZStudyArchiveParser *, const QString &)
{
    if (!m_countPass && !m_collectionCaseIDs.isEmpty())
        m_collectionCaseIDs.removeLast();
}

void RZStudyArchiveImporter::delimitedColumnsArchiveParserDidBeginDocument(
    RZStudyArchiveParser *parser, const QString &name)
{
    // A null name marks notes that belong to no stack: m_manualCaseID stays null, which sends them
    // to looseNotesStack. A name that is empty but not null still makes a stack.
    if (m_countPass || name.isNull())
        return;
    m_importContext->processPendingChanges();
    auto *stack = m_importContext->insertNewObject<RZManualCase>(RZManualCase::kEntityName);
    stack->setNoteTemplate(RZNoteTemplate::defaultNoteTemplateInManagedObjectContext(m_importContext));
    stack->setTitle(name);
    placeNewCase(stack);
    if (!m_importContext->obtainPermanentIDsForObjects({ stack }, &m_batchError))
        parser->stopParsing();
    m_manualCaseID = stack->objectID();
    // Numbering starts afresh in each stack, so its first kept note gets priority 1.
    m_notePriority = 0.0f;
}

void RZStudyArchiveImporter::delimitedColumnsArchiveParserDidFinishDocument(RZStudyArchiveParser *, const QString &)
{
    m_manualCaseID = {};
}

RZManualCase *RZStudyArchiveImporter::looseNotesStack()
{
    // Made when the first loose note turns up and found by its ID from then on. A null result
    // means that no permanent ID could be had; the reason is then in m_batchError.
    if (auto *stack = importedObject<RZManualCase>(m_looseNotesStackID))
        return stack;
    auto *stack = m_importContext->insertNewObject<RZManualCase>(RZManualCase::kEntityName);
    // Its notes are of no stack: none of them is scheduled.
    stack->setStudyScheduler(nullptr);
    m_importContext->assignObject(stack, importPersistentStore());
    stageCase(stack);
    if (!m_importContext->obtainPermanentIDsForObjects({ stack }, &m_batchError))
        return nullptr;
    m_looseNotesStackID = stack->objectID();
    return stack;
}

bool RZStudyArchiveImporter::releaseLooseNotes(ns::Error *error)
{
    auto *stack = importedObject<RZManualCase>(m_looseNotesStackID);
    // No holding stack means there were no loose notes, which is a success.
    if (!stack)
        return true;
    // The notes are fetched by their own manualCase value because they were attached without
    // telling the stack. The fetch also reaches notes from batches that were saved earlier.
    ns::FetchRequest request(QStringLiteral("RZNote"));
    request.setPredicate(
        ns::Predicate::predicateWithFormat(QStringLiteral("manualCase = %@"), { ns::variantFromObject(stack) }));
    ns::Error fetchError;
    const QList<ns::ManagedObject *> notes = m_importContext->executeFetchRequest(request, &fetchError);
    if (fetchError) {
        ns::setError(error, fetchError);
        return false;
    }
    // The notes are detached before the stack is deleted, so that the deletion finds none of them
    // still tied to it.
    for (ns::ManagedObject *note : notes)
        note->setValue(QVariant(), QStringLiteral("manualCase"));
    m_importContext->deleteObject(stack);
    return true;
}

// A note belongs to its stack from the start (the stack is new: it need not be told), so
// that its prompts are made with the stack's scheduler.
void RZStudyArchiveImporter::delimitedColumnsArchiveParserDidBeginNote(RZStudyArchiveParser *parser)
{
    // Tested ahead of the count pass check, so that either pass can be cancelled.
    if (isCancelled()) {
        parser->stopParsing();
        return;
    }
    if (m_countPass)
        return;
    // A null ID means a loose note. An ID whose stack cannot be found gives null, and the import
    // stops rather than making a note without an owner.
    RZManualCase *stack = m_manualCaseID.isNull() ? looseNotesStack() : importedObject<RZManualCase>(m_manualCaseID);
    if (!stack) {
        parser->stopParsing();
        return;
    }
    m_note = m_importContext->insertNewObject<RZNote>(QStringLiteral("RZNote"));
    m_note->setWasInLastImport(true);
    m_note->setPrimitiveValue(ns::variantFromObject(stack), QStringLiteral("manualCase"));
}

void RZStudyArchiveImporter::delimitedColumnsArchiveParserDidFinishNote(RZStudyArchiveParser *parser)
{
    // Rows are counted in both passes and before blank ones are sorted out, so the second count
    // runs up to the same total as the first.
    ++m_noteCount;
    if (m_countPass || !m_note)
        return;
    // Facets can be empty because facetForIndex fills up the gaps: a row with text for facet 3
    // alone makes three facets, of which the first two are removed here.
    for (RZNoteFacet *facet : m_note->noteFacets()) {
        if (facet->isEmpty())
            m_note->removeNoteFacet(facet);
    }
    if (m_note->numberOfFacets() == 0) {
        // The link to the stack was set as a primitive value and is cleared the same way before
        // the blank note is deleted.
        m_note->setPrimitiveValue(QVariant(), QStringLiteral("manualCase"));
        m_importContext->deleteObject(m_note);
        m_importContext->processPendingChanges();
    } else {
        ++m_madeNoteCount;
        // Only notes of a real stack are numbered. A blank row uses up no number, so the kept
        // notes run 1, 2, 3 without gaps.
        if (!m_manualCaseID.isNull()) {
            m_notePriority += 1.0f;
            m_note->setOrderPriority(m_notePriority);
        }
    }
    // Dropped before the batch save below, which lets the context's objects go and would leave
    // this pointer dangling.
    m_note = nullptr;
    // With 200 notes in all, note 20 reports 0.1 and note 40 reports 0.2.
    if (m_noteCount % kNotesPerReport == 0 && m_totalNoteCount > 0)
        reportProgress(float(double(m_noteCount) / double(m_totalNoteCount)));
    // Blank rows count towards a batch as well.
    if (++m_notesInBatch == notesPerBatch()) {
        m_notesInBatch = 0;
        if (!saveImportBatch(&m_batchError))
            parser->stopParsing();
    }
}

void RZStudyArchiveImporter::addNoteFacetsForFacetIndex(int facetIndex)
{
    // Facet indexes start at 1: index 3 on a note with one facet adds two, while a lower index
    // that already exists adds nothing.
    while (m_note->numberOfFacets() < facetIndex)
        m_note->addNoteFacet();
}

RZNoteFacet *RZStudyArchiveImporter::facetForIndex(int facetIndex)
{
    // Returning null here is what makes the text, HTML and media callbacks do nothing in the count
    // pass.
    if (m_countPass || !m_note)
        return nullptr;
    addNoteFacetsForFacetIndex(facetIndex);
    return m_note->noteFacets().value(facetIndex - 1);
}

void RZStudyArchiveImporter::delimitedColumnsArchiveParserDidParseText(
    RZStudyArchiveParser *, const QString &text, int facetIndex)
{
    if (RZNoteFacet *facet = facetForIndex(facetIndex)) {
        facet->setPlainString(text);
        // HTML is derived from the text only while the facet has none. Together with the mirrored
        // test in the HTML callback, this lets the two columns come in either order: a value from
        // the archive replaces a derived one, never the reverse.
        if (facet->htmlString().isEmpty())
            facet->setHtmlString(rz::stringByEscapingForEmbeddingInHTML(text));
    }
}

void RZStudyArchiveImporter::delimitedColumnsArchiveParserDidParseHTML(
    RZStudyArchiveParser *, const QString &html, int facetIndex)
{
    if (RZNoteFacet *facet = facetForIndex(facetIndex)) {
        facet->setHtmlString(html);
        if (facet->plainString().isEmpty())
            facet->setPlainString(rz::stringByConvertingHTMLToPlainText(html));
    }
}

void RZStudyArchiveImporter::delimitedColumnsArchiveParserDidParseImageFile(
    RZStudyArchiveParser *, const QString &path, int facetIndex)
{
    if (RZNoteFacet *facet = facetForIndex(facetIndex))
        facet->addImageFileAtPath(path);
}

void RZStudyArchiveImporter::delimitedColumnsArchiveParserDidParseAudioFile(
    RZStudyArchiveParser *, const QString &path, int facetIndex)
{
    // Audio and video need their duration passed along, which is read from the archive's own file;
    // images have none.
    if (RZNoteFacet *facet = facetForIndex(facetIndex))
        facet->addAudioFileAtPath(path, rz::durationOfMediaFile(path));
}

void RZStudyArchiveImporter::delimitedColumnsArchiveParserDidParseVideoFile(
    RZStudyArchiveParser *, const QString &path, int facetIndex)
{
    if (RZNoteFacet *facet = facetForIndex(facetIndex))
        facet->addVideoFileAtPath(path, rz::durationOfMediaFile(path));
}
