#pragma once

#include "browse/RZNoteCollectionLayout.h"

#include <QPointF>
#include <QSizeF>
#include <QTransform>

// How a card of the card index is turned and scaled about the middle of its left edge, as a
// flat map: a turn about the vertical axis narrows the card by its cosine, and what moves a
// card nearer or farther becomes its depth among the others. Every card ends at half its
// size, which shows the double-size picture at the size of a card on screen.
struct RZNoteCardPose {
    QTransform transform;
    double depth = 0;
};

namespace RZNoteCardTransforms
{

// The scale of a card on screen, which no pose exceeds.
constexpr double kShownScale = 0.5;
constexpr double kFlapTurn = 0.5235987912027583;
constexpr double kFlapTilt = 0.17453292649980456;
constexpr double kFlapDepth = 200;
constexpr double kDragScale = 0.8;
constexpr double kFirstDraggedDepth = 750;
constexpr double kDraggedDepth = 700;
// Each stacked card lies this much behind the one in front of it.
constexpr double kStackedCardSpacing = 5;

QTransform tiltAboutVerticalAxis(double radians);
// A card at rest: its index in its note, lifted by a flap or not.
RZNoteCardPose resting(RZNoteCollectionViewMode mode, qsizetype cardIndex, bool flappedUp, const QSizeF &bounds,
    const RZNoteCollectionMetrics &metrics);
// A card carried by a drag, whose middle of the left edge stands at `cardPosition`: its
// middle lands 60 points left of and 100 above the drag point, at 0.4 of its size.
RZNoteCardPose dragged(const QPointF &dragPoint, const QPointF &cardPosition, bool firstOfTheDrag);

} // namespace RZNoteCardTransforms
