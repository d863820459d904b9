/*
 * Checks what the player factory and the recorder do when a device or a file is lacking. The
 * device answers are fixed by lambdas, so the refusals come out alike on a machine with or without
 * sound hardware. The player is refused when it is made, the recorder only when record() is
 * called.
 */
#include "platform/media/AudioDevices.h"
#include "platform/media/AudioPlayer.h"
#include "platform/media/AudioRecorder.h"

#include "platform/foundation/TestFiles.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// A stand-in for the desktop's lists, whatever this machine has.
av::AudioDevices devicesWith(bool output, bool input)
{
    av::AudioDevices devices;
    devices.hasOutput = [output] { return output; };
    devices.hasInput = [input] { return input; };
    return devices;
}

// Without an output nothing is made, so nothing reaches a backend that would fail on it; the
// error says what is missing and what to do.
TEST(AudioPlayer, OnlyAReadableFileAndAnOutputGiveAPlayerWhichWaitsToBeToldToPlay)
{
    QTemporaryDir folder;
    const QString sound = folder.filePath(QStringLiteral("sound.m4a"));
    // These 64 zero bytes need not be playable: the factory checks only that the path is a
    // readable file, and the test never calls play().
    testfiles::writeFile(sound, QByteArray(64, '\0'));
    struct Case {
        const char *label;
        QString path;
        bool output;
        bool opens;
    };
    // The last case lacks both the file and the output; it pins the order of the checks, since the
    // output must be the one reported.
    const Case cases[] = {
        { "a file", sound, true, true },
        { "a file and no output", sound, false, false },
        { "no file", folder.filePath(QStringLiteral("missing.m4a")), true, false },
        { "a folder", folder.path(), true, false },
        { "no file and no output", folder.filePath(QStringLiteral("missing.m4a")), false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ns::Error error;
        const std::unique_ptr<av::AudioPlayer> player
            = av::makeAudioPlayer(c.path, devicesWith(c.output, true), &error);
        EXPECT_EQ(player != nullptr, c.opens);
        EXPECT_EQ(error.isNull(), c.opens);
        if (player) {
            EXPECT_FALSE(player->isPlaying());
            continue;
        }
        EXPECT_EQ(error.userInfo().value(ns::FilePathErrorKey).toString(), c.path);
        // An equality, so it also demands that a missing file or a folder is not blamed on the
        // output.
        EXPECT_EQ(error.localizedDescription().contains(QStringLiteral("no sound output")), !c.output);
        if (!c.output)
            EXPECT_FALSE(error.localizedRecoverySuggestion().isEmpty());
    }
}

TEST(AudioRecorder, WithoutAMicrophoneARecordingDoesNotStartAndSaysWhy)
{
    QTemporaryDir folder;
    const std::unique_ptr<av::AudioRecorder> recorder = av::makeAudioRecorder(devicesWith(true, false));
    ns::Error error;
    // The refusal comes before the output location is set, which is why no file may exist at the
    // path afterwards.
    EXPECT_FALSE(recorder->record(folder.filePath(QStringLiteral("new.m4a")), &error));
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(error.localizedDescription().isEmpty());
    EXPECT_TRUE(error.localizedFailureReason().contains(QStringLiteral("no microphone")));
    EXPECT_FALSE(error.localizedRecoverySuggestion().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(QStringLiteral("new.m4a"))));
}

} // namespace
