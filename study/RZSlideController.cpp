/*
 * Runs a study session over a list of slide set occurrences. Three indexes hold the position:
 * occurrence, slide in its set, facet in its slide. Moves pass through a transition lock, which
 * queues those that come too early. Grading only marks a slide set; leaving it or tearing the
 * session down commits the grade, which records a study event, updates the schedule and may insert
 * repeats into the list. Since repeats share the slide set of the first showing, grade and commit
 * count once for all of them. setupSlideshow() must fill the list before any move.
 */
#include "study/RZSlideController.h"

#include "study/RZSlideshowBuilder.h"
#include "study/RZStudyLogging.h"
#include "study/RZStudyObjects.h"

#include "model/RZFacetPermutation.h"
#include "model/RZManagedObjectContext.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZScheduleManager.h"
#include "model/RZSlide.h"
#include "model/RZSlideFacetOccurrence.h"
#include "model/RZSlideSet.h"
#include "model/RZSlideSetOccurrence.h"
#include "model/RZSlideshow.h"
#include "model/RZStudyEvent.h"
#include "model/RZStudySchedulerUpdates.h"
#include "model/extensions/RZCollectionExtensions.h"
#include "model/schedulers/RZException.h"
#include "model/schedulers/RZStudyScheduler.h"
#include "platform/coredata/UndoSuppression.h"
#include "platform/foundation/NotificationCenter.h"
#include "store/RZLibrary.h"

#include <QRandomGenerator>
#include <algorithm>
#include <optional>

namespace
{

// What a standard kind sets; the custom kind sets nothing.
struct KindSettings {
    int kind;
    int noteSource;
    bool onlyDueNotes;
    int promptSelectionMode;
    bool multipleChoice;
    // Left as it is when not given.
    std::optional<bool> shuffleWrongChoices;
};

const QList<KindSettings> &standardKinds()
{
    // The two multiple choice kinds differ only in the last value, false against true; an empty
    // one is skipped by configureStandardSlideshow().
    static const QList<KindSettings> kinds = {
        { RZStandardSlideshowKindAllDueNotes, RZSlideshowNoteSourceAllNotes, true, 0, false, {} },
        { RZStandardSlideshowKindSelectedNotes, RZSlideshowNoteSourceSelectedNotes, false, 0, false, {} },
        { RZStandardSlideshowKindSelectedCases, RZSlideshowNoteSourceSelectedCases, false, 0, false, {} },
        { RZStandardSlideshowKindDueInSelectedCases, RZSlideshowNoteSourceSelectedCases, true, 0, false, {} },
        { RZStandardSlideshowKindSelectedCasesWithSecondPrompt, RZSlideshowNoteSourceSelectedCases, false, 1, false,
            {} },
        { RZStandardSlideshowKindMultipleChoice, RZSlideshowNoteSourceSelectedCases, false, 0, true, false },
        { RZStandardSlideshowKindMultipleChoiceSharedChoices, RZSlideshowNoteSourceSelectedCases, false, 0, true,
            true },
        { RZStandardSlideshowKindWronglyAnsweredInSelectedCases, RZSlideshowNoteSourceLastWrongInSelectedCases, false,
            0, false, {} },
    };
    return kinds;
}

ns::ManagedObjectContext *contextOf(const ns::ManagedObject *object)
{
    return object ? object->managedObjectContext() : nullptr;
}

} // namespace

RZSlideControllerDelegate::~RZSlideControllerDelegate()
{
    // Clears the field directly: setDelegate(nullptr) would take the controller out of the very
    // list this loop walks.
    for (RZSlideController *controller : std::as_const(m_controllers))
        controller->m_delegate = nullptr;
}

void RZSlideControllerDelegate::slideControllerDidInsertSlideSetOccurrencesAtIndexes(
    RZSlideController *, const QList<qsizetype> &)
{
}

RZSlideController::RZSlideController(std::shared_ptr<ns::TimerSource> timers, QRandomGenerator *random)
    : m_timers(std::move(timers))
    , m_random(random)
{
}

RZSlideController::~RZSlideController()
{
    // The timer callbacks hold a bare pointer to this controller, so none may be left to fire
    // after it is gone.
    cancelRebuild();
    cancelAllTimers();
    setDelegate(nullptr);
}

