#pragma once

// What the benchmarks that show the card index wait for before they take their figures.

#include "browse/screens/RZNoteCollectionView.h"
#include "browse/screens/RZNoteCollectionViewCell.h"

namespace bench
{

// Every card on the card index's screen has its picture.
inline bool cardsOnScreenDrawn(RZNoteCollectionView *cards)
{
    if (cards->needsLayout())
        return false;
    for (const ns::IndexPath &note : cards->layoutModel().notesInRect(cards->visibleDocumentRect())) {
        for (RZNoteCollectionViewCell *cell : cards->cellsForNote(note)) {
            if (!cell->hasRenderedContents())
                return false;
        }
    }
    return true;
}

} // namespace bench
