/*
 * Draws a note card's picture in two layers: a shared background made once per process, and the
 * front with text, images and markers placed by RZNoteCardGeometry. RZNoteCellRenderOperation runs
 * both on a private copy of the card's content, looks for a cancel between the steps and hands the
 * picture over on the main thread. A render started there delivers before start() returns; one run
 * on another thread posts the delivery to the main queue and may be finished before it arrives.
 * The render queue is emptied as the application object goes.
 */
#include "browse/screens/RZNoteCardRendering.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/graphics/RZGraphics.h"
#include "platform/graphics/RZImageExtensions.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace
{

// The size of a card's default bounds. The front cards end at y 274, which leaves 26 below them
// for the shadow.
const QSize kCardPixels(210, 300);
// The front card of a plain card; the front card of a stacked note with several facets is a
// little wider and leaves the card behind it showing.
const QRectF kFrontCard(8, 4, 194, 270);
// The card behind is this rectangle moved by kCardBehindOffset, so its top left corner is at (2,
// 0), still inside the picture. An offset above 4 would cut it off at the top.
const QRectF kFrontCardOverAnother(6, 4, 200, 270);
// The card behind stands this far up and to the left.
constexpr double kCardBehindOffset = 4;
constexpr double kCornerRadius = 7;

QImage transparentImage(const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A card's paper and edge; a card seen behind another is a shade darker, so that the little
// of it that shows stands out.
void paintCard(QPainter &painter, const QRectF &front, bool dark, bool behind = false)
{
    painter.setRenderHint(QPainter::Antialiasing);
    // Its shadow on the tray below.
    painter.setPen(Qt::NoPen);
    // Painted before the paper, which covers all but the rim. For kFrontCard the shadow ends at y
    // 279, five below the card's edge at 274.
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawRoundedRect(front.translated(0, 3).adjusted(1, 0, -1, 2), kCornerRadius, kCornerRadius);

    QLinearGradient paper(front.topLeft(), front.bottomLeft());
    // Dark wins over behind in these choices, so a card behind gets its own shade only when it is
    // painted as a light one.
    paper.setColorAt(0, dark ? QColor(72, 72, 78) : behind ? QColor(236, 235, 228) : QColor(255, 255, 253));
    paper.setColorAt(1, dark ? QColor(54, 54, 60) : behind ? QColor(226, 225, 218) : QColor(244, 243, 238));
    painter.setBrush(paper);
    painter.setPen(QPen(dark ? QColor(96, 96, 104) : behind ? QColor(160, 160, 154) : QColor(196, 196, 190), 1.5));
    // Inset by half the pen's width of 1.5, so that the outline stays within the front rectangle.
    painter.drawRoundedRect(front.adjusted(0.75, 0.75, -0.75, -0.75), kCornerRadius, kCornerRadius);
}

// The order matters: the front card is painted last and covers all of the card behind except the
// strip at its top and left.
QImage cardImage(const QRectF &front, bool dark, bool withCardBehind)
{
    QImage image = transparentImage(kCardPixels);
    QPainter painter(&image);
    // The card seen behind is always a light one.
    if (withCardBehind)
        paintCard(painter, front.translated(-kCardBehindOffset, -kCardBehindOffset), false, true);
    paintCard(painter, front, dark);
    return image;
}

QImage audioIconImage()
{
    QImage image = transparentImage(QSize(44, 44));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(47, 112, 180));
    QPainterPath speaker;
    speaker.moveTo(6, 16);
    speaker.lineTo(14, 16);
    speaker.lineTo(24, 6);
    speaker.lineTo(24, 38);
    speaker.lineTo(14, 28);
    speaker.lineTo(6, 28);
    speaker.closeSubpath();
    painter.drawPath(speaker);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(47, 112, 180), 3, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, from three o'clock counterclockwise.
    // Starting at -50 and spanning 100, both waves open to the right, evenly above and below the
    // middle.
    painter.drawArc(QRectF(20, 12, 14, 20), -50 * 16, 100 * 16);
    painter.drawArc(QRectF(18, 6, 22, 32), -50 * 16, 100 * 16);
    return image;
}

QImage dueStripeImage()
{
    QImage image = transparentImage(QSize(8, 270));
    QPainter painter(&image);
    QLinearGradient stripe(0, 0, 8, 0);
    stripe.setColorAt(0, QColor(232, 120, 30));
    stripe.setColorAt(1, QColor(246, 160, 60));
    // The stripe is as tall as a front card but leaves the corner radius free at both ends,
    // painting y 7 to 263, so that no colour shows outside the card's rounded corners.
    painter.fillRect(QRectF(0, kCornerRadius, 8, 270 - 2 * kCornerRadius), stripe);
    return image;
}

QImage flagBadgeImage()
{
    QImage image = transparentImage(QSize(18, 18));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(240, 150, 20));
    painter.drawEllipse(QRectF(1, 1, 16, 16));
    painter.setBrush(Qt::white);
    painter.drawPolygon(QPolygonF({ QPointF(6, 4.5), QPointF(13, 7), QPointF(6, 9.5) }));
    painter.setPen(QPen(Qt::white, 1.5));
    painter.drawLine(QPointF(6, 4.5), QPointF(6, 14));
    return image;
}

