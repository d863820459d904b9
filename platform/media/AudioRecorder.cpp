/*
 * Records the default microphone through a Qt capture session and reports each recording's end
 * once. record() checks everything it can before it touches the backend, so a refusal is returned
 * to the caller and the finished handler is not told. After a start, the end comes through Qt's
 * signals, for a failure as for a normal stop, and both meet in finish().
 */
#include "platform/media/AudioRecorder.h"

#include "platform/foundation/LocalizedString.h"
#include "platform/media/MediaLogging.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QUrl>

namespace av
{

namespace
{

ns::Error recordingError(const QString &reason)
{
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeUnexpectedFailure,
        RZLocalizedString(QStringLiteral("The sound could not be recorded.")),
        RZLocalizedString(QStringLiteral(
            "Check that a microphone is connected and that no other program uses it, then record again.")),
        { { ns::LocalizedFailureReasonKey, reason } });
}

class SystemAudioRecorder final : public AudioRecorder
{
public:
    explicit SystemAudioRecorder(AudioDevices devices)
        : m_devices(std::move(devices))
    {
        m_session.setAudioInput(&m_input);
        m_session.setRecorder(&m_recorder);
        QMediaFormat format(QMediaFormat::Mpeg4Audio);
        format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
        m_recorder.setMediaFormat(format);
        m_recorder.setAudioSampleRate(kSampleRate);
        m_recorder.setAudioChannelCount(kChannelCount);
        m_recorder.setQuality(QMediaRecorder::HighQuality);
        // Qt counts in milliseconds and the handler in seconds: 1500 becomes 1.5.
        QObject::connect(&m_recorder, &QMediaRecorder::durationChanged, &m_recorder,
            [this](qint64 milliseconds) { reportDuration(double(milliseconds) / 1000.0); });
        QObject::connect(&m_recorder, &QMediaRecorder::errorOccurred, &m_recorder,
            [this](QMediaRecorder::Error, const QString &message) { finish(recordingError(message)); });
        // The stopped state, not the call to stop(), ends a recording, so the finished handler
        // waits until the recorder has left its recording state.
        QObject::connect(&m_recorder, &QMediaRecorder::recorderStateChanged, &m_recorder,
            [this](QMediaRecorder::RecorderState state) {
                if (state == QMediaRecorder::StoppedState)
                    finish({});
            });
    }

    bool record(const QString &path, ns::Error *error) override
    {
        if (m_recording) {
            ns::setError(error, recordingError(RZLocalizedString(QStringLiteral("a recording is already under way"))));
            return false;
        }
        // Asked at each record(), so a microphone connected after the recorder was made is found;
        // an unset query counts as none.
        if (!m_devices.hasInput || !m_devices.hasInput()) {
            ns::setError(error, recordingError(RZLocalizedString(QStringLiteral("there is no microphone"))));
            return false;
        }
        if (!m_recorder.mediaFormat().isSupported(QMediaFormat::Encode)) {
            ns::setError(
                error, recordingError(RZLocalizedString(QStringLiteral("this system cannot write AAC sound"))));
            return false;
        }
        // Chosen anew for each recording, since the desktop's default may have changed since the
        // last one.
        m_input.setDevice(QMediaDevices::defaultAudioInput());
        m_recorder.setOutputLocation(QUrl::fromLocalFile(path));
        // Set before the backend starts: finish() ignores signals while it is false, so a failure
        // raised inside record() would otherwise be lost. Such a failure goes to the handler, and
        // this method still returns true.
        m_recording = true;
        m_recorder.record();
        return true;
    }

    void stop() override
    {
        // The flag stays set here; finish() clears it when the recorder reports its stop, so until
        // then a new record() is refused.
        if (m_recording)
            m_recorder.stop();
    }
    bool isRecording() const override { return m_recording; }
    double duration() const override { return double(m_recorder.duration()) / 1000.0; }

private:
    // The backend may report a failure and then its stop: the first tells.
    void finish(const ns::Error &error)
    {
        if (!m_recording)
            return;
        // Cleared before the handler runs, so that a second signal for the same recording is
        // dropped and the handler may start another one.
        m_recording = false;
        if (error)
            qCWarning(lcMedia).noquote() << "A recording failed:" << error.debugDescription();
        reportFinished(error);
    }

    AudioDevices m_devices;
    QMediaCaptureSession m_session;
    QAudioInput m_input;
    QMediaRecorder m_recorder;
    bool m_recording = false;
};

} // namespace

std::unique_ptr<AudioRecorder> makeAudioRecorder(const AudioDevices &devices)
{
    return std::make_unique<SystemAudioRecorder>(devices);
}

} // namespace av
