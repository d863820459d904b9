/*
 * Turns the settings of a slideshow into the slide sets it plays. Notes become facet sets (a note
 * with a prompt, perhaps a response and perhaps wrong choices), which are then grouped by stack,
 * sorted or shuffled, cut to the limit and written as slide sets, slides and facet occurrences.
 * orderStep is the middle of a build in steps: it takes the gathered candidates out of the shared
 * build state, leaves the play order there and moves the phase on. Random choices draw from one
 * generator handed in by the caller, so the number and order of draws affect what later steps
 * pick. Facet sets hold plain pointers to notes, facets and prompts, which have to stay valid
 * until the slide sets are made.
 */
#include "study/RZSlideshowBuilder.h"
#include "study/RZSlideshowBuildState.h"

#include "study/RZStudyLogging.h"
#include "study/RZStudyObjects.h"

#include "model/RZCase.h"
#include "model/RZFacetPermutation.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZSlide.h"
#include "model/RZSlideFacetOccurrence.h"
#include "model/RZSlideSet.h"
#include "model/RZSlideSetOccurrence.h"
#include "model/RZSlideshow.h"
#include "model/RZStudyEvent.h"
#include "model/extensions/RZCollectionExtensions.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/KeyValueCoding.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/LocalizedString.h"

#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>
#include <utility>

namespace
{

// With the correct answer added, a question offers at most five choices.
constexpr qsizetype kMaximumWrongChoices = 4;

// The facet filters of a build, over a facet's own flags.
bool isShown(const RZNoteFacet *facet)
{
    return facet->appearsInSlideshows();
}

// Together with isFalseAnswer this splits the shown facets in two: factual ones can be asked or be
// the right answer, the others serve as a note's own wrong choices.
bool isTrueFacet(const RZNoteFacet *facet)
{
    return facet->appearsInSlideshows() && facet->isFactual();
}

bool isFalseAnswer(const RZNoteFacet *facet)
{
    return facet->appearsInSlideshows() && !facet->isFactual();
}

bool isFilled(const RZNoteFacet *facet)
{
    return !facet->isEmpty();
}

// Selection modes count from 0; a negative mode other than -1 is read as unsigned, as the
// settings always were, and so takes the last element.
qsizetype clampedIndex(int mode, qsizetype count)
{
    // The count must be above 0, or count - 1 would wrap round to a huge bound. With three
    // elements, mode 1 gives 1 and mode 7 gives 2; mode -2 becomes an enormous unsigned number and
    // so gives 2 as well. Callers deal with -1 themselves before they come here.
    return qsizetype(std::min<quint64>(quint64(qint64(mode)), quint64(count - 1)));
}

// A sort key of a facet set: present or missing, a number or a text.
struct SortKey {
    // A key left at its defaults counts as missing, which is how a note without a stack or a set
    // without a prompt is marked.
    bool present = false;
    double number = 0;
    QString text;
};

// Returns a negative number when a goes first, a positive one when b does and 0 for a tie. Numbers
// are compared before texts, so a key that carries text leaves its number at 0 and a numeric key
// leaves its text empty.
int compareKeys(const SortKey &a, const SortKey &b, bool ascending, bool missingLast)
{
    if (a.present != b.present) {
        // With missingLast the missing value goes to the end whichever way the order runs; without
        // it, it goes to the front when ascending and to the end when descending.
        if (missingLast)
            return a.present ? -1 : 1;
        // A missing value comes before the others when ascending, as the standard order has it.
        return (a.present ? 1 : -1) * (ascending ? 1 : -1);
    }
    if (!a.present)
        return 0;
    int order = 0;
    if (a.number != b.number)
        order = a.number < b.number ? -1 : 1;
    else
        order = a.text.compare(b.text);
    // Reversing the result rather than the sorted list leaves ties at 0, so a stable sort keeps
    // their earlier order in both directions.
    return ascending ? order : -order;
}

// The note orders that sort by keys; the others shuffle.
bool hasSortKeys(int noteOrder)
{
    // These are the same orders that sortFacetSets has keys for; a new order with keys belongs in
    // both switches, since orderStep decides by this one whether it may skip sorting the groups.
    switch (noteOrder) {
    case RZSlideshowNoteOrderStackOrder:
    case RZSlideshowNoteOrderLongestDueFirst:
    case RZSlideshowNoteOrderLongestDueLast:
    case RZSlideshowNoteOrderBestKnownFirst:
    case RZSlideshowNoteOrderBestKnownLast:
    case RZSlideshowNoteOrderRecentlyIncorrectFirst:
        return true;
    default:
        return false;
    }
}

// How the key at the same position in a facet set's key list is compared.
struct KeyDescription {
    bool ascending;
    bool missingLast;
};

double secondsSinceEpoch(const QDateTime &date)
{
    // Milliseconds survive as a fraction, so 1500 ms gives 1.5 and two dates within one second
    // still sort apart.
    return double(date.toMSecsSinceEpoch()) / 1000.0;
}

} // namespace

