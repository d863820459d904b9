/*
 * Shows a picture in a scroll area and zooms by resizing the canvas widget that draws it. Each
 * layout pass places the scroll area and the close button, then computes the fitted scale, which
 * is the lower limit of zooming, and returns to it. setZoomScale clamps the wanted scale and hands
 * it to applyZoomScale, at once or step by step from an animation. Mouse and wheel events come
 * through an event filter on the scroll area's viewport, while keys reach the view itself.
 */
#include "platform/ui/RZZoomingImageView.h"

#include "platform/foundation/LocalizedString.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <cmath>

namespace
{

constexpr int kArrowKeyStep = 40;
// A wheel notch, in the eighths of a degree that wheel events count.
constexpr double kWheelNotch = 120;

// Draws the picture stretched over the whole of itself; its size is the zoomed picture's.
class ImageCanvas final : public QWidget
{
public:
    using QWidget::QWidget;
    // Set together with the view's m_image; QImage shares its pixels, so the second copy costs
    // little.
    QImage image;

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (image.isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(rect(), image);
    }
};

} // namespace

RZZoomingImageView::RZZoomingImageView(QWidget *parent)
    : RZBorderedView(parent)
    , m_scrollView(new QScrollArea(this))
    , m_imageView(new ImageCanvas)
    , m_dismissButton(new QToolButton(this))
{
    setObjectName(QStringLiteral("zoomingImageView"));
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette shade = palette();
    // An alpha of 204 out of 255 lets a fifth of what lies below show through.
    shade.setColor(QPalette::Window, QColor(0, 0, 0, 204));
    setPalette(shade);
    borderColor = Qt::white;
    borderThickness = 2;
    resetInsets();

    m_scrollView->setObjectName(QStringLiteral("zoomingImageScrollView"));
    m_scrollView->setFrameShape(QFrame::NoFrame);
    // With the bars hidden the viewport keeps its size at every zoom, so the fitted scale does not
    // shift. The bars still hold the scroll position.
    m_scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollView->setAlignment(Qt::AlignCenter);
    // The keys are handled in this view's keyPressEvent, so the scroll area must not take the
    // focus.
    m_scrollView->setFocusPolicy(Qt::NoFocus);
    QPalette dark = m_scrollView->palette();
    dark.setColor(QPalette::Window, Qt::darkGray);
    m_scrollView->setPalette(dark);
    m_scrollView->setBackgroundRole(QPalette::Window);
    m_imageView->setObjectName(QStringLiteral("zoomingImage"));
    // Presses on the picture fall through to the viewport, where the event filter sees them.
    m_imageView->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The scroll area becomes the owner of the canvas but leaves its size alone, as
    // widgetResizable is off by default.
    m_scrollView->setWidget(m_imageView);
    m_scrollView->viewport()->installEventFilter(this);

    m_dismissButton->setObjectName(QStringLiteral("zoomingImageDismiss"));
    m_dismissButton->setText(QStringLiteral("\u2715"));
    m_dismissButton->setAccessibleName(RZLocalizedString("Close"));
    m_dismissButton->setStyleSheet(QStringLiteral("QToolButton { background: rgba(0, 0, 0, 180); color: white; "
                                                  "border: 2px solid white; border-radius: 16px; font-size: 16px; }"
                                                  "QToolButton:pressed { background: rgba(80, 80, 80, 200); }"));
    // The button overlaps the scroll area's corner and has to lie above it.
    m_dismissButton->raise();
    layoutContents();
}

void RZZoomingImageView::resetInsets()
{
    leftInset = 14;
    rightInset = 14;
    topInset = 24;
    bottomInset = 30;
}

QRect RZZoomingImageView::dismissButtonFrame() const
{
    // A border starting at (14, 30) puts the button at (-3, 13), 17 pixels beyond both edges.
    const QRect border = borderRect();
    return QRect(border.x() - kDismissButtonOverhang, border.y() - kDismissButtonOverhang, kDismissButtonSize,
        kDismissButtonSize);
}

