#pragma once

#include <QMap>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

// The paging view's rules, free of widgets so that they are checked without pixels: where
// pages and cards lie, which page an offset shows, which stacks stay loaded, how a stack
// fans out, what a tap in each region does and where a drag or a pinch ends up.
namespace slideshowlayout
{

struct Metrics {
    qreal xInset = 10;
    qreal topInset = 20;
    qreal bottomInset = 35;
    qreal gradeBadgeBelowCard = 70;
};

// Compact on a phone and on a narrow pad window.
Metrics metricsForLayout(bool compact);

// Each length is floored in single precision, as the cards were always sized.
QSizeF slideViewSize(const QSizeF &viewSize, const Metrics &metrics);
QRectF rectForPage(qsizetype page, const QSizeF &viewSize);
QRectF rectForSlideSet(qsizetype page, const QSizeF &viewSize, const Metrics &metrics);
QSizeF contentSize(const QSizeF &viewSize, qsizetype numberOfSlideSets, qsizetype trailingPages);
QPointF gradeBadgeCenter(qsizetype page, const QSizeF &viewSize, const Metrics &metrics);

// The page nearest to the offset, clamped to the pages that exist (bounce included).
qsizetype pageIndexForOffset(qreal offsetX, qreal viewWidth, qsizetype pageCount);
// Where a free drag in navigation mode comes to rest: on a page boundary.
qreal snappedOffset(qreal targetOffsetX, qreal viewWidth);

// The pages whose stacks are kept: the current one and its neighbours that exist. Empty
// (first > last) when there is no slide set.
struct PageRange {
    qsizetype first = 0;
    qsizetype last = -1;
    bool contains(qsizetype page) const { return page >= first && page <= last; }
};
PageRange loadingWindow(qsizetype pageIndex, qsizetype numberOfSlideSets);

// Moves every entry at `index` or later one page on, for a page inserted at `index`.
template <class T> QMap<qsizetype, T> rekeyedForInsertion(const QMap<qsizetype, T> &byPage, qsizetype index)
{
    QMap<qsizetype, T> rekeyed;
    for (auto it = byPage.cbegin(); it != byPage.cend(); ++it)
        rekeyed.insert(it.key() >= index ? it.key() + 1 : it.key(), it.value());
    return rekeyed;
}

// How the card at `index` of a page's stack is placed.
struct CardPlacementInput {
    qsizetype index = 0;
    // The current card of the page (0 for pages that are not current).
    qsizetype currentIndex = 0;
    enum class Page { Before, Current, After } page = Page::Current;
    // The card's flag as it stands, kept on pages before the current one.
    bool flappedUp = false;
    // Navigation mode, or a pinch changing the scale.
    bool zoomedOut = false;
    qreal panTranslation = 0;
    qreal cardHeight = 0;
    qreal viewHeight = 0;
    // A card before this one in the stack lies on it: one not flapped up.
    bool covered = false;
};
struct CardPlacement {
    bool flappedUp = false;
    QPointF translation;
    // The card follows the finger: it moves without animation.
    bool followsFinger = false;
    // A drag is in progress: the card eases out.
    bool easeOut = false;
    // Lower cards lie beneath upper ones.
    qreal zValue = 0;
    // Whether the card shows its role, picture and text. Not while it lies beneath another
    // card, unless a drag is uncovering it: only the edge of a card behind peeks out of the
    // fan, and its role would show there cut off through the rim of the card in front.
    bool showsContent = true;
};
CardPlacement placeCard(const CardPlacementInput &input);
// The fan of the cards below the current one: about 10 ln(j + 1) left, 25 ln(j + 1) up.
QPointF stackOffset(qsizetype index, qsizetype currentIndex);

// The regions a tap is tested against, in the view's own coordinates.
struct TapRegions {
    QRectF bottomLeft;
    QRectF bottomRight;
    QRectF leftColumn;
    QRectF rightColumn;
    QRectF centre;
    QRectF topCentre;
};
TapRegions tapRegions(const QSizeF &bounds);

enum class TapAction {
    None,
    ShowImageMedia,
    SelectPreviousSlide,
    SelectNextSlide,
    GradeCorrect,
    GradeIncorrect,
    PlayAudio
};
// `videoPictureRect` is the current card's picture in view coordinates when the card has a
// video, else null.
TapAction tapAction(const QPointF &point, const TapRegions &regions, const QRectF &videoPictureRect);

// A vertical drag that ends beyond this many points flips a card.
inline constexpr qreal kFlipThreshold = 30;
// -1: the previous card comes back down; +1: the current card flaps up; 0: it springs back.
int flipForPanTranslation(qreal translation);
// Whether a drag may move the stack at all: not up from the last card, not down from the first.
bool panMovesStack(qsizetype currentIndex, qsizetype cardCount, qreal translation);

// Below this a pinch inward enters navigation mode; at or above the other one leaves it.
inline constexpr qreal kEnterNavigationScale = 0.8;
inline constexpr qreal kLeaveNavigationScale = 1.2;
inline constexpr qreal kNavigationScale = 0.5;
// Whether a pinch event of scale `scale` is ignored in the mode.
bool pinchIgnored(bool inNavigationMode, qreal scale);
// The scale the pages are shown at while a pinch changes it.
qreal pinchDisplayScale(bool inNavigationMode, qreal scale);
// The mode once the pinch ends.
bool navigationModeAfterPinch(bool inNavigationMode, qreal scale);

} // namespace slideshowlayout
