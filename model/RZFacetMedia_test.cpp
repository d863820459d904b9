/*
 * Drives the facet's replace calls with real files and looks at the media files the facet holds
 * afterwards. PickedFiles makes the good and the hostile files in a temporary folder, and tables
 * of cases run each of them through the same steps. The tests cover refusals that must leave the
 * facet unchanged, the format in which each kind of picture is stored, and the source of a video's
 * poster frame. Each test builds its own in-memory stack; the poster frame maker is installed from
 * outside the stack, so the test that sets it also takes it away.
 */
#include "model/RZFacetMedia.h"
#include "model/RZMediaFile.h"
#include "model/RZModelTestSupport.h"
#include "model/RZNoteFacet.h"
#include "model/RZVideoPosterFrame.h"
#include "platform/foundation/TestFiles.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{

// Files a user might pick, good and bad, in a folder of the test's own.
struct PickedFiles {
    QTemporaryDir folder;

    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = folder.filePath(name);
        testfiles::writeFile(path, bytes);
        return path;
    }
    QString picture(const QString &name, const QColor &color, const char *format = "PNG", bool opaque = true)
    {
        QImage image(30, 20, QImage::Format_ARGB32);
        image.fill(color);
        // One transparent pixel is enough to keep the picture from counting as fully opaque, and
        // in the corner it stays clear of the pixels the tests sample.
        if (!opaque)
            image.setPixelColor(0, 0, Qt::transparent);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return write(name, bytes);
    }
    // A small JPEG whose frame header announces a picture of 65000 by 65000 pixels.
    QString pictureBomb()
    {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::gray);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG");
        // Finds the marker of a baseline frame header. Two bytes of marker, two of length and one
        // of precision put the height at offset 5 and the width at offset 7.
        const qsizetype frame = bytes.indexOf(QByteArray("\xff\xc0", 2));
        EXPECT_GT(frame, 0);
        for (qsizetype at : { frame + 5, frame + 7 }) {
            // The bytes fd e8 are 253 * 256 + 232 = 65000, high byte first as JPEG stores its
            // numbers.
            bytes[at] = char(0xfd);
            bytes[at + 1] = char(0xe8);
        }
        return write(QStringLiteral("bomb.jpg"), bytes);
    }
    // A file past the facets' limit, which costs no disk: it has no blocks.
    QString oversized(const QString &name)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // One byte over the inclusive limit, so 268435457 bytes.
        EXPECT_TRUE(file.resize(RZFacetMedia::kMaximumFileBytes + 1));
        return path;
    }
    // A named pipe: reading it would wait for a writer that never comes.
    QString pipe(const QString &name)
    {
        const QString path = folder.filePath(name);
        EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        return path;
    }
    QString document()
    {
        const QString path = folder.filePath(QStringLiteral("page.pdf"));
        QPdfWriter writer(path);
        writer.setPageSize(QPageSize(QSizeF(100, 60), QPageSize::Point));
        writer.setPageMargins(QMarginsF());
        // At 72 dots per inch one painter unit is one point, so the 100 by 60 rectangle covers the
        // whole page.
        writer.setResolution(72);
        // The painter is declared after the writer and so destroyed before it; both are finished,
        // and the PDF complete, by the time the caller uses the path.
        QPainter painter(&writer);
        painter.fillRect(QRectF(0, 0, 100, 60), Qt::blue);
        return path;
    }
};

QImage storedPicture(RZMediaFile *media)
{
    return media ? QImage::fromData(media->data()) : QImage();
}