void RZSlideController::setDelegate(RZSlideControllerDelegate *delegate)
{
    // The link runs both ways, so that whichever side dies first can clear the other. Removing
    // before appending keeps a controller in the list once, also when the same delegate is set
    // again.
    if (m_delegate)
        m_delegate->m_controllers.removeOne(this);
    m_delegate = delegate;
    if (m_delegate)
        m_delegate->m_controllers.append(this);
}

void RZSlideController::setSlideInSetIndex(qsizetype index)
{
    // Tells the delegate only of a real change. A move between two sets that both show slide 0
    // passes unnoticed here, which is why moveToOccurrence() notifies on its own.
    if (index == m_slideInSetIndex)
        return;
    m_slideInSetIndex = index;
    notifyCurrentSlideDidChange();
}

void RZSlideController::notifyCurrentSlideDidChange()
{
    if (RZSlideControllerDelegate *listener = delegate())
        listener->slideControllerCurrentSlideDidChange(this);
}

void RZSlideController::notifyGradeChange(bool change)
{
    if (RZSlideControllerDelegate *listener = delegate())
        listener->slideControllerDidUpdateCurrentSlideSetWithGradeChange(this, change);
}

// Position --------------------------------------------------------------------------------

RZSlideSetOccurrence *RZSlideController::currentSlideSetOccurrence() const
{
    return rz::objectOrNilAtIndex(m_occurrences, m_slideSetOccurrenceIndex);
}

RZSlideSet *RZSlideController::currentSlideSet() const
{
    const RZSlideSetOccurrence *occurrence = currentSlideSetOccurrence();
    // The list is not pruned when objects are deleted, so an entry may be dead and is checked at
    // each read. Callers take null as nothing to show.
    if (!rz::isLive(occurrence))
        return nullptr;
    RZSlideSet *slideSet = occurrence->slideSet();
    return rz::isLive(slideSet) ? slideSet : nullptr;
}

RZSlide *RZSlideController::currentSlide() const
{
    const RZSlideSet *slideSet = currentSlideSet();
    return slideSet ? rz::objectOrNilAtIndex(slideSet->slides(), m_slideInSetIndex) : nullptr;
}

RZNoteFacet *RZSlideController::currentNoteFacet() const
{
    const RZSlide *slide = currentSlide();
    return slide ? rz::objectOrNilAtIndex(slide->orderedNoteFacets(), m_facetInSlideIndex) : nullptr;
}

bool RZSlideController::canSelectNextSlideSet() const
{
    // The size is signed, so an empty list gives 0 <= -2 and thus false. With four occurrences,
    // index 2 still has a next one and index 3 has not.
    return m_slideSetOccurrenceIndex <= m_occurrences.size() - 2;
}

bool RZSlideController::canSelectPreviousSlideSet() const
{
    return m_slideSetOccurrenceIndex > 0;
}

bool RZSlideController::canSelectNextSlide() const
{
    const RZSlideSet *slideSet = currentSlideSet();
    if (!slideSet)
        return false;
    return m_slideInSetIndex <= slideSet->slides().size() - 2 || canSelectNextSlideSet();
}

bool RZSlideController::canSelectPreviousSlide() const
{
    return m_slideInSetIndex > 0 || canSelectPreviousSlideSet();
}

bool RZSlideController::canSelectNextFacet() const
{
    if (!currentSlideSet())
        return false;
    const RZSlide *slide = currentSlide();
    const qsizetype facets = slide ? slide->slideFacetOccurrences().size() : 0;
    // Without a slide the facet index is -1 and the count 0, so -1 < -1 fails and the answer rests
    // on whether there is a next slide.
    return m_facetInSlideIndex < facets - 1 || canSelectNextSlide();
}

bool RZSlideController::canGradeCurrentSlideSet() const
{
    const RZSlideSetOccurrence *occurrence = currentSlideSetOccurrence();
    // A repeat shows a set again whose grade is settled at its first showing. The grading methods
    // do not ask this themselves; gradeCurrentSlideSet() has its own test for repeats.
    return rz::isLive(occurrence) && !occurrence->isRepeat();
}

// Session life ----------------------------------------------------------------------------