double RZZoomingImageView::fitScale(const QSizeF &image, const QSizeF &viewport)
{
    if (image.isEmpty() || viewport.isEmpty())
        return 1;
    // The smaller ratio lets both sides fit: 800 by 400 in 400 by 400 gives the smaller of 0.5 and
    // 1, shown as 400 by 200.
    return qMin(viewport.width() / image.width(), viewport.height() / image.height());
}

void RZZoomingImageView::setImage(const QImage &image)
{
    // QImage compares contents, so an equal picture held in another object also keeps the current
    // zoom.
    if (image == m_image)
        return;
    m_image = image;
    static_cast<ImageCanvas *>(m_imageView)->image = image;
    // Canvas size and scale must agree, because applyZoomScale divides by the scale; the picture
    // starts at its own size with scale 1 and is then fitted.
    m_imageView->resize(image.size());
    m_zoomScale = 1;
    m_animateNextZoom = false;
    layoutContents();
}

void RZZoomingImageView::resizeEvent(QResizeEvent *event)
{
    RZBorderedView::resizeEvent(event);
    layoutContents();
}

void RZZoomingImageView::layoutContents()
{
    // A desktop window has no unsafe areas to add to the insets.
    resetInsets();
    // The scroll area is placed before the fit, which is computed from its viewport's size.
    m_scrollView->setGeometry(borderRect());
    m_dismissButton->setGeometry(dismissButtonFrame());
    configureZoomScale();
}

void RZZoomingImageView::configureZoomScale()
{
    if (m_image.isNull())
        return;
    m_minimumZoomScale = fitScale(m_image.size(), m_scrollView->viewport()->size());
    // This runs in each layout pass, so a resize also gives up a zoom the user had chosen.
    setZoomScale(m_minimumZoomScale, m_animateNextZoom);
    m_animateNextZoom = true;
}

QVariantAnimation *RZZoomingImageView::zoomAnimation() const
{
    // A finished animation is deleted through the event loop and may still be there for a moment,
    // so its state is checked too.
    return m_zoomAnimation && m_zoomAnimation->state() == QAbstractAnimation::Running ? m_zoomAnimation.get() : nullptr;
}

void RZZoomingImageView::setZoomScale(double scale, bool animated, std::optional<QPointF> anchor)
{
    // The maximum is never below the minimum, as qBound needs. With a fit of 0.5, a scale of 0.4
    // becomes 0.5 and 5 becomes 4.
    const double target = qBound(m_minimumZoomScale, scale, maximumZoomScale());
    const QPointF point = anchor.value_or(QRectF(m_scrollView->viewport()->rect()).center());
    // An animation still running would go on setting its own scales over the new one. The QPointer
    // turns null by itself.
    delete m_zoomAnimation;
    if (!animated) {
        applyZoomScale(target, point);
        return;
    }
    auto *zoom = new QVariantAnimation(this);
    zoom->setObjectName(QStringLiteral("zoomAnimation"));
    // Starts from the scale reached so far, so a zoom that replaces another goes on without a
    // jump.
    zoom->setStartValue(m_zoomScale);
    zoom->setEndValue(target);
    zoom->setDuration(int(kZoomSeconds * 1000));
    zoom->setEasingCurve(QEasingCurve::OutCubic);
    connect(zoom, &QVariantAnimation::valueChanged, this,
        [this, point](const QVariant &value) { applyZoomScale(value.toDouble(), point); });
    m_zoomAnimation = zoom;
    zoom->start(QAbstractAnimation::DeleteWhenStopped);
}

// With the canvas at x -100, scale 1 and the anchor at 50, the picture point is 150. At scale 2 it
// lies at 300, so the bar is set to 250 and 300 comes under 50 again.
void RZZoomingImageView::applyZoomScale(double scale, const QPointF &anchor)
{
    // The point of the picture under the anchor stays under it.
    const QPointF picturePoint = (anchor - QPointF(m_imageView->pos())) / m_zoomScale;
    m_zoomScale = scale;
    // The canvas is resized before the bars are set, since their ranges follow its size and cut
    // off values beyond them.
    m_imageView->resize((QSizeF(m_image.size()) * scale).toSize());
    const QPointF scaledPoint = picturePoint * scale;
    m_scrollView->horizontalScrollBar()->setValue(qRound(scaledPoint.x() - anchor.x()));
    m_scrollView->verticalScrollBar()->setValue(qRound(scaledPoint.y() - anchor.y()));
}

