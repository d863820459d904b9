/*
 * Builds a stack from a card set on a background queue and reports on the main queue.
 * importCloudCardSet() takes a token from the library's work ledger, then runs a CardSetImport,
 * which fills a staged context in insertStack() and leaves the outcome to finishStagedImport().
 * Cancelling the token's work reaches the import through a weak pointer, and insertStack() looks
 * for it before each card and once after the last. The end has a fixed order: the import goes
 * first, then the token, and then the completion is queued.
 */
#include "exchange/RZCloudCardSetImporter.h"

#include "exchange/ExchangeLogging.h"
#include "exchange/RZImportFiles.h"
#include "exchange/RZImporter.h"
#include "model/RZManagedObjectContext.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/Predicate.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "store/RZLibrary.h"

#include <QDir>

namespace
{

// One card set's import, through the staged steps of the importer base.
class CardSetImport final : public RZImporter
{
public:
    // Card sets come from the web service, never from a file.
    bool importFromPath(const QString &, RZLibrary *, ns::Error *error) override
    {
        ns::setError(error,
            ns::Error::withDescription(RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported,
                RZLocalizedString(QStringLiteral("Data format is not supported."))));
        return false;
    }

    // The library is set for the length of this call only. The result of insertStack() goes
    // through finishStagedImport() after a failure too, so an early return from insertStack()
    // needs no tidying of its own.
    bool importCardSet(const RZCloudCardSet &cardSet, RZLibrary *library, ns::Error *error)
    {
        setImportLibrary(library);
        RZManagedObjectContext *context = makeStagedImportContext();
        bool imported = false;
        // The block is waited for, which is why it may capture the locals by reference.
        context->performBlockAndWait([&] { imported = insertStack(context, cardSet, error); });
        imported = finishStagedImport(imported, error);
        setImportLibrary(nullptr);
        return imported;
    }

private:
    bool insertStack(RZManagedObjectContext *context, const RZCloudCardSet &cardSet, ns::Error *error)
    {
        ns::FetchRequest earlier(QStringLiteral("RZNote"));
        earlier.setPredicate(ns::Predicate::predicateWithFormat(QStringLiteral("wasInLastImport == YES")));
        const QList<ns::ManagedObject *> marked = context->executeFetchRequest(earlier, error);
        // A failed fetch is known by `error` alone, so the caller must pass one that is still
        // null, as importCloudCardSet() does.
        if (error && *error)
            return false;
        // The old marks are cleared in the staged context, together with the new notes, so a
        // failed import leaves the earlier notes marked.
        for (ns::ManagedObject *object : marked)
            static_cast<RZNote *>(object)->setWasInLastImport(false);

        auto *stack = context->insertNewObject<RZManualCase>(RZManualCase::kEntityName);
        const QString title = cardSet.metadata().title;
        stack->setTitle(title.isEmpty() ? RZLocalizedString(QStringLiteral("Downloaded Stack")) : title);
        stack->setOrderPriority(orderPriorityAfterRootUserCases(context));
        assignObjectToPersistentStore(stack);
        stageCase(stack);

        // Empty for an invalid identifier; fileInFolder() then refuses every file and the notes
        // get their text alone.
        const QString folder = cardSet.cachesDirectoryPath();
        // A set that was not fetched counts as one without cards and gives a stack without notes.
        for (const RZCard &card : cardSet.cards().value_or(QList<RZCard>())) {
            if (stopIfCancelled(error))
                return false;
            if (card.facets.isEmpty())
                continue;
            auto *note = context->insertNewObject<RZNote>(QStringLiteral("RZNote"));
            note->setWasInLastImport(true);
            note->addToManualCase(stack);
            for (const RZCardFacet &side : card.facets) {
                // An empty side still gets its facet, so the sides keep their places: a card of ""
                // and "Rome" has "Rome" as its second facet.
                RZNoteFacet *facet = note->addNoteFacet();
                if (!side.text.isEmpty())
                    facet->setAllTextWithPlainText(side.text);
                if (const QString image = fileInFolder(folder, side.imageFileURL); !image.isEmpty())
                    facet->addImageFileAtPath(image);
                if (const QString audio = fileInFolder(folder, side.audioFileURL); !audio.isEmpty())
                    facet->addAudioFileAtPath(audio, rz::durationOfMediaFile(audio));
            }
        }
        // Asked once more so that a cancel during the last card, or for a set without cards, still
        // counts.
        return !stopIfCancelled(error);
    }

    // A cancelled import stops where it is; the staged import then leaves nothing behind.
    bool stopIfCancelled(ns::Error *error) const
    {
        if (!isCancelled())
            return false;
        ns::setError(error, cancelledError());
        return true;
    }

    // The local file of the URL when it lies inside the set's folder; empty otherwise.
    static QString fileInFolder(const QString &folder, const QUrl &url)
    {
        if (folder.isEmpty() || !url.isLocalFile())
            return {};
        // A picture in the folder becomes "1.png" here, while a file next to the folder becomes
        // "../x.png"; importedFileInFolder() decides on that relative path.
        return rz::importedFileInFolder(folder, QDir(folder).relativeFilePath(url.toLocalFile()));
    }
};

} // namespace

RZCloudCardSetImporter::RZCloudCardSetImporter(RZLibrary *library)
    : m_library(library)
{
}

void RZCloudCardSetImporter::importCloudCardSet(
    const std::shared_ptr<const RZCloudCardSet> &cardSet, Completion completion)
{
    // The queued block works on copies and does not capture `this`, so the importer may go before
    // the import ends, and a later change of the sync setting does not touch an import under way.
    RZLibrary *library = m_library;
    const bool includeInSync = m_includeImportedCasesInSync;
    auto import = std::make_shared<CardSetImport>();
    import->setIncludeImportedCasesInSync(includeInSync);
    // Held until the import has let go of the library: a quit, a replacement or a restore
    // cancels it and waits for it, and one asked for meanwhile does not begin.
    RZWorkLedger::Token work = library->workLedger()->begin(
        RZWorkLedger::Kind::CardSetImport, [weak = std::weak_ptr<CardSetImport>(import)] {
            if (const std::shared_ptr<CardSetImport> running = weak.lock())
                running->cancel();
        });
    if (!work) {
        // The refusal is queued as well, so the completion never runs inside this call.
        ns::DispatchQueue::main()->async([completion] { completion(RZImporter::cancelledError()); });
        return;
    }
    ns::DispatchQueue::global()->async([library, import, cardSet, completion, work]() mutable {
        ns::Error error;
        const bool imported = import->importCardSet(*cardSet, library, &error);
        // The import's contexts hang on the library's: they go before the library may.
        import.reset();
        // Releasing the token lets a waiting quit or restore go on, so nothing after this may use
        // `library`.
        work.reset();
        // The completion takes a null error for success, so a failure without an error gets a
        // general one.
        if (!imported && !error)
            error = ns::Error::withDescription(RZErrorDomain, RZErrorCodeUnexpectedFailure,
                RZLocalizedString(QStringLiteral("An unexpected error occurred during the import.")));
        // A cancelled import (the program quitting) is no failure.
        const bool cancelled = error.domain() == ns::CocoaErrorDomain && error.code() == RZUserCancelledErrorCode;
        // Only the log is spared a cancelled import; the completion still gets the cancelled
        // error.
        if (error && !cancelled)
            qCWarning(lcExchange).noquote()
                << QStringLiteral("Failed to save import stack: %1").arg(error.debugDescription());
        ns::DispatchQueue::main()->async([completion, error] { completion(error); });
    });
}
