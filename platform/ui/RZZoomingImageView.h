#pragma once

#include "platform/ui/RZBorderedView.h"

#include <QImage>
#include <QPointer>
#include <algorithm>
#include <optional>

class QAbstractButton;
class QScrollArea;
class QVariantAnimation;

// A picture inspector over whatever lies below it: the picture in a bordered frame on a
// dimmed backdrop, fitted to the frame and zoomable from that fitted size up to four times,
// with a close button on the frame's top-left corner. Whoever shows it connects the close
// button and takes the view away.
//
// Mouse: double click zooms to the largest scale and back to the fit, Ctrl+wheel zooms around
// the pointer, the wheel and a drag move the picture. Keyboard: + and - zoom, 0 fits, Return
// does what a double click does, the arrow keys move the picture, Escape presses close.
class RZZoomingImageView : public RZBorderedView
{
    Q_OBJECT

public:
    static constexpr double kMaximumZoomScale = 4;
    // Each wheel notch or key press zooms by this factor.
    static constexpr double kZoomStep = 1.25;
    static constexpr double kZoomSeconds = 0.3;
    static constexpr int kDismissButtonSize = 50;
    static constexpr int kDismissButtonOverhang = 17;

    explicit RZZoomingImageView(QWidget *parent = nullptr);

    QImage image() const { return m_image; }
    // A new picture shows fitted at once, without animation; the same picture again changes
    // nothing.
    void setImage(const QImage &image);

    QAbstractButton *dismissButton() const { return m_dismissButton; }
    QScrollArea *scrollView() const { return m_scrollView; }
    // 50 by 50, centred near the border's top-left corner.
    QRect dismissButtonFrame() const;

    // The scale that fits a picture of `image` size into `viewport`, whole.
    static double fitScale(const QSizeF &image, const QSizeF &viewport);

    double zoomScale() const { return m_zoomScale; }
    double minimumZoomScale() const { return m_minimumZoomScale; }
    // A small picture fitted to a large frame is shown at least at its fitted scale.
    double maximumZoomScale() const { return std::max(kMaximumZoomScale, m_minimumZoomScale); }
    // Clamped to the minimum and maximum; `anchor`, in the scroll view's viewport, keeps the
    // point of the picture under it (the viewport's centre when none is given).
    void setZoomScale(double scale, bool animated, std::optional<QPointF> anchor = std::nullopt);
    // The zoom under way; null when none runs.
    QVariantAnimation *zoomAnimation() const;
    // To the largest scale when below it, else back to the fitted one, animated.
    void handleDoubleTap(std::optional<QPointF> anchor = std::nullopt);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void resetInsets();
    void layoutContents();
    void configureZoomScale();
    void applyZoomScale(double scale, const QPointF &anchor);

    QImage m_image;
    QScrollArea *m_scrollView;
    QWidget *m_imageView;
    QAbstractButton *m_dismissButton;
    QPointer<QVariantAnimation> m_zoomAnimation;
    double m_zoomScale = 1;
    double m_minimumZoomScale = 1;
    // Only the first fit after a new picture is not animated.
    bool m_animateNextZoom = false;
    std::optional<QPoint> m_dragStart;
    QPoint m_dragScrollStart;
};
