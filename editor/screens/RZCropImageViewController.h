#pragma once

#include "platform/ui/ViewController.h"

#include <QImage>
#include <QPointer>
#include <QRect>
#include <functional>

class QPushButton;
class RZCropArea;

// Crops a picture before it goes into a facet: the picture fitted into the window with a crop
// rectangle over it, first the largest square in its middle. A drag inside the rectangle moves
// it, a drag at a corner resizes it; the arrow keys move it and, with Shift, resize it. Choose
// hands the cropped picture over; Cancel, Escape and closing the window drop it.
class RZCropImageViewController final : public ui::ViewController
{
    Q_OBJECT

public:
    static constexpr QSize kPreferredSize { 640, 520 };
    // How far, in picture pixels, a key moves or resizes the rectangle.
    static constexpr int kKeyStep = 10;

    explicit RZCropImageViewController(const QImage &image, QObject *parent = nullptr);

    const QImage &image() const { return m_image; }
    QRect cropRect() const { return m_cropRect; }
    // Kept inside the picture.
    void setCropRect(const QRect &rect);
    QPushButton *chooseButton() const { return m_chooseButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    // Told of the cropped picture when the user chooses it.
    std::function<void(const QImage &cropped)> chosen;

    void choose();
    void cancel();
    void dismissByUser() override { cancel(); }

protected:
    QWidget *loadView() override;

private:
    QImage m_image;
    QRect m_cropRect;
    QPointer<RZCropArea> m_area;
    QPointer<QPushButton> m_chooseButton;
    QPointer<QPushButton> m_cancelButton;
    bool m_closing = false;
};
