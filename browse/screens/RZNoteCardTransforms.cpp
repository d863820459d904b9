/*
 * Turns a card's state into a flat transform and a stacking depth, both for a card at rest and for
 * one carried by a drag. QTransform products act from left to right, so the leftmost factor
 * reaches the card first and the halving comes last.
 */
#include "browse/screens/RZNoteCardTransforms.h"

#include <cmath>

namespace RZNoteCardTransforms
{

namespace
{

const QTransform kHalfSize
    = QTransform::fromScale(RZNoteCardTransforms::kShownScale, RZNoteCardTransforms::kShownScale);

} // namespace

QTransform tiltAboutVerticalAxis(double radians)
{
    return QTransform::fromScale(std::cos(radians), 1);
}

RZNoteCardPose resting(RZNoteCollectionViewMode mode, qsizetype cardIndex, bool flappedUp, const QSizeF &bounds,
    const RZNoteCollectionMetrics &metrics)
{
    if (mode == RZNoteCollectionViewMode::Spread)
        return { tiltAboutVerticalAxis(-metrics.spreadNoteTiltAngle) * kHalfSize, 0 };
    QTransform lift;
    // Card 3 of a note lies at -15; flapped up it stands at -15 + 200 = 185.
    double depth = -kStackedCardSpacing * double(cardIndex);
    if (flappedUp) {
        // Turned clockwise and swung a card's width to the right, in front of its neighbours.
        QTransform turn;
        turn.rotateRadians(kFlapTurn);
        lift = turn * tiltAboutVerticalAxis(kFlapTilt)
            * QTransform::fromTranslate(bounds.width(), 0.1 * bounds.height());
        depth += kFlapDepth;
    }
    return { lift * tiltAboutVerticalAxis(-metrics.noteTiltAngle) * kHalfSize, depth };
}

RZNoteCardPose dragged(const QPointF &dragPoint, const QPointF &cardPosition, bool firstOfTheDrag)
{
    const float scale = float(kDragScale);
    // The shift comes before both scales, so it is divided by 0.8 and doubled: 80 points give 80 /
    // 0.8 * 2 - 150 = 50, shown as 50 * 0.4 = 20.
    const double tx = std::floor(float(dragPoint.x() - cardPosition.x()) / scale * 2 - 150);
    const double ty = std::floor(float(dragPoint.y() - cardPosition.y()) / scale * 2 - 250);
    return { QTransform::fromTranslate(tx, ty) * QTransform::fromScale(kDragScale, kDragScale) * kHalfSize,
        firstOfTheDrag ? kFirstDraggedDepth : kDraggedDepth };
}

} // namespace RZNoteCardTransforms
