// The paging view's gestures, whichever input they come from, its help overlay, and the mouse
// and keys that reach it.
#include "study/screens/RZSlideshowView.h"

#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/TimerSource.h"
#include "study/screens/RZSlideView.h"
#include "study/screens/RZSlideshowViewMouseGestures.h"

#include <QGraphicsOpacityEffect>
#include <QGraphicsPixmapItem>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWheelEvent>

using namespace slideshowlayout;

namespace
{

// Seconds between the two sounds that tell that reading aloud was switched off; switched on, one
// sound is played.
constexpr double kFeedbackSoundRepeatDelay = 0.8;
constexpr double kOverlayFadeIn = 0.3;
constexpr double kOverlayHold = 1.5;
constexpr double kOverlayFadeOut = 0.5;
constexpr double kHelpFadeIn = 1.0;
constexpr double kHelpFadeOut = 0.5;

// Draws a 96 by 96 translucent plate with a triangle if `playing`, otherwise two bars. The bars
// span 30 to 42 and 54 to 66, so they sit evenly about the middle at 48.
QPixmap playPauseOverlay(bool playing)
{
    QPixmap pixmap(96, 96);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 150));
    painter.drawRoundedRect(QRectF(0, 0, 96, 96), 16, 16);
    painter.setBrush(Qt::white);
    if (playing) {
        painter.drawPolygon(QPolygonF { QPointF(34, 24), QPointF(34, 72), QPointF(74, 48) });
    } else {
        painter.drawRect(QRectF(30, 24, 12, 48));
        painter.drawRect(QRectF(54, 24, 12, 48));
    }
    return pixmap;
}

} // namespace

// Gestures.

slideshowlayout::TapRegions RZSlideshowView::regions() const
{
    return tapRegions(viewSize());
}

// Gives a rectangle only for a card with a video and a laid-out picture; otherwise it is null and
// a tap is judged by the regions alone. The rectangle is in scene coordinates but is compared with
// a point of the view, so the two must coincide.
QRectF RZSlideshowView::currentPictureRectInView() const
{
    const RZSlideView *card = currentSlideView();
    if (!card || card->videoPath().isEmpty() || card->occupiedImageRect().isNull())
        return {};
    return card->mapRectToScene(card->occupiedImageRect());
}

void RZSlideshowView::handleTap(const QPointF &point)
{
    if (!m_userInteractionEnabled)
        return;
    // In navigation mode the place of the tap does not matter: any tap leaves the mode and none
    // grades or turns a page.
    if (m_inNavigationMode) {
        leaveNavigationModeAfterTap();
        return;
    }
    switch (tapAction(point, regions(), currentPictureRectInView())) {
    case TapAction::ShowImageMedia:
        showImageMedia();
        break;
    case TapAction::SelectPreviousSlide:
        selectPreviousSlide();
        break;
    case TapAction::SelectNextSlide:
        selectNextSlide();
        break;
    case TapAction::GradeCorrect:
        gradeCurrentSlideSetCorrect();
        break;
    case TapAction::GradeIncorrect:
        gradeCurrentSlideSetIncorrect();
        break;
    case TapAction::PlayAudio:
        // False marks the sound as asked for by the user, so a card without a recording is spoken
        // even while m_ttsAutoplayEnabled is off.
        playAudioFromAutostart(false);
        break;
    case TapAction::None:
        break;
    }
}

// Taps, double taps and play/pause are refused until the delay has passed, so a second click
// cannot act on pages that are still changing.
void RZSlideshowView::leaveNavigationModeAfterTap()
{
    m_userInteractionEnabled = false;
    timerSource().afterDelay(this, kLeaveNavigationModeDelay, [this] {
        m_transitioningNavigationMode = false;
        setInNavigationMode(false);
        selectionDidChange();
        updateSlideViews(true);
        // Switched on before the delegate is told, so that whatever it does in answer finds the
        // view taking input again.
        m_userInteractionEnabled = true;
        if (m_delegate)
            m_delegate->slideshowViewDidExitNavigationMode(this);
    });
}

