/*
 * Drives the default camera through a Qt capture session that feeds two paths: the video sink
 * turns frames into images for the preview, and the image capture delivers single pictures. Both
 * results and failures of a capture leave through reportCaptured(), with either a picture or an
 * error.
 */
#include "platform/media/Camera.h"

#include "platform/foundation/LocalizedString.h"
#include "platform/media/MediaLogging.h"

#include <QCamera>
#include <QCameraDevice>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoSink>

namespace av
{

namespace
{

ns::Error cameraError(const QString &reason)
{
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeUnexpectedFailure,
        RZLocalizedString(QStringLiteral("The camera could not take a picture.")),
        RZLocalizedString(QStringLiteral("Check that the camera is connected and that no other program uses it.")),
        { { ns::LocalizedFailureReasonKey, reason } });
}

class SystemCamera final : public Camera
{
public:
    // The default camera is picked once, here; a later change of the desktop's default needs a new
    // object.
    SystemCamera()
        : m_camera(QMediaDevices::defaultVideoInput())
    {
        m_session.setCamera(&m_camera);
        m_session.setImageCapture(&m_capture);
        m_session.setVideoSink(&m_sink);
        QObject::connect(&m_sink, &QVideoSink::videoFrameChanged, &m_sink, [this](const QVideoFrame &frame) {
            const QImage image = frame.toImage();
            // A frame that cannot be converted gives a null image and is skipped, so the frame
            // handler gets only real images.
            if (!image.isNull())
                reportFrame(image);
        });
        QObject::connect(&m_capture, &QImageCapture::imageCaptured, &m_capture,
            [this](int, const QImage &picture) { reportCaptured(picture, {}); });
        QObject::connect(&m_capture, &QImageCapture::errorOccurred, &m_capture,
            [this](int, QImageCapture::Error, const QString &message) { fail(message); });
        QObject::connect(&m_camera, &QCamera::errorOccurred, &m_camera,
            [this](QCamera::Error, const QString &message) { fail(message); });
    }

    void start() override { m_camera.start(); }
    void stop() override { m_camera.stop(); }
    void capture() override
    {
        // Readiness comes some time after start(), so a capture asked for too early is answered at
        // once with an error.
        if (!m_capture.isReadyForCapture()) {
            fail(RZLocalizedString(QStringLiteral("the camera is not ready")));
            return;
        }
        m_capture.capture();
    }

private:
    // Camera errors come here as well, so a failure to start is reported as a failed capture even
    // if capture() was not called.
    void fail(const QString &reason)
    {
        const ns::Error error = cameraError(reason);
        qCWarning(lcMedia).noquote() << error.debugDescription();
        reportCaptured({}, error);
    }

    // Members are destroyed in reverse order, so the session outlives the camera, capture and sink
    // attached to it.
    QMediaCaptureSession m_session;
    QCamera m_camera;
    QImageCapture m_capture;
    QVideoSink m_sink;
};

} // namespace

bool isCameraAvailable()
{
    return !QMediaDevices::videoInputs().isEmpty();
}

std::unique_ptr<Camera> makeCamera()
{
    return std::make_unique<SystemCamera>();
}

} // namespace av