// Both pointers are later used without a null check, so the slideshow and the generator must be
// there for as long as the builder works.
RZSlideshowBuilder::RZSlideshowBuilder(RZSlideshow *slideshow, QRandomGenerator *random)
    : m_slideshow(slideshow)
    , m_random(random)
{
}

qsizetype RZSlideshowBuilder::randomIndex(qsizetype count)
{
    // The count must be above 0, as the remainder of a division by 0 is undefined; the callers
    // here check for an empty list first.
    return qsizetype(m_random->generate() % quint32(count));
}

template <class T> QList<T> RZSlideshowBuilder::shuffled(const QList<T> &list)
{
    return rz::randomizedArray(list, *m_random);
}

// Build ---------------------------------------------------------------------------------

bool RZSlideshowBuilder::orderStep()
{
    // A build state must exist, and its candidates must be complete, since grouping and the limit
    // look at them as a whole.
    BuildState &state = *m_build;
    // Takes the list out of the state and leaves an empty one there, so the candidates are not
    // held twice while they are worked on.
    QList<RZFacetSet> candidates = std::exchange(state.candidates, {});
    if (m_slideshow->multipleChoiceQuiz())
        candidates = facetSetsWithWrongChoicesIncluded(candidates);

    // Grouping comes after the wrong choices, which can drop candidates, so that the limit below
    // counts just the questions that can really be asked.
    QList<RZFacetSetGroup> groups = facetSetsDictionaryForCandidates(candidates);
    const int noteOrder = m_slideshow->noteOrder();
    const qint64 maximumNotes = m_slideshow->maximumNotes();
    // Compared as unsigned, a negative maximum is larger than any list and trims nothing, while 0
    // trims everything away.
    const bool trimmed = m_slideshow->limitNotes() && quint64(maximumNotes) < quint64(candidates.size());
    // Ungrouped and untrimmed, sorted keys put the groups' sets in the same order when the
    // whole list is sorted below (both sorts are stable), so the groups go unsorted.
    if (m_slideshow->groupNotesByCase() || trimmed || !hasSortKeys(noteOrder))
        sortFacetSetsInFacetSetsDictionary(groups, noteOrder);
    // Trimming cuts from the end of each group, so the groups must be in their final order by now:
    // the sort decides which sets survive the limit.
    if (trimmed)
        trimFacetSetsDictionary(groups, maximumNotes, m_slideshow->noteFillMode());

    QList<RZFacetSet> ordered;
    for (const RZFacetSetGroup &group : std::as_const(groups))
        ordered.append(group.facetSets);
    // Without grouping, the joined list is ordered once more across the stacks. With grouping it
    // stays stack by stack, each in the order it got above.
    if (!m_slideshow->groupNotesByCase() && !sortFacetSets(ordered, noteOrder))
        ordered = shuffled(ordered);
    // Comes after the limit, so that objects are read just for the sets that stay.
    if (state.completesKept)
        completeKeptFacetSets(ordered);
    state.ordered = std::move(ordered);
    // The counter went through the notes or prompts before; from here it goes through the ordered
    // sets and has to start again at 0.
    state.next = 0;
    state.phase = BuildState::Phase::SlideSets;
    return false;
}

// Deletes the slide sets and occurrences of a slideshow but not the slideshow itself. Returns
// false when reading the stored keys or deleting fails.
bool RZSlideshowBuilder::deleteSlidesInSlideshow(RZSlideshow *slideshow, ns::Error *error)
{
    ns::ManagedObjectContext *context = slideshow ? slideshow->ns::ManagedObject::managedObjectContext() : nullptr;
    // No slideshow, or one that belongs to no context, has nothing to delete and counts as done.
    if (!context)
        return true;
    const QList<RZSlideSetOccurrence *> occurrences = slideshow->slideSetOccurrences();
    // The slide sets of the occurrences still unread come from their stored keys, so that
    // deleting a session reads none of its objects' values.
    QHash<ns::ManagedObjectID, ns::ManagedObjectID> storedSlideSets;
    // A slideshow with a temporary ID has no row in the store that a query could find, and a
    // context with a parent works on the parent's objects, which may differ from the stored rows.
    // In both cases the relationships are followed instead.
    const bool keysReadable = !context->parentContext() && !slideshow->objectID().isTemporaryID();
    if (keysReadable) {
        ns::FetchRequest request(QStringLiteral("RZSlideSetOccurrence"));
        request.setPredicate(
            ns::Predicate::predicateWithFormat(QStringLiteral("slideshow = %@"), { ns::variantFromObject(slideshow) }));
        request.setPropertiesToFetch({ QStringLiteral("slideSet") });
        const bool read = context->enumerateStoredValues(
            request,
            [&](const ns::ManagedObjectID &occurrence, const QVariantList &values) {
                storedSlideSets.insert(occurrence, values.at(0).value<ns::ManagedObjectID>());
            },
            error);
        if (!read)
            return false;
    }
    // The slide sets take their slides, facet occurrences and occurrences along; the
    // occurrences go too, for one whose slide set is already gone would stay behind.
    QList<ns::ManagedObject *> doomed;
    QSet<ns::ManagedObject *> slideSets;
    for (RZSlideSetOccurrence *occurrence : occurrences) {
        // The stored key is used just for an occurrence that is still a fault. One already read
        // may have been given another slide set since it was saved, so it is asked directly.
        ns::ManagedObject *slideSet = keysReadable && occurrence->isFault()
            ? context->objectWithID(storedSlideSets.value(occurrence->objectID()))
            : occurrence->slideSet();
        // Several occurrences can share a slide set, which must go into the list once.
        if (slideSet && !slideSets.contains(slideSet)) {
            slideSets.insert(slideSet);
            doomed.append(slideSet);
        }
    }
    for (RZSlideSetOccurrence *occurrence : occurrences)
        doomed.append(occurrence);
    if (!context->deleteObjects(doomed, error))
        return false;
    context->processPendingChanges();
    return true;
}

