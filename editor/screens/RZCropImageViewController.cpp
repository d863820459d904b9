/*
 * Lets the user work a crop rectangle over a picture and hands over the part inside it. The
 * controller holds the rectangle in picture pixels; the area widget keeps no copy beyond the one
 * taken at a press, and converts to widget pixels for painting and hit tests. Mouse and keys both
 * propose a new rectangle to setCropRect, which limits it and repaints the area. choose and cancel
 * share one flag, so the screen closes once, whichever comes first.
 */
#include "editor/screens/RZCropImageViewController.h"

#include "editor/RZMediaCapture.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/ui/RZChooserDismissal.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>

// The picture with the crop rectangle over it; works the rectangle by mouse and keys.
class RZCropArea final : public QWidget
{
public:
    // In widget pixels, so the corner is as easy to catch at any picture scale. The reach also
    // extends outside the rectangle.
    static constexpr int kCornerReach = 14;

    explicit RZCropArea(RZCropImageViewController *screen, QWidget *parent)
        : QWidget(parent)
        , m_screen(screen)
    {
        setObjectName(QStringLiteral("cropArea"));
        setFocusPolicy(Qt::StrongFocus);
        setMinimumSize(200, 200);
        // Moves with no button down are needed to change the cursor near the corner.
        setMouseTracking(true);
    }

    // Where the picture lies in the widget, fitted whole.
    QRectF pictureRect() const
    {
        const QSizeF picture = m_screen->image().size();
        if (picture.isEmpty())
            return {};
        // A margin of 12 on each side leaves room for the frame and corner mark at the picture's
        // edge. In an area of 624 x 424, a picture of 1200 x 800 is shown at 600 x 400 from (12,
        // 12).
        const QSizeF shown = picture.scaled(QSizeF(size()).shrunkBy(QMarginsF(12, 12, 12, 12)), Qt::KeepAspectRatio);
        return QRectF(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
    }
    // Widget pixels per picture pixel; the width is enough, as the aspect ratio is kept. With
    // nothing to show it is 1, so that mouseMoveEvent does not divide by zero.
    double scale() const
    {
        const QRectF shown = pictureRect();
        return shown.isEmpty() ? 1 : shown.width() / m_screen->image().width();
    }
    // At scale 0.5 with the picture at (12, 12), a crop of 400 x 400 from (100, 200) is shown as
    // 200 x 200 from (62, 112).
    QRectF shownCropRect() const
    {
        const QRectF crop = m_screen->cropRect();
        return QRectF(pictureRect().topLeft() + crop.topLeft() * scale(), crop.size() * scale());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Dark));
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(pictureRect(), m_screen->image());
        const QRectF crop = shownCropRect();
        // A painter path fills by the odd-even rule, so the crop, lying within the picture's
        // rectangle, is left clear and only what surrounds it is darkened.
        QPainterPath outside;
        outside.addRect(pictureRect());
        outside.addRect(crop);
        painter.fillPath(outside, QColor(0, 0, 0, 140));
        painter.setPen(QPen(Qt::white, 2));
        painter.drawRect(crop);
        // The corner that resizes.
        painter.fillRect(QRectF(crop.bottomRight() - QPointF(8, 8), QSizeF(10, 10)), Qt::white);
        if (hasFocus()) {
            painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DashLine));
            painter.drawRect(crop.adjusted(-3, -3, 3, 3));
        }
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        const QRectF crop = shownCropRect();
        const QPointF at = event->position();
        m_pressAt = at;
        m_pressRect = m_screen->cropRect();
        // The corner is tried before the inside, since the two overlap: a press just within the
        // corner resizes and does not move.
        m_resizing = QLineF(at, crop.bottomRight()).length() <= kCornerReach;
        m_dragging = m_resizing || crop.contains(at);
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!m_dragging) {
            const bool corner = QLineF(event->position(), shownCropRect().bottomRight()).length() <= kCornerReach;
            setCursor(corner ? Qt::SizeFDiagCursor : Qt::ArrowCursor);
            return;
        }
        // Measured from the press and not from the last event, so that rounding and the limits of
        // setCropRect do not add up over a drag: a rectangle pushed against an edge follows again
        // once the pointer is back. At scale 0.5, 30 widget pixels are 60 picture pixels.
        const QPointF moved = (event->position() - m_pressAt) / scale();
        QRect rect = m_pressRect;
        if (m_resizing)
            rect.setSize(QSize(m_pressRect.width() + int(moved.x()), m_pressRect.height() + int(moved.y())));
        else
            rect.translate(moved.toPoint());
        m_screen->setCropRect(rect);
    }
    void mouseReleaseEvent(QMouseEvent *) override { m_dragging = false; }
    void keyPressEvent(QKeyEvent *event) override
    {
        QPoint step;
        switch (event->key()) {
        case Qt::Key_Left:
            step = QPoint(-1, 0);
            break;
        case Qt::Key_Right:
            step = QPoint(1, 0);
            break;
        case Qt::Key_Up:
            step = QPoint(0, -1);
            break;
        case Qt::Key_Down:
            step = QPoint(0, 1);
            break;
        default:
            // The base class ignores keys it has no use for, which lets them go on to the parent
            // widgets.
            QWidget::keyPressEvent(event);
            return;
        }
        // From a unit step to picture pixels: Left moves the rectangle by -10, and Shift+Left
        // makes it 10 narrower with its top left corner in place.
        step *= RZCropImageViewController::kKeyStep;
        QRect rect = m_screen->cropRect();
        if (event->modifiers() & Qt::ShiftModifier)
            rect.setSize(rect.size() + QSize(step.x(), step.y()));
        else
            rect.translate(step);
        m_screen->setCropRect(rect);
    }

