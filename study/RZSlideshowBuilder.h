#pragma once

#include "study/RZFacetSet.h"

#include "platform/foundation/Error.h"

#include <QHash>
#include <QList>
#include <memory>
#include <optional>

class QRandomGenerator;
class RZCase;
class RZFacetPermutation;
class RZManualCase;
class RZNote;
class RZNoteFacet;
class RZSlideSet;
class RZSlideSetOccurrence;
class RZSlideshow;

// The facet sets of one stack (none: the notes without a stack), in note order.
struct RZFacetSetGroup {
    RZManualCase *manualCase = nullptr;
    QList<RZFacetSet> facetSets;
};

// Turns the shared slideshow's settings and the chosen cases or notes into a new session:
// one slide set per note prompt studied, with its slides and facet occurrences, and one
// occurrence per slide set in play order. Serves one build, on the slideshow's context
// (main thread), while the caller keeps undo switched off.
//
// Random draws (prompt facets, shuffles, wrong choices) come from the generator given at
// creation, which the program seeds from the system's random source.
class RZSlideshowBuilder
{
public:
    // Neither is owned; both outlive the builder.
    RZSlideshowBuilder(RZSlideshow *slideshow, QRandomGenerator *random);
    // A build begun and not ended is cancelled.
    ~RZSlideshowBuilder();
    RZSlideshowBuilder(const RZSlideshowBuilder &) = delete;
    RZSlideshowBuilder &operator=(const RZSlideshowBuilder &) = delete;

    RZSlideshow *slideshow() const { return m_slideshow; }
    const QList<RZCase *> &selectedCases() const { return m_selectedCases; }
    void setSelectedCases(const QList<RZCase *> &cases) { m_selectedCases = cases; }
    const QList<RZNote *> &selectedNotes() const { return m_selectedNotes; }
    void setSelectedNotes(const QList<RZNote *> &notes) { m_selectedNotes = notes; }

    // Replaces the slideshow's contents with a new session and answers its occurrences in
    // play order. A slideshow without a context is left as it is. A note source the builder
    // does not know is refused before anything is deleted: the old session stays, and the
    // answer is empty with an RZErrorDomain error of code -1. So is a session of all due
    // notes whose prompts cannot be fetched, or a session whose old contents cannot be read
    // to delete them: the answer is empty with the read's error.
    QList<RZSlideSetOccurrence *> build(ns::Error *error = nullptr);

    // The same build in steps, for a caller that lets the window paint and take input between
    // them; build() takes every step at once. beginBuild() reads what the session starts from
    // and refuses, with the session untouched, where build() answers empty at once. Each
    // buildStep() then does a slice of the work, a few hundred notes' worth, and answers true
    // once the build has ended (the error says whether it failed); only the last step replaces
    // the old session, so until then cancelBuild() takes out what the steps made and leaves the
    // session as it was. The random draws are those of build(), in the same order.
    bool beginBuild(ns::Error *error = nullptr);
    bool buildStep(ns::Error *error = nullptr);
    void cancelBuild();
    bool isBuilding() const { return m_build != nullptr; }
    // The share of the build's work done, from 0 to 1.
    float buildProgress() const;
    // The occurrences of the session built last, in play order.
    const QList<RZSlideSetOccurrence *> &builtOccurrences() const { return m_builtOccurrences; }
    // Deletes the session's occurrences, slide sets, slides and facet occurrences; false,
    // deleting nothing, when they cannot be read.
    static bool deleteSlidesInSlideshow(RZSlideshow *slideshow, ns::Error *error = nullptr);