void RZSlideController::configureStandardSlideshow(int kind)
{
    ns::ManagedObjectContext *context = contextOf(m_slideshow);
    if (!context)
        return;
    const QList<KindSettings> &kinds = standardKinds();
    const auto settings = std::find_if(
        kinds.cbegin(), kinds.cend(), [kind](const KindSettings &candidate) { return candidate.kind == kind; });
    // Thrown before anything is changed, so an unknown kind leaves both slideshow and list as they
    // were.
    if (settings == kinds.cend() && kind != RZStandardSlideshowKindCustom)
        throw RZException(QStringLiteral("Invalid choice in configureStandardSlideshow"));

    const ns::UndoSuppression configuring(context);
    // The old occurrences no longer match the settings; setupSlideshow() fills the list again. For
    // the custom kind this is all that happens.
    m_occurrences.clear();
    if (settings == kinds.cend())
        return;
    m_slideshow->resetStandardSlideshowPropertiesToDefaults();
    m_slideshow->setNoteSource(settings->noteSource);
    m_slideshow->setOnlyDueNotes(settings->onlyDueNotes);
    m_slideshow->setPromptSelectionMode(settings->promptSelectionMode);
    m_slideshow->setResponseSelectionMode(-1);
    m_slideshow->setMultipleChoiceQuiz(settings->multipleChoice);
    if (settings->shuffleWrongChoices)
        m_slideshow->setShuffleWrongChoices(*settings->shuffleWrongChoices);
}

void RZSlideController::setupSlideshow()
{
    ns::ManagedObjectContext *context = contextOf(m_slideshow);
    if (!context)
        return;
    const ns::UndoSuppression settingUp(context, ns::UndoSuppression::History::Clear);
    if (m_slideshow->completionState() == RZSlideshowCompletionStateNew)
        m_slideshow->setCompletionState(RZSlideshowCompletionStateInProgress);
    m_slideInSetIndex = 0;
    m_occurrences = m_slideshow->orderedAndCompleteSlideSetOccurrences();
    // indexOf() gives -1 when nothing is selected or the selected occurrence is no longer in the
    // list; the session then starts at 0.
    m_slideSetOccurrenceIndex
        = std::max<qsizetype>(m_occurrences.indexOf(m_slideshow->selectedSlideSetOccurrence()), 0);
    // The occurrence the session resumes at is the one seen, also when the selected one can
    // no longer be shown; otherwise the session could never complete.
    if (RZSlideSetOccurrence *resumed = currentSlideSetOccurrence()) {
        resumed->setHasBeenSeen(true);
        m_slideshow->setSelectedSlideSetOccurrence(resumed);
    }
    // Comes after the indexes are set, as the stop facet depends on the slide they point at.
    selectFirstStopFacetInCurrentSlide();
    setIsPlaying(false);
}

void RZSlideController::teardownSlideshow()
{
    // Commits the set on screen while list and index still point at it, then saves, and only then
    // clears the position. Repeats are left out, as the session shows nothing more.
    rescheduleCurrentSlideSetAddingRepeats(false);
    if (RZManagedObjectContext *context = m_slideshow ? m_slideshow->managedObjectContext() : nullptr) {
        if (RZLibrary *library = context->library())
            library->saveAndWait();
    }
    letGoOfSlideshow();
}

void RZSlideController::letGoOfSlideshow()
{
    // Nothing still waiting may act on the session once it is let go.
    cancelRebuild();
    cancelAllTimers();
    m_movesAfterTransition.clear();
    // The timer that would have opened the lock has just been cancelled; left set, the flag would
    // make a next session queue its moves for good.
    m_isTransitioning = false;
    m_occurrences.clear();
    m_slideSetOccurrenceIndex = 0;
    m_slideInSetIndex = 0;
    m_facetInSlideIndex = 0;
    m_selectedCases.clear();
    m_selectedNotes.clear();
}

// Timers and the transition lock ----------------------------------------------------------

ns::TimerSource::TimerId RZSlideController::schedule(double seconds, Move move)
{
    // The id is known only once schedule() returns, after the callback has been made. Sharing it
    // lets the callback read the value when it fires.
    auto id = std::make_shared<ns::TimerSource::TimerId>(0);
    *id = m_timers->schedule(seconds, [this, id, move] {
        // The timer is forgotten before its move runs. The move may schedule a new advance or
        // transition, and clearing the fields afterwards would wipe the new id.
        m_timerIds.removeOne(*id);
        if (m_automaticAdvance == *id)
            m_automaticAdvance = 0;
        if (m_transitionEnd == *id)
            m_transitionEnd = 0;
        (this->*move)();
    });
    m_timerIds.append(*id);
    return *id;
}