private:
    RZCropImageViewController *m_screen;
    QPointF m_pressAt;
    QRect m_pressRect;
    bool m_dragging = false;
    bool m_resizing = false;
};

RZCropImageViewController::RZCropImageViewController(const QImage &image, QObject *parent)
    : ui::ViewController(parent)
    , m_image(image)
    , m_cropRect(RZMediaCapture::defaultCropRect(image.size()))
{
    setTitle(RZLocalizedString("Crop"));
    setPreferredContentSize(kPreferredSize);
}

// Callers may pass a rectangle that reaches past the picture; what is kept is what cropRectInside
// makes of it, so read cropRect() back for the result. Works before the view is loaded, when there
// is no area to repaint.
void RZCropImageViewController::setCropRect(const QRect &rect)
{
    m_cropRect = RZMediaCapture::cropRectInside(rect, m_image.size());
    if (m_area)
        m_area->update();
}

QWidget *RZCropImageViewController::loadView()
{
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("cropImageView"));
    root->setMinimumSize(kPreferredSize);
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 8);
    m_area = new RZCropArea(this, root);
    layout->addWidget(m_area, 1);
    auto *hint = new QLabel(RZLocalizedString("Drag the frame to move it and its corner to resize it; the arrow "
                                              "keys move it, and with Shift resize it."),
        root);
    hint->setObjectName(QStringLiteral("cropHint"));
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    hint->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(hint);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(8, 0, 8, 0);
    m_cancelButton = new QPushButton(RZLocalizedString("Cancel"), root);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    connect(m_cancelButton, &QPushButton::clicked, this, &RZCropImageViewController::cancel);
    m_chooseButton = new QPushButton(RZLocalizedString("Choose"), root);
    m_chooseButton->setObjectName(QStringLiteral("chooseButton"));
    m_chooseButton->setDefault(true);
    connect(m_chooseButton, &QPushButton::clicked, this, &RZCropImageViewController::choose);
    bar->addWidget(m_cancelButton);
    bar->addStretch();
    bar->addWidget(m_chooseButton);
    layout->addLayout(bar);
    // The arrow keys work at once, without a click on the picture first.
    m_area->setFocus();
    return root;
}

void RZCropImageViewController::choose()
{
    if (m_closing)
        return;
    m_closing = true;
    const QImage cropped = RZMediaCapture::croppedImage(m_image, m_cropRect);
    // The picture and the handler are held in locals before the dismissal, so that nothing after
    // it reads this object.
    const std::function<void(const QImage &)> handler = chosen;
    ui::dismissChooser(this);
    if (handler)
        handler(cropped);
}

// Leaves `chosen` uncalled. After choose has run this does nothing, so a close that follows from
// the dismissal is harmless.
void RZCropImageViewController::cancel()
{
    if (m_closing)
        return;
    m_closing = true;
    ui::dismissChooser(this);
}
