/*
 * Polls a device lister and tells a delegate whether a pen is present. The constructor starts a
 * repeating timer and scans at once; a scan stores its result immediately but queues the report,
 * so the delegate reads the state from the detector later. terminate() stops both, and the
 * destructor calls it because the callbacks hold a bare this.
 */
#include "editor/RZPencilDetector.h"

#include <QInputDevice>
#include <algorithm>

QList<RZPencilDetector::InputDevice> RZPencilDetector::systemInputDevices()
{
    QList<InputDevice> devices;
    for (const QInputDevice *device : QInputDevice::devices()) {
        const QInputDevice::DeviceType type = device->type();
        devices.append(
            { device->name(), type == QInputDevice::DeviceType::Stylus || type == QInputDevice::DeviceType::Airbrush });
    }
    return devices;
}

RZPencilDetector::RZPencilDetector(RZPencilDetectorDelegate *delegate, DeviceLister devices)
    : m_delegate(delegate)
    , m_devices(std::move(devices))
    , m_source(ns::TimerSource::current())
{
    // Set before the first scan, since scan() queues no report without a timer.
    m_checkTimer = m_source.scheduledTimer(kScanInterval, true, [this] { scan(); });
    scan();
}

RZPencilDetector::~RZPencilDetector()
{
    terminate();
}

void RZPencilDetector::scan()
{
    const QList<InputDevice> devices = m_devices ? m_devices() : QList<InputDevice>();
    m_pencilConnected
        = std::any_of(devices.cbegin(), devices.cend(), [](const InputDevice &device) { return device.isPen; });
    // One queued report serves several scans, as the delegate reads the newest state. After
    // terminate() a scan still updates that state.
    if (m_pendingReport || !m_checkTimer)
        return;
    m_pendingReport = m_source.schedule(0, [this] {
        // Cleared first, so that a scan made by the delegate can queue its own report.
        m_pendingReport = 0;
        if (m_delegate)
            m_delegate->pencilDetectorConnectionStateDidChange(this);
    });
}

void RZPencilDetector::terminate()
{
    m_checkTimer.reset();
    if (m_pendingReport)
        m_source.cancel(m_pendingReport);
    m_pendingReport = 0;
    m_delegate = nullptr;
}