void RZSlideController::cancelTimer(ns::TimerSource::TimerId &timer)
{
    // 0 stands for no timer, in both fields that hold one.
    if (timer == 0)
        return;
    m_timers->cancel(timer);
    m_timerIds.removeOne(timer);
    timer = 0;
}

void RZSlideController::cancelAllTimers()
{
    for (const ns::TimerSource::TimerId timer : std::as_const(m_timerIds))
        m_timers->cancel(timer);
    m_timerIds.clear();
    m_automaticAdvance = 0;
    m_transitionEnd = 0;
}

void RZSlideController::cancelWaitingMoves()
{
    m_movesAfterTransition.clear();
    // The lock itself runs out as usual.
    for (const ns::TimerSource::TimerId timer : std::as_const(m_timerIds)) {
        // Drops the automatic advance and also the delayed advances after grading, which are known
        // only through m_timerIds. Without its end timer the lock would stay shut.
        if (timer != m_transitionEnd)
            m_timers->cancel(timer);
    }
    m_timerIds.removeIf([this](ns::TimerSource::TimerId timer) { return timer != m_transitionEnd; });
    m_automaticAdvance = 0;
}

bool RZSlideController::deferWhileTransitioning(Move move)
{
    // True means the move has been queued and the caller must return at once; it is called again
    // from endTransition() and checks its conditions afresh then.
    if (!m_isTransitioning)
        return false;
    // A move re-posted to the run loop by a move that itself waited would come before the
    // moves that waited longer; it keeps that place here.
    if (m_deferredMovesInsertion)
        m_movesAfterTransition.insert((*m_deferredMovesInsertion)++, move);
    else
        m_movesAfterTransition.append(move);
    return true;
}

void RZSlideController::beginTransition()
{
    // A running transition keeps its end time; starting another within it does not prolong the
    // lock.
    if (m_isTransitioning)
        return;
    m_isTransitioning = true;
    m_transitionEnd = schedule(m_transitionTimeInterval, &RZSlideController::endTransition);
}

void RZSlideController::endTransition()
{
    m_isTransitioning = false;
    // The moves that came during the transition run in their order; one that starts a
    // transition of its own holds the rest back until that one ends.
    while (!m_isTransitioning && !m_movesAfterTransition.isEmpty()) {
        const Move move = m_movesAfterTransition.takeFirst();
        // Set only while a waiting move runs, so that moves it asks for go to the front; moves
        // asked for at other times go to the end.
        m_deferredMovesInsertion = 0;
        (this->*move)();
        m_deferredMovesInsertion.reset();
    }
}

void RZSlideController::finishWaitingMoves()
{
    // A waiting move that starts a transition of its own holds the rest back; that one ends
    // at once too.
    while (m_isTransitioning) {
        // The timer must go first, or it would fire later and open a lock that a newer transition
        // had closed.
        cancelTimer(m_transitionEnd);
        endTransition();
    }
}

void RZSlideController::scheduleNextFacetChange()
{
    // Cancelled before any of the early returns, so that at most one automatic advance waits, and
    // so that setIsPlaying(false) stops it through this method.
    cancelTimer(m_automaticAdvance);
    if (!m_isPlaying)
        return;
    const RZNoteFacet *facet = currentNoteFacet();
    const double viewTime = facet ? facet->viewTime() : 0;
    // A facet without a view time waits for the user.
    if (viewTime < 0.001)
        return;
    m_automaticAdvance = schedule(viewTime + kAutomaticAdvancePause, &RZSlideController::selectNextFacet);
}

void RZSlideController::setIsPlaying(bool playing)
{
    if (playing == m_isPlaying)
        return;
    m_isPlaying = playing;
    scheduleNextFacetChange();
}

// Moves -----------------------------------------------------------------------------------

void RZSlideController::selectFirstStopFacetInCurrentSlide()
{
    const RZSlide *slide = currentSlide();
    if (!slide) {
        // No facet is current; the automatic advance then finds no view time and stays off.
        m_facetInSlideIndex = -1;
        return;
    }
    const QList<RZNoteFacet *> facets = slide->orderedNoteFacets();
    const RZNoteFacet *first = facets.isEmpty() ? nullptr : facets.first();
    // Only the prompt shows at first; everything else shows at once.
    if (m_slideInSetIndex == 0 && first && first->canBePrompt() && !m_slideshow->multipleChoiceQuiz())
        m_facetInSlideIndex = 0;
    else
        m_facetInSlideIndex = facets.size() - 1;
}

