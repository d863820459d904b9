#pragma once

#include <QList>

class RZFacetPermutation;
class RZNote;
class RZNoteFacet;

// One candidate slide set while a session is built: the note, what it asks and, for
// multiple choice, what it offers. Lives for one build only; the objects are the slideshow
// context's.
struct RZFacetSet {
    // Shown first, as the question; none for a note without a prompt (never in multiple
    // choice).
    RZNoteFacet *promptFacet = nullptr;
    // The single answer facet; none shows all the other facets.
    RZNoteFacet *responseFacet = nullptr;
    // The note's prompt behind the set, where the set has one; a sort key only.
    RZFacetPermutation *facetPermutation = nullptr;
    RZNote *note = nullptr;
    // Multiple choice: one to four wrong answers, and the right one.
    QList<RZNoteFacet *> wrongChoiceFacets;
    RZNoteFacet *correctChoiceFacet = nullptr;
};
