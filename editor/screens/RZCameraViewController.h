#pragma once

#include "editor/screens/RZEditorMediaBackend.h"
#include "platform/ui/ViewController.h"

#include <QImage>
#include <QPointer>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;

// Takes a picture with the desktop's camera: what the camera sees, and Take Picture. The
// picture taken is handed over and the screen closes; Cancel, Escape and closing the window
// take none. A camera that fails says so and leaves the screen open.
class RZCameraViewController final : public ui::ViewController
{
    Q_OBJECT

public:
    static constexpr QSize kPreferredSize { 640, 520 };

    explicit RZCameraViewController(const RZEditorMediaBackend &backend, QObject *parent = nullptr);
    ~RZCameraViewController() override;

    QPushButton *takePictureButton() const { return m_takeButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    // The last frame shown.
    QImage viewfinderImage() const { return m_frame; }
    std::function<void(const QImage &picture)> taken;

    void takePicture();
    void cancel();
    void dismissByUser() override { cancel(); }

protected:
    QWidget *loadView() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void showFrame(const QImage &frame);
    void pictureTaken(const QImage &picture, const ns::Error &error);

    std::unique_ptr<av::Camera> m_camera;
    QImage m_frame;
    QPointer<QLabel> m_viewfinder;
    QPointer<QPushButton> m_takeButton;
    QPointer<QPushButton> m_cancelButton;
    bool m_closing = false;
};