void RZZoomingImageView::handleDoubleTap(std::optional<QPointF> anchor)
{
    // While a zoom in is still running the scale is below the maximum, so a second double tap
    // zooms in again rather than back.
    setZoomScale(m_zoomScale < maximumZoomScale() ? maximumZoomScale() : m_minimumZoomScale, true, anchor);
}

void RZZoomingImageView::keyPressEvent(QKeyEvent *event)
{
    QScrollBar *horizontal = m_scrollView->horizontalScrollBar();
    QScrollBar *vertical = m_scrollView->verticalScrollBar();
    switch (event->key()) {
    case Qt::Key_Plus:
    // Many keyboards have plus on the equals key, so this zooms in without Shift.
    case Qt::Key_Equal:
        setZoomScale(m_zoomScale * kZoomStep, true);
        break;
    case Qt::Key_Minus:
        setZoomScale(m_zoomScale / kZoomStep, true);
        break;
    case Qt::Key_0:
        setZoomScale(m_minimumZoomScale, true);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        handleDoubleTap();
        break;
    case Qt::Key_Left:
        // A scroll bar keeps its value within its range, so the picture stops at its edges.
        horizontal->setValue(horizontal->value() - kArrowKeyStep);
        break;
    case Qt::Key_Right:
        horizontal->setValue(horizontal->value() + kArrowKeyStep);
        break;
    case Qt::Key_Up:
        vertical->setValue(vertical->value() - kArrowKeyStep);
        break;
    case Qt::Key_Down:
        vertical->setValue(vertical->value() + kArrowKeyStep);
        break;
    case Qt::Key_Escape:
        // Clicking the button emits its clicked signal, so Escape reaches whoever is connected to
        // it.
        m_dismissButton->click();
        break;
    default:
        RZBorderedView::keyPressEvent(event);
        return;
    }
    event->accept();
}

bool RZZoomingImageView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_scrollView->viewport())
        return RZBorderedView::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Wheel: {
        auto *wheel = static_cast<QWheelEvent *>(event);
        // False leaves the event to the scroll area, which scrolls.
        if (!(wheel->modifiers() & Qt::ControlModifier))
            return false;
        // 120 is one notch and zooms by 1.25, -120 by 0.8; a fine wheel's 60 gives about 1.118,
        // and two of those make 1.25.
        const double notches = wheel->angleDelta().y() / kWheelNotch;
        setZoomScale(m_zoomScale * std::pow(kZoomStep, notches), false, wheel->position());
        return true;
    }
    case QEvent::MouseButtonDblClick:
        handleDoubleTap(static_cast<QMouseEvent *>(event)->position());
        return true;
    case QEvent::MouseButtonPress: {
        auto *press = static_cast<QMouseEvent *>(event);
        if (press->button() != Qt::LeftButton)
            return false;
        setFocus();
        m_dragStart = press->globalPosition().toPoint();
        // Each move is measured from the start of the drag, so steps cut off at an edge do not add
        // up.
        m_dragScrollStart
            = QPoint(m_scrollView->horizontalScrollBar()->value(), m_scrollView->verticalScrollBar()->value());
        return true;
    }
    case QEvent::MouseMove:
        if (m_dragStart) {
            const QPoint moved = static_cast<QMouseEvent *>(event)->globalPosition().toPoint() - *m_dragStart;
            // Moving 30 to the right from a start value of 100 sets 70, so the picture follows the
            // pointer.
            m_scrollView->horizontalScrollBar()->setValue(m_dragScrollStart.x() - moved.x());
            m_scrollView->verticalScrollBar()->setValue(m_dragScrollStart.y() - moved.y());
            return true;
        }
        return false;
    case QEvent::MouseButtonRelease:
        m_dragStart.reset();
        return false;
    default:
        return false;
    }
}
