#include "study/RZSlideshowBuildState.h"
#include "study/RZSlideshowBuilder.h"

#include "study/RZStudyLogging.h"
#include "study/RZStudyObjects.h"

#include "model/RZNote.h"
#include "model/RZSlideSet.h"
#include "model/RZSlideSetOccurrence.h"
#include "model/RZSlideshow.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/LocalizedString.h"

#include <algorithm>
#include <utility>

// A build in its steps: the candidates read a slice of notes at a time, then ordered and
// trimmed, their slide sets made a slice at a time, and the old session replaced last.

RZSlideshowBuilder::~RZSlideshowBuilder()
{
    cancelBuild();
}

QList<RZSlideSetOccurrence *> RZSlideshowBuilder::build(ns::Error *error)
{
    m_builtOccurrences.clear();
    if (!beginBuild(error))
        return {};
    while (!buildStep(error)) { }
    return m_builtOccurrences;
}

bool RZSlideshowBuilder::beginBuild(ns::Error *error)
{
    cancelBuild();
    m_builtOccurrences.clear();
    ns::ManagedObjectContext *context = m_slideshow ? m_slideshow->ns::ManagedObject::managedObjectContext() : nullptr;
    if (!context)
        return false;
    auto state = std::make_unique<BuildState>();
    state->context = context;
    if (m_slideshow->onlyDueNotes() && m_slideshow->noteSource() == RZSlideshowNoteSourceAllNotes) {
        // Every due prompt of every note shown in sessions: fetched as such, rather than
        // walking the whole library's notes for their prompts.
        state->duePrompts = dueFacetPermutationsOfAllNotes(error);
        if (!state->duePrompts)
            return false;
    } else {
        state->notes = candidateNotes();
        if (!state->notes) {
            qCWarning(lcStudy) << "Note source not available." << m_slideshow->noteSource();
            ns::setError(error,
                ns::Error::withDescription(RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported,
                    RZLocalizedString(QStringLiteral("Note source not available."))));
            return false;
        }
        state->storedValues = choosesFromStoredValues(*state->notes);
        state->completesKept = state->storedValues;
    }
    m_build = std::move(state);
    return true;
}

bool RZSlideshowBuilder::buildStep(ns::Error *error)
{
    if (!m_build)
        return true;
    bool ended = false;
    switch (m_build->phase) {
    case BuildState::Phase::Candidates:
        ended = candidatesStep();
        break;
    case BuildState::Phase::Order:
        ended = orderStep();
        break;
    case BuildState::Phase::SlideSets:
        ended = slideSetsStep();
        break;
    case BuildState::Phase::Replace:
        ended = replaceStep(error);
        break;
    }
    return ended;
}

float RZSlideshowBuilder::buildProgress() const
{
    if (!m_build)
        return m_builtOccurrences.isEmpty() ? 0.0f : 1.0f;
    // Reading the candidates takes most of a build; making the slide sets most of the rest.
    constexpr float kCandidatesShare = 0.6f;
    constexpr float kOrderShare = 0.05f;
    auto share = [](qsizetype done, qsizetype all) { return all > 0 ? float(done) / float(all) : 1.0f; };
    switch (m_build->phase) {
    case BuildState::Phase::Candidates: {
        const qsizetype all = m_build->notes ? m_build->notes->size() : m_build->duePrompts->size();
        return kCandidatesShare * share(m_build->next, all);
    }
    case BuildState::Phase::Order:
        return kCandidatesShare;
    case BuildState::Phase::SlideSets:
        return kCandidatesShare + kOrderShare
            + (1.0f - kCandidatesShare - kOrderShare) * share(m_build->next, m_build->ordered.size());
    case BuildState::Phase::Replace:
        break;
    }
    return 1.0f;
}

void RZSlideshowBuilder::cancelBuild()
{
    if (!m_build)
        return;
    discardBuild();
    m_build.reset();
}

void RZSlideshowBuilder::discardBuild()
{
    if (m_build->made.isEmpty())
        return;
    // Never saved, they leave the context as if they had never been made.
    ns::Error error;
    if (!m_build->context->deleteObjects(m_build->made, &error))
        qCWarning(lcStudy).noquote() << "The slide sets of a cancelled build stay:" << error.debugDescription();
    m_build->context->processPendingChanges();
    m_build->made.clear();
}