QImage wrongBadgeImage()
{
    QImage image = transparentImage(QSize(20, 20));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(210, 45, 45));
    painter.drawEllipse(QRectF(1, 1, 18, 18));
    painter.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(6.5, 6.5), QPointF(13.5, 13.5));
    painter.drawLine(QPointF(13.5, 6.5), QPointF(6.5, 13.5));
    return image;
}

QImage dropCursorImage()
{
    // Half the size of a card's picture in both directions: 210 by 300 becomes 105 by 150.
    QImage image = transparentImage(QSize(105, 150));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tint(47, 112, 180);
    painter.setPen(QPen(tint, 4, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(8, 14), QPointF(8, 136));
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawEllipse(QPointF(8, 10), 6, 6);
    painter.drawEllipse(QPointF(8, 140), 6, 6);
    return image;
}

RZNoteCardImages makeImages()
{
    RZNoteCardImages images;
    images.lightCard = cardImage(kFrontCard, false, false);
    images.darkCard = cardImage(kFrontCard, true, false);
    images.lightMultipleFacetsCard = cardImage(kFrontCardOverAnother, false, true);
    images.darkMultipleFacetsCard = cardImage(kFrontCardOverAnother, true, true);
    images.audioIcon = audioIconImage();
    images.dueStripe = dueStripeImage();
    images.flagBadge = flagBadgeImage();
    images.wrongBadge = wrongBadgeImage();
    images.dropCursor = dropCursorImage();
    return images;
}

// An image centred in the rectangle at the largest size that fits.
void drawFitted(QPainter &painter, const QImage &image, const QRectF &rect)
{
    // A null image or an empty rectangle has no proportions to fit, so nothing is drawn.
    if (image.isNull() || rect.isEmpty())
        return;
    const RZAspectFit fit = RZAspectFitScaling(image.width(), image.height(), rect.width(), rect.height());
    const QSizeF size(fit.width, fit.height);
    painter.drawImage(QRectF(rect.center() - QPointF(size.width() / 2, size.height() / 2), size), image);
}

} // namespace

const RZNoteCardImages &RZNoteCardImages::shared()
{
    // Made on first use by whichever thread comes first; only read afterwards.
    static const RZNoteCardImages images = makeImages();
    return images;
}

// Light leaves the switch and shares the last return with a value outside the enum, so there is a
// picture for whatever comes in. The reference lasts as long as this object, which for shared() is
// until the process ends.
const QImage &RZNoteCardImages::background(RZNoteCardBackground background) const
{
    switch (background) {
    case RZNoteCardBackground::Dark:
        return darkCard;
    case RZNoteCardBackground::LightMultipleFacets:
        return lightMultipleFacetsCard;
    case RZNoteCardBackground::DarkMultipleFacets:
        return darkMultipleFacetsCard;
    case RZNoteCardBackground::Light:
        break;
    }
    return lightCard;
}

