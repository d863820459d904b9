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
    const std::unique_ptr<RZManagedObjectContext> context = makeImportContext();
    m_importContext = context.get();

    bool imported = false;
    ns::Error passError;
    context->performBlockAndWait([&] {
        m_rootCaseInsertionPriority = orderPriorityAfterRootUserCases(context.get());
        m_countPass = true;
        m_noteCount = 0;
        if (!singlePassWithFile(path, &passError))
            return;
        m_countPass = false;
        m_totalNoteCount = m_noteCount;
        m_noteCount = 0;
        imported = singlePassWithFile(path, &passError);
    });

    m_importContext = nullptr;
    reportProgress(1.0f);
    setImportLibrary(nullptr);
    if (!imported)
        ns::setError(error, passError);
    return imported;
}

bool RZStudyArchiveImporter::singlePassWithFile(const QString &path, ns::Error *error)
{
    RZStudyArchiveParser parser(path);
    parser.setDelegate(this);
    bool succeeded = false;
    if (parser.parse()) {
        succeeded = m_importContext->save(error);
        if (!succeeded)
            qCWarning(lcExchange).noquote()
                << QStringLiteral("Failed to save: %1").arg(error ? error->debugDescription() : QString());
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
    m_importContext->reset();
    forgetCurrentObjects();
    return succeeded;
}

void RZStudyArchiveImporter::forgetCurrentObjects()
{
    m_collectionCases.clear();
    m_manualCase = nullptr;
    m_note = nullptr;
    m_manualCaseNotes.clear();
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
    if (!m_collectionCases.isEmpty()) {
        m_collectionCases.last()->addCase(aCase);
    } else {
        aCase->setOrderPriority(m_rootCaseInsertionPriority);
        m_rootCaseInsertionPriority += 1.0f;
    }
}

void RZStudyArchiveImporter::delimitedColumnsArchiveParserDidBeginGroup(RZStudyArchiveParser *, const QString &name)
{
    if (m_countPass)
        return;
    m_importContext->processPendingChanges();
    auto *group = m_importContext->insertNewObject<RZCollectionCase>(RZCollectionCase::kEntityName);
    group->setTitle(name);
    placeNewCase(group);
    m_collectionCases.append(group);
}

void RZStudyArchiveImporter::delimitedColumnsArchiveParserDidFinishGroup(RZStudyArchiveParser *, const QString &)
{
    if (!m_countPass && !m_collectionCases.isEmpty())
        m_collectionCases.removeLast();
}

void RZStudyArchiveImporter::delimitedColumnsArchiveParserDidBeginDocument(RZStudyArchiveParser *, const QString &name)
{
    if (m_countPass || name.isNull())
        return;
    m_importContext->processPendingChanges();
    m_manualCase = m_importContext->insertNewObject<RZManualCase>(RZManualCase::kEntityName);
    m_manualCase->setNoteTemplate(RZNoteTemplate::defaultNoteTemplateInManagedObjectContext(m_importContext));
    m_manualCase->setTitle(name);
    placeNewCase(m_manualCase);
}

// The notes join their stack together: each joining one by one would renumber the whole
// stack every time.
void RZStudyArchiveImporter::delimitedColumnsArchiveParserDidFinishDocument(RZStudyArchiveParser *, const QString &)
{
    if (m_manualCase && !m_manualCaseNotes.isEmpty())
        m_manualCase->insertNotes(m_manualCaseNotes, m_manualCase->notes().size());
    m_manualCase = nullptr;
    m_manualCaseNotes.clear();
}

void RZStudyArchiveImporter::delimitedColumnsArchiveParserDidBeginNote(RZStudyArchiveParser *parser)
{
    if (isCancelled()) {
        parser->stopParsing();
        return;
    }
    if (m_countPass)
        return;
    m_note = m_importContext->insertNewObject<RZNote>(QStringLiteral("RZNote"));
    m_note->setWasInLastImport(true);
}

void RZStudyArchiveImporter::delimitedColumnsArchiveParserDidFinishNote(RZStudyArchiveParser *)
{
    ++m_noteCount;
    if (m_countPass || !m_note)
        return;
    for (RZNoteFacet *facet : m_note->noteFacets()) {
        if (facet->isEmpty())
            m_note->removeNoteFacet(facet);
    }
    if (m_note->numberOfFacets() == 0) {
        m_importContext->deleteObject(m_note);
        m_importContext->processPendingChanges();
    } else if (m_manualCase) {
        m_manualCaseNotes.append(m_note);
    }
    m_note = nullptr;
    if (m_noteCount % kNotesPerReport == 0 && m_totalNoteCount > 0)
        reportProgress(float(double(m_noteCount) / double(m_totalNoteCount)));
}

void RZStudyArchiveImporter::addNoteFacetsForFacetIndex(int facetIndex)
{
    while (m_note->numberOfFacets() < facetIndex)
        m_note->addNoteFacet();
}

RZNoteFacet *RZStudyArchiveImporter::facetForIndex(int facetIndex)
{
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
    if (RZNoteFacet *facet = facetForIndex(facetIndex))
        facet->addAudioFileAtPath(path, rz::durationOfMediaFile(path));
}

void RZStudyArchiveImporter::delimitedColumnsArchiveParserDidParseVideoFile(
    RZStudyArchiveParser *, const QString &path, int facetIndex)
{
    if (RZNoteFacet *facet = facetForIndex(facetIndex))
        facet->addVideoFileAtPath(path, rz::durationOfMediaFile(path));
}