void RZSlideController::selectNextFacet()
{
    if (deferWhileTransitioning(&RZSlideController::selectNextFacet))
        return;
    // While playing, the end of the last occurrence leads back to the first. With a single
    // occurrence index 0 is already current and moveToIndex() does nothing, so playing comes to
    // rest there.
    if (!canSelectNextFacet()) {
        // The automatic advance starts the session over.
        if (m_isPlaying)
            moveToIndex(0, false);
        return;
    }
    beginTransition();
    const RZSlide *slide = currentSlide();
    const qsizetype lastFacet = slide ? slide->slideFacetOccurrences().size() - 1 : -1;
    if (m_facetInSlideIndex < lastFacet) {
        // Goes straight to the last facet: on a slide with three, the index jumps from 0 to 2 and
        // the whole answer shows in one step.
        m_facetInSlideIndex = lastFacet;
        scheduleNextFacetChange();
    } else {
        // The transition begun above makes this call wait in the queue; the slide changes when
        // that transition ends. The same holds for selectNextSlideSet() within selectNextSlide().
        selectNextSlide();
    }
}

void RZSlideController::selectNextSlide()
{
    if (deferWhileTransitioning(&RZSlideController::selectNextSlide) || !canSelectNextSlide())
        return;
    beginTransition();
    const RZSlideSet *slideSet = currentSlideSet();
    // Passing the last slide commits the set, with the default grade if the user gave none. On the
    // last occurrence canSelectNextSlide() has already returned, so there the commit is left to
    // teardown or, for a graded set, to a move elsewhere.
    if (m_slideInSetIndex >= slideSet->slides().size() - 1) {
        rescheduleCurrentSlideSetAddingRepeats(true);
        selectNextSlideSet();
    } else {
        setSlideInSetIndex(m_slideInSetIndex + 1);
        selectFirstStopFacetInCurrentSlide();
    }
    scheduleNextFacetChange();
}

void RZSlideController::selectPreviousSlide()
{
    if (deferWhileTransitioning(&RZSlideController::selectPreviousSlide) || !canSelectPreviousSlide())
        return;
    if (m_slideInSetIndex > 0) {
        beginTransition();
        setSlideInSetIndex(m_slideInSetIndex - 1);
        selectFirstStopFacetInCurrentSlide();
    } else if (canSelectPreviousSlideSet()) {
        beginTransition();
        // Going back lands on the last slide of the previous set, so that stepping backwards
        // passes over every slide. selectPreviousSlideSet() lands on the first one instead.
        moveToIndex(m_slideSetOccurrenceIndex - 1, true);
    }
    scheduleNextFacetChange();
}

void RZSlideController::selectNextSlideSet()
{
    if (deferWhileTransitioning(&RZSlideController::selectNextSlideSet) || !canSelectNextSlideSet())
        return;
    // Taken as a pointer before the commit, which may insert repeats and shift the indexes.
    RZSlideSetOccurrence *next = m_occurrences.at(m_slideSetOccurrenceIndex + 1);
    // When this is off, a skipped set that has no grade stays uncommitted; moveToOccurrence()
    // commits only a graded one.
    if (m_rescheduleWhenSkipping)
        rescheduleCurrentSlideSetAddingRepeats(true);
    beginTransition();
    moveToOccurrence(next, false);
}

void RZSlideController::selectPreviousSlideSet()
{
    if (deferWhileTransitioning(&RZSlideController::selectPreviousSlideSet) || !canSelectPreviousSlideSet())
        return;
    beginTransition();
    moveToIndex(m_slideSetOccurrenceIndex - 1, false);
}

void RZSlideController::moveToSlideSetOccurrenceAtIndex(qsizetype index, bool selectLastSlide)
{
    // The cast turns a negative index into a huge one, so a single comparison catches both ends.
    // Unlike the step moves, this jump neither waits for the lock nor closes it.
    if (index == m_slideSetOccurrenceIndex || quint64(index) >= quint64(m_occurrences.size()))
        return;
    // What was asked before the jump was asked of the occurrence left; it would act on one
    // the user has not even seen yet.
    cancelWaitingMoves();
    moveToIndex(index, selectLastSlide);
}