// Built afresh from the content at each call. Of the images only their presence goes in, so layout
// does not depend on their pixels.
RZNoteCardGeometry RZNoteCardContent::geometry() const
{
    RZNoteCardGeometry geometry;
    geometry.bounds = bounds;
    geometry.noteHasMultipleFacets = noteHasMultipleFacets;
    geometry.isInSpreadMode = isInSpreadMode;
    geometry.text = text;
    geometry.hasImage = !image.isNull();
    geometry.hasVideoPoster = !videoPosterImage.isNull();
    geometry.hasAudio = hasAudio;
    return geometry;
}

// Measures the text first and then asks the geometry for the frame. The same flags serve for
// measuring and drawing, so that lines wrap alike in both.
void RZDrawNoteCardText(QPainter &painter, const RZNoteCardContent &content)
{
    const RZNoteCardGeometry geometry = content.geometry();
    const QRectF textRect = geometry.textRect();
    if (textRect.isEmpty())
        return;
    QFont font(QStringLiteral("Helvetica"));
    font.setPixelSize(24);
    const int flags = Qt::TextWordWrap | Qt::AlignTop
        | (RZNoteCardGeometry::centresText(content.text) ? Qt::AlignHCenter : Qt::AlignLeft);
    const QFontMetricsF metrics(font);
    // The height of 1e6 lets the text wrap to the full width without a limit below; the result is
    // then capped at the text area. Text that needs 500 in an area 240 high gets 240.
    const double suggested = std::min(
        metrics.boundingRect(QRectF(0, 0, textRect.width(), 1e6), flags, content.text).height(), textRect.height());
    const QRectF frame = RZNoteCardGeometry::textFrame(textRect, suggested, geometry.hasImage).translated(-2, -2);
    painter.save();
    painter.setFont(font);
    painter.setPen(content.textColor);
    // Text taller than the capped height is cut off here instead of running over the rest of the
    // card. The restore below lifts the clip again.
    painter.setClipRect(frame);
    painter.drawText(frame, flags, content.text);
    painter.restore();
}

// Paints from the bottom up: text, image, poster, audio icon, then the markers, so that a marker
// stays visible where it meets a picture. All places are in points of the bounds; the caller sets
// the scale.
void RZDrawNoteCardFront(QPainter *painter, const RZNoteCardContent &content)
{
    if (!painter)
        return;
    const RZNoteCardGeometry geometry = content.geometry();
    const RZNoteCardImages &images = RZNoteCardImages::shared();
    painter->save();
    if (!content.text.isNull())
        RZDrawNoteCardText(*painter, content);
    if (!content.image.isNull())
        rz::drawBorderedImageInContext(content.image, *painter, geometry.imageRect(), Qt::white, 1, 2);
    if (!content.videoPosterImage.isNull()) {
        const QRectF poster = geometry.videoPosterImageRect();
        rz::drawBorderedImageInContext(content.videoPosterImage, *painter, poster, Qt::darkGray, 1, 2);
        // Film holes down both sides.
        const QColor holes = QColor::fromRgbF(0.3f, 0.3f, 0.3f);
        // Holes are 10 high and start every 20, so a poster 100 high gets five on each side, at 0,
        // 20, 40, 60 and 80 from its top.
        for (double y = poster.top(); y < poster.bottom(); y += 20) {
            painter->fillRect(QRectF(30, y, 10, 10), holes);
            painter->fillRect(QRectF(poster.right() - 20, y, 10, 10), holes);
        }
    }
    if (content.hasAudio)
        drawFitted(*painter, images.audioIcon, geometry.audioImageRect());
    if (content.isDue)
        painter->drawImage(geometry.dueStripeRect(), images.dueStripe);
    // A lifted card does not show the wrong badge, while the due stripe and the flag stay.
    if (content.isMarkedWrong && !content.flappedUp)
        painter->drawImage(geometry.wrongBadgeRect(), images.wrongBadge);
    if (content.isFlagged)
        painter->drawImage(geometry.flagBadgeRect(), images.flagBadge);
    painter->restore();
}

// The render operation ---------------------------------------------------------------------

