/*
 * Fills both queries with lambdas that read Qt's current device lists at each call, so nothing is
 * cached.
 */
#include "platform/media/AudioDevices.h"

#include <QAudioDevice>
#include <QMediaDevices>

namespace av
{

AudioDevices AudioDevices::system()
{
    AudioDevices devices;
    devices.hasOutput = [] { return !QMediaDevices::audioOutputs().isEmpty(); };
    devices.hasInput = [] { return !QMediaDevices::audioInputs().isEmpty(); };
    return devices;
}

} // namespace av
