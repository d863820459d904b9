/*
 * Lets a limited build pick its facet sets from columns read from the store, without making
 * objects of each note's facets. beginBuild() asks choosesFromStoredValues() once, and
 * candidatesStep() then passes the notes slice by slice to facetSetsFromStoredFacets(), going over
 * to objects if a read fails. The sets made here carry no facetPermutation;
 * completeKeptFacetSets() adds it where it is needed.
 */
#include "study/RZSlideshowBuilder.h"

#include "study/RZStudyLogging.h"

#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZSlideshow.h"
#include "platform/coredata/ManagedObjectContext.h"

#include <QHash>

// Candidates chosen by the stored values of their notes' facets: which notes give a facet set,
// and with which prompt and response, depends on each facet's flags and on whether it is
// empty, in note order, and on the draws made note after note. Those come from a few columns
// read for many notes to a query; the facets become objects only for the notes a limit keeps.

namespace
{

// The order matters: facetSetsFromStoredFacets() reads the values by position, so a key moved or
// inserted here shifts the indexes there.
const QStringList &storedFacetKeys()
{
    static const QStringList keys { QStringLiteral("appearsInSlideshows"), QStringLiteral("isFactual"),
        QStringLiteral("canBePrompt"), QStringLiteral("plainString"), QStringLiteral("imageMediaFile"),
        QStringLiteral("audioMediaFile"), QStringLiteral("videoMediaFile") };
    return keys;
}

} // namespace

bool RZSlideshowBuilder::choosesFromStoredValues(const QList<RZNote *> &notes) const
{
    ns::ManagedObjectContext *context = m_slideshow->ns::ManagedObject::managedObjectContext();
    // Worth it only when the limit drops notes: 9 of 40 qualifies, 40 of 40 does not. The unsigned
    // comparison makes a negative maximum huge, so it counts as no limit.
    if (!m_slideshow->limitNotes() || quint64(m_slideshow->maximumNotes()) >= quint64(notes.size())
        || m_slideshow->onlyDueNotes() || m_slideshow->multipleChoiceQuiz()
        || m_slideshow->noteSource() == RZSlideshowNoteSourceLastWrongInSelectedCases || context->parentContext())
        return false;
    // These orders rank notes by due dates or by how well they are known, which the stored columns
    // do not hold.
    switch (m_slideshow->noteOrder()) {
    case RZSlideshowNoteOrderLongestDueFirst:
    case RZSlideshowNoteOrderLongestDueLast:
    case RZSlideshowNoteOrderBestKnownFirst:
    case RZSlideshowNoteOrderBestKnownLast:
        return false;
    default:
        break;
    }
    // The store does not know unsaved changes, so one pending note or facet anywhere in the
    // context, even outside the chosen notes, rules this way out.
    for (const QList<ns::ManagedObject *> &objects :
        { context->insertedObjects(), context->updatedObjects(), context->deletedObjects() }) {
        for (const ns::ManagedObject *object : objects) {
            if (dynamic_cast<const RZNote *>(object) || dynamic_cast<const RZNoteFacet *>(object))
                return false;
        }
    }
    return true;
}

std::optional<QList<RZFacetSet>> RZSlideshowBuilder::facetSetsFromStoredFacets(
    const QList<RZNote *> &notes, ns::Error *error)
{
    struct StoredFacet {
        ns::ManagedObjectID id;
        FacetTraits traits;
    };
    ns::ManagedObjectContext *context = m_slideshow->ns::ManagedObject::managedObjectContext();
    QList<ns::ManagedObjectID> ids;
    ids.reserve(notes.size());
    for (const RZNote *note : notes)
        ids.append(note->objectID());
    QHash<ns::ManagedObjectID, QList<StoredFacet>> facetsByNote;
    facetsByNote.reserve(notes.size());
    const bool read = context->enumerateStoredMembers(
        ids, QStringLiteral("noteFacets"), storedFacetKeys(),
        [&](const ns::ManagedObjectID &note, const ns::ManagedObjectID &facet, const QVariantList &values) {
            // For media only the presence of a reference counts: a facet with no text but an image
            // is filled.
            const bool filled = !RZNoteFacet::isEmptyWith(
                values.at(3).toString(), values.at(4).isValid(), values.at(5).isValid(), values.at(6).isValid());
            facetsByNote[note].append(
                { facet, { filled, values.at(0).toBool(), values.at(1).toBool(), values.at(2).toBool() } });
        },
        error);
    // Leaving before the first chooseFacets() call means no random draw is spent, so the caller
    // can repeat the slice with objects.
    if (!read)
        return std::nullopt;

    QList<RZFacetSet> facetSets;
    QList<FacetTraits> traits;
    for (RZNote *note : notes) {
        const QList<StoredFacet> facets = facetsByNote.value(note->objectID());
        traits.clear();
        // Traits keep the positions of the facets, so the positions in the choice index both
        // lists.
        for (const StoredFacet &facet : facets)
            traits.append(facet.traits);
        const std::optional<FacetChoice> choice = chooseFacets(traits);
        if (!choice)
            continue;
        // A negative position means that no facet was chosen, and gives null.
        auto facetAt = [&](qsizetype position) {
            return position < 0 ? nullptr : dynamic_cast<RZNoteFacet *>(context->objectWithID(facets.at(position).id));
        };
        RZFacetSet facetSet;
        facetSet.note = note;
        facetSet.promptFacet = facetAt(choice->prompt);
        facetSet.responseFacet = facetAt(choice->response);
        facetSets.append(facetSet);
    }
    return facetSets;
}

void RZSlideshowBuilder::completeKeptFacetSets(QList<RZFacetSet> &facetSets) const
{
    QList<ns::ManagedObject *> notes;
    notes.reserve(facetSets.size());
    for (const RZFacetSet &facetSet : std::as_const(facetSets))
        notes.append(facetSet.note);
    // One prefetch for all the notes spares the loop below separate reads for each note.
    m_slideshow->ns::ManagedObject::managedObjectContext()->prefetchRelationshipKeyPaths(
        notes, { QStringLiteral("noteFacets"), QStringLiteral("facetPermutations") });
    for (RZFacetSet &facetSet : facetSets) {
        // As facetSetsFromNotes() gives it.
        if (!facetSet.responseFacet && !facetSet.facetPermutation)
            facetSet.facetPermutation = facetSet.note->facetPermutationForPromptFacet(facetSet.promptFacet);
    }
}