RZNoteCellRenderOperation::RZNoteCellRenderOperation(RZNoteCardContent content, QImage background, Delivery deliver)
    : m_content(std::move(content))
    , m_background(std::move(background))
    , m_deliver(std::move(deliver))
{
}

// The queue is made on first use, by whichever thread asks first. The limit is set by the
// initializer of a second static, so it is applied once and before a caller gets the queue.
ns::OperationQueue &RZNoteCellRenderOperation::renderQueue()
{
    static ns::OperationQueue queue;
    static const bool limited = (queue.setMaxConcurrentOperationCount(kConcurrentRenders), true);
    Q_UNUSED(limited);
    return queue;
}

namespace
{

// Cards are drawn with the application's fonts, which go with the application object, while
// the queue would live on until the process ends. As the application object begins to go
// (the program quitting, a test program ending), the cards still waiting are dropped and
// those being drawn are finished.
void finishRendersWithTheApplication()
{
    // Runs while the application object is being destroyed. Cancelling comes before waiting, or
    // the wait would last until the whole backlog was drawn.
    qAddPostRoutine([] {
        ns::OperationQueue &queue = RZNoteCellRenderOperation::renderQueue();
        queue.cancelAllOperations();
        queue.waitUntilAllOperationsAreFinished();
    });
}
// Has the routine registered when the application object is made, without a call from the
// program's main function.
Q_COREAPP_STARTUP_FUNCTION(finishRendersWithTheApplication)

} // namespace

// The observer is told first, so a cancel made from inside it already counts at that same stage.
bool RZNoteCellRenderOperation::goesOn(Stage stage)
{
    if (m_observer)
        m_observer(stage);
    return !m_cancelled;
}

void RZNoteCellRenderOperation::finish()
{
    // Executing is cleared before finished is set, so another thread does not find both true at
    // once.
    m_executing = false;
    m_finished = true;
}

void RZNoteCellRenderOperation::start()
{
    // A second call returns here and draws nothing, whether the first is still running or is done.
    if (m_executing || m_finished)
        return;
    m_executing = true;
    if (!goesOn(Stage::Begin)) {
        finish();
        return;
    }
    // Rounded to whole pixels: 210 by 300 points at scale 0.5 make a picture of 105 by 150.
    const QSize pixels = (m_content.bounds * m_content.scale).toSize();
    QImage picture(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the background is transparent around the card, so
    // they would show there.
    picture.fill(Qt::transparent);
    {
        // The painter lives in this block only, so that it has let go of the picture before the
        // picture is handed on. The early return inside ends it too.
        QPainter painter(&picture);
        // Drawn in points, scaled by hand: a painter leaves a picture's pixel ratio below one
        // out of its transform. The background is drawn at one pixel per point; smaller, it is
        // smoothed.
        painter.scale(m_content.scale, m_content.scale);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, m_content.scale != 1);
        painter.drawImage(QRectF(QPointF(), m_content.bounds), m_background);
        if (!goesOn(Stage::Front)) {
            finish();
            return;
        }
        RZDrawNoteCardFront(&painter, m_content);
    }
    // Stops at the first refusal: after a cancel at Image the observer is not told of Delivery.
    if (!goesOn(Stage::Image) || !goesOn(Stage::Delivery)) {
        finish();
        return;
    }
    // On the main thread no cancel can slip in between the last check and the delivery, so the
    // picture goes over directly. isFinished() is still false while m_deliver runs here.
    if (ns::DispatchQueue::main()->isCurrent()) {
        if (m_deliver)
            m_deliver(picture);
    } else {
        // Checked again on the main thread: a cancel may come while the picture is on its way.
        ns::DispatchQueue::main()->async([self = shared_from_this(), picture] {
            // The block holds a shared pointer, which keeps the operation alive after the render
            // queue has let go of it. An operation started off the main thread must therefore be
            // owned by a std::shared_ptr.
            if (!self->m_cancelled && self->m_deliver)
                self->m_deliver(picture);
        });
    }
    // Finished without waiting for the delivery on the main thread.
    finish();
}
