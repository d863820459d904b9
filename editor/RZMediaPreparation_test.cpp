#include "editor/RZMediaPreparation.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/TestFiles.h"
#include "platform/foundation/WaitUntil.h"

#include <QImage>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>

namespace
{

// The told flag separates an answer with neither media nor error from no answer at all, which
// would otherwise look the same.
struct Prepared {
    bool told = false;
    bool onMainThread = false;
    std::optional<RZFacetMedia> media;
    ns::Error error;
};

// The completion keeps a reference, so the Prepared must outlive any answer that may still arrive.
RZMediaPreparation::Completion recordInto(Prepared &prepared)
{
    return [&prepared](const std::optional<RZFacetMedia> &media, const ns::Error &error) {
        prepared.told = true;
        prepared.onMainThread = ns::isMainThread();
        prepared.media = media;
        prepared.error = error;
    };
}

TEST(RZMediaPreparation, ReadsAndMeasuresOffTheMainThreadAndAnswersOnIt)
{
    QTemporaryDir folder;
    const QString picture = folder.filePath(QStringLiteral("picture.png"));
    QImage image(6, 4, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    ASSERT_TRUE(image.save(picture));
    const QString sound = folder.filePath(QStringLiteral("sound.m4a"));
    testfiles::writeFile(sound, "sound bytes");
    // Written by the reader on a worker thread, hence atomic. The list beside it is plain, which
    // suffices because just one of the four requests is measured; a second would need a lock.
    std::atomic<int> measuredOnMainThread = 0;
    QStringList measured;
    RZMediaPreparation preparation([&](const QString &path) {
        measuredOnMainThread += ns::isMainThread() ? 1 : 0;
        measured.append(path);
        return 7.5;
    });

    Prepared image_;
    Prepared measuredSound;
    Prepared knownSound;
    Prepared missing;
    preparation.prepare(RZFacetMedia::Kind::Image, picture, std::nullopt, recordInto(image_));
    preparation.prepare(RZFacetMedia::Kind::Audio, sound, std::nullopt, recordInto(measuredSound));
    preparation.prepare(RZFacetMedia::Kind::Audio, sound, 2.0, recordInto(knownSound));
    preparation.prepare(
        RZFacetMedia::Kind::Video, folder.filePath(QStringLiteral("gone.mp4")), std::nullopt, recordInto(missing));
    EXPECT_TRUE(preparation.isPreparing());
    // The count falls in the same main-queue block that calls the completion, so once the wait is
    // over the last answer has been recorded too.
    ASSERT_TRUE(ns::waitUntil([&] { return !preparation.isPreparing(); }));

    for (const Prepared *prepared : { &image_, &measuredSound, &knownSound, &missing })
        EXPECT_TRUE(prepared->told && prepared->onMainThread);
    ASSERT_TRUE(image_.media);
    EXPECT_EQ(image_.media->type, "png");
    EXPECT_EQ(image_.media->timeLength, 0);
    ASSERT_TRUE(measuredSound.media && knownSound.media);
    EXPECT_EQ(measuredSound.media->timeLength, 7.5);
    EXPECT_EQ(knownSound.media->timeLength, 2);
    // Only the sound whose length was not known is measured, never on the main thread.
    EXPECT_EQ(measured, QStringList { sound });
    EXPECT_EQ(measuredOnMainThread, 0);
    EXPECT_FALSE(missing.media);
    EXPECT_FALSE(missing.error.isNull());
}

TEST(RZMediaPreparation, WorkCancelledBringsNothingAndWorkOutlivedIsNotTold)
{
    QTemporaryDir folder;
    const QString sound = folder.filePath(QStringLiteral("sound.wav"));
    testfiles::writeFile(sound, "sound bytes");
    Prepared cancelled;
    Prepared outlived;
    Prepared later;
    {
        RZMediaPreparation preparation([](const QString &) { return 1.0; });
        preparation.prepare(RZFacetMedia::Kind::Audio, sound, std::nullopt, recordInto(cancelled));
        // Falls between the two requests: the first carries generation 0 and is cancelled, the
        // second carries 1 and is answered in full.
        preparation.cancelAll();
        preparation.prepare(RZFacetMedia::Kind::Audio, sound, std::nullopt, recordInto(later));
        ASSERT_TRUE(ns::waitUntil([&] { return !preparation.isPreparing(); }));
        // The object dies at the end of this scope before the main thread can run the answer,
        // which then finds its QPointer null.
        preparation.prepare(RZFacetMedia::Kind::Audio, sound, std::nullopt, recordInto(outlived));
    }
    ASSERT_TRUE(ns::waitForPostedEvents());
    // Told, so that whoever waits for it can tidy up, but with neither media nor error.
    EXPECT_TRUE(cancelled.told);
    EXPECT_FALSE(cancelled.media);
    EXPECT_TRUE(cancelled.error.isNull());
    EXPECT_TRUE(later.told);
    EXPECT_TRUE(later.media);
    EXPECT_FALSE(outlived.told);
}

} // namespace