// Each kind: a good file replaces the facet's media; a file that cannot be taken (missing, a
// folder, past the limit, hostile) leaves every media file of the facet as it was and says why.
TEST(RZNoteFacet, ReplacesMediaOnlyWithAFileThatWasReadAndChecked)
{
    RZTestInMemoryStack stack;
    PickedFiles files;
    // The kinds differ in the call and in what success looks like, so each case brings both as
    // functions and one loop below serves them all.
    struct Case {
        const char *label;
        std::function<bool(RZNoteFacet *, const QString &, ns::Error *)> replace;
        QString good;
        std::function<bool(RZNoteFacet *)> tookGood;
        QStringList bad;
    };
    const QString missing = files.folder.filePath(QStringLiteral("missing.png"));
    const QList<Case> cases = {
        { "image",
            [](RZNoteFacet *facet, const QString &path, ns::Error *error) {
                return facet->replaceImageWithFileAtPath(path, error);
            },
            files.picture(QStringLiteral("new.png"), Qt::green),
            [](RZNoteFacet *facet) {
                // An opaque PNG is stored as JPEG, which shifts colours slightly, hence limits
                // instead of an exact green.
                const QColor shown = storedPicture(facet->imageMediaFile()).pixelColor(5, 5);
                return shown.red() < 20 && shown.green() > 230 && facet->imageThumbnailMediaFile()
                    && !facet->hasVideo();
            },
            { missing, files.folder.path(), files.oversized(QStringLiteral("huge.png")), files.pictureBomb(),
                files.write(QStringLiteral("text.png"), "no picture"), files.pipe(QStringLiteral("pipe.png")),
                files.write(QStringLiteral("empty.png"), {}) } },
        { "video",
            [](RZNoteFacet *facet, const QString &path, ns::Error *error) {
                return facet->replaceVideoWithFileAtPath(path, 4, error);
            },
            files.write(QStringLiteral("new.mp4"), "video bytes"),
            [](RZNoteFacet *facet) {
                // The facet held a picture before, so this also checks that a video takes the
                // picture's place.
                return facet->hasVideo() && !facet->hasImage() && facet->videoTimeLength() == 4
                    && facet->videoMediaFile()->data() == "video bytes";
            },
            { missing, files.oversized(QStringLiteral("huge.mp4")), files.pipe(QStringLiteral("pipe.mp4")) } },
        { "sound",
            [](RZNoteFacet *facet, const QString &path, ns::Error *error) {
                return facet->replaceAudioWithFileAtPath(path, 2.5, error);
            },
            files.write(QStringLiteral("new.M4A"), "sound bytes"),
            [](RZNoteFacet *facet) {
                // The suffix was M4A, so the type must have been lower-cased. Unlike a video, a
                // sound leaves the facet's picture in place.
                return facet->audioMediaFile()->data() == "sound bytes" && facet->audioMediaFile()->type() == "m4a"
                    && facet->audioTimeLength() == 2.5 && facet->hasImage();
            },
            { missing, files.folder.path(), files.oversized(QStringLiteral("huge.m4a")),
                files.pipe(QStringLiteral("pipe.m4a")), files.write(QStringLiteral("empty.m4a"), {}) } },
    };
    // Red, so that the check for a green picture cannot pass on the old one.
    const QString oldPicture = files.picture(QStringLiteral("old.png"), Qt::red, "PNG", false);
    const QString oldSound = files.write(QStringLiteral("old.wav"), "old sound");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // A new facet for each kind keeps the good file of one case from affecting the next.
        auto *facet = stack.context->insertNewObject<RZNoteFacet>(QStringLiteral("RZNoteFacet"));
        ASSERT_TRUE(facet->replaceImageWithFileAtPath(oldPicture, nullptr));
        ASSERT_TRUE(facet->replaceAudioWithFileAtPath(oldSound, 1, nullptr));
        // Pointers are kept, not contents, so swapping a media file for an equal copy would be
        // noticed too.
        const QList<RZMediaFile *> before { facet->imageMediaFile(), facet->imageThumbnailMediaFile(),
            facet->audioMediaFile() };
        // The bad files are tried one after another on the same facet, and the good one last, so a
        // refusal must also leave the facet able to take a file.
        for (const QString &bad : c.bad) {
            SCOPED_TRACE(bad.toStdString());
            ns::Error error;
            EXPECT_FALSE(c.replace(facet, bad, &error));
            EXPECT_EQ(error.userInfo().value(ns::FilePathErrorKey).toString(), bad);
            EXPECT_FALSE(error.localizedDescription().isEmpty());
            EXPECT_FALSE(error.localizedFailureReason().isEmpty());
            EXPECT_EQ((QList<RZMediaFile *> {
                          facet->imageMediaFile(), facet->imageThumbnailMediaFile(), facet->audioMediaFile() }),
                before);
            // The pointers would compare equal even for objects marked for deletion, so that is
            // asked separately.
            for (RZMediaFile *media : before)
                EXPECT_FALSE(media->isDeleted());
        }
        ns::Error error;
        EXPECT_TRUE(c.replace(facet, c.good, &error)) << error.debugDescription().toStdString();
        EXPECT_TRUE(c.tookGood(facet));
    }
}