void RZSlideController::moveToIndex(qsizetype index, bool selectLastSlide)
{
    if (index == m_slideSetOccurrenceIndex || quint64(index) >= quint64(m_occurrences.size()))
        return;
    moveToOccurrence(m_occurrences.at(index), selectLastSlide);
}

void RZSlideController::moveToOccurrence(RZSlideSetOccurrence *occurrence, bool selectLastSlide)
{
    // Must run while the index still points at the set being left, as the commit works on the
    // current one.
    if (const RZSlideSet *current = currentSlideSet(); current && current->hasBeenGraded())
        rescheduleCurrentSlideSetAddingRepeats(true);
    // The commit may have inserted a repeat in front of the occurrence asked for; the move
    // goes to that occurrence wherever it now is.
    const qsizetype index = m_occurrences.indexOf(occurrence);
    // With twelve occurrences, a wrong answer at 1 and a jump to 9, a repeat put in at 6 moves the
    // target to 10.
    if (index < 0 || index == m_slideSetOccurrenceIndex)
        return;
    m_slideSetOccurrenceIndex = index;
    const RZSlideSet *slideSet = currentSlideSet();
    const qsizetype slides = slideSet ? slideSet->slides().size() : 0;
    // The slide index is set before the stop facet is chosen, which treats slide 0 differently.
    setSlideInSetIndex(selectLastSlide ? std::max<qsizetype>(slides - 1, 0) : 0);
    selectFirstStopFacetInCurrentSlide();
    // A dead occurrence still becomes the current position, showing nothing, but is neither marked
    // as seen nor stored as the selected one.
    if (rz::isLive(occurrence)) {
        const ns::UndoSuppression marking(contextOf(occurrence));
        occurrence->setHasBeenSeen(true);
        m_slideshow->setSelectedSlideSetOccurrence(occurrence);
    }
    notifyCurrentSlideDidChange();
    scheduleNextFacetChange();
}

// Grading ---------------------------------------------------------------------------------

void RZSlideController::gradeCurrentSlideSet(int grade)
{
    RZSlideSetOccurrence *occurrence = currentSlideSetOccurrence();
    RZSlideSet *slideSet = currentSlideSet();
    if (!slideSet)
        return;
    // Until the commit a grade can be overwritten freely. Afterwards only a different grade on a
    // first showing counts, and it has to undo the commit; on a repeat the grade stands. The
    // delegate hears of each case, with false when the grade did not change.
    const bool committed = slideSet->hasBeenRescheduled();
    const bool toggle = committed && !occurrence->isRepeat() && slideSet->grade() != grade;
    {
        const ns::UndoSuppression grading(contextOf(slideSet));
        occurrence->setHasBeenGraded(true);
        if (!committed)
            slideSet->setGrade(grade);
        else if (toggle)
            toggleCommittedGradeOfCurrentSlideSet();
    }
    notifyGradeChange(!committed || toggle);
}

void RZSlideController::gradeCurrentSlideSetCorrect()
{
    gradeCurrentSlideSet(RZSlideSetGradeCorrect);
}

void RZSlideController::gradeCurrentSlideSetIncorrect()
{
    gradeCurrentSlideSet(RZSlideSetGradeIncorrect);
}

void RZSlideController::gradeCurrentSlideSetCorrectAndForceAdvance(bool force)
{
    gradeCurrentSlideSetCorrect();
    // Only scheduled, so the user sees the grade for a moment. A jump or a teardown in the
    // meantime cancels the advance; if a transition is running when it fires, it joins the queue.
    if (force || (m_slideshow && m_slideshow->gradingAdvancesImmediately()))
        schedule(kGradingAdvanceDelay, &RZSlideController::selectNextSlideSet);
}

void RZSlideController::gradeCurrentSlideSetIncorrectAndForceAdvance(bool force)
{
    gradeCurrentSlideSetIncorrect();
    if (force || (m_slideshow && m_slideshow->gradingAdvancesImmediately()))
        schedule(kGradingAdvanceDelay, &RZSlideController::selectNextSlideSet);
}

