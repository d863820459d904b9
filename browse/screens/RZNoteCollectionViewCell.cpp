/*
 * Keeps a card's picture as an image and repaints that image until something it shows has changed.
 * Most setters compare the new value with the stored one and, on a difference, call
 * setNeedsDisplay(), which gathers the changes of one event loop turn into a single display().
 * That copies the card's state into a render operation, runs it at once or queues it, and takes
 * the finished picture back through a callback. Position, depth and wobble go another way: they
 * change the graphics item itself and need no new picture.
 */
#include "browse/screens/RZNoteCollectionViewCell.h"

#include "platform/foundation/OperationQueue.h"
#include "platform/ui/Device.h"

#include <QGraphicsScene>
#include <QPainter>
#include <QPointer>
#include <QRandomGenerator>
#include <cmath>

RZNoteCollectionViewCell::RZNoteCollectionViewCell(QGraphicsItem *parent)
    : QGraphicsObject(parent)
{
    // The first drawing is queued, not run here, so content and state set in the same turn are
    // already in it.
    setNeedsDisplay();
}

RZNoteCollectionViewCell::~RZNoteCollectionViewCell()
{
    // Stops a drawing that is still under way or queued, since nothing is left to show its
    // picture.
    setDrawingOperation(nullptr);
}

// Content ----------------------------------------------------------------------------------

void RZNoteCollectionViewCell::setText(const QString &text)
{
    // A different string redraws even when it reads the same, as a copy does.
    const bool same
        = text.isNull() ? m_text.isNull() : text.constData() == m_text.constData() && text.size() == m_text.size();
    if (same)
        return;
    m_text = text;
    setNeedsDisplay();
}

void RZNoteCollectionViewCell::setImage(const QImage &image)
{
    // The cache key tells whether two images share the same pixel data, without comparing pixels.
    // A separately loaded image with equal pixels has another key and redraws.
    if (m_image.cacheKey() == image.cacheKey())
        return;
    m_image = image;
    setNeedsDisplay();
}

void RZNoteCollectionViewCell::setHasAudio(bool hasAudio)
{
    // std::exchange stores the new value and answers the old one, so this one test both updates
    // the member and finds out whether it changed.
    if (std::exchange(m_hasAudio, hasAudio) != hasAudio)
        setNeedsDisplay();
}

void RZNoteCollectionViewCell::setIsDue(bool isDue)
{
    if (std::exchange(m_isDue, isDue) != isDue)
        setNeedsDisplay();
}

void RZNoteCollectionViewCell::setIsFlagged(bool isFlagged)
{
    if (std::exchange(m_isFlagged, isFlagged) != isFlagged)
        setNeedsDisplay();
}

// State ------------------------------------------------------------------------------------

void RZNoteCollectionViewCell::setFlappedUp(bool flappedUp)
{
    if (std::exchange(m_flappedUp, flappedUp) == flappedUp)
        return;
    setNeedsDisplay();
    // A flapped-up card stands still even while selected, so a flap can stop the wobble or start
    // it again.
    updateSelectionJiggleAnimation();
}

void RZNoteCollectionViewCell::setIsAtBack(bool isAtBack)
{
    if (std::exchange(m_isAtBack, isAtBack) != isAtBack)
        setNeedsDisplay();
}

void RZNoteCollectionViewCell::setNoteHasMultipleFacets(bool multiple)
{
    if (std::exchange(m_noteHasMultipleFacets, multiple) != multiple)
        setNeedsDisplay();
}

void RZNoteCollectionViewCell::setIsInSpreadMode(bool spread)
{
    if (std::exchange(m_isInSpreadMode, spread) != spread)
        setNeedsDisplay();
}

void RZNoteCollectionViewCell::setSelectionState(int state)
{
    if (m_selectionState == state)
        return;
    // Stored before the wobble is updated, because updateSelectionJiggleAnimation() reads it.
    // Going from one non-zero state to another redraws the card but leaves its wobble running
    // undisturbed.
    m_selectionState = state;
    if (state == 0)
        setIsPoppedForDrag(false);
    updateSelectionJiggleAnimation();
    setNeedsDisplay();
}

void RZNoteCollectionViewCell::setIsPoppedForDrag(bool popped)
{
    if (std::exchange(m_isPoppedForDrag, popped) != popped)
        setNeedsDisplay();
}

