/*
 * Computes the paging view's geometry and gesture decisions as pure functions that share no state,
 * so a result depends on the arguments alone. The inset metrics feed the card size, the card
 * rectangle builds on that size, and the grade badge hangs from the rectangle. Offsets are turned
 * into pages, and pages into the window of stacks to keep. Card placement combines the fan offset
 * with the current drag, while the tap, drag and pinch functions turn input into actions or modes.
 */
#include "study/screens/RZSlideshowLayout.h"

#include <algorithm>
#include <cmath>

namespace slideshowlayout
{

namespace
{

// Narrowing to float comes first and can change the result: 299.99999999 becomes 300 as a float
// and stays 300, where flooring the double would give 299.
qreal floorSingle(qreal value)
{
    return std::floor(float(value));
}

} // namespace

Metrics metricsForLayout(bool compact)
{
    if (compact)
        return Metrics { 10, 20, 35, 70 };
    return Metrics { 40, 40, 50, 90 };
}

QSizeF slideViewSize(const QSizeF &viewSize, const Metrics &metrics)
{
    return QSizeF(floorSingle(viewSize.width() - 2 * metrics.xInset),
        floorSingle(viewSize.height() - (metrics.topInset + metrics.bottomInset)));
}

QRectF rectForPage(qsizetype page, const QSizeF &viewSize)
{
    return QRectF(viewSize.width() * qreal(page), 0, viewSize.width(), viewSize.height());
}

QRectF rectForSlideSet(qsizetype page, const QSizeF &viewSize, const Metrics &metrics)
{
    // Pages lie one full view width apart and the inset applies within the page. With a width of
    // 320 and an inset of 10, page 2's card starts at 650 and is 300 wide.
    return QRectF(
        QPointF(viewSize.width() * qreal(page) + metrics.xInset, metrics.topInset), slideViewSize(viewSize, metrics));
}

QSizeF contentSize(const QSizeF &viewSize, qsizetype numberOfSlideSets, qsizetype trailingPages)
{
    return QSizeF(viewSize.width() * qreal(numberOfSlideSets + trailingPages), viewSize.height());
}

QPointF gradeBadgeCenter(qsizetype page, const QSizeF &viewSize, const Metrics &metrics)
{
    const QRectF card = rectForSlideSet(page, viewSize, metrics);
    return QPointF(std::floor(card.center().x()), std::floor(card.bottom()) + metrics.gradeBadgeBelowCard);
}

qsizetype pageIndexForOffset(qreal offsetX, qreal viewWidth, qsizetype pageCount)
{
    // Besides avoiding a division by zero, this keeps the clamp below valid, since its upper bound
    // would be -1 with no pages.
    if (viewWidth <= 0 || pageCount <= 0)
        return 0;
    // Adding a half before truncating rounds to the nearest page: at width 320, offset 479 gives
    // page 1 and 480 gives page 2.
    const qreal estimate = std::trunc(offsetX / viewWidth + 0.5);
    return qsizetype(std::clamp<qreal>(estimate, 0, qreal(pageCount - 1)));
}

qreal snappedOffset(qreal targetOffsetX, qreal viewWidth)
{
    if (viewWidth <= 0)
        return 0;
    return viewWidth * std::round(float(targetOffsetX / viewWidth));
}

PageRange loadingWindow(qsizetype pageIndex, qsizetype numberOfSlideSets)
{
    // With no slide sets the last page becomes -1, which makes the range empty. On a trailing
    // page, such as index 5 after five sets, only page 4 remains.
    return PageRange { std::max<qsizetype>(0, pageIndex - 1), std::min(numberOfSlideSets - 1, pageIndex + 1) };
}

QPointF stackOffset(qsizetype index, qsizetype currentIndex)
{
    // The index must not be below the current one, or the logarithm has no finite value. The
    // current card gets no offset, the next one (-7, -18) and the one after (-11, -28).
    const qreal depth = std::log(qreal(index - currentIndex + 1));
    return QPointF(std::floor(-10 * depth), std::floor(-25 * depth));
}

CardPlacement placeCard(const CardPlacementInput &input)
{
    CardPlacement placement;
    const qsizetype current = input.page == CardPlacementInput::Page::Current ? input.currentIndex : 0;
    switch (input.page) {
    case CardPlacementInput::Page::Before:
        placement.flappedUp = input.flappedUp;
        break;
    case CardPlacementInput::Page::Current:
        placement.flappedUp = input.index < current;
        break;
    case CardPlacementInput::Page::After:
        placement.flappedUp = false;
        break;
    }
    placement.zValue = -0.01 * qreal(input.index);
    placement.easeOut = std::abs(input.panTranslation) >= 0.000001;
    // Dragging the current card upwards exposes the next one, so that card shows its content
    // although it still counts as covered.
    const bool uncoveredByDrag = input.page == CardPlacementInput::Page::Current && !input.zoomedOut
        && input.index == current + 1 && input.panTranslation < 0;
    placement.showsContent = !input.covered || uncoveredByDrag;

    // Cards above the current one have no place in the fan; they keep the top position.
    const QPointF fanned = input.index >= current ? stackOffset(input.index, current) : QPointF();
    // Zoomed out, a drag moves no card and flapped cards are not sent off the top, though their
    // flag is still reported.
    if (input.zoomedOut) {
        placement.translation = fanned;
        return placement;
    }
    if (input.page == CardPlacementInput::Page::Current) {
        if (input.index == current && input.panTranslation < 0) {
            placement.translation = QPointF(0, input.panTranslation);
            placement.followsFinger = true;
            return placement;
        }
        // The previous card comes down from one card height above its place: with a height of 425,
        // a drag of 100 puts it at -325.
        if (input.index == current - 1 && input.panTranslation > 0) {
            placement.translation = QPointF(0, input.panTranslation - input.cardHeight);
            placement.followsFinger = true;
            return placement;
        }
    }
    placement.translation = placement.flappedUp ? QPointF(0, -input.viewHeight) : fanned;
    return placement;
}

TapRegions tapRegions(const QSizeF &bounds)
{
    const qreal width = bounds.width();
    const qreal height = bounds.height();
    const qreal strip = std::floor(0.3f * float(height));
    const QRectF top(0, 0, width, height - strip);
    // The right half takes the remainder, so an odd width leaves no gap: 321 splits into 160 and
    // 161.
    const qreal half = floorSingle(0.5 * width);
    const qreal column = std::floor(0.25f * float(top.width()));

    TapRegions regions;
    regions.bottomLeft = QRectF(0, height - strip, half, strip);
    regions.bottomRight = QRectF(half, height - strip, width - half, strip);
    regions.leftColumn = QRectF(0, 0, column, top.height());
    regions.rightColumn = QRectF(width - column, 0, column, top.height());
    const QRectF middle(column, 0, width - 2 * column, top.height());
    regions.topCentre = QRectF(middle.left(), 0, middle.width(), std::min(strip, middle.height()));
    regions.centre = QRectF(
        middle.left(), regions.topCentre.bottom(), middle.width(), middle.height() - regions.topCentre.height());
    return regions;
}

TapAction tapAction(const QPointF &point, const TapRegions &regions, const QRectF &videoPictureRect)
{
    // The picture comes first because it overlaps the regions. Rectangles include their edges, so
    // a point on a shared border goes to whichever region is tested earlier.
    if (!videoPictureRect.isNull() && videoPictureRect.contains(point))
        return TapAction::ShowImageMedia;
    if (regions.leftColumn.contains(point))
        return TapAction::SelectPreviousSlide;
    if (regions.rightColumn.contains(point) || regions.centre.contains(point))
        return TapAction::SelectNextSlide;
    if (regions.bottomRight.contains(point))
        return TapAction::GradeCorrect;
    if (regions.bottomLeft.contains(point))
        return TapAction::GradeIncorrect;
    if (regions.topCentre.contains(point))
        return TapAction::PlayAudio;
    return TapAction::None;
}

int flipForPanTranslation(qreal translation)
{
    // The comparisons are strict, so a drag of exactly 30 either way springs back.
    if (translation < -kFlipThreshold)
        return 1;
    if (translation > kFlipThreshold)
        return -1;
    return 0;
}

bool panMovesStack(qsizetype currentIndex, qsizetype cardCount, qreal translation)
{
    // A stack with a single card is blocked in both directions, and so is an empty one.
    if (currentIndex >= cardCount - 1 && translation < 0)
        return false;
    if (currentIndex == 0 && translation > 0)
        return false;
    return true;
}

bool pinchIgnored(bool inNavigationMode, qreal scale)
{
    return inNavigationMode ? scale < 1 : scale > 1;
}

qreal pinchDisplayScale(bool inNavigationMode, qreal scale)
{
    // Navigation mode starts from half size, so a pinch of 1.4 shows 0.7 and anything from 2
    // upwards shows full size.
    const qreal shown = inNavigationMode ? scale * kNavigationScale : scale;
    return std::clamp<qreal>(shown, kNavigationScale, 1);
}

bool navigationModeAfterPinch(bool inNavigationMode, qreal scale)
{
    // The thresholds differ by mode, so a small pinch changes nothing: 0.9 does not enter
    // navigation mode and 1.1 does not leave it.
    return inNavigationMode ? scale < kLeaveNavigationScale : scale < kEnterNavigationScale;
}

} // namespace slideshowlayout
