/*
 * Derives the rectangles of one card from its bounds inwards: the front card, the content inset in
 * it, the media at the bottom of the content and the text above. The picture, poster and audio
 * rectangles are cut from the media rectangle, so a change there moves all of them. Nothing is
 * cached: each call works from the fields as they stand. Two free functions choose the card's
 * background and shorten a box title.
 */
#include "browse/RZNoteCardGeometry.h"

#include "browse/RZNoteCollectionLayout.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>

namespace
{

QRectF topSlice(const QRectF &rect, double height)
{
    return QRectF(rect.x(), rect.y(), rect.width(), height);
}

QRectF bottomSlice(const QRectF &rect, double height)
{
    return QRectF(rect.x(), rect.bottom() - height, rect.width(), height);
}

} // namespace

bool RZNoteCardGeometry::hasText() const
{
    return !text.trimmed().isEmpty();
}

QRectF RZNoteCardGeometry::frontCardRect() const
{
    const bool showsCardBehind = noteHasMultipleFacets && !isInSpreadMode;
    const double left = showsCardBehind ? 6 : 8;
    const double right = showsCardBehind ? 4 : 8;
    constexpr double top = 4;
    constexpr double bottom = 26;
    return QRectF(left, top, bounds.width() - left - right, bounds.height() - top - bottom);
}

QRectF RZNoteCardGeometry::contentRect() const
{
    return frontCardRect().adjusted(kContentInset, kContentInset, -kContentInset, -kContentInset);
}

// Without text the media fill the content. With text, a content 238 high gives a picture 238 * 2/3
// - 14 - 10 = 134.67, which starts at y = 123.33 and is rounded outwards to a height of 135.
QRectF RZNoteCardGeometry::mediaRect() const
{
    const bool pictured = hasImage || hasVideoPoster;
    if (!pictured && !hasAudio)
        return {};
    const QRectF content = contentRect();
    if (!hasText())
        return content;
    const double halfGap = kTextMediaGap / 2;
    // Below a text, a picture takes two thirds of the content, the audio icon its own height.
    const double area = pictured ? content.height() * 0.6666666865348816 - halfGap : kAudioIconHeight + halfGap;
    return RZIntegralRect(bottomSlice(content, area - 10));
}

QRectF RZNoteCardGeometry::textRect() const
{
    if (!hasText())
        return {};
    const QRectF content = contentRect();
    const QRectF media = mediaRect();
    // Subtracts the media height after its rounding, so text and media stay apart: 238 - 14 - 135
    // = 89. Without media the half gap still comes off, leaving 224.
    const double height = content.height() - kTextMediaGap / 2 - (media.isNull() ? 0 : media.height());
    return RZIntegralRect(topSlice(content, height)).adjusted(2, 0, -2, 0);
}

QRectF RZNoteCardGeometry::imageRect() const
{
    if (!hasImage)
        return {};
    const QRectF media = mediaRect();
    if (!hasAudio)
        return media;
    // Keeps the foot of the media free for audioImageRect: 135 - 12 - 44 = 79.
    return RZIntegralRect(topSlice(media, media.height() - kImageAudioGap - kAudioIconHeight));
}

// Runs imageRect on a copy in which the poster stands for the picture, so a card with both gets
// the same rectangle for each.
QRectF RZNoteCardGeometry::videoPosterImageRect() const
{
    RZNoteCardGeometry poster = *this;
    poster.hasImage = hasVideoPoster;
    return poster.imageRect();
}

QRectF RZNoteCardGeometry::audioImageRect() const
{
    if (!hasAudio)
        return {};
    const QRectF media = mediaRect();
    if (!hasImage && !hasVideoPoster)
        return media;
    return RZIntegralRect(bottomSlice(media, kAudioIconHeight));
}

QRectF RZNoteCardGeometry::dueStripeRect() const
{
    const QRectF front = frontCardRect();
    return RZIntegralRect(QRectF(front.x(), front.y(), 8, front.height()));
}

QRectF RZNoteCardGeometry::flagBadgeRect() const
{
    const QRectF front = frontCardRect();
    return RZIntegralRect(QRectF(front.right() - 18, front.top(), 18, 18));
}

QRectF RZNoteCardGeometry::wrongBadgeRect() const
{
    return RZIntegralRect(QRectF(bounds.width() / 2, bounds.height() - 20, 20, 20));
}

QRectF RZNoteCardGeometry::textFrame(const QRectF &textRect, double suggestedHeight, bool hasImage)
{
    if (hasImage)
        return RZIntegralRect(topSlice(textRect, std::min(suggestedHeight, textRect.height())));
    // Takes 45% of the spare height off each end, so the frame stays taller than asked for: 224
    // with 24 suggested gives an inset of 90 and a height of 44.
    const double inset = 0.45 * (textRect.height() - suggestedHeight);
    return RZIntegralRect(textRect.adjusted(0, inset, 0, -inset));
}

RZNoteCardBackground RZNoteCardBackgroundForLook(const RZNoteCardLook &look)
{
    // Must come first, since it overrides both the dark look and the card behind.
    if (look.isPoppedForDrag)
        return RZNoteCardBackground::Light;
    const bool showsCardBehind = !look.isInSpreadMode && !look.flappedUp && look.noteHasMultipleFacets;
    if (showsCardBehind)
        return look.dark ? RZNoteCardBackground::DarkMultipleFacets : RZNoteCardBackground::LightMultipleFacets;
    return look.dark ? RZNoteCardBackground::Dark : RZNoteCardBackground::Light;
}

QString RZTruncatedBoxTitle(const QString &title, double limit, const std::function<double(const QString &)> &widthOf)
{
    if (title.isEmpty())
        return title;
    if (limit <= 0)
        return {};
    const double width = widthOf(title);
    if (width <= limit)
        return title;
    // Reached only with width > limit > 0, so the division holds. Forty characters 400 wide in a
    // limit of 250.9 keep 250 / 400 * 40 = 25; the dots come on top of that.
    const double wanted = std::floor(limit) / width * double(title.size());
    auto kept = std::min(title.size(), qsizetype(wanted));
    // Never half a character: back to the boundary at or before the cut.
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, title);
    boundaries.setPosition(kept);
    if (!boundaries.isAtBoundary())
        kept = std::max<qsizetype>(boundaries.toPreviousBoundary(), 0);
    return title.left(kept) + QStringLiteral("...");
}