void RZSlideshowView::handleDoubleTap(const QPointF &point)
{
    if (!m_userInteractionEnabled || m_inNavigationMode)
        return;
    const RZSlideView *card = currentSlideView();
    if (card && card->hasImageContent() && doubleTapRegion().contains(point))
        showImageMedia();
}

void RZSlideshowView::handlePlayPauseTap()
{
    if (!m_userInteractionEnabled || m_inNavigationMode || m_transitioningNavigationMode || !m_delegate)
        return;
    m_delegate->slideshowViewToggleAutoadvancing(this);
    // The state is asked for again after the toggle rather than assumed, so the overlay shows what
    // the delegate really settled on.
    showAutoadvanceOverlay(m_delegate->slideshowViewIsAutoadvancing(this));
}

// The overlay lives for three chained stages, 0.3 s in, 1.5 s held and 0.5 s out, and the last one
// deletes it. Each call makes its own item, which also serves as the key of its animations.
void RZSlideshowView::showAutoadvanceOverlay(bool autoadvancing)
{
    auto *overlay = new QGraphicsPixmapItem(playPauseOverlay(autoadvancing));
    overlay->setZValue(1000);
    overlay->setOpacity(0);
    const QSizeF size = overlay->pixmap().size();
    // Centres the item by its top left corner: in a view of 800 by 600 the 96-pixel overlay goes
    // to 352, 252.
    overlay->setPos(viewSize().width() / 2 - size.width() / 2, viewSize().height() / 2 - size.height() / 2);
    m_scene->addItem(overlay);
    animate(
        overlay, kOverlayFadeIn, false, [overlay](double progress) { overlay->setOpacity(progress); },
        [this, overlay] {
            timerSource().afterDelay(this, kOverlayHold, [this, overlay] {
                animate(
                    overlay, kOverlayFadeOut, false, [overlay](double fading) { overlay->setOpacity(1 - fading); },
                    [overlay] { delete overlay; });
            });
        });
}

// Turns reading aloud on or off at the top centre. The flag matters in playAudioFromAutostart,
// where an automatic start speaks a card's text only while it is set; recordings play either way.
void RZSlideshowView::handleLongPress(const QPointF &point)
{
    if (regions().topCentre.contains(point))
        m_ttsAutoplayEnabled = !m_ttsAutoplayEnabled;
    if (m_media.playFeedbackSound) {
        m_media.playFeedbackSound();
        if (!m_ttsAutoplayEnabled) {
            timerSource().afterDelay(this, kFeedbackSoundRepeatDelay, [this] { m_media.playFeedbackSound(); });
        }
    }
}

// `translation` is the whole distance since the drag began, not the step since the last call, so
// it replaces m_panTranslation instead of being added to it.
void RZSlideshowView::handleVerticalPan(GestureState state, qreal translation)
{
    if (m_inNavigationMode || !slideSetSelected())
        return;
    m_panTranslation = translation;
    const qsizetype count = m_slideViewsBySlideSet.value(m_pageIndex).size();
    if (!panMovesStack(m_slideViewIndex, count, translation)) {
        m_panTranslation = 0;
        return;
    }
    if (state == GestureState::Ended || state == GestureState::Cancelled) {
        m_slideViewIndex += flipForPanTranslation(translation);
        // Cleared before the update below, so that the cards settle at their resting places and
        // not at the dragged offset.
        m_panTranslation = 0;
        selectionDidChange();
    }
    updateSlideViews(true);
}