// Runs one picture of each sort through the facet and compares the stored type, size and colour.
// Only the opaque PNG changes format; the translucent PNG and the BMP keep theirs, and the PDF
// becomes a PNG.
TEST(RZNoteFacet, TakesAnOpaquePNGAsJPEGAndADocumentAsThePictureOfItsFirstPage)
{
    RZTestInMemoryStack stack;
    PickedFiles files;
    struct Case {
        const char *label;
        QString path;
        QString storedType;
        QSize size;
        QColor color;
    };
    // The suffix in clear.PNG is upper-case on purpose: it must still be recognised and stored as
    // png. The PDF page of 100 by 60 points is expected as 100 by 60 pixels.
    const Case cases[] = {
        { "opaque PNG", files.picture(QStringLiteral("opaque.png"), Qt::red), "jpeg", QSize(30, 20), Qt::red },
        { "translucent PNG", files.picture(QStringLiteral("clear.PNG"), Qt::red, "PNG", false), "png", QSize(30, 20),
            Qt::red },
        { "BMP", files.picture(QStringLiteral("flag.bmp"), Qt::blue, "BMP"), "bmp", QSize(30, 20), Qt::blue },
        { "PDF", files.document(), "png", QSize(100, 60), Qt::blue },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        auto *facet = stack.context->insertNewObject<RZNoteFacet>(QStringLiteral("RZNoteFacet"));
        ns::Error error;
        ASSERT_TRUE(facet->replaceImageWithFileAtPath(c.path, &error)) << error.debugDescription().toStdString();
        EXPECT_EQ(facet->imageMediaFile()->type(), c.storedType);
        const QImage stored = storedPicture(facet->imageMediaFile());
        EXPECT_EQ(stored.size(), c.size);
        // The middle is (15, 10) for the small pictures and (50, 30) for the page, away from the
        // transparent corner.
        const QColor middle = stored.pixelColor(c.size.width() / 2, c.size.height() / 2);
        // A margin of 8 allows for JPEG loss. Red and blue suffice, since the cases use no other
        // colour.
        EXPECT_NEAR(middle.red(), c.color.red(), 8);
        EXPECT_NEAR(middle.blue(), c.color.blue(), 8);
        // Thumbnails are JPEG whatever the picture is stored as, including the translucent one.
        EXPECT_EQ(facet->imageThumbnailMediaFile()->type(), "jpeg");
        EXPECT_FALSE(storedPicture(facet->imageThumbnailMediaFile()).isNull());
    }
}

// The poster frame comes from the picked file itself, before the facet's media are replaced.
TEST(RZNoteFacet, TakesAVideosPosterFrameFromThePickedFile)
{
    // Static storage lets the lambda reach the list without a capture; it is cleared in case the
    // test runs more than once in a process.
    static QStringList askedPaths;
    askedPaths.clear();
    RZSetVideoPosterFrameMaker([](const QString &path, ns::Error *) {
        askedPaths.append(path);
        QImage frame(16, 9, QImage::Format_RGB32);
        frame.fill(Qt::yellow);
        return frame;
    });
    RZTestInMemoryStack stack;
    PickedFiles files;
    const QString video = files.write(QStringLiteral("clip.MP4"), "video bytes");
    auto *facet = stack.context->insertNewObject<RZNoteFacet>(QStringLiteral("RZNoteFacet"));
    EXPECT_TRUE(facet->replaceVideoWithFileAtPath(video, 0, nullptr));
    // With the maker gone, the poster checked below has to be the one taken during the
    // replacement, and later tests do not meet this maker.
    RZSetVideoPosterFrameMaker(nullptr);
    // Exactly one request, for the picked path with its upper-case suffix intact.
    EXPECT_EQ(askedPaths, QStringList { video });
    EXPECT_EQ(facet->videoMediaFile()->type(), "mp4");
    // A length of 0 is not kept as a length and reads back as 0.
    EXPECT_EQ(facet->videoTimeLength(), 0);
    EXPECT_EQ(storedPicture(facet->videoPosterMediaFile()).size(), QSize(16, 9));
}

} // namespace