// Candidates ------------------------------------------------------------------------------

std::optional<QList<RZNote *>> RZSlideshowBuilder::candidateNotes() const
{
    // The notes the slideshow's source names, each once when they come from cases. An unknown
    // source gives no value at all, which callers can tell from an empty list.
    QList<RZNote *> notes;
    const int source = m_slideshow->noteSource();
    switch (source) {
    case RZSlideshowNoteSourceAllNotes:
        notes = RZNote::allNotesInManagedObjectContext(m_slideshow->ns::ManagedObject::managedObjectContext());
        break;
    case RZSlideshowNoteSourceSelectedCases:
    case RZSlideshowNoteSourceLastWrongInSelectedCases: {
        // A note found in two selected cases is taken at its first place, and the order of the
        // cases and of their notes is kept.
        QSet<RZNote *> met;
        for (const RZCase *selected : m_selectedCases) {
            for (RZNote *note : selected->notes()) {
                const bool wanted
                    = source == RZSlideshowNoteSourceSelectedCases || note->numberOfConsecutiveIncorrectResponses() > 0;
                if (wanted && !met.contains(note)) {
                    met.insert(note);
                    notes.append(note);
                }
            }
        }
        break;
    }
    case RZSlideshowNoteSourceSelectedNotes:
        notes = m_selectedNotes;
        break;
    default:
        return std::nullopt;
    }
    // Runs after the switch so that it holds for every source: even a note selected by hand stays
    // out when it is hidden from slideshows.
    notes.removeIf([](const RZNote *note) { return !rz::isLive(note) || !note->appearsInSlideshows(); });
    return notes;
}

// Being due is checked first, so a slideshow of last wrong notes that also wants due ones asks the
// due prompts of the notes candidateNotes kept, not the prompts last answered wrongly.
QList<RZFacetSet> RZSlideshowBuilder::candidateFacetSetsForSlideshow(const QList<RZNote *> &notes)
{
    if (m_slideshow->onlyDueNotes())
        return dueFacetSetsFromNotes(notes);
    if (m_slideshow->noteSource() == RZSlideshowNoteSourceLastWrongInSelectedCases)
        return wronglyAnsweredFacetSetsFromNotes(notes);
    return facetSetsFromNotes(notes);
}

// Gives at most one facet set for a note, in the order of the notes; a note for which chooseFacets
// finds nothing is left out.
QList<RZFacetSet> RZSlideshowBuilder::facetSetsFromNotes(const QList<RZNote *> &notes)
{
    QList<RZFacetSet> facetSets;
    for (RZNote *note : notes) {
        // The traits are built in step with this list, so the positions chooseFacets returns can
        // be looked up in it directly.
        const QList<RZNoteFacet *> facets = note->noteFacets();
        QList<FacetTraits> traits;
        traits.reserve(facets.size());
        for (const RZNoteFacet *facet : facets)
            traits.append({ isFilled(facet), facet->appearsInSlideshows(), facet->isFactual(), facet->canBePrompt() });
        const std::optional<FacetChoice> choice = chooseFacets(traits);
        if (!choice)
            continue;
        RZFacetSet facetSet;
        facetSet.note = note;
        // A position of -1 is out of range, for which value() gives a null pointer rather than
        // failing; no prompt and no single response are thus both null facets.
        facetSet.promptFacet = facets.value(choice->prompt);
        facetSet.responseFacet = facets.value(choice->response);
        // With a single response the set asks something no prompt of the note schedules.
        if (!facetSet.responseFacet)
            facetSet.facetPermutation = note->facetPermutationForPromptFacet(facetSet.promptFacet);
        facetSets.append(facetSet);
    }
    return facetSets;
}