void RZNoteCollectionViewCell::setBounds(const QSizeF &bounds)
{
    if (m_bounds == bounds)
        return;
    // Has to come before m_bounds changes: the scene still needs the old boundingRect() to find
    // and repaint the area the card leaves.
    prepareGeometryChange();
    m_bounds = bounds;
    // With the old picture gone, display() shows the blank background at the new size instead of
    // the old picture stretched to it.
    m_contents = QImage();
    m_rendered = false;
    setNeedsDisplay();
}

void RZNoteCollectionViewCell::setRenderScale(double scale)
{
    if (m_renderScale == scale)
        return;
    // The scale changes the picture's pixels but not boundingRect(), so the scene needs no notice
    // here.
    m_renderScale = scale;
    m_contents = QImage();
    m_rendered = false;
    setNeedsDisplay();
}

RZNoteCardGeometry RZNoteCollectionViewCell::geometry() const
{
    // Worked out from the same state a drawing gets, so rectangles asked for here agree with what
    // the next picture shows.
    return snapshot().geometry();
}

// Placement --------------------------------------------------------------------------------

void RZNoteCollectionViewCell::setPlacementDepth(double depth)
{
    m_placementDepth = depth;
    // The two depths are kept apart and added, so that either can change without the other being
    // known: placement 3 and pose 10 give 13, and dropping the pose to 0 gives 3 again.
    setZValue(m_placementDepth + m_poseDepth);
}

void RZNoteCollectionViewCell::setPoseDepth(double depth)
{
    m_poseDepth = depth;
    setZValue(m_placementDepth + m_poseDepth);
}

void RZNoteCollectionViewCell::setPresentation(const QPointF &position, const QTransform &transform)
{
    // Moves what is on screen and leaves m_cardPosition alone, so an animation can pass through
    // positions in between without losing where the card belongs.
    setPos(position);
    m_presentedTransform = transform;
    applyTransform();
}

void RZNoteCollectionViewCell::applyTransform()
{
    // QTransform products apply the left factor first: the card is turned by the wobble about its
    // own origin, then takes the pose the view gave it.
    setTransform(QTransform().rotate(m_jiggleAngle) * m_presentedTransform);
}

void RZNoteCollectionViewCell::updateSelectionJiggleAnimation()
{
    // Returning when nothing changed keeps the amplitude and offset of a running wobble; drawing
    // new ones would make the card jump.
    const bool jiggling = m_selectionState != 0 && !m_flappedUp;
    if (jiggling == m_jiggling)
        return;
    m_jiggling = jiggling;
    if (!jiggling) {
        // Without this the card would stay tilted at the angle of its last tick.
        m_jiggleAngle = 0;
        applyTransform();
        return;
    }
    // Each card wobbles by a little more or less, and out of step with the others.
    QRandomGenerator *random = QRandomGenerator::global();
    // generateDouble() lies in 0 to 1, 1 excluded, so the factor runs from 0.95 to just under 1.05
    // and the offset below from 0 to just under 0.1 seconds.
    m_jiggleAmplitude = kJiggleDegrees * (1 + 0.1 * (random->generateDouble() - 0.5));
    m_jiggleOffset = kJiggleSeconds * random->generateDouble();
}

void RZNoteCollectionViewCell::updateJiggle(double now)
{
    if (!m_jiggling)
        return;
    // From one side to the other in kJiggleSeconds, and back.
    const double phase = std::fmod((now + m_jiggleOffset) / kJiggleSeconds, 2.0);
    // Folds the phase into a triangle wave. With no offset, 0.05 s gives phase 0.5, swing 0.5 and
    // angle 0; 0.1 s gives swing 1 and the full positive amplitude; 0.15 s gives phase 1.5, swing
    // 0.5 and angle 0 again on the way back.
    const double swing = phase < 1 ? phase : 2 - phase;
    m_jiggleAngle = -m_jiggleAmplitude + 2 * m_jiggleAmplitude * swing;
    applyTransform();
}

// Drawing ----------------------------------------------------------------------------------

RZNoteCardBackground RZNoteCollectionViewCell::background() const
{
    RZNoteCardLook look;
    look.isPoppedForDrag = m_isPoppedForDrag;
    look.isInSpreadMode = m_isInSpreadMode;
    look.flappedUp = m_flappedUp;
    look.noteHasMultipleFacets = m_noteHasMultipleFacets;
    // Read at each call and not stored, so a change of the dark mode shows once the card is next
    // drawn.
    look.dark = ui::Device::isDarkMode();
    return RZNoteCardBackgroundForLook(look);
}

