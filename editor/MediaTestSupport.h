/*
 * Lets a test drive recording and playback without any hardware. A shared log holds both the calls
 * made and the settings that decide how a recording starts and ends, so a test changes the
 * behaviour by writing to it before acting. The recorder writes real bytes to the path it was
 * given, so its user can check, rename and read the file. The factories hand over ownership and
 * keep plain pointers, through which the test then plays the device's part.
 */
#pragma once

#include "platform/foundation/Error.h"
#include "platform/media/AudioPlayer.h"
#include "platform/media/AudioRecorder.h"

#include <QFile>
#include <QStringList>
#include <memory>
#include <optional>

// Stand-ins for the desktop's microphone and player, which write down what they are asked.
namespace mediatest
{

struct DeviceLog {
    QStringList calls;
    // Set: the next record() fails with this error.
    std::optional<ns::Error> refuseNextRecording;
    // Set: stop() completes the file at once with these bytes; unset, the test completes it.
    std::optional<QByteArray> bytesOnStop = QByteArray("recorded sound");
    double recordedSeconds = 3;
};

class FakeAudioRecorder final : public av::AudioRecorder
{
public:
    explicit FakeAudioRecorder(std::shared_ptr<DeviceLog> log)
        : m_log(std::move(log))
    {
    }
    bool record(const QString &path, ns::Error *error) override
    {
        // Logged before the refusal is looked at, so a refused start also appears as "record".
        m_log->calls << QStringLiteral("record");
        if (m_log->refuseNextRecording) {
            ns::setError(error, *m_log->refuseNextRecording);
            // A refusal counts once; the next record() starts normally.
            m_log->refuseNextRecording.reset();
            return false;
        }
        m_path = path;
        m_recording = true;
        m_duration = 0;
        return true;
    }
    void stop() override
    {
        m_log->calls << QStringLiteral("stop recording");
        if (m_recording && m_log->bytesOnStop)
            complete(*m_log->bytesOnStop);
    }
    bool isRecording() const override { return m_recording; }
    double duration() const override { return m_duration; }

    // The recorder's word that the file is written.
    void complete(const QByteArray &bytes)
    {
        QFile file(m_path);
        // Opening for writing creates the file even when there are no bytes, so an empty recording
        // leaves a file of length zero rather than none.
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        file.close();
        // The finished handler may read duration() and isRecording(), so both are settled before
        // it is called.
        m_duration = m_log->recordedSeconds;
        m_recording = false;
        reportFinished({});
    }
    // The microphone went away in the middle.
    void fail()
    {
        m_recording = false;
        reportFinished(ns::Error::withDescription(RZErrorDomain, RZErrorCodeUnexpectedFailure,
            QStringLiteral("The sound could not be recorded."), QStringLiteral("Check the microphone.")));
    }
    void tick(double seconds)
    {
        m_duration = seconds;
        reportDuration(seconds);
    }
    const QString &path() const { return m_path; }

private:
    std::shared_ptr<DeviceLog> m_log;
    QString m_path;
    bool m_recording = false;
    double m_duration = 0;
};

class FakeAudioPlayer final : public av::AudioPlayer
{
public:
    FakeAudioPlayer(std::shared_ptr<DeviceLog> log, QString path)
        : m_log(std::move(log))
        , m_path(std::move(path))
    {
    }
    void play() override
    {
        QFile file(m_path);
        // The entry holds the file's content, not its path, so a test can tell which recording was
        // played.
        m_log->calls << QStringLiteral("play %1").arg(
            QString::fromUtf8(file.open(QIODevice::ReadOnly) ? file.readAll() : "nothing"));
        m_playing = true;
    }
    void stop() override
    {
        // A player that already reached its end logs nothing when it is stopped or released later.
        if (m_playing)
            m_log->calls << QStringLiteral("stop playing");
        m_playing = false;
    }
    bool isPlaying() const override { return m_playing; }
    void playToEnd()
    {
        m_playing = false;
        reportFinished(true);
    }

private:
    std::shared_ptr<DeviceLog> m_log;
    QString m_path;
    bool m_playing = false;
};

// The devices of one test: each recorder and player made is remembered, the last one current.
struct FakeDevices {
    std::shared_ptr<DeviceLog> log = std::make_shared<DeviceLog>();
    // Not owned: these point to a device only while whoever took it from the factory keeps it
    // alive.
    FakeAudioRecorder *recorder = nullptr;
    FakeAudioPlayer *player = nullptr;

    std::unique_ptr<av::AudioRecorder> makeRecorder()
    {
        auto made = std::make_unique<FakeAudioRecorder>(log);
        recorder = made.get();
        return made;
    }
    std::function<std::unique_ptr<av::AudioPlayer>(const QString &, ns::Error *)> playerMaker()
    {
        // The function captures this object's address, so it must not be called after these
        // devices are gone.
        return [this](const QString &path, ns::Error *error) -> std::unique_ptr<av::AudioPlayer> {
            if (!QFile::exists(path)) {
                ns::setError(error, ns::Error(QStringLiteral("test"), 1));
                return nullptr;
            }
            auto made = std::make_unique<FakeAudioPlayer>(log, path);
            player = made.get();
            return made;
        };
    }
};

} // namespace mediatest