void RZSlideController::gradeCurrentSlideSetWithChoice(qsizetype index)
{
    const RZSlide *slide = currentSlide();
    if (!slide)
        return;
    const QList<RZSlideFacetOccurrence *> occurrences = slide->slideFacetOccurrences();
    const RZSlideFacetOccurrence *correct = nullptr;
    for (const RZSlideFacetOccurrence *occurrence : occurrences) {
        if (occurrence->isCorrectResponse())
            correct = occurrence;
    }
    // Index 0 holds the prompt.
    const RZSlideFacetOccurrence *chosen = index >= 0 ? rz::objectOrNilAtIndex(occurrences, index + 1) : nullptr;
    {
        const ns::UndoSuppression answering(contextOf(slide));
        for (RZSlideFacetOccurrence *occurrence : occurrences)
            occurrence->setIsUsersResponse(occurrence == chosen);
    }
    // Without the test for null, no choice on a slide without a correct response would compare
    // equal and count as correct.
    gradeCurrentSlideSet(chosen && chosen == correct ? RZSlideSetGradeCorrect : RZSlideSetGradeIncorrect);
    if (m_slideshow->gradingAdvancesImmediately())
        schedule(kChoiceAdvanceDelay, &RZSlideController::selectNextSlideSet);
}

void RZSlideController::toggleCommittedGradeOfCurrentSlideSet()
{
    RZSlideSet *slideSet = currentSlideSet();
    if (!slideSet)
        return;
    ns::ManagedObjectContext *context = contextOf(slideSet);
    // Nothing has been recorded yet, so it is enough to flip the grade; an ungraded set stays as
    // it is.
    if (!slideSet->hasBeenRescheduled()) {
        if (slideSet->hasBeenGraded()) {
            const ns::UndoSuppression regrading(context);
            slideSet->setGrade(
                slideSet->grade() == RZSlideSetGradeCorrect ? RZSlideSetGradeIncorrect : RZSlideSetGradeCorrect);
        }
        return;
    }
    {
        const ns::UndoSuppression uncommitting(context);
        const int previous = slideSet->grade();
        // The flag has to be cleared, or the reschedule below would take the set as committed and
        // record no new event.
        slideSet->setHasBeenRescheduled(false);
        deleteCommittedStudyEvent(slideSet);
        context->processPendingChanges();
        slideSet->setGrade(previous == RZSlideSetGradeCorrect ? RZSlideSetGradeIncorrect : RZSlideSetGradeCorrect);
    }
    qsizetype occurrences = 0;
    for (const RZSlideSetOccurrence *occurrence : slideSet->slideSetOccurrences())
        occurrences += rz::isLive(occurrence) ? 1 : 0;
    // A single live occurrence means that no repeat was added so far, so a change to incorrect may
    // add them. Changing correct to incorrect, back and once more to incorrect adds repeats the
    // first time only; those already in the list stay.
    rescheduleCurrentSlideSetAddingRepeats(occurrences == 1);
}

void RZSlideController::deleteCommittedStudyEvent(RZSlideSet *slideSet)
{
    const QString identifier = slideSet->studyEventIdentifier();
    slideSet->setStudyEventIdentifier(QString());
    RZNote *note = slideSet->note();
    // commitSlideSet() stores a null identifier when no event was recorded, so there is nothing to
    // delete.
    if (identifier.isNull() || !note)
        return;
    // Only the answer this commit recorded: after a merge the newest answer may be another
    // device's.
    for (RZStudyEvent *event : note->studyEvents()) {
        if (event->uniqueId() == identifier) {
            note->removeStudyEventsObject(event);
            // Taken off the note as well as deleted, and the loop ends here, as its event is gone.
            contextOf(note)->deleteObject(event);
            return;
        }
    }
}

// Commit and repeats ----------------------------------------------------------------------

void RZSlideController::rescheduleCurrentSlideSetAddingRepeats(bool addRepeats)
{
    if (quint64(m_slideSetOccurrenceIndex) >= quint64(m_occurrences.size()))
        return;
    if (RZSlideSet *slideSet = currentSlideSet()) {
        const ns::UndoSuppression committing(contextOf(slideSet), ns::UndoSuppression::History::Clear);
        // Only here does an ungraded set get the default grade. If that is itself ungraded, the
        // set is neither repeated nor committed.
        if (!slideSet->hasBeenGraded()) {
            const int defaultGrade = m_slideshow->defaultGrade();
            slideSet->setGrade(defaultGrade);
            if (defaultGrade != RZSlideSetGradeUngraded)
                notifyGradeChange(true);
        }
        // Makes a second call harmless: several moves commit on their way, and a set already
        // committed gets no further event or repeat, also when one of its repeats is passed. Only
        // the notification is posted again.
        const bool committed = slideSet->hasBeenRescheduled();
        // A note deleted here or by a merge has nothing left to show again.
        if (slideSet->grade() == RZSlideSetGradeIncorrect && !committed && addRepeats && rz::isLive(slideSet->note()))
            addSlideSetRepeatsSoonAfterCurrent(true, true);
        if (slideSet->hasBeenGraded() && !committed)
            commitSlideSet(slideSet);
    }
    ns::NotificationCenter::defaultCenter().post(RZDueNotesDidUpdateNotification, this);
}