// Returns positions in the given list, with -1 for none. Take an empty facet followed by three
// usable ones: the eligible positions are 1, 2 and 3. Prompt mode 0 picks position 1 and leaves 2
// and 3, from which response mode 1 picks 3, so the result is prompt 1 and response 3.
std::optional<RZSlideshowBuilder::FacetChoice> RZSlideshowBuilder::chooseFacets(const QList<FacetTraits> &facets)
{
    // The facets a note can be asked and answered with: filled, true, in note order.
    QList<qsizetype> eligible;
    // Runs parallel to the eligible positions, so an index into one is an index into the other.
    QList<bool> canBePrompt;
    for (qsizetype i = 0; i < facets.size(); ++i) {
        const FacetTraits &traits = facets.at(i);
        if (traits.filled && traits.shown && traits.factual) {
            eligible.append(i);
            canBePrompt.append(traits.canBePrompt);
        }
    }
    if (eligible.isEmpty())
        return std::nullopt;
    const bool multipleChoice = m_slideshow->multipleChoiceQuiz();
    const qsizetype prompt = choosePromptPosition(canBePrompt);
    // A question with choices needs something to ask, whereas an ordinary slide set can do without
    // a prompt.
    if (prompt < 0 && multipleChoice)
        return std::nullopt;
    // The prompt leaves the list before the response is chosen, so the same facet can't be both.
    QList<qsizetype> remaining = eligible;
    if (prompt >= 0)
        remaining.removeAt(prompt);
    if (remaining.isEmpty() && multipleChoice)
        return std::nullopt;
    const qsizetype response = remaining.isEmpty() ? -1 : chooseResponsePosition(remaining.size());
    return FacetChoice { prompt >= 0 ? eligible.at(prompt) : -1, response >= 0 ? remaining.at(response) : -1 };
}

// Works by prompt and not by note, so a note with two due prompts gives two facet sets.
QList<RZFacetSet> RZSlideshowBuilder::dueFacetSetsFromNotes(const QList<RZNote *> &notes) const
{
    QList<RZFacetPermutation *> due;
    for (const RZNote *note : notes) {
        for (RZFacetPermutation *prompt : note->facetPermutations()) {
            if (prompt->isDueForStudy())
                due.append(prompt);
        }
    }
    return facetSetsFromFacetPermutations(due);
}

// Puts the study events of a note's prompts together and looks at the latest alone. If that answer
// was wrong, the prompt it asked is asked again, so a note gives at most one set; notes never
// studied, or whose prompt can no longer be found, give none.
QList<RZFacetSet> RZSlideshowBuilder::wronglyAnsweredFacetSetsFromNotes(const QList<RZNote *> &notes) const
{
    QList<RZFacetPermutation *> prompts;
    for (RZNote *note : notes) {
        QList<RZStudyEvent *> events;
        for (const RZFacetPermutation *prompt : note->facetPermutations())
            events.append(prompt->postResetStudyEvents());
        if (events.isEmpty())
            continue;
        const RZStudyEvent *latest = *std::max_element(events.cbegin(), events.cend(),
            [](const RZStudyEvent *a, const RZStudyEvent *b) { return RZStudyEvent::isOrderedBefore(a, b); });
        if (latest->answeredCorrectly())
            continue;
        if (RZFacetPermutation *prompt
            = note->facetPermutationForPromptFacetIdentifier(latest->promptFacetIdentifier()))
            prompts.append(prompt);
    }
    return facetSetsFromFacetPermutations(prompts);
}

// Leaves the response facet unset, so that slideSetForFacetSet later shows the note's other true
// facets as the answer. A prompt without a note is passed over; one without a prompt facet is kept
// unless choices are to be offered.
QList<RZFacetSet> RZSlideshowBuilder::facetSetsFromFacetPermutations(const QList<RZFacetPermutation *> &prompts) const
{
    const bool multipleChoice = m_slideshow->multipleChoiceQuiz();
    QList<RZFacetSet> facetSets;
    facetSets.reserve(prompts.size());
    for (RZFacetPermutation *prompt : prompts) {
        RZNote *note = prompt->note();
        if (!note)
            continue;
        RZNoteFacet *promptFacet = prompt->promptFacet();
        if (!promptFacet && multipleChoice)
            continue;
        RZFacetSet facetSet;
        facetSet.facetPermutation = prompt;
        facetSet.promptFacet = promptFacet;
        facetSet.note = note;
        facetSets.append(facetSet);
    }
    return facetSets;
}

// Returns a position in the given list, not among the facets that can be prompts: for false, true,
// true the candidates are 1 and 2, so mode 0 gives 1 and mode 5 gives 2.
qsizetype RZSlideshowBuilder::choosePromptPosition(const QList<bool> &canBePrompt)
{
    QList<qsizetype> candidates;
    for (qsizetype i = 0; i < canBePrompt.size(); ++i) {
        if (canBePrompt.at(i))
            candidates.append(i);
    }
    // A lone facet is never the prompt, as nothing would be left to answer with.
    if (candidates.isEmpty() || canBePrompt.size() < 2)
        return -1;
    const int mode = m_slideshow->promptSelectionMode();
    if (mode == -1)
        return candidates.at(randomIndex(candidates.size()));
    return candidates.at(clampedIndex(mode, candidates.size()));
}

// Mode -1 means something else here than for prompts: no single response is picked and the
// remaining facets are shown together, where a prompt would be drawn at random.
qsizetype RZSlideshowBuilder::chooseResponsePosition(qsizetype count) const
{
    const int mode = m_slideshow->responseSelectionMode();
    if (mode == -1 || count == 0)
        return -1;
    return clampedIndex(mode, count);
}

// Multiple choice -------------------------------------------------------------------------