// `scale` is counted from the start of the pinch. The first call prepares the pages and stops the
// sound, later ones only follow the scale, and the end decides the mode and animates to its scale.
void RZSlideshowView::handlePinch(GestureState state, qreal scale)
{
    if (pinchIgnored(m_inNavigationMode, scale))
        return;
    if (state == GestureState::Ended || state == GestureState::Cancelled) {
        m_transitioningNavigationMode = false;
        const bool inNavigationMode = navigationModeAfterPinch(m_inNavigationMode, scale);
        // A pinch that does not change the mode still gives the pages back their scale.
        if (inNavigationMode == m_inNavigationMode)
            zoomToModeScale();
        // Does nothing if the mode is unchanged and otherwise zooms by itself, so together with
        // the branch above exactly one zoom runs at each end.
        setInNavigationMode(inNavigationMode);
        if (!m_inNavigationMode)
            selectionDidChange();
        updateSlideViews(true);
        // Sent even if the pinch never reached navigation mode, because its beginning already
        // announced that the mode would be entered.
        if (!m_inNavigationMode && m_delegate)
            m_delegate->slideshowViewDidExitNavigationMode(this);
        return;
    }
    // The scale follows the fingers or the wheel directly, without animation, which is why the
    // delegate gets a duration of 0.
    m_displayScale = pinchDisplayScale(m_inNavigationMode, scale);
    applyContentTransform();
    if (m_delegate)
        m_delegate->slideshowViewWillZoomToScale(m_displayScale, 0);
    m_transitioningNavigationMode = true;
    // What follows must happen once per pinch: it turns the cards back and returns to the first
    // one of the stack.
    if (state != GestureState::Began)
        return;
    if (m_delegate)
        m_delegate->slideshowViewWillEnterNavigationMode(this);
    if (slideSetSelected()) {
        for (RZSlideView *card : m_slideViewsBySlideSet.value(m_pageIndex))
            card->setFlappedUp(false);
    }
    m_slideViewIndex = 0;
    updateSlideViews(true);
    // The end is told here only if a recording was loaded; spoken text has its own report through
    // speechEvent.
    stopMediaPlaybackAndInformDelegate(m_audioPlayer != nullptr);
}

void RZSlideshowView::setInNavigationMode(bool inNavigationMode)
{
    if (inNavigationMode == m_inNavigationMode)
        return;
    // Set before the zoom, since zoomToModeScale reads the mode to choose its target.
    m_inNavigationMode = inNavigationMode;
    zoomToModeScale();
    for (auto it = m_gradeViewsBySlideSet.cbegin(); it != m_gradeViewsBySlideSet.cend(); ++it)
        updateGradeBadgeForSlideSetIndex(it.key());
}

void RZSlideshowView::zoomToModeScale()
{
    const qreal to = m_inNavigationMode ? kNavigationScale : 1;
    if (m_delegate)
        m_delegate->slideshowViewWillZoomToScale(to, kZoomAnimationDuration);
    // Starting from the present scale avoids a jump after a pinch. It is copied because each step
    // overwrites m_displayScale: from 0.8 to 1, half way gives 0.8 + 0.2 * 0.5 = 0.9.
    const qreal from = m_displayScale;
    animate(&m_displayScale, kZoomAnimationDuration, false, [this, from, to](double progress) {
        m_displayScale = from + (to - from) * progress;
        applyContentTransform();
    });
}

// Help.

void RZSlideshowView::showHelp()
{
    if (m_helpView)
        return;
    QWidget *host = window();
    auto *help = new QWidget(host);
    // The style sheet below selects by this name, which keeps the dark background off the labels.
    help->setObjectName(QStringLiteral("slideshowHelpView"));
    help->setAttribute(Qt::WA_StyledBackground);
    help->setStyleSheet(
        QStringLiteral("#slideshowHelpView { background: rgba(0, 0, 0, 206); } QLabel { color: white; }"));
    auto *layout = new QVBoxLayout(help);
    layout->addStretch();
    const QStringList lines {
        RZLocalizedString(QStringLiteral(
            "Click the right side or press Right to see the next card; the left side or Left goes back.")),
        RZLocalizedString(
            QStringLiteral("Click the lower right to grade correct (Up), the lower left to grade incorrect (Down).")),
        RZLocalizedString(
            QStringLiteral("Return turns the card; Up or Down on a card not yet turned turns it before grading.")),
        RZLocalizedString(QStringLiteral(
            "Click the top centre to hear the card; hold it for a second to have every card read aloud.")),
        RZLocalizedString(QStringLiteral("Drag a card up or down to flip it; double-click a picture to open it.")),
        RZLocalizedString(QStringLiteral(
            "Space or the middle button starts and stops the automatic advance; Ctrl+wheel zooms out to all cards.")),
    };
    for (const QString &line : lines) {
        auto *label = new QLabel(line, help);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    }
    layout->addStretch();
    help->setGeometry(host->rect());
    // Clicks on the labels arrive here too, as QLabel passes on mouse events it does not use.
    help->installEventFilter(this);
    auto *fade = new QGraphicsOpacityEffect(help);
    fade->setOpacity(0);
    // The widget takes ownership of the effect. Its opacity is already 0, so the help does not
    // flash up before the fade.
    help->setGraphicsEffect(fade);
    help->show();
    help->raise();
    m_helpView = help;
    animate(help, kHelpFadeIn, false, [fade](double progress) { fade->setOpacity(progress); });
}