void RZSlideController::commitSlideSet(RZSlideSet *slideSet)
{
    // Committed even when its note is gone, so that moving over it again adds nothing.
    slideSet->setHasBeenRescheduled(true);
    RZNote *note = slideSet->note();
    // A note deleted here or by a merge has no history left to add to.
    if (!rz::isLive(note))
        return;
    RZFacetPermutation *prompt = slideSet->facetPermutation();
    const RZStudyEvent *event = note->insertStudyEventForPromptFacetIdentifier(
        prompt ? prompt->promptFacetIdentifier() : QString(), slideSet->grade() == RZSlideSetGradeCorrect);
    slideSet->setStudyEventIdentifier(event ? event->uniqueId() : QString());
    // A set without a prompt has its answer recorded but no schedule to move on.
    if (prompt) {
        if (const std::shared_ptr<RZStudyScheduler> scheduler = prompt->studyScheduler())
            rz::updateScheduleProgressForFacetPermutation(*scheduler, prompt, note);
        prompt->setIsDueForStudy(false);
    }
    note->updateUserResponseMetrics();
    // The stack's due count no longer holds.
    if (RZManualCase *stack = note->manualCase())
        stack->clearCounts();
}

void RZSlideController::addSlideSetRepeatsSoonAfterCurrent(bool soon, bool atEnd)
{
    RZSlideSet *slideSet = currentSlideSet();
    if (!slideSet)
        return;
    const qsizetype current = m_slideSetOccurrenceIndex;
    const qsizetype count = m_occurrences.size();
    QList<qsizetype> inserted;
    {
        const ns::UndoSuppression repeating(contextOf(slideSet), ns::UndoSuppression::History::Clear);
        // The soon repeat needs two occurrences after the current one to land among.
        if (soon && m_slideshow->repeatWrongNotesThroughout() && current <= count - 3) {
            // With 20 occurrences and the current one at 3, the repeat lands at 8 to 13. Near the
            // end it is held to the last index: with 10 and the current one at 7 it goes in at 9,
            // in front of the last occurrence.
            const qsizetype index = std::min<qsizetype>(count - 1, current + 5 + qsizetype(m_random->generate() % 6));
            insertRepeatOccurrence(slideSet, index);
            inserted.append(index);
        }
        // The end repeat always has its place, also after the last occurrences.
        if (atEnd && m_slideshow->repeatWrongNotesAtEnd()) {
            // Read after the soon repeat went in, so both indexes hold for the finished list: ten
            // occurrences with a soon repeat at 9 give 9 and 11.
            inserted.append(m_occurrences.size());
            insertRepeatOccurrence(slideSet, m_occurrences.size());
        }
    }
    // The delegate is told once, when both repeats are in the list and it can look them up by
    // these indexes.
    if (!inserted.isEmpty()) {
        if (RZSlideControllerDelegate *listener = delegate())
            listener->slideControllerDidInsertSlideSetOccurrencesAtIndexes(this, inserted);
    }
}

RZSlideSetOccurrence *RZSlideController::insertRepeatOccurrence(RZSlideSet *slideSet, qsizetype index)
{
    auto *occurrence = rz::insertBeside<RZSlideSetOccurrence>(QStringLiteral("RZSlideSetOccurrence"), m_slideshow);
    occurrence->setIsRepeat(true);
    occurrence->setSlideSet(slideSet);
    occurrence->setSlideshow(m_slideshow);
    // The order is set against the list as it is without the new occurrence, the same list that
    // index refers to; only then does it go in. Saved order and m_occurrences have to agree, as
    // setupSlideshow() reads the list back from the slideshow.
    RZManagedObject::setOrderPriorityOfObjects(QList<RZSlideSetOccurrence *> { occurrence }, index, m_occurrences);
    m_occurrences.insert(index, occurrence);
    return occurrence;
}