QList<RZFacetSet> RZSlideshowBuilder::facetSetsWithWrongChoicesIncluded(const QList<RZFacetSet> &candidates)
{
    // Fills in the correct and wrong choices of each candidate and drops those that lack either,
    // so the result can be shorter than the input. Wrong choices come from a pool across the
    // candidates' notes or from the note's own false facets, as the slideshow is set.
    if (candidates.isEmpty())
        return candidates;
    const bool shared = m_slideshow->shuffleWrongChoices();
    // Wrong choices are only ever filled facets, so that no choice is offered blank. What the
    // draws ask of a facet is read once, as it enters the pool, rather than at every draw.
    struct PooledChoice {
        RZNoteFacet *facet;
        const RZNote *note;
        QString text;
        bool visual;
    };
    QList<PooledChoice> pool;
    if (shared) {
        // A facet that is asked somewhere in this slideshow is kept out of the pool, so it doesn't
        // also turn up as a wrong choice.
        QSet<RZNoteFacet *> prompts;
        for (const RZFacetSet &candidate : candidates)
            prompts.insert(candidate.promptFacet);
        QSet<RZNoteFacet *> met;
        auto addToPool = [&](RZNoteFacet *facet) {
            if (facet && !prompts.contains(facet) && isFilled(facet) && !met.contains(facet)) {
                met.insert(facet);
                pool.append({ facet, facet->note(), facet->htmlString(), facet->hasVisualMedia() });
            }
        };
        // In these cases the candidates carry no response facet to collect, so the pool takes the
        // shown facets of their notes, true or false: what is true of one note is a wrong answer
        // for another.
        if (m_slideshow->responseSelectionMode() == -1 || m_slideshow->onlyDueNotes()) {
            QSet<RZNote *> notes;
            for (const RZFacetSet &candidate : candidates) {
                if (notes.contains(candidate.note))
                    continue;
                notes.insert(candidate.note);
                for (RZNoteFacet *facet : candidate.note->noteFacets()) {
                    if (isShown(facet))
                        addToPool(facet);
                }
            }
        } else {
            for (const RZFacetSet &candidate : candidates)
                addToPool(candidate.responseFacet);
        }
    }

    QList<RZFacetSet> kept;
    // Taken by value because the choices are written into the copy before it is kept.
    for (RZFacetSet candidate : candidates) {
        const QList<RZNoteFacet *> noteFacets = candidate.note->noteFacets();
        RZNoteFacet *correct = nullptr;
        for (RZNoteFacet *facet : noteFacets) {
            if (facet != candidate.promptFacet && isTrueFacet(facet) && isFilled(facet)) {
                correct = facet;
                break;
            }
        }
        if (!correct)
            continue;

        QList<RZNoteFacet *> wrong;
        if (shared) {
            // Draws without putting back from the pool less this note's facets. The draws
            // move what they took to the pool's end, so the pool serves the next candidate
            // whole again without being copied for each one.
            QStringList textsTaken { correct->htmlString().isNull() ? QString() : correct->htmlString() };
            // Entries below this mark are still undrawn. With six in the pool, drawing 2 swaps
            // entries 2 and 5 and leaves 0 to 4 for the next draw. The loop ends after four wrong
            // choices or when nothing is left, so a small pool gives fewer.
            qsizetype left = pool.size();
            while (left > 0 && wrong.size() < kMaximumWrongChoices) {
                const qsizetype drawn = randomIndex(left);
                pool.swapItemsAt(drawn, left - 1);
                --left;
                const PooledChoice &choice = pool.at(left);
                // A facet of the same note might be a right answer; it uses up a draw but not a
                // choice.
                if (choice.note == candidate.note)
                    continue;
                // Choices that read the same as the correct answer or as one already taken are
                // skipped. Facets with visual media pass regardless, as their text doesn't show
                // whether they look different.
                if (choice.visual || choice.text.isNull() || !textsTaken.contains(choice.text)) {
                    wrong.append(choice.facet);
                    textsTaken.append(choice.text.isNull() ? QString() : choice.text);
                }
            }
        } else {
            for (RZNoteFacet *facet : noteFacets) {
                if (isFalseAnswer(facet) && isFilled(facet))
                    wrong.append(facet);
            }
            // Up to four false facets are kept in note order; from a longer list a random four are
            // taken.
            if (wrong.size() > kMaximumWrongChoices)
                wrong = shuffled(wrong).mid(0, kMaximumWrongChoices);
        }
        if (wrong.isEmpty())
            continue;
        candidate.wrongChoiceFacets = wrong;
        candidate.correctChoiceFacet = correct;
        kept.append(candidate);
    }
    return kept;
}

// Grouping, order and limit ---------------------------------------------------------------