// Forgets the help before fading it, so a second click during the fade does nothing and showHelp
// can already open a new one.
void RZSlideshowView::hideHelp(bool animated)
{
    if (!m_helpView)
        return;
    QWidget *help = m_helpView;
    m_helpView.clear();
    // The fade-in holds a bare pointer to the effect, so it must end before the help is deleted,
    // and it would also work against the fade-out.
    stopAnimations(help);
    if (!animated) {
        // Deletes at once, so this way must not be taken from within an event of the help itself;
        // eventFilter asks for the fade instead.
        delete help;
        return;
    }
    auto *fade = static_cast<QGraphicsOpacityEffect *>(help->graphicsEffect());
    // Fades from the opacity reached so far: closed at 0.4, the help is at 0.2 half way instead of
    // first jumping to 1.
    const qreal from = fade->opacity();
    animate(
        help, kHelpFadeOut, false, [fade, from](double progress) { fade->setOpacity(from * (1 - progress)); },
        [help] { delete help; });
}

bool RZSlideshowView::eventFilter(QObject *watched, QEvent *event)
{
    // Matches only while the help is open; once hideHelp has cleared m_helpView, releases on the
    // fading widget go to the base class.
    if (watched == m_helpView && event->type() == QEvent::MouseButtonRelease) {
        hideHelp(true);
        return true;
    }
    return QGraphicsView::eventFilter(watched, event);
}

// Mouse and keys.

void RZSlideshowView::mousePressEvent(QMouseEvent *event)
{
    // The middle button acts on the press itself, while the left one only begins a gesture that
    // moves and the release complete.
    if (event->button() == Qt::MiddleButton) {
        handlePlayPauseTap();
    } else if (event->button() == Qt::LeftButton) {
        m_mouse->press(event->position());
    }
    event->accept();
}

void RZSlideshowView::mouseMoveEvent(QMouseEvent *event)
{
    m_mouse->move(event->position());
    event->accept();
}

void RZSlideshowView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_mouse->release(event->position());
    event->accept();
}

// Qt sends this in place of the second press, so the gesture reader must be told here or the
// release that follows would have no press of its own.
void RZSlideshowView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_mouse->doublePress(event->position());
    event->accept();
}

void RZSlideshowView::wheelEvent(QWheelEvent *event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        // The delta is in eighths of a degree: 120 makes 15 degrees, a factor of 1.003^15, about
        // 1.046, and -120 about 0.956. The steps multiply until the wheel rests.
        m_mouse->wheelPinch(event->angleDelta().y());
        event->accept();
        return;
    }
    // Without Ctrl the wheel is left to the parent and does not scroll the scene, as the base
    // class would.
    event->ignore();
}

void RZSlideshowView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == kAutoadvanceKey && event->modifiers() == Qt::NoModifier) {
        handlePlayPauseTap();
        event->accept();
        return;
    }
    // Other keys, and this one with a modifier, are passed on to the parent widget.
    event->ignore();
}
