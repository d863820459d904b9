#pragma once

#include "platform/foundation/TimerSource.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>

class RZPencilDetector;

class RZPencilDetectorDelegate
{
public:
    virtual ~RZPencilDetectorDelegate() = default;
    // After every look, whether anything changed or not.
    virtual void pencilDetectorConnectionStateDidChange(RZPencilDetector *detector) = 0;
};

// Looks once a second whether the desktop lists a tablet pen, so that the drawing editor can
// offer drawing with the pen alone. Main thread only; the delegate is told on a later turn.
class RZPencilDetector
{
public:
    static constexpr double kScanInterval = 1.0;

    // What the desktop lists of one input device.
    struct InputDevice {
        QString name;
        bool isPen = false;
    };
    using DeviceLister = std::function<QList<InputDevice>()>;

    // The desktop's input devices: a pen is a stylus or an airbrush.
    static QList<InputDevice> systemInputDevices();

    RZPencilDetector(RZPencilDetectorDelegate *delegate, DeviceLister devices = &systemInputDevices);
    ~RZPencilDetector();
    RZPencilDetector(const RZPencilDetector &) = delete;
    RZPencilDetector &operator=(const RZPencilDetector &) = delete;

    bool isPencilConnected() const { return m_pencilConnected; }
    // Looks now.
    void scan();
    // Ends the looks; nothing more is told.
    void terminate();

private:
    RZPencilDetectorDelegate *m_delegate;
    DeviceLister m_devices;
    std::unique_ptr<ns::Timer> m_checkTimer;
    ns::TimerSource &m_source;
    ns::TimerSource::TimerId m_pendingReport = 0;
    bool m_pencilConnected = false;
};