bool RZSlideshowBuilder::candidatesStep()
{
    // A slice of the notes, their facets and prompts read for all of them at once.
    constexpr qsizetype kNotesPerStep = 500;
    // Judged by a few stored columns, a step takes many more notes in the same time.
    constexpr qsizetype kStoredNotesPerStep = 5000;
    BuildState &state = *m_build;
    if (state.notes && state.storedValues) {
        const QList<RZNote *> slice = state.notes->mid(state.next, kStoredNotesPerStep);
        ns::Error error;
        if (std::optional<QList<RZFacetSet>> facetSets = facetSetsFromStoredFacets(slice, &error)) {
            state.candidates.append(*facetSets);
            state.next += slice.size();
        } else {
            // Nothing was drawn for the slice yet: its objects serve as well, with the same draws.
            qCWarning(lcStudy).noquote() << "The notes' stored facets cannot be read; reading them as objects:"
                                         << error.debugDescription();
            state.storedValues = false;
        }
        if (state.next < state.notes->size())
            return false;
    } else if (state.notes) {
        const QList<RZNote *> slice = state.notes->mid(state.next, kNotesPerStep);
        state.context->prefetchRelationshipKeyPaths(QList<ns::ManagedObject *>(slice.cbegin(), slice.cend()),
            { QStringLiteral("noteFacets"), QStringLiteral("facetPermutations") });
        state.candidates.append(candidateFacetSetsForSlideshow(slice));
        state.next += slice.size();
        if (state.next < state.notes->size())
            return false;
    } else {
        const QList<RZFacetPermutation *> slice = state.duePrompts->mid(state.next, kNotesPerStep);
        state.candidates.append(facetSetsFromFacetPermutations(slice));
        state.next += slice.size();
        if (state.next < state.duePrompts->size())
            return false;
    }
    state.phase = BuildState::Phase::Order;
    return false;
}

bool RZSlideshowBuilder::slideSetsStep()
{
    constexpr qsizetype kSlideSetsPerStep = 500;
    BuildState &state = *m_build;
    const bool multipleChoice = m_slideshow->multipleChoiceQuiz();
    const qsizetype end = std::min(state.ordered.size(), state.next + kSlideSetsPerStep);
    for (; state.next < end; ++state.next) {
        const RZFacetSet &facetSet = state.ordered.at(state.next);
        RZSlideSet *slideSet
            = multipleChoice ? multipleChoiceSlideSetForFacetSet(facetSet) : slideSetForFacetSet(facetSet);
        if (!slideSet)
            continue;
        // Joined to the slideshow only when the old session goes, so that until then the
        // session is the old one.
        auto *occurrence = rz::insertBeside<RZSlideSetOccurrence>(QStringLiteral("RZSlideSetOccurrence"), m_slideshow);
        occurrence->setSlideSet(slideSet);
        occurrence->setOrderPriority(float(state.occurrences.size() + 1));
        state.made.append(slideSet);
        state.made.append(occurrence);
        state.occurrences.append(occurrence);
    }
    if (state.next == state.ordered.size())
        state.phase = BuildState::Phase::Replace;
    return false;
}

bool RZSlideshowBuilder::replaceStep(ns::Error *error)
{
    BuildState &state = *m_build;
    if (!deleteSlidesInSlideshow(m_slideshow, error)) {
        cancelBuild();
        return true;
    }
    m_slideshow->setCompletionState(RZSlideshowCompletionStateNew);
    if (!state.occurrences.isEmpty())
        m_slideshow->setSelectedSlideSetOccurrence(state.occurrences.first());
    // Joined in one go: one at a time, each would be looked for among those before it.
    m_slideshow->setSlideSetOccurrences(state.occurrences);
    state.context->processPendingChanges();
    if (state.occurrences.isEmpty())
        m_slideshow->setCompletionState(RZSlideshowCompletionStateComplete);
    m_builtOccurrences = std::move(state.occurrences);
    m_build.reset();
    return true;
}