QList<RZFacetSetGroup> RZSlideshowBuilder::facetSetsDictionaryForCandidates(const QList<RZFacetSet> &candidates) const
{
    // The groups keep the candidates' order inside them. Notes without a stack share the null key
    // and so form one group of their own.
    QList<RZFacetSetGroup> groups;
    QHash<RZManualCase *, qsizetype> indexes;
    for (const RZFacetSet &candidate : candidates) {
        RZManualCase *stack = candidate.note->manualCase();
        auto found = indexes.constFind(stack);
        if (found == indexes.cend()) {
            found = indexes.insert(stack, groups.size());
            groups.append(RZFacetSetGroup { stack, {} });
        }
        groups[found.value()].facetSets.append(candidate);
    }
    // Stacks in the tree's order; the notes without a stack after them.
    QHash<RZManualCase *, QString> paths;
    // The paths are read once here, as the sort below asks for them many times.
    for (const RZFacetSetGroup &group : std::as_const(groups)) {
        if (group.manualCase)
            paths.insert(group.manualCase, group.manualCase->pathOfOrderIndexes());
    }
    std::stable_sort(groups.begin(), groups.end(), [&](const RZFacetSetGroup &a, const RZFacetSetGroup &b) {
        // True just when a has a stack and b has none, which keeps the comparison consistent even
        // when a group is compared with itself.
        if (!a.manualCase || !b.manualCase)
            return a.manualCase && !b.manualCase;
        return paths.value(a.manualCase) < paths.value(b.manualCase);
    });
    return groups;
}

// Returns false and leaves the list as it was for an order without keys; the caller then shuffles.
bool RZSlideshowBuilder::sortFacetSets(QList<RZFacetSet> &facetSets, int noteOrder) const
{
    QList<KeyDescription> descriptions;
    // The keys of each facet set, read once: some (retention) are costly to compute.
    std::function<QList<SortKey>(const RZFacetSet &)> keysOf;
    // Sets of the same stack share one path lookup. The key function refers to this hash, so it
    // must not be used after this call.
    QHash<RZManualCase *, QString> paths;
    switch (noteOrder) {
    case RZSlideshowNoteOrderStackOrder:
        // The path comes first, the identifier keeps stacks with equal paths apart, and the note's
        // priority orders notes within a stack. Notes without a stack lack the first two keys and
        // so come first here, although the grouping puts them last.
        descriptions = { { true, false }, { true, false }, { true, false } };
        keysOf = [&paths](const RZFacetSet &facetSet) {
            RZManualCase *stack = facetSet.note->manualCase();
            SortKey path;
            SortKey identifier;
            if (stack) {
                auto found = paths.constFind(stack);
                if (found == paths.cend())
                    found = paths.insert(stack, stack->pathOfOrderIndexes());
                path = { true, 0, found.value() };
                identifier = { true, 0, stack->uniqueId() };
            }
            return QList<SortKey> { path, identifier, { true, double(facetSet.note->orderPriority()), {} } };
        };
        break;
    case RZSlideshowNoteOrderLongestDueFirst:
    case RZSlideshowNoteOrderLongestDueLast:
        // Ascending dates put what fell due earliest first. Sets without a prompt have no date and
        // go last in both directions.
        descriptions = { { noteOrder == RZSlideshowNoteOrderLongestDueFirst, true } };
        keysOf = [](const RZFacetSet &facetSet) {
            if (!facetSet.facetPermutation)
                return QList<SortKey> { SortKey() };
            return QList<SortKey> { { true, secondsSinceEpoch(facetSet.facetPermutation->nextDueForStudySortingDate()),
                {} } };
        };
        break;
    case RZSlideshowNoteOrderBestKnownFirst:
    case RZSlideshowNoteOrderBestKnownLast:
        // Ascending retention puts the least known first, hence the best known last.
        descriptions = { { noteOrder == RZSlideshowNoteOrderBestKnownLast, true } };
        keysOf = [](const RZFacetSet &facetSet) {
            return QList<SortKey> { { true, facetSet.note->probabilityOfRetentionAfterOneYear(), {} } };
        };
        break;
    case RZSlideshowNoteOrderRecentlyIncorrectFirst:
        // Descending, so a note answered wrongly three times in a row comes before one with a
        // single wrong answer, and those with none come last.
        descriptions = { { false, false } };
        keysOf = [](const RZFacetSet &facetSet) {
            return QList<SortKey> { { true, double(facetSet.note->numberOfConsecutiveIncorrectResponses()), {} } };
        };
        break;
    default:
        return false;
    }

    QList<QList<SortKey>> keys;
    keys.reserve(facetSets.size());
    for (const RZFacetSet &facetSet : std::as_const(facetSets))
        keys.append(keysOf(facetSet));
    // Positions are sorted instead of the sets, so that each still finds its keys. Keys 30, 10, 20
    // turn the positions 0, 1, 2 into 1, 2, 0, and the sets are then copied in that order.
    std::vector<qsizetype> order(size_t(facetSets.size()));
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = qsizetype(i);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        for (qsizetype k = 0; k < descriptions.size(); ++k) {
            const int compared = compareKeys(
                keys.at(a).at(k), keys.at(b).at(k), descriptions.at(k).ascending, descriptions.at(k).missingLast);
            if (compared != 0)
                return compared < 0;
        }
        // Sets equal in every key count as tied and keep the order they came in.
        return false;
    });
    QList<RZFacetSet> sorted;
    sorted.reserve(facetSets.size());
    for (const qsizetype index : order)
        sorted.append(facetSets.at(index));
    facetSets = sorted;
    return true;
}