    // The steps of a build, in their order.
    //
    // The notes of the note source that are shown in sessions; none for an unknown source.
    std::optional<QList<RZNote *>> candidateNotes() const;
    QList<RZFacetSet> candidateFacetSetsForSlideshow(const QList<RZNote *> &notes);
    QList<RZFacetSet> facetSetsFromNotes(const QList<RZNote *> &notes);
    QList<RZFacetSet> dueFacetSetsFromNotes(const QList<RZNote *> &notes) const;
    QList<RZFacetSet> wronglyAnsweredFacetSetsFromNotes(const QList<RZNote *> &notes) const;
    QList<RZFacetSet> facetSetsFromFacetPermutations(const QList<RZFacetPermutation *> &prompts) const;
    // The candidates that have a right answer and at least one wrong one, with their choices.
    QList<RZFacetSet> facetSetsWithWrongChoicesIncluded(const QList<RZFacetSet> &candidates);
    // By stack, stacks in tree order and the notes without a stack last, each in candidate order.
    QList<RZFacetSetGroup> facetSetsDictionaryForCandidates(const QList<RZFacetSet> &candidates) const;
    // Sorts the facet sets by the note order; false, leaving them as they are, for an order
    // without sort keys.
    bool sortFacetSets(QList<RZFacetSet> &facetSets, int noteOrder) const;
    // Each group sorted by the note order, or shuffled for an order without sort keys.
    void sortFacetSetsInFacetSetsDictionary(QList<RZFacetSetGroup> &groups, int noteOrder);
    // Keeps `maximumNotes` facet sets in all, each group keeping its first ones.
    void trimFacetSetsDictionary(QList<RZFacetSetGroup> &groups, qint64 maximumNotes, int fillMode) const;
    // The slide sets; none when nothing would be shown.
    RZSlideSet *slideSetForFacetSet(const RZFacetSet &facetSet);
    RZSlideSet *multipleChoiceSlideSetForFacetSet(const RZFacetSet &facetSet);

private:
    struct BuildState;
    // What choosing a note's facets asks of each of them.
    struct FacetTraits {
        bool filled = false;
        bool shown = false;
        bool factual = false;
        bool canBePrompt = false;
    };
    // Positions among a note's facets; -1 for none.
    struct FacetChoice {
        qsizetype prompt = -1;
        qsizetype response = -1;
    };
    // A note's prompt and single response, by its facets' traits in note order, with the
    // random draws a build makes for the note; nothing when the note gives no facet set. The
    // one choice for notes read as objects and for notes judged by their stored values.
    std::optional<FacetChoice> chooseFacets(const QList<FacetTraits> &facets);
    // Among a note's eligible facets, by whether each can be a prompt.
    qsizetype choosePromptPosition(const QList<bool> &canBePrompt);
    qsizetype chooseResponsePosition(qsizetype count) const;

    // The steps of a build's phases; each answers whether the build has ended.
    bool candidatesStep();
    bool orderStep();
    bool slideSetsStep();
    bool replaceStep(ns::Error *error);
    // Takes out the slide sets and occurrences the build made.
    void discardBuild();
    std::optional<QList<RZFacetPermutation *>> dueFacetPermutationsOfAllNotes(ns::Error *error) const;
    // Whether the candidates of `notes` can be chosen by their facets' stored values: where a
    // limit leaves most notes out, which notes qualify and the draws for them then cost a
    // read of a few columns rather than every facet and prompt as an object. Not for choices
    // that weigh more than the facets' flags (multiple choice, due or wrongly answered
    // prompts, orders by due dates or retention), nor while the context holds unsaved
    // changes of notes or facets, which the stored values do not show.
    bool choosesFromStoredValues(const QList<RZNote *> &notes) const;
    // The candidates of `notes`, with the draws facetSetsFromNotes() makes, chosen by their
    // facets' stored values; their facets are faults until kept. Nothing on a failed read.
    std::optional<QList<RZFacetSet>> facetSetsFromStoredFacets(const QList<RZNote *> &notes, ns::Error *error);
    // Reads the objects of the kept candidates' notes and gives each the prompt behind it.
    void completeKeptFacetSets(QList<RZFacetSet> &facetSets) const;
    // Each stack's responses: the sum of its notes' numberOfResponses.
    QHash<const RZManualCase *, qint64> numbersOfResponses(const QList<RZFacetSetGroup> &groups) const;
    // Each stack's notes with a due prompt, as countOfNotesDueForStudy() counts them (and
    // keeps them), for all the stacks at once.
    QHash<const RZManualCase *, qint64> numbersOfDueNotes(const QList<RZFacetSetGroup> &groups) const;
    // A random index below `count` (which is above 0).
    qsizetype randomIndex(qsizetype count);
    template <class T> QList<T> shuffled(const QList<T> &list);

    RZSlideshow *m_slideshow;
    QRandomGenerator *m_random;
    QList<RZCase *> m_selectedCases;
    QList<RZNote *> m_selectedNotes;
    std::unique_ptr<BuildState> m_build;
    QList<RZSlideSetOccurrence *> m_builtOccurrences;
};
