#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/TimerSource.h"

#include <QList>
#include <functional>
#include <memory>
#include <optional>

class QRandomGenerator;
class RZCase;
class RZNote;
class RZNoteFacet;
class RZSlide;
class RZSlideController;
class RZSlideSet;
class RZSlideSetOccurrence;
class RZSlideshow;

// The kinds of session the study chooser offers, and the custom settings.
enum RZStandardSlideshowKind : int {
    RZStandardSlideshowKindAllDueNotes = 1,
    RZStandardSlideshowKindSelectedNotes = 2,
    RZStandardSlideshowKindSelectedCases = 3,
    RZStandardSlideshowKindDueInSelectedCases = 4,
    RZStandardSlideshowKindSelectedCasesWithSecondPrompt = 5,
    RZStandardSlideshowKindMultipleChoice = 6,
    RZStandardSlideshowKindMultipleChoiceSharedChoices = 7,
    RZStandardSlideshowKindWronglyAnsweredInSelectedCases = 8,
    RZStandardSlideshowKindCustom = 100,
};

// The session screen's view of the controller. A delegate that goes away first is forgotten
// by every controller it serves.
class RZSlideControllerDelegate
{
public:
    virtual ~RZSlideControllerDelegate();

    // The slide index took a new value, or the session moved to another occurrence.
    virtual void slideControllerCurrentSlideDidChange(RZSlideController *controller) = 0;
    // After every grading, and when a commit gives an ungraded set the default grade.
    virtual void slideControllerDidUpdateCurrentSlideSetWithGradeChange(RZSlideController *controller, bool change) = 0;
    // Repeat occurrences were inserted into the working copy at these indexes, in this order.
    virtual void slideControllerDidInsertSlideSetOccurrencesAtIndexes(
        RZSlideController *controller, const QList<qsizetype> &indexes);

private:
    friend class RZSlideController;
    QList<RZSlideController *> m_controllers;
};

// The engine of a study session: a working copy of the shared slideshow's occurrences in
// play order and the position in it (occurrence, slide, facet). It moves with a short
// transition lock, runs the automatic advance, records grades, and commits a graded slide
// set to the note's history and its prompt's schedule; a wrong answer can come back later
// in the session as a repeat. Main thread, on the slideshow's context.
//
// Every delay waits on the timer source given at creation (the event loop in the program, a
// stepped clock in tests); random draws come from the generator given with it.
class RZSlideController
{
public:
    static constexpr double kTransitionTimeInterval = 0.1;
    // From grading to the next occurrence, when grading advances.
    static constexpr double kGradingAdvanceDelay = 0.3;
    // From a multiple-choice answer to the next occurrence, so that the answer can be seen.
    static constexpr double kChoiceAdvanceDelay = 1.5;
    // Added to a facet's view time before the automatic advance moves on.
    static constexpr double kAutomaticAdvancePause = 1.0;

    // `random` is not owned and outlives the controller.
    RZSlideController(std::shared_ptr<ns::TimerSource> timers, QRandomGenerator *random);
    ~RZSlideController();
    RZSlideController(const RZSlideController &) = delete;
    RZSlideController &operator=(const RZSlideController &) = delete;

    RZSlideshow *slideshow() const { return m_slideshow; }
    void setSlideshow(RZSlideshow *slideshow) { m_slideshow = slideshow; }
    // The working copy: the occurrences in play order, repeats included.
    const QList<RZSlideSetOccurrence *> &slideSetOccurrences() const { return m_occurrences; }
    qsizetype slideSetOccurrenceIndex() const { return m_slideSetOccurrenceIndex; }
    qsizetype slideInSetIndex() const { return m_slideInSetIndex; }
    // Tells the delegate when the index changes.
    void setSlideInSetIndex(qsizetype index);
    qsizetype facetInSlideIndex() const { return m_facetInSlideIndex; }
    void setFacetInSlideIndex(qsizetype index) { m_facetInSlideIndex = index; }
    const QList<RZCase *> &selectedCases() const { return m_selectedCases; }
    void setSelectedCases(const QList<RZCase *> &cases) { m_selectedCases = cases; }
    const QList<RZNote *> &selectedNotes() const { return m_selectedNotes; }
    void setSelectedNotes(const QList<RZNote *> &notes) { m_selectedNotes = notes; }
    double transitionTimeInterval() const { return m_transitionTimeInterval; }
    bool isTransitioning() const { return m_isTransitioning; }
    bool rescheduleCurrentSetWhenSkippingToNextSlideSet() const { return m_rescheduleWhenSkipping; }
    void setRescheduleCurrentSetWhenSkippingToNextSlideSet(bool value) { m_rescheduleWhenSkipping = value; }
    // Null while a rebuild runs. Not owned.
    RZSlideControllerDelegate *delegate() const { return m_delegateDetached ? nullptr : m_delegate; }
    void setDelegate(RZSlideControllerDelegate *delegate);

    // Position. Lookups out of range, or of objects a deletion or merge took away, answer none.
    RZSlideSetOccurrence *currentSlideSetOccurrence() const;
    RZSlideSet *currentSlideSet() const;
    RZSlide *currentSlide() const;
    RZNoteFacet *currentNoteFacet() const;
    bool canSelectNextSlideSet() const;
    bool canSelectPreviousSlideSet() const;
    bool canSelectNextSlide() const;
    bool canSelectPreviousSlide() const;
    bool canSelectNextFacet() const;
    // Repeats are shown, not graded again.
    bool canGradeCurrentSlideSet() const;