void RZSlideshowBuilder::sortFacetSetsInFacetSetsDictionary(QList<RZFacetSetGroup> &groups, int noteOrder)
{
    for (RZFacetSetGroup &group : groups) {
        if (!sortFacetSets(group.facetSets, noteOrder))
            group.facetSets = shuffled(group.facetSets);
    }
}

// Shortens the groups from their ends until at most maximumNotes sets remain. The groups keep
// their places, and one that loses all its sets stays in the list empty.
void RZSlideshowBuilder::trimFacetSetsDictionary(
    QList<RZFacetSetGroup> &groups, qint64 maximumNotes, int fillMode) const
{
    if (groups.isEmpty())
        return;
    if (fillMode == RZSlideshowNoteFillModeEvenShare) {
        // The share rises until the stacks together can fill the limit; the stacks that
        // reach the share then give one back each, in turn, until the limit is met.
        qint64 share = std::max<qint64>(maximumNotes, 1) / qint64(groups.size());
        auto filled = [&groups](qint64 cap) {
            qint64 sum = 0;
            for (const RZFacetSetGroup &group : std::as_const(groups))
                sum += std::min<qint64>(group.facetSets.size(), cap);
            return sum;
        };
        qint64 longest = 0;
        for (const RZFacetSetGroup &group : std::as_const(groups))
            longest = std::max<qint64>(longest, group.facetSets.size());
        // Stacks of 5, 4 and 1 with a limit of 6 start at a share of 2, which fills 5. A share of
        // 3 fills 7 and ends the loop. The longest stack bounds the search when there are too few
        // sets to reach the limit.
        while (filled(share) < maximumNotes && share < longest)
            ++share;
        qint64 total = 0;
        for (RZFacetSetGroup &group : groups) {
            if (group.facetSets.size() > share)
                group.facetSets.resize(share);
            total += group.facetSets.size();
        }
        for (RZFacetSetGroup &group : groups) {
            if (total <= maximumNotes)
                break;
            // One set from each stack at the share is enough, because the share before the last
            // rise was still below the limit. In the example of 5, 4 and 1 the stacks now hold 3,
            // 3 and 1; the first gives one back and 2, 3 and 1 make 6.
            if (group.facetSets.size() == share) {
                group.facetSets.removeLast();
                --total;
            }
        }
        return;
    }

    // The other modes fill the limit stack by stack in the mode's order, the notes without
    // a stack last.
    QList<RZFacetSetGroup *> walk;
    // Sorting pointers changes who is served first but not the order of the groups themselves,
    // which remains the play order of a grouped slideshow. The list of groups must not grow or
    // shrink while they are in use.
    for (RZFacetSetGroup &group : groups)
        walk.append(&group);
    const bool byDue
        = fillMode == RZSlideshowNoteFillModeMostDueFirst || fillMode == RZSlideshowNoteFillModeFewestDueFirst;
    const bool byResponses = fillMode == RZSlideshowNoteFillModeMostResponsesFirst
        || fillMode == RZSlideshowNoteFillModeFewestResponsesFirst;
    if (byDue || byResponses) {
        const bool descending
            = fillMode == RZSlideshowNoteFillModeMostDueFirst || fillMode == RZSlideshowNoteFillModeMostResponsesFirst;
        QHash<const RZFacetSetGroup *, qint64> counts;
        const QHash<const RZManualCase *, qint64> figures
            = byDue ? numbersOfDueNotes(groups) : numbersOfResponses(groups);
        for (const RZFacetSetGroup *group : std::as_const(walk)) {
            if (const RZManualCase *stack = group->manualCase)
                counts.insert(group, figures.value(stack));
        }
        // Stacks with equal figures stay in the tree's order. A fill mode that is neither by due
        // notes nor by responses skips this sort and fills in the tree's order.
        std::stable_sort(walk.begin(), walk.end(), [&](const RZFacetSetGroup *a, const RZFacetSetGroup *b) {
            if (!a->manualCase || !b->manualCase)
                return a->manualCase && !b->manualCase;
            return descending ? counts.value(a) > counts.value(b) : counts.value(a) < counts.value(b);
        });
    }
    qint64 taken = 0;
    for (RZFacetSetGroup *group : std::as_const(walk)) {
        // Stacks of 4, 3 and 5 with a limit of 6 keep 4, 2 and 0: once the limit is used up, the
        // remaining stacks are emptied.
        const qint64 keep = std::clamp<qint64>(maximumNotes - taken, 0, group->facetSets.size());
        group->facetSets.resize(keep);
        taken += keep;
    }
}

// Slide sets ------------------------------------------------------------------------------

