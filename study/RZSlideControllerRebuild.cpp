/*
 * Replaces the controller's session with a freshly built one, either in one call or one slice per
 * timer turn. Both paths first empty the position and hide the delegate, then drive a slideshow
 * builder with undo suppressed and ask the library for a save. In the stepped path a record on the
 * heap carries the builder and the callbacks from turn to turn. While that record exists a rebuild
 * counts as running, and finishing or cancelling drops it and brings the delegate back.
 */
#include "study/RZSlideController.h"

#include "study/RZSlideshowBuilder.h"

#include "model/RZManagedObjectContext.h"
#include "model/RZSlideshow.h"
#include "platform/coredata/UndoSuppression.h"
#include "store/RZLibrary.h"

#include <utility>

// A rebuild in steps under way: its builder, whether the builder has begun, and who hears of it.
struct RZSlideController::Rebuild {
    Rebuild(RZSlideshow *slideshow, QRandomGenerator *random, RebuildProgress progress, RebuildCompletion completion)
        : builder(slideshow, random)
        , progress(std::move(progress))
        , completion(std::move(completion))
    {
    }

    RZSlideshowBuilder builder;
    RebuildProgress progress;
    RebuildCompletion completion;
    bool begun = false;
    ns::TimerSource::TimerId step = 0;
};

namespace
{

// The share of a rebuild's progress the build takes; the save takes the rest.
constexpr float kBuildShare = 0.95f;

} // namespace

void RZSlideController::prepareForRebuild()
{
    // Comes before the detach below, because cancelling a running rebuild reattaches the delegate.
    cancelRebuild();
    m_occurrences.clear();
    m_slideSetOccurrenceIndex = 0;
    setSlideInSetIndex(0);
    m_facetInSlideIndex = 0;
    m_delegateDetached = true;
}

void RZSlideController::rebuildSlideshow(ns::Error *error)
{
    prepareForRebuild();
    // The delegate comes back however the build ends.
    struct Reattach {
        RZSlideController *controller;
        ~Reattach() { controller->m_delegateDetached = false; }
    } reattach { this };

    RZManagedObjectContext *context = m_slideshow ? m_slideshow->managedObjectContext() : nullptr;
    {
        const ns::UndoSuppression building(context, ns::UndoSuppression::History::Clear);
        RZSlideshowBuilder builder(m_slideshow, m_random);
        builder.setSelectedCases(m_selectedCases);
        builder.setSelectedNotes(m_selectedNotes);
        builder.build(error);
    }
    if (RZLibrary *library = context ? context->library() : nullptr)
        library->saveAndSyncWithCompletionBlock({});
}

void RZSlideController::rebuildSlideshowInSteps(RebuildProgress progress, RebuildCompletion completion)
{
    prepareForRebuild();
    m_rebuild = std::make_unique<Rebuild>(m_slideshow, m_random, std::move(progress), std::move(completion));
    m_rebuild->builder.setSelectedCases(m_selectedCases);
    m_rebuild->builder.setSelectedNotes(m_selectedNotes);
    m_rebuild->step = m_timers->schedule(0, [this] { runRebuildStep(); });
}

void RZSlideController::runRebuildStep()
{
    Rebuild &rebuild = *m_rebuild;
    // The timer that led here has fired, so its id is dropped and a later cancel does not name a
    // stale one.
    rebuild.step = 0;
    RZManagedObjectContext *context = m_slideshow ? m_slideshow->managedObjectContext() : nullptr;
    ns::Error error;
    bool ended = false;
    {
        const ns::UndoSuppression building(context, ns::UndoSuppression::History::Clear);
        if (!rebuild.begun) {
            rebuild.begun = true;
            // The two calls report the end in opposite senses: false from beginBuild ends the
            // rebuild, while true from buildStep does.
            ended = !rebuild.builder.beginBuild(&error);
        } else {
            ended = rebuild.builder.buildStep(&error);
        }
    }
    if (!ended) {
        // Booked before progress is told, so that a cancel from the callback finds this timer and
        // stops it.
        rebuild.step = m_timers->schedule(0, [this] { runRebuildStep(); });
        // Last, and through a copy: whoever hears it may cancel the rebuild.
        if (const RebuildProgress progress = rebuild.progress)
            progress(kBuildShare * rebuild.builder.buildProgress());
        return;
    }
    // Runs after a refused build as well, and before the completion hears the result.
    if (RZLibrary *library = context ? context->library() : nullptr)
        library->saveAndSyncWithCompletionBlock({});
    finishRebuild(error);
}

void RZSlideController::finishRebuild(const ns::Error &error)
{
    // The completion is moved out and the record dropped before the call, so that the callback
    // sees no rebuild running and can start another.
    const RebuildCompletion completion = std::move(m_rebuild->completion);
    m_rebuild.reset();
    m_delegateDetached = false;
    if (completion)
        completion(error);
}

void RZSlideController::cancelRebuild()
{
    // With no rebuild running this does nothing, so prepareForRebuild can call it every time.
    if (!m_rebuild)
        return;
    m_timers->cancel(m_rebuild->step);
    {
        RZManagedObjectContext *context = m_slideshow ? m_slideshow->managedObjectContext() : nullptr;
        const ns::UndoSuppression cancelling(context, ns::UndoSuppression::History::Clear);
        m_rebuild->builder.cancelBuild();
    }
    m_rebuild.reset();
    m_delegateDetached = false;
}
