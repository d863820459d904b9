#pragma once

#include "platform/foundation/Error.h"

#include <QImage>
#include <functional>
#include <memory>

namespace av
{

// The desktop's default camera, for one still picture at a time: the frames to show while the
// user aims, and the picture taken. Screens hold it through this interface, so that their
// tests use stand-ins.
class Camera
{
public:
    virtual ~Camera() = default;
    // Starts and stops the stream of frames.
    virtual void start() = 0;
    virtual void stop() = 0;
    // Takes a picture; the captured handler gets it.
    virtual void capture() = 0;

    // Told of each new frame while the camera runs.
    void setFrameHandler(std::function<void(const QImage &)> handler) { m_frame = std::move(handler); }
    // Told of each picture taken, or, with a null picture and the error, of a failure of the
    // camera or the capture.
    void setCapturedHandler(std::function<void(const QImage &, const ns::Error &)> handler)
    {
        m_captured = std::move(handler);
    }

protected:
    void reportFrame(const QImage &frame)
    {
        if (const std::function<void(const QImage &)> handler = m_frame)
            handler(frame);
    }
    void reportCaptured(const QImage &picture, const ns::Error &error)
    {
        if (const std::function<void(const QImage &, const ns::Error &)> handler = m_captured)
            handler(picture, error);
    }

private:
    std::function<void(const QImage &)> m_frame;
    std::function<void(const QImage &, const ns::Error &)> m_captured;
};

// Whether the desktop lists a camera.
bool isCameraAvailable();
// The desktop's default camera.
std::unique_ptr<Camera> makeCamera();

} // namespace av
