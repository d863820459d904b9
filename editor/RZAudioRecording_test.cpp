/*
 * Runs the recording rules against the fake devices and checks the controls, the file contents,
 * the device calls and the failures reported. The tests press the same toggles a screen would, and
 * where timing matters they let the fake recorder or player report its own end. By default a stop
 * completes the file at once; the first test turns that off to look at the state in between. The
 * files are real and lie in the recording's own folder.
 */
#include "editor/MediaTestSupport.h"
#include "editor/RZAudioRecording.h"

#include <QFileInfo>
#include <gtest/gtest.h>

namespace
{

using Controls = RZAudioRecording::Controls;

struct RecordingFixture {
    // Declared before the recording, which is built from it and whose player maker points back to
    // it; it is therefore also destroyed after the recording.
    mediatest::FakeDevices devices;
    RZAudioRecording recording { devices.makeRecorder(), devices.playerMaker() };
    QList<ns::Error> failures;
    int changes = 0;

    RecordingFixture()
    {
        recording.failed = [this](const ns::Error &error) { failures.append(error); };
        recording.changed = [this] { ++changes; };
    }
    // Without a complete recording the path is empty and cannot be opened, so the result is an
    // empty string.
    QString recordedFile() const
    {
        QFile file(recording.audioPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

// record selected, record enabled, play selected, play enabled, keep enabled
Controls controls(bool recordSelected, bool recordEnabled, bool playSelected, bool playEnabled, bool keepEnabled)
{
    return { recordSelected, recordEnabled, playSelected, playEnabled, keepEnabled };
}

TEST(RZAudioRecording, TheControlsFollowRecordingPlayingAndRecordingAgain)
{
    RecordingFixture f;
    // With no bytes set, stop() leaves the recorder running until the test calls complete(), like
    // a device that takes time to write its file.
    f.devices.log->bytesOnStop.reset();
    EXPECT_EQ(f.recording.controls(), controls(false, true, false, false, false));

    f.recording.toggleRecording();
    EXPECT_EQ(f.recording.controls(), controls(true, true, false, false, false));
    f.devices.recorder->tick(1.5);
    EXPECT_EQ(f.recording.duration(), 1.5);
    // Stopped, the file is not complete until the recorder says so.
    f.recording.toggleRecording();
    EXPECT_TRUE(f.recording.isFinishing());
    // All five are off: the recording has ended for the user, yet there is no file to play or keep
    // and the recorder is not free for another.
    EXPECT_EQ(f.recording.controls(), controls(false, false, false, false, false));
    // A press while finishing is ignored. The call list below shows it, with a single "stop
    // recording" before the first playback.
    f.recording.toggleRecording();
    f.devices.recorder->complete("first");
    EXPECT_EQ(f.recording.controls(), controls(false, true, false, true, true));
    EXPECT_EQ(f.recordedFile(), "first");
    // The recorder's final length replaces the 1.5 seconds of the last tick.
    EXPECT_EQ(f.recording.duration(), 3);

    f.recording.togglePlay();
    EXPECT_EQ(f.recording.controls(), controls(false, false, true, true, true));
    // Playing again stops the playing, and recording comes back.
    f.recording.togglePlay();
    EXPECT_EQ(f.recording.controls(), controls(false, true, false, true, true));
    f.recording.togglePlay();
    // The sound ends by itself here, so the call list has two "play first" entries but only one
    // "stop playing".
    f.devices.player->playToEnd();
    EXPECT_EQ(f.recording.controls(), controls(false, true, false, true, true));

    // A new recording: nothing to keep or play until it is complete, and then only it.
    f.recording.toggleRecording();
    EXPECT_EQ(f.recording.controls(), controls(true, true, false, false, false));
    // The first file is still on disk, but it is not offered while a new recording runs.
    EXPECT_TRUE(f.recording.audioPath().isEmpty());
    f.recording.toggleRecording();
    f.devices.recorder->complete("second");
    EXPECT_EQ(f.recordedFile(), "second");
    EXPECT_EQ(f.devices.log->calls,
        (QStringList {
            "record", "stop recording", "play first", "stop playing", "play first", "record", "stop recording" }));
    EXPECT_TRUE(f.failures.isEmpty());
    EXPECT_GT(f.changes, 0);
}

// A recording already made survives a new one that fails or records nothing, and stays
// playable; the user hears of each failure.
TEST(RZAudioRecording, ARecordingMadeIsNeverLostToAFailedOrEmptyNewOne)
{
    RecordingFixture f;
    f.recording.toggleRecording();
    f.recording.toggleRecording();
    ASSERT_EQ(f.recordedFile(), "recorded sound");

    struct Case {
        const char *label;
        std::function<void(RecordingFixture &)> failNewRecording;
    };
    // The cases run one after the other on the same fixture, so the one recording has to survive
    // all three failures in a row.
    const Case cases[] = {
        { "the microphone refuses to start",
            [](RecordingFixture &g) {
                g.devices.log->refuseNextRecording
                    = ns::Error::withDescription(RZErrorDomain, 0, QStringLiteral("No microphone."));
                g.recording.toggleRecording();
            } },
        { "the microphone goes away",
            [](RecordingFixture &g) {
                g.recording.toggleRecording();
                // The recorder reports an error without having written a file, so the new
                // recording cannot be taken for complete.
                g.devices.recorder->fail();
            } },
        { "nothing was written",
            [](RecordingFixture &g) {
                // Empty bytes are not the same as none set: stop() still completes without an
                // error, and only the file's zero length shows that nothing was recorded.
                g.devices.log->bytesOnStop = QByteArray();
                g.recording.toggleRecording();
                g.recording.toggleRecording();
            } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Cleared for each case, so the count of one below means that this failure was reported
        // exactly once.
        f.failures.clear();
        c.failNewRecording(f);
        ASSERT_EQ(f.failures.size(), 1);
        EXPECT_FALSE(f.failures.first().localizedDescription().isEmpty());
        EXPECT_TRUE(f.recording.hasRecorded());
        EXPECT_EQ(f.recordedFile(), "recorded sound");
        EXPECT_EQ(f.recording.controls(), controls(false, true, false, true, true));
        // The folder is not exposed, so the new file's path is worked out from the kept recording
        // beside it.
        EXPECT_FALSE(QFileInfo::exists(
            QFileInfo(f.recording.audioPath()).dir().filePath(RZAudioRecording::kNewRecordingFileName)));
    }
}

TEST(RZAudioRecording, StoppingEverythingGivesUpARecordingUnderWayAndDiscardRemovesTheFiles)
{
    RecordingFixture f;
    f.recording.toggleRecording();
    f.recording.toggleRecording();
    // Noted now because audioPath() is empty while recording and after discard().
    const QString kept = f.recording.audioPath();
    const QString folder = QFileInfo(kept).absolutePath();

    // Leaving while recording: the new recording does not count, the one before stays.
    f.recording.toggleRecording();
    // The running recorder alone makes this true, as the complete recording does not count during
    // a new one.
    EXPECT_TRUE(f.recording.hasRecordingToLose());
    f.recording.stopAll();
    // Giving up is the user's own choice, so it is not reported as a failure.
    EXPECT_TRUE(f.failures.isEmpty());
    EXPECT_EQ(f.recording.audioPath(), kept);
    EXPECT_EQ(f.recordedFile(), "recorded sound");

    f.recording.discard();
    EXPECT_FALSE(f.recording.hasRecorded());
    EXPECT_FALSE(f.recording.hasRecordingToLose());
    EXPECT_FALSE(QFileInfo::exists(kept));
    EXPECT_EQ(f.recording.controls(), controls(false, true, false, false, false));

    // The folder goes with the recorder, with whatever is left in it.
    {
        mediatest::FakeDevices devices;
        std::unique_ptr<RZAudioRecording> recording
            = std::make_unique<RZAudioRecording>(devices.makeRecorder(), devices.playerMaker());
        recording->toggleRecording();
        recording->toggleRecording();
        const QString file = recording->audioPath();
        ASSERT_TRUE(QFileInfo::exists(file));
        // Destroying the object should take its folder along; the path was copied beforehand, so
        // it can still be checked.
        recording.reset();
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(file).absolutePath()));
    }
    // The fixture's recording is still alive, and discard() removed its file but not the folder it
    // records into.
    EXPECT_TRUE(QFileInfo::exists(folder));
}

} // namespace
