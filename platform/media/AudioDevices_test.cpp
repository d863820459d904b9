#include "platform/media/AudioPlayer.h"
#include "platform/media/AudioRecorder.h"

#include "platform/foundation/TestFiles.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

TEST(AudioPlayer, OnlyAReadableFileGivesAPlayerWhichWaitsToBeToldToPlay)
{
    QTemporaryDir folder;
    const QString sound = folder.filePath(QStringLiteral("sound.m4a"));
    testfiles::writeFile(sound, QByteArray(64, '\0'));
    struct Case {
        const char *label;
        QString path;
        bool opens;
    };
    const Case cases[] = {
        { "a file", sound, true },
        { "no file", folder.filePath(QStringLiteral("missing.m4a")), false },
        { "a folder", folder.path(), false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ns::Error error;
        const std::unique_ptr<av::AudioPlayer> player = av::makeAudioPlayer(c.path, &error);
        EXPECT_EQ(player != nullptr, c.opens);
        EXPECT_EQ(error.isNull(), c.opens);
        if (player)
            EXPECT_FALSE(player->isPlaying());
        else
            EXPECT_EQ(error.userInfo().value(ns::FilePathErrorKey).toString(), c.path);
    }
}

TEST(AudioRecorder, WithoutAMicrophoneARecordingDoesNotStartAndSaysWhy)
{
    if (av::isAudioInputAvailable())
        GTEST_SKIP() << "this machine has a microphone";
    QTemporaryDir folder;
    const std::unique_ptr<av::AudioRecorder> recorder = av::makeAudioRecorder();
    ns::Error error;
    EXPECT_FALSE(recorder->record(folder.filePath(QStringLiteral("new.m4a")), &error));
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(error.localizedDescription().isEmpty());
    EXPECT_FALSE(error.localizedRecoverySuggestion().isEmpty());
}

} // namespace
