#pragma once

#include "model/RZManagedObject.h"
#include "platform/coredata/FetchRequest.h"

#include <QDateTime>
#include <QList>
#include <optional>

class RZSlideSet;
class RZSlideSetOccurrence;

namespace ns
{
class ManagedObjectContext;
} // namespace ns

// Which notes a session starts from (noteSource); notes not shown in sessions drop out.
enum RZSlideshowNoteSource : int {
    RZSlideshowNoteSourceAllNotes = 0,
    RZSlideshowNoteSourceSelectedCases = 1,
    RZSlideshowNoteSourceSelectedNotes = 2,
    // The notes of the selected cases whose last answer was wrong.
    RZSlideshowNoteSourceLastWrongInSelectedCases = 3,
};

// The order of the slide sets (noteOrder); any value not listed shuffles.
enum RZSlideshowNoteOrder : int {
    RZSlideshowNoteOrderShuffled = 0,
    RZSlideshowNoteOrderStackOrder = 1,
    RZSlideshowNoteOrderLongestDueFirst = 2,
    RZSlideshowNoteOrderLongestDueLast = 3,
    RZSlideshowNoteOrderBestKnownFirst = 4,
    RZSlideshowNoteOrderBestKnownLast = 5,
    RZSlideshowNoteOrderRecentlyIncorrectFirst = 6,
};

// How the notes limit is shared among stacks (noteFillMode); any other value takes the
// stacks in turn without sorting them.
enum RZSlideshowNoteFillMode : int {
    RZSlideshowNoteFillModeEvenShare = 0,
    RZSlideshowNoteFillModeMostDueFirst = 1,
    RZSlideshowNoteFillModeFewestDueFirst = 2,
    RZSlideshowNoteFillModeMostResponsesFirst = 3,
    RZSlideshowNoteFillModeFewestResponsesFirst = 4,
};

// A slide set's grade, and the slideshow's default grade.
enum RZSlideSetGrade : int {
    RZSlideSetGradeUngraded = 0,
    RZSlideSetGradeCorrect = 1,
    RZSlideSetGradeIncorrect = 2,
};

enum RZSlideshowCompletionState : int {
    // Built, not yet shown.
    RZSlideshowCompletionStateNew = 0,
    RZSlideshowCompletionStateInProgress = 1,
    // Complete or empty: there is nothing to continue.
    RZSlideshowCompletionStateComplete = 2,
};

// The library's one study session: the settings the study screens chose and the slide-set
// occurrences of the current session, kept in the library so that a session survives a
// relaunch and travels with sync.
class RZSlideshow : public RZManagedObject
{
public:
    inline static const QString kEntityName = QStringLiteral("RZSlideshow");
    inline static const QString kSharedSlideshowIdentifier = QStringLiteral("SharedSlideshow");

    // The slideshows with the shared uniqueId, by uniqueId; none for a null context.
    static std::optional<ns::FetchRequest> sharedSlideshowFetchRequest(ns::ManagedObjectContext *context);
    // The last slideshow of that fetch, made (outside the undo history) when there is none;
    // null for a null context.
    static RZSlideshow *sharedSlideshowInManagedObjectContext(ns::ManagedObjectContext *context);
    // Folds slideshows that share a uniqueId into the oldest.
    static void performPostMergeUpdateInManagedObjectContext(ns::ManagedObjectContext *context);
    // Keeps the slideshow with the earlier creationDate (the first when they are equal) and
    // deletes the other.
    static RZManagedObject *mergeObject(RZManagedObject *first, RZManagedObject *second);

    // What every standard session kind starts from: no multiple choice, no limit, the first
    // promptable facet as prompt and all other facets as response.
    void resetStandardSlideshowPropertiesToDefaults();
    // Marks the session complete once every occurrence that can still be shown has been seen
    // and its slide set graded. Occurrences whose objects are gone, or that can no longer be
    // shown, do not hold it back.
    void updateCompletionState();

    // By orderPriority, then uniqueId.
    QList<RZSlideSetOccurrence *> orderedSlideSetOccurrences() const;
    // Those of the ordered occurrences that can be shown: the slide set is there, has slides,
    // and every facet it shows still exists.
    QList<RZSlideSetOccurrence *> orderedAndCompleteSlideSetOccurrences() const;
    // The occurrences' slide sets, each once (repeats share their slide set), in order of
    // first occurrence; slide sets no longer in a context are left out.
    QList<RZSlideSet *> slideSets() const;

    // The notes limit must be a number of at least 1 (RZErrorDomain, code 200).
    bool validateValue(QVariant *value, const QString &key, ns::Error *error) override;

    QDateTime creationDate() const;
    void setCreationDate(const QDateTime &value);
    int noteSource() const;
    void setNoteSource(int value);
    bool onlyDueNotes() const;
    void setOnlyDueNotes(bool value);
    int noteOrder() const;
    void setNoteOrder(int value);
    bool groupNotesByCase() const;
    void setGroupNotesByCase(bool value);
    bool limitNotes() const;
    void setLimitNotes(bool value);
    int maximumNotes() const;
    void setMaximumNotes(int value);
    int noteFillMode() const;
    void setNoteFillMode(int value);
    int promptSelectionMode() const;
    void setPromptSelectionMode(int value);
    int responseSelectionMode() const;
    void setResponseSelectionMode(int value);
    bool multipleChoiceQuiz() const;
    void setMultipleChoiceQuiz(bool value);
    bool shuffleWrongChoices() const;
    void setShuffleWrongChoices(bool value);
    int defaultGrade() const;
    void setDefaultGrade(int value);
    bool gradingAdvancesImmediately() const;
    void setGradingAdvancesImmediately(bool value);
    bool repeatWrongNotesThroughout() const;
    void setRepeatWrongNotesThroughout(bool value);
    bool repeatWrongNotesAtEnd() const;
    void setRepeatWrongNotesAtEnd(bool value);
    bool animateTransitions() const;
    void setAnimateTransitions(bool value);
    int completionState() const;
    void setCompletionState(int value);
    QList<RZSlideSetOccurrence *> slideSetOccurrences() const;
    void setSlideSetOccurrences(const QList<RZSlideSetOccurrence *> &objects);
    void addSlideSetOccurrencesObject(RZSlideSetOccurrence *object);
    void removeSlideSetOccurrencesObject(RZSlideSetOccurrence *object);
    RZSlideSetOccurrence *selectedSlideSetOccurrence() const;
    void setSelectedSlideSetOccurrence(RZSlideSetOccurrence *object);

protected:
    void awakeFromInsert() override;
    void awakeFromFetch() override;
};
