#pragma once

#include "platform/foundation/Error.h"
#include "platform/media/AudioDevices.h"

#include <QString>
#include <functional>
#include <memory>

namespace av
{

// Records sound from the desktop's default microphone into a file: AAC in an MPEG-4 audio
// file, 44.1 kHz, one channel. Screens hold it through this interface, so that their tests
// use stand-ins.
class AudioRecorder
{
public:
    static constexpr int kSampleRate = 44100;
    static constexpr int kChannelCount = 1;

    virtual ~AudioRecorder() = default;
    // Starts recording into a new file at `path`. False, with `error` set, when recording
    // cannot start; otherwise the end is told to the finished handler.
    virtual bool record(const QString &path, ns::Error *error) = 0;
    // Ends the recording. The recorder finishes writing the file afterwards and tells the
    // finished handler when the file is complete.
    virtual void stop() = 0;
    // From record() until the finished handler is told.
    virtual bool isRecording() const = 0;
    // The seconds recorded so far, as the recorder counts them; after the end, those of the
    // finished file.
    virtual double duration() const = 0;

    // Told once a recording: with a null error when its file is complete, else with what went
    // wrong (the file may then be missing or cut short).
    void setFinishedHandler(std::function<void(const ns::Error &)> handler) { m_finished = std::move(handler); }
    // Told as the recorded time grows, in seconds.
    void setDurationHandler(std::function<void(double)> handler) { m_duration = std::move(handler); }

protected:
    void reportFinished(const ns::Error &error)
    {
        if (const std::function<void(const ns::Error &)> handler = m_finished)
            handler(error);
    }
    void reportDuration(double seconds)
    {
        if (const std::function<void(double)> handler = m_duration)
            handler(seconds);
    }

private:
    std::function<void(const ns::Error &)> m_finished;
    std::function<void(double)> m_duration;
};

// A recorder on the desktop's default microphone. A recording does not start while the devices
// list no microphone: the backend fails on a recording from nowhere.
std::unique_ptr<AudioRecorder> makeAudioRecorder(const AudioDevices &devices);

} // namespace av