    // Session life.
    //
    // Sets the slideshow up for a kind of session; the custom kind keeps every setting. Throws
    // RZException for a kind it does not know, before it changes anything.
    void configureStandardSlideshow(int kind);
    // Builds the session afresh from the selected cases and notes, outside the undo history,
    // then saves and syncs the library. The delegate hears nothing meanwhile. A refused build
    // leaves the old session and reports why.
    void rebuildSlideshow(ns::Error *error = nullptr);
    // The same rebuild in steps on the timer source, one slice of the build a turn, so that the
    // window paints and takes input between them; the build's last step and the save run in
    // one turn. `progress` hears the share done, from 0 to 1, after each step; `completion`
    // hears once how the rebuild ended, unless it is cancelled first. A rebuild under way is
    // cancelled by a new one.
    using RebuildProgress = std::function<void(float fraction)>;
    using RebuildCompletion = std::function<void(const ns::Error &error)>;
    void rebuildSlideshowInSteps(RebuildProgress progress, RebuildCompletion completion);
    // Stops a rebuild under way: what it made goes, the old session stays as it was, and its
    // completion is not called.
    void cancelRebuild();
    bool isRebuilding() const { return m_rebuild != nullptr; }
    // Takes up the slideshow's state to play it, resuming at its selected occurrence.
    void setupSlideshow();
    // Commits the current slide set, saves and lets go of the session.
    void teardownSlideshow();
    // Lets go of the session without touching its objects, for when they are about to go. A
    // rebuild under way is cancelled.
    void letGoOfSlideshow();

    // Moves. While a transition runs, a move waits for its end and then runs, in order; a
    // move that one of those asks for goes before the rest, as its own next step. A jump to an
    // occurrence cancels every move still waiting, timed or not.
    void selectNextFacet();
    void selectNextSlide();
    void selectPreviousSlide();
    void selectNextSlideSet();
    void selectPreviousSlideSet();
    void moveToSlideSetOccurrenceAtIndex(qsizetype index, bool selectLastSlide = false);
    void selectFirstStopFacetInCurrentSlide();
    // Ends the running transition at once and runs every move waiting for it, as the ends of
    // the transitions would, so that what comes next acts where those moves lead.
    void finishWaitingMoves();
    bool isPlaying() const { return m_isPlaying; }
    void setIsPlaying(bool playing);
    void togglePlayState() { setIsPlaying(!m_isPlaying); }

    // Grading.
    void gradeCurrentSlideSetCorrect();
    void gradeCurrentSlideSetIncorrect();
    void gradeCurrentSlideSetCorrectAndForceAdvance(bool force);
    void gradeCurrentSlideSetIncorrectAndForceAdvance(bool force);
    // `index` counts the answers of the multiple-choice slide from 0.
    void gradeCurrentSlideSetWithChoice(qsizetype index);
    void toggleCommittedGradeOfCurrentSlideSet();
    // Commits the current slide set: a study event on its note, its prompt's schedule
    // replayed, the prompt no longer due; then RZDueNotesDidUpdateNotification.
    void rescheduleCurrentSlideSetAddingRepeats(bool addRepeats);
    void addSlideSetRepeatsSoonAfterCurrent(bool soon, bool atEnd);

private:
    friend class RZSlideControllerDelegate;
    using Move = void (RZSlideController::*)();
    struct Rebuild;

    // Clears the position and detaches the delegate, for a rebuild about to start.
    void prepareForRebuild();
    void runRebuildStep();
    void finishRebuild(const ns::Error &error);

    ns::TimerSource::TimerId schedule(double seconds, Move move);
    void cancelTimer(ns::TimerSource::TimerId &timer);
    void cancelAllTimers();
    // True when the move has to wait for the running transition, and has been queued.
    bool deferWhileTransitioning(Move move);
    void beginTransition();
    void endTransition();
    void cancelWaitingMoves();
    void moveToIndex(qsizetype index, bool selectLastSlide);
    void scheduleNextFacetChange();
    void gradeCurrentSlideSet(int grade);
    void commitSlideSet(RZSlideSet *slideSet);
    void deleteCommittedStudyEvent(RZSlideSet *slideSet);
    void moveToOccurrence(RZSlideSetOccurrence *occurrence, bool selectLastSlide);
    RZSlideSetOccurrence *insertRepeatOccurrence(RZSlideSet *slideSet, qsizetype index);
    void notifyCurrentSlideDidChange();
    void notifyGradeChange(bool change);

    std::shared_ptr<ns::TimerSource> m_timers;
    QRandomGenerator *m_random;
    RZSlideshow *m_slideshow = nullptr;
    QList<RZSlideSetOccurrence *> m_occurrences;
    qsizetype m_slideSetOccurrenceIndex = 0;
    qsizetype m_slideInSetIndex = 0;
    qsizetype m_facetInSlideIndex = 0;
    QList<RZCase *> m_selectedCases;
    QList<RZNote *> m_selectedNotes;
    bool m_isPlaying = false;
    double m_transitionTimeInterval = kTransitionTimeInterval;
    bool m_isTransitioning = false;
    bool m_rescheduleWhenSkipping = false;
    RZSlideControllerDelegate *m_delegate = nullptr;
    bool m_delegateDetached = false;

    // Every timer this controller has pending, so that none outlives it.
    QList<ns::TimerSource::TimerId> m_timerIds;
    ns::TimerSource::TimerId m_automaticAdvance = 0;
    ns::TimerSource::TimerId m_transitionEnd = 0;
    QList<Move> m_movesAfterTransition;
    // While a waiting move runs: where the moves it defers in turn go, ahead of the others.
    std::optional<qsizetype> m_deferredMovesInsertion;
    std::unique_ptr<Rebuild> m_rebuild;
};