RZNoteCardContent RZNoteCollectionViewCell::snapshot() const
{
    // The drawing works on this copy, so the card can go on changing while a picture is made in
    // the background.
    RZNoteCardContent content;
    content.bounds = m_bounds;
    content.scale = m_renderScale;
    content.text = m_text;
    content.image = m_image;
    content.videoPosterImage = m_videoPosterImage;
    content.hasAudio = m_hasAudio;
    content.isDue = m_isDue;
    content.isFlagged = m_isFlagged;
    content.isMarkedWrong = m_isMarkedWrong;
    content.flappedUp = m_flappedUp;
    content.noteHasMultipleFacets = m_noteHasMultipleFacets;
    content.isInSpreadMode = m_isInSpreadMode;
    content.textColor = ui::Device::isDarkMode() ? QColor(Qt::white) : QColor::fromRgbF(0.1f, 0.1f, 0.1f);
    return content;
}

void RZNoteCollectionViewCell::setNeedsDisplay()
{
    // Two flags: this one says the picture is out of date, m_displayQueued that a call is already
    // waiting. Setting text, image and due mark in one turn queues one call; if the view displays
    // the card earlier, that call finds nothing to do.
    m_needsDisplay = true;
    if (m_displayQueued)
        return;
    m_displayQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before drawing, so a change made during the display can queue another.
            m_displayQueued = false;
            displayIfNeeded();
        },
        Qt::QueuedConnection);
}

void RZNoteCollectionViewCell::displayIfNeeded()
{
    if (m_needsDisplay)
        display();
}

void RZNoteCollectionViewCell::setDrawingOperation(std::shared_ptr<RZNoteCellRenderOperation> operation)
{
    if (m_drawingOperation)
        m_drawingOperation->cancel();
    // The queue's entry is held weakly: once the queue has let go of it, lock() answers null and
    // there is nothing to cancel.
    if (const std::shared_ptr<ns::Operation> queued = m_queued.lock())
        queued->cancel();
    m_queued.reset();
    m_drawingOperation = std::move(operation);
}

void RZNoteCollectionViewCell::display()
{
    m_needsDisplay = false;
    setDrawingOperation(nullptr);
    const QImage &background = RZNoteCardImages::shared().background(this->background());
    // A blank card shows until its picture is ready.
    if (m_contents.isNull()) {
        // Reached before the first picture and after a change of size or scale. Otherwise the
        // previous picture stays up until the new one replaces it.
        m_contents = background;
        update();
    }
    QPointer<RZNoteCollectionViewCell> cell(this);
    // The callback keeps its own number: if drawing 4 begins while 3 is still running, 3 finds
    // m_drawings at 4 and its picture is dropped.
    const quint64 drawing = ++m_drawings;
    auto operation
        = std::make_shared<RZNoteCellRenderOperation>(snapshot(), background, [cell, drawing](const QImage &picture) {
              // A later drawing, or the card's removal, makes this picture stale.
              if (!cell || !cell->scene() || cell->m_drawings != drawing)
                  return;
              cell->m_contents = picture;
              cell->m_rendered = true;
              cell->update();
          });
    setDrawingOperation(operation);
    // The queue is used when the card may draw in the background and is off screen; either
    // condition failing draws it here, before display() returns.
    if (!m_canDrawInBackground || m_isOnScreen) {
        operation->start();
        return;
    }
    // The lambda shares ownership of the operation, which keeps it alive in the queue even after
    // the card has let go of it.
    m_queued = RZNoteCellRenderOperation::renderQueue().addOperation([operation] { operation->start(); });
}

void RZNoteCollectionViewCell::removeFromSuperlayer()
{
    // The item is taken off the scene but not deleted; the scene hands ownership back to the
    // caller.
    setDrawingOperation(nullptr);
    if (QGraphicsScene *owner = scene())
        owner->removeItem(this);
}

QRectF RZNoteCollectionViewCell::boundingRect() const
{
    // The origin is halfway down the left edge: bounds of 210 by 300 give a rectangle from (0,
    // -150) to (210, 150).
    return QRectF(0, -m_bounds.height() / 2, m_bounds.width(), m_bounds.height());
}

void RZNoteCollectionViewCell::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    if (m_contents.isNull())
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // The picture is scaled to the bounds whatever its pixel size, so render scale changes
    // sharpness and not the card's size.
    painter->drawImage(boundingRect(), m_contents);
}