RZSlideSet *RZSlideshowBuilder::slideSetForFacetSet(const RZFacetSet &facetSet)
{
    // Makes one slide for each facet, the prompt's first. Without a response facet these are the
    // note's filled true facets.
    QList<RZNoteFacet *> facets;
    for (RZNoteFacet *facet : facetSet.note->noteFacets()) {
        if (isTrueFacet(facet) && isFilled(facet))
            facets.append(facet);
    }
    if (facetSet.promptFacet) {
        // Removing before prepending moves the prompt to the front without showing it twice, and
        // also brings it in when it was not among the true, filled facets.
        facets.removeAll(facetSet.promptFacet);
        facets.prepend(facetSet.promptFacet);
    }
    if (facetSet.responseFacet) {
        // A chosen response narrows the set to two slides, or to one when there is no prompt.
        facets = { facetSet.promptFacet, facetSet.responseFacet };
        facets.removeAll(nullptr);
    }
    // Checked before anything is inserted, so a note with nothing to show leaves no empty slide
    // set behind.
    if (facets.isEmpty())
        return nullptr;

    auto *slideSet = rz::insertBeside<RZSlideSet>(QStringLiteral("RZSlideSet"), m_slideshow);
    slideSet->setNote(facetSet.note);
    for (const RZNoteFacet *facet : std::as_const(facets)) {
        auto *slide = rz::insertBeside<RZSlide>(QStringLiteral("RZSlide"), m_slideshow);
        slideSet->addSlidesObject(slide);
        auto *occurrence
            = rz::insertBeside<RZSlideFacetOccurrence>(QStringLiteral("RZSlideFacetOccurrence"), m_slideshow);
        // The occurrence records the facet's identifier rather than a link to the facet object.
        occurrence->setNoteFacetIdentifier(facet->uniqueId());
        occurrence->setIsPrompt(facet == facetSet.promptFacet);
        slide->addSlideFacetOccurrencesObject(occurrence);
    }
    return slideSet;
}

// Unlike slideSetForFacetSet this puts the prompt and the choices on a single slide. The facet set
// must have come through facetSetsWithWrongChoicesIncluded, which fills in the choices.
RZSlideSet *RZSlideshowBuilder::multipleChoiceSlideSetForFacetSet(const RZFacetSet &facetSet)
{
    QList<RZNoteFacet *> choices = facetSet.wrongChoiceFacets;
    choices.append(facetSet.correctChoiceFacet);
    // The correct choice is already in the list when it is shuffled, so its place gives nothing
    // away; the prompt is added afterwards to stay in front.
    QList<RZNoteFacet *> facets = shuffled(choices);
    facets.prepend(facetSet.promptFacet);
    facets.removeAll(nullptr);

    auto *slideSet = rz::insertBeside<RZSlideSet>(QStringLiteral("RZSlideSet"), m_slideshow);
    slideSet->setNote(facetSet.note);
    auto *slide = rz::insertBeside<RZSlide>(QStringLiteral("RZSlide"), m_slideshow);
    slideSet->addSlidesObject(slide);
    for (const RZNoteFacet *facet : std::as_const(facets)) {
        auto *occurrence
            = rz::insertBeside<RZSlideFacetOccurrence>(QStringLiteral("RZSlideFacetOccurrence"), m_slideshow);
        occurrence->setNoteFacetIdentifier(facet->uniqueId());
        occurrence->setIsPrompt(facet == facetSet.promptFacet);
        // Marks the one right answer among the shuffled choices, which their order no longer
        // tells.
        occurrence->setIsCorrectResponse(facet == facetSet.correctChoiceFacet);
        slide->addSlideFacetOccurrencesObject(occurrence);
    }
    return slideSet;
}

// Finds the due prompts across all notes with one query instead of walking the notes as
// dueFacetSetsFromNotes does. A failed fetch gives no value, while an empty list means that
// nothing is due.
std::optional<QList<RZFacetPermutation *>> RZSlideshowBuilder::dueFacetPermutationsOfAllNotes(ns::Error *error) const
{
    ns::ManagedObjectContext *context = m_slideshow->ns::ManagedObject::managedObjectContext();
    ns::FetchRequest request(QStringLiteral("RZFacetPermutation"));
    // Hidden notes are left out here as candidateNotes does for the other sources, so a change to
    // what may appear in a slideshow concerns both places.
    request.setPredicate(ns::Predicate::predicateWithFormat(
        QStringLiteral("isDueForStudy = TRUE AND note.isTrash = FALSE AND note.appearsInSlideshows = TRUE")));
    // A session shows each note's facets; read them with the prompts rather than note by note.
    request.setRelationshipKeyPathsForPrefetching({ QStringLiteral("note"), QStringLiteral("note.noteFacets") });
    // The outcome is read from a local error, so a failure is noticed and logged whatever the
    // caller passed in.
    ns::Error fetchError;
    const QList<ns::ManagedObject *> found = context->executeFetchRequest(request, &fetchError);
    if (fetchError) {
        qCWarning(lcStudy).noquote() << "Could not fetch the due prompts:" << fetchError.debugDescription();
        ns::setError(error, fetchError);
        return std::nullopt;
    }
    QList<RZFacetPermutation *> prompts;
    prompts.reserve(found.size());
    for (ns::ManagedObject *object : found) {
        if (auto *prompt = dynamic_cast<RZFacetPermutation *>(object))
            prompts.append(prompt);
    }
    return prompts;
}
