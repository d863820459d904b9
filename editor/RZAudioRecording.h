#pragma once

#include "editor/RZMediaTemporaryFolder.h"
#include "platform/foundation/Error.h"
#include "platform/media/AudioPlayer.h"
#include "platform/media/AudioRecorder.h"

#include <QString>
#include <functional>
#include <memory>

// The audio recorder's rules, without widgets: record, stop, play back, record again, keep or
// discard. Recordings live in a folder of their own that goes with this object.
//
// A new recording goes into a file of its own and replaces the one before only once it is
// complete and not empty: a recording already made is never lost to a second start or to a
// device that fails, and stays playable until it is discarded. While a new recording runs
// there is nothing to keep.
//
// Main thread only; the recorder and player tell their ends on it.
class RZAudioRecording
{
public:
    static inline const QString kRecordingFileName = QStringLiteral("AudioRecorderTempFile.m4a");
    static inline const QString kNewRecordingFileName = QStringLiteral("AudioRecorderNewFile.m4a");

    using PlayerMaker = std::function<std::unique_ptr<av::AudioPlayer>(const QString &path, ns::Error *error)>;

    // The state of the screen's controls, the only thing the screen shows of the rules.
    struct Controls {
        bool recordSelected = false;
        bool recordEnabled = false;
        bool playSelected = false;
        bool playEnabled = false;
        bool keepEnabled = false;
        bool operator==(const Controls &) const = default;
    };

    RZAudioRecording(std::unique_ptr<av::AudioRecorder> recorder, PlayerMaker makePlayer);
    ~RZAudioRecording();
    RZAudioRecording(const RZAudioRecording &) = delete;
    RZAudioRecording &operator=(const RZAudioRecording &) = delete;

    Controls controls() const;
    bool isRecording() const;
    // Between the stop of a recording and the recorder's word that its file is complete.
    bool isFinishing() const { return m_finishing; }
    bool isPlaying() const;
    // A complete, non-empty recording exists.
    bool hasRecorded() const { return m_hasRecorded; }
    // Whether discarding would lose a recording made or under way.
    bool hasRecordingToLose() const;
    // The complete recording's file; empty when there is none.
    QString audioPath() const;
    // Seconds of the recording under way, or of the complete one.
    double duration() const { return m_duration; }

    // The record button: starts a recording, or stops the one under way.
    void toggleRecording();
    // The play button: plays the complete recording, or stops it playing.
    void togglePlay();
    // Stops recording and playing. A recording under way is given up, not completed.
    void stopAll();
    // Stops everything and removes every recording.
    void discard();

    // Told whenever the controls or the duration change.
    std::function<void()> changed;
    // Told when recording or playing failed; what was recorded before is still there.
    std::function<void(const ns::Error &error)> failed;

private:
    void recordingFinished(const ns::Error &error);
    void stopPlaying();
    void report(const ns::Error &error);
    void notify();

    std::unique_ptr<av::AudioRecorder> m_recorder;
    PlayerMaker m_makePlayer;
    std::unique_ptr<av::AudioPlayer> m_player;
    RZMediaTemporaryFolder m_folder;
    bool m_hasRecorded = false;
    bool m_finishing = false;
    // A recording stopped by stopAll() is given up when its file is done.
    bool m_givingUp = false;
    double m_duration = 0;
    double m_recordedDuration = 0;
};
