#pragma once

#include <QRectF>
#include <QSizeF>
#include <QString>
#include <functional>

// Where the parts of one card of the card index stand, in the card's own bitmap: points of
// its bounds (twice its size on screen), y downwards from the top edge. The card's picture is
// a front card over a background whose lower part shows the tray; the front holds the text
// above the media (a picture, a video poster, the audio icon) and the markers at its edges.
struct RZNoteCardGeometry {
    // Between the text and the media, half taken from each.
    static constexpr double kTextMediaGap = 28;
    static constexpr double kImageAudioGap = 12;
    static constexpr double kContentInset = 16;
    static constexpr double kAudioIconHeight = 44;
    // The text of more characters (UTF-16 units) than this starts at the left.
    static constexpr qsizetype kCentredTextLength = 50;

    QSizeF bounds { 210, 300 };
    // The card in front of the others of a stacked note with several facets leaves room at
    // the left for the card seen behind it.
    bool noteHasMultipleFacets = false;
    bool isInSpreadMode = false;
    QString text;
    bool hasImage = false;
    bool hasVideoPoster = false;
    bool hasAudio = false;

    // Text that is empty once white space and line ends are trimmed counts as none.
    bool hasText() const;
    QRectF frontCardRect() const;
    QRectF contentRect() const;
    // Null (QRectF()) for a part the card does not show.
    QRectF mediaRect() const;
    QRectF textRect() const;
    QRectF imageRect() const;
    QRectF videoPosterImageRect() const;
    QRectF audioImageRect() const;
    QRectF dueStripeRect() const;
    QRectF flagBadgeRect() const;
    QRectF wrongBadgeRect() const;

    static bool centresText(const QString &text) { return text.size() <= kCentredTextLength; }
    // Where the text is framed, given the height its layout asks for within the text
    // rectangle: at the top beside a picture, otherwise nearly centred.
    static QRectF textFrame(const QRectF &textRect, double suggestedHeight, bool hasImage);
};

// Which card picture a card stands on.
enum class RZNoteCardBackground { Light, Dark, LightMultipleFacets, DarkMultipleFacets };

struct RZNoteCardLook {
    bool isPoppedForDrag = false;
    bool isInSpreadMode = false;
    bool flappedUp = false;
    bool noteHasMultipleFacets = false;
    bool dark = false;
};

// A picked-up card is always light; a spread or lifted card plain; the front card of a
// stacked note with several facets shows the card behind it. The selection does not count.
RZNoteCardBackground RZNoteCardBackgroundForLook(const RZNoteCardLook &look);

// The box title as it fits `limit` points, `widthOf` measuring a text: whole when it fits,
// nothing when there is no room at all, otherwise cut in proportion to the excess at a
// character boundary and ended with "...".
QString RZTruncatedBoxTitle(const QString &title, double limit, const std::function<double(const QString &)> &widthOf);
