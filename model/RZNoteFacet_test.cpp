/*
 * Exercises a note facet against a Core Data style context held in memory: creation from a note's
 * last facet, ordering, prompts, duplication, text, media, undo and saving. Tests build their own
 * stack and, where media are read from disk, their own fixture files, then act through the facet
 * and check the objects it leaves in the context. Poster frames come from a replaceable maker
 * function, so video tests need no decoder and can count how often a frame was asked for. The
 * maker and its list of paths are shared by the whole program, which is why a scope object
 * installs and removes them. Tests that provoke failures declare the warnings they expect before
 * the failing call.
 */
#include "model/RZManagedObjectContext.h"
#include "model/RZManualCase.h"
#include "model/RZMediaFile.h"
#include "model/RZModelTestSupport.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZTavloraModel.h"
#include "model/RZVideoPosterFrame.h"
#include "platform/coredata/PersistentStoreCoordinator.h"
#include "platform/coredata/UndoManager.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/TestWarnings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <QtEndian>
#include <memory>

namespace
{

// Objects made here are inserted into the stack's context and in no note yet, so a test can watch
// what joining a note adds. The pointers are of use while the stack lives.
struct FacetStack : RZTestInMemoryStack {

    RZNoteFacet *facet() { return context->insertNewObject<RZNoteFacet>(QStringLiteral("RZNoteFacet")); }
    RZNote *note() { return context->insertNewObject<RZNote>(QStringLiteral("RZNote")); }
};

// Fixture files, made by the tests in their own folder.
class MediaFiles
{
public:
    // If the folder could not be made, later writes would fail for reasons that have nothing to do
    // with facets, so this is checked at once.
    MediaFiles() { EXPECT_TRUE(m_folder.isValid()); }

    // Writing the same name again replaces the earlier content. The bytes need not suit the
    // extension, which lets tests pass broken images and sham videos.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // The format is given apart from the name, so the extension and the real encoding are chosen
    // independently, as for "opaque.PNG" or "photo.jpg".
    QString image(const QString &name, const QSize &size, bool opaque, const char *format = "PNG")
    {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(QColor(40, 120, 200));
        // One pixel at alpha 254 out of 255 is the smallest departure from opaque. A check that
        // samples pixels or rounds alpha would miss it and turn the picture into a JPEG.
        if (!opaque)
            image.setPixelColor(0, 0, QColor(40, 120, 200, 254));
        const QString path = m_folder.filePath(name);
        EXPECT_TRUE(image.save(path, format));
        return path;
    }

    // One second of 8 kHz 16-bit mono silence.
    QString wav(const QString &name)
    {
        const quint32 sampleRate = 8000;
        // One second is 8000 samples of 2 bytes, so 16000 bytes of data.
        const QByteArray samples(int(sampleRate * 2), '\0');
        QByteArray bytes("RIFF");
        // The RIFF size leaves out its own 8-byte header: 4 bytes for "WAVE", 24 for the format
        // chunk and 8 for the data chunk's header make 36, so 16036 here in a file of 16044 bytes.
        appendLittleEndian<quint32>(bytes, 36 + samples.size());
        bytes += "WAVEfmt ";
        // The format chunk has 16 bytes, which the next six fields must fill exactly: 2 + 2 + 4 +
        // 4 + 2 + 2. They say PCM, one channel, the sample rate, bytes per second, bytes per
        // sample frame and bits per sample.
        appendLittleEndian<quint32>(bytes, 16);
        appendLittleEndian<quint16>(bytes, 1);
        appendLittleEndian<quint16>(bytes, 1);
        appendLittleEndian<quint32>(bytes, sampleRate);
        appendLittleEndian<quint32>(bytes, sampleRate * 2);
        appendLittleEndian<quint16>(bytes, 2);
        appendLittleEndian<quint16>(bytes, 16);
        bytes += "data";
        appendLittleEndian<quint32>(bytes, samples.size());
        bytes += samples;
        return write(name, bytes);
    }

private:
    // Callers name T explicitly because it fixes the width of the field. Deduced from
    // samples.size(), it would follow the container's size type and could shift everything after
    // it.
    template <typename T> static void appendLittleEndian(QByteArray &bytes, T value)
    {
        char buffer[sizeof(T)];
        qToLittleEndian(value, buffer);
        bytes.append(buffer, sizeof(T));
    }

    // Removes the folder and its files on destruction, so paths handed out are good for the life
    // of this object.
    QTemporaryDir m_folder;
};

// Taken before and after an operation, two such sets show whether a JPEG was left behind. The
// listing does not descend into subfolders, so fixtures in a MediaFiles folder do not count.
QSet<QString> jpegFilesInTemporaryFolder()
{
    const QStringList names = QDir::temp().entryList({ QStringLiteral("*.jpeg") }, QDir::Files);
    return QSet<QString>(names.cbegin(), names.cend());
}

// An empty path gives a null image, whose size matches none of the expected ones, so a missing
// file shows up as a failed comparison.
QImage imageAt(const QString &path)
{
    return path.isEmpty() ? QImage() : QImage(path);
}

// Stands in for the media layer, which the model does not link. Each maker notes the paths it
// was asked for.
QStringList g_requestedFramePaths;

// The odd size and the single colour let a test recognise this frame again after it has been
// stored as a poster. The file itself is never opened, so any bytes serve as a video.
QImage blueFrame(const QString &path, ns::Error *)
{
    g_requestedFramePaths.append(path);
    QImage frame(32, 24, QImage::Format_RGB32);
    frame.fill(Qt::blue);
    return frame;
}

// Fails as a maker should: a null image with the error set. The path is recorded first, so failed
// attempts count too.
QImage noFrame(const QString &path, ns::Error *error)
{
    g_requestedFramePaths.append(path);
    // The description is matched by the expected warnings of the test that uses this maker; change
    // both together.
    ns::setError(error,
        ns::Error::withDescription(
            RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported, QStringLiteral("The video gives no poster frame.")));
    return {};
}

// Installs a frame maker for the length of a test. The destructor sets null and does not bring
// back an earlier maker, so scopes must not be nested.
class ScopedFrameMaker
{
public:
    explicit ScopedFrameMaker(RZVideoPosterFrameMaker maker)
    {
        // The list outlives the tests, so it is emptied here to let counts start from zero.
        g_requestedFramePaths.clear();
        RZSetVideoPosterFrameMaker(maker);
    }
    ~ScopedFrameMaker() { RZSetVideoPosterFrameMaker(nullptr); }
    // A copy would uninstall the maker at its own end, while the first scope still relied on it.
    ScopedFrameMaker(const ScopedFrameMaker &) = delete;
    ScopedFrameMaker &operator=(const ScopedFrameMaker &) = delete;

    // Keeps the recorded paths, so counts run on across a change of maker.
    void replace(RZVideoPosterFrameMaker maker) { RZSetVideoPosterFrameMaker(maker); }
    QStringList requestedPaths() const { return g_requestedFramePaths; }
};

TEST(RZNoteFacet, NewFacetIsBlackOnWhite)
{
    FacetStack stack;
    RZNoteFacet *facet = stack.facet();
    EXPECT_EQ(facet->textColor(), QColor(0, 0, 0, 255));
    EXPECT_EQ(facet->backgroundColor(), QColor(255, 255, 255, 255));
    EXPECT_TRUE(facet->role().isNull());
}

// The first facet has no predecessor and shows the plain defaults; the second must take its layout
// from the first.
TEST(RZNoteFacet, NewFacetOfANoteTakesTheLayoutOfTheLastFacetButNoContent)
{
    FacetStack stack;
    RZNote *note = stack.note();
    RZNoteFacet *first = RZNoteFacet::addNoteFacetToNote(note);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->backgroundColor(), QColor(Qt::white));
    EXPECT_EQ(first->textColor(), QColor(Qt::black));
    EXPECT_TRUE(first->role().isNull());

    // These values differ from the defaults checked above and from a new facet's prompt flag, so a
    // second facet that copied nothing would be noticed.
    first->setRole(QStringLiteral("DNA sequence"));
    first->setTextColor(QColor(Qt::red));
    first->setCanBePrompt(false);
    first->setAllTextWithPlainText(QStringLiteral("GATTACA"));
    // This overload stores the bytes as given, so a single byte is enough to make the facet count
    // as having sound.
    first->addMediaFileForKey(RZNoteFacet::kAudioMediaFileKey, QByteArray("a"), QStringLiteral("m4a"), 1);

    RZNoteFacet *second = RZNoteFacet::addNoteFacetToNote(note);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(note->noteFacets(), QList<RZNoteFacet *>({ first, second }));
    EXPECT_EQ(second->role(), QStringLiteral("DNA sequence"));
    EXPECT_EQ(second->textColor(), QColor(Qt::red));
    EXPECT_FALSE(second->canBePrompt());
    EXPECT_FALSE(second->hasText());
    EXPECT_FALSE(second->hasAudio());
    EXPECT_NE(second->uniqueId(), first->uniqueId());
}

TEST(RZNoteFacet, AddsItselfToANoteAtAnIndexAndUpdatesThePrompts)
{
    FacetStack stack;
    RZNote *note = stack.note();
    RZNoteFacet *a = stack.facet();
    RZNoteFacet *b = stack.facet();
    RZNoteFacet *c = stack.facet();
    a->addToNote(note);
    EXPECT_EQ(note->facetPermutations().size(), 1);
    // An index past the end is cut down to the facet count, so 99 places b after a. Inserting c at
    // 0 then moves both along, giving c, a, b.
    b->addToNote(note, 99);
    c->addToNote(note, 0);
    EXPECT_EQ(note->noteFacets(), QList<RZNoteFacet *>({ c, a, b }));
    // Three factual facets that can be prompts: one prompt each.
    EXPECT_EQ(note->facetPermutations().size(), 3);

    // The bindable setter brings the note's prompts in step by itself, so the count falls from 3
    // to 2 with no further call.
    c->setBindableCanBePrompt(false);
    EXPECT_FALSE(c->bindableCanBePrompt());
    EXPECT_EQ(note->facetPermutations().size(), 2);
}

TEST(RZNoteFacet, DuplicateCarriesTextAndMediaInNewObjects)
{
    FacetStack stack;
    MediaFiles files;
    RZNote *note = stack.note();
    RZNoteFacet *facet = RZNoteFacet::addNoteFacetToNote(note);
    // The double space makes this text's HTML form differ from the plain one when read, so the two
    // comparisons below check different strings.
    facet->setAllTextWithPlainText(QStringLiteral("two  spaces"));
    facet->setRole(QStringLiteral("Answer"));
    facet->addAudioFileAtPath(files.wav(QStringLiteral("s.wav")), 1);

    RZNoteFacet *copy = facet->duplicateNoteFacet();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->note(), nullptr);
    EXPECT_NE(copy->uniqueId(), facet->uniqueId());
    EXPECT_EQ(copy->plainString(), facet->plainString());
    EXPECT_EQ(copy->htmlString(), facet->htmlString());
    EXPECT_EQ(copy->role(), QStringLiteral("Answer"));
    ASSERT_TRUE(copy->hasAudio());
    // The copy needs a media object and an identifier of its own with equal bytes. Sharing the
    // object would tie the sound of one facet to changes in the other.
    EXPECT_NE(copy->audioMediaFile(), facet->audioMediaFile());
    EXPECT_NE(copy->audioMediaFile()->uniqueId(), facet->audioMediaFile()->uniqueId());
    EXPECT_EQ(copy->audioMediaFile()->data(), facet->audioMediaFile()->data());
    EXPECT_EQ(copy->audioMediaFile()->type(), QStringLiteral("wav"));
}

TEST(RZNoteFacet, ChangedFacetStampsItsNoteWhenSaved)
{
    // The clock stands still until advanced, which makes the exact comparison of dates below
    // possible.
    ns::ScopedClock clock(QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC));
    FacetStack stack;
    RZNote *note = stack.note();
    RZNoteFacet *facet = stack.facet();
    facet->addToNote(note);
    ns::Error error;
    ASSERT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();
    // Read after the first save, so the later difference comes from the second save alone.
    const QDateTime saved = note->lastModifiedDate();

    clock.advance(60);
    // Nothing touches the note directly here. Its new date has to come from the facet's willSave.
    facet->setAllTextWithPlainText(QStringLiteral("changed"));
    ASSERT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();
    EXPECT_EQ(note->lastModifiedDate(), saved.addSecs(60));
}

// A converted picture takes the type "jpeg", while the others keep the extension of their file,
// which is why photo.jpg gives "jpg". The upper-case name shows that recognising a PNG does not
// hang on the case of its extension.
TEST(RZNoteFacet, StoresOpaquePNGAsJPEGAndOtherImagesAsTheyAre)
{
    struct ImageCase {
        const char *label;
        const char *name;
        bool opaque;
        const char *format;
        QString expectedType;
    };
    const QList<ImageCase> cases = {
        { "opaque PNG", "opaque.png", true, "PNG", QStringLiteral("jpeg") },
        { "opaque PNG, upper-case extension", "opaque.PNG", true, "PNG", QStringLiteral("jpeg") },
        { "PNG with one translucent pixel", "translucent.png", false, "PNG", QStringLiteral("png") },
        { "JPEG", "photo.jpg", true, "JPEG", QStringLiteral("jpg") },
    };
    FacetStack stack;
    MediaFiles files;
    for (const ImageCase &imageCase : cases) {
        SCOPED_TRACE(imageCase.label);
        const QString path
            = files.image(QString::fromLatin1(imageCase.name), QSize(40, 30), imageCase.opaque, imageCase.format);
        // Taken after the fixture is written and before the facet is involved, so a difference
        // later can be put down to the import.
        const QSet<QString> jpegsBefore = jpegFilesInTemporaryFolder();

        RZNoteFacet *facet = stack.facet();
        facet->addImageFileAtPath(path);

        ASSERT_TRUE(facet->hasImage());
        EXPECT_EQ(facet->imageMediaFile()->type(), imageCase.expectedType);
        // Size is compared instead of bytes because the JPEG conversion re-encodes the picture.
        const QImage stored = QImage::fromData(facet->imageMediaFile()->data());
        EXPECT_EQ(stored.size(), QSize(40, 30));
        // The temporary JPEG is gone, and the file given stays.
        EXPECT_EQ(jpegFilesInTemporaryFolder(), jpegsBefore);
        EXPECT_TRUE(QFileInfo::exists(path));
        // Pictures that were not converted must be stored byte for byte.
        if (imageCase.expectedType != QStringLiteral("jpeg")) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(facet->imageMediaFile()->data(), file.readAll());
        }
    }
}

// Three inputs come back unchanged for different reasons: a translucent pixel, a format that is
// JPEG already, and content that cannot be read, which also logs the expected warning.
TEST(RZNoteFacet, CompressedImagePathAnswersTheGivenPathUnlessTheImageIsAnOpaquePNG)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("RZNoteFacet: cannot read the image"));
    MediaFiles files;
    const QString translucent = files.image(QStringLiteral("translucent.png"), QSize(8, 8), false);
    const QString photo = files.image(QStringLiteral("photo.jpeg"), QSize(8, 8), true, "JPEG");
    const QString notAnImage = files.write(QStringLiteral("broken.png"), "not an image");
    EXPECT_EQ(RZNoteFacet::compressedImagePathForImageAtPath(translucent), translucent);
    EXPECT_EQ(RZNoteFacet::compressedImagePathForImageAtPath(photo), photo);
    EXPECT_EQ(RZNoteFacet::compressedImagePathForImageAtPath(notAnImage), notAnImage);

    const QString opaque = files.image(QStringLiteral("opaque.png"), QSize(8, 8), true);
    const QString jpeg = RZNoteFacet::compressedImagePathForImageAtPath(opaque);
    EXPECT_NE(jpeg, opaque);
    EXPECT_TRUE(jpeg.endsWith(QStringLiteral(".jpeg")));
    EXPECT_EQ(QFileInfo(jpeg).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    EXPECT_EQ(QImage(jpeg, "JPEG").size(), QSize(8, 8));
    // Called directly, the function leaves the copy to its caller. Without this the file would
    // stay in the temporary folder.
    QFile::remove(jpeg);
}

TEST(RZNoteFacet, MakesAThumbnailWithAShorterSideOf128)
{
    struct SizeCase {
        QSize image;
        QSize thumbnail;
    };
    // The shorter side becomes 128 and the other follows: for 400x300 the width is 400 * 128 / 300
    // = 170.67, rounded to 171. At 100x60 the shorter side is already below 128, and the picture
    // is not enlarged.
    const QList<SizeCase> cases = {
        { QSize(400, 300), QSize(171, 128) },
        { QSize(256, 512), QSize(128, 256) },
        { QSize(100, 60), QSize(100, 60) },
    };
    FacetStack stack;
    MediaFiles files;
    for (const SizeCase &sizeCase : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(sizeCase.image.width()).arg(sizeCase.image.height()).toStdString());
        RZNoteFacet *facet = stack.facet();
        // The translucent pixel keeps the source a PNG, so the thumbnail is the first JPEG
        // encoding the picture goes through.
        facet->addImageFileAtPath(files.image(QStringLiteral("image.png"), sizeCase.image, false));

        RZMediaFile *thumbnail = facet->imageThumbnailMediaFile();
        ASSERT_NE(thumbnail, nullptr);
        EXPECT_EQ(thumbnail->type(), QStringLiteral("jpeg"));
        EXPECT_EQ(QImage::fromData(thumbnail->data(), "JPEG").size(), sizeCase.thumbnail);
        EXPECT_EQ(imageAt(facet->imageThumbnailPath()).size(), sizeCase.thumbnail);
    }
}

TEST(RZNoteFacet, MakesAMissingThumbnailWhenItsPathIsAsked)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("RZMediaFile: no data to write for"));
    FacetStack stack;
    MediaFiles files;
    RZNoteFacet *facet = stack.facet();
    // Unlike addImageFileAtPath, this call stores the image and makes no thumbnail, which sets up
    // the missing one.
    facet->addMediaFileForKey(
        RZNoteFacet::kImageMediaFileKey, files.image(QStringLiteral("i.png"), QSize(300, 200), false), 0);
    ASSERT_EQ(facet->imageThumbnailMediaFile(), nullptr);

    // Asking for the path makes the thumbnail: 300x200 scaled by 128 / 200 = 0.64 gives 192x128.
    EXPECT_EQ(imageAt(facet->imageThumbnailPath()).size(), QSize(192, 128));
    RZMediaFile *made = facet->imageThumbnailMediaFile();
    ASSERT_NE(made, nullptr);
    // A second request must find the thumbnail already made and not produce another object.
    EXPECT_EQ(facet->imageThumbnailPath(), made->path());
    EXPECT_EQ(facet->imageThumbnailMediaFile(), made);

    // A thumbnail without bytes is replaced, and not left behind in the store.
    made->setData(QByteArray());
    // The cached file and the temporary file go along with the data, so the old thumbnail has
    // nothing left to be rebuilt from.
    QFile::remove(made->path());
    made->setTemporaryFile(QString());
    EXPECT_FALSE(facet->imageThumbnailPath().isEmpty());
    EXPECT_NE(facet->imageThumbnailMediaFile(), made);
    EXPECT_TRUE(made->isDeleted());

    // Without an image there is no thumbnail to make.
    RZNoteFacet *plain = stack.facet();
    EXPECT_TRUE(plain->imageThumbnailPath().isNull());
    EXPECT_TRUE(plain->makeThumbnail().isNull());
}

// Adding the video asks the maker for a frame at once. The path asked for is that of the facet's
// stored copy, not of clip.y4m, so the video must be in the facet before the poster is made.
TEST(RZNoteFacet, TakesThePosterFromTheFrameMakerWhenTheVideoIsAdded)
{
    ScopedFrameMaker frames(&blueFrame);
    FacetStack stack;
    MediaFiles files;
    RZNoteFacet *facet = stack.facet();
    facet->addVideoFileAtPath(files.write(QStringLiteral("clip.y4m"), "video bytes"), 2);

    ASSERT_TRUE(facet->hasVideo());
    EXPECT_EQ(facet->videoMediaFile()->type(), QStringLiteral("y4m"));
    EXPECT_EQ(facet->videoTimeLength(), 2);
    // The maker reads the video's own file in the media cache.
    EXPECT_EQ(frames.requestedPaths(), QStringList { facet->videoPath() });
    RZMediaFile *poster = facet->videoPosterMediaFile();
    ASSERT_NE(poster, nullptr);
    EXPECT_EQ(poster->type(), QStringLiteral("png"));
    const QImage frame = QImage::fromData(poster->data(), "PNG");
    EXPECT_EQ(frame.size(), QSize(32, 24));
    // PNG loses nothing, so the colour can be compared exactly.
    EXPECT_EQ(frame.pixelColor(16, 12), QColor(Qt::blue));
    EXPECT_EQ(facet->videoURL(), QUrl::fromLocalFile(facet->videoPath()));
    EXPECT_EQ(facet->videoPosterPath(), poster->path());
}

TEST(RZNoteFacet, AddingAVideoIsOneUndoStep)
{
    ScopedFrameMaker frames(&blueFrame);
    FacetStack stack;
    MediaFiles files;
    const QString video = files.write(QStringLiteral("clip.y4m"), "video bytes");
    RZNoteFacet *facet = stack.facet();
    ns::UndoManager *undo = stack.context->undoManager();
    ASSERT_NE(undo, nullptr);
    // Lets the undo group opened by inserting the facet close before the history is cleared.
    // Otherwise the undo below could take away the facet too.
    QCoreApplication::processEvents();
    undo->removeAllActions();

    // As from a menu: one event adds the video, and the event loop closes its undo group.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { facet->addVideoFileAtPath(video, 2); }, Qt::QueuedConnection);
    // The first round delivers the queued call; the second gives events posted during it their
    // turn before the undo.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_TRUE(facet->hasVideo());
    ASSERT_NE(facet->videoPosterMediaFile(), nullptr);

    undo->undo();
    EXPECT_FALSE(facet->hasVideo());
    EXPECT_EQ(facet->videoPosterMediaFile(), nullptr);
    // With the history empty after one undo, video and poster must have shared a single group.
    EXPECT_FALSE(undo->canUndo());
    undo->redo();
    EXPECT_TRUE(facet->hasVideo());
    EXPECT_NE(facet->videoPosterMediaFile(), nullptr);
}

// The count of requested paths tells attempts apart: adding the video makes one, reading the
// poster path none, and generating representations one more.
TEST(RZNoteFacet, KeepsAVideoWithoutPosterWhenNoFrameComesAndMakesItOnlyWhenAsked)
{
    const testwarnings::ExpectedWarnings expected({
        QStringLiteral("The video gives no poster frame"),
        QStringLiteral("Failed to import data"),
        QStringLiteral("No poster frame for"),
    });
    ScopedFrameMaker frames(&noFrame);
    FacetStack stack;
    MediaFiles files;
    RZNoteFacet *facet = stack.facet();
    facet->addVideoFileAtPath(files.write(QStringLiteral("broken.mp4"), QByteArray(2048, 'x')), 0);

    ASSERT_TRUE(facet->hasVideo());
    // A length of 0 is not stored, and a video without a length reads as 0.
    EXPECT_EQ(facet->videoTimeLength(), 0);
    EXPECT_EQ(facet->videoPosterMediaFile(), nullptr);
    EXPECT_EQ(frames.requestedPaths().size(), 1);
    // Reading the poster's path decodes nothing.
    EXPECT_TRUE(facet->videoPosterPath().isNull());
    EXPECT_EQ(frames.requestedPaths().size(), 1);

    // The representations made after an import do try again.
    frames.replace(&blueFrame);
    // The video is there and its poster is not, so the maker is asked again. The count reaches 2
    // because replacing the maker kept the list.
    facet->generateMediaRepresentations();
    EXPECT_EQ(frames.requestedPaths().size(), 2);
    ASSERT_NE(facet->videoPosterMediaFile(), nullptr);
    EXPECT_EQ(facet->videoPosterPath(), facet->videoPosterMediaFile()->path());

    // Without a maker installed there is no poster, and nothing else is lost.
    frames.replace(nullptr);
    // A fresh facet is needed, as the first one has its poster by now.
    RZNoteFacet *other = stack.facet();
    other->addVideoFileAtPath(files.write(QStringLiteral("other.mp4"), "video bytes"), 3);
    EXPECT_TRUE(other->hasVideo());
    EXPECT_EQ(other->videoTimeLength(), 3);
    EXPECT_EQ(other->videoPosterMediaFile(), nullptr);
}

TEST(RZNoteFacet, HoldsAnImageOrAVideoButNeverBoth)
{
    ScopedFrameMaker frames(&blueFrame);
    FacetStack stack;
    MediaFiles files;
    const QString image = files.image(QStringLiteral("image.png"), QSize(20, 20), false);
    const QString video = files.write(QStringLiteral("clip.y4m"), "video bytes");
    RZNoteFacet *facet = stack.facet();

    facet->addImageFileAtPath(image);
    // These pointers are kept to show later that a displaced medium is deleted from the context
    // along with its thumbnail or poster, and not merely unlinked from the facet.
    RZMediaFile *firstImage = facet->imageMediaFile();
    RZMediaFile *firstThumbnail = facet->imageThumbnailMediaFile();
    ASSERT_TRUE(firstImage && firstThumbnail);

    facet->addVideoFileAtPath(video, 2);
    EXPECT_FALSE(facet->hasImage());
    EXPECT_EQ(facet->imageThumbnailMediaFile(), nullptr);
    EXPECT_TRUE(firstImage->isDeleted());
    EXPECT_TRUE(firstThumbnail->isDeleted());
    RZMediaFile *firstVideo = facet->videoMediaFile();
    RZMediaFile *firstPoster = facet->videoPosterMediaFile();
    ASSERT_TRUE(firstVideo && firstPoster);

    // The same rule in the other direction: the image pushes out the video and its poster.
    facet->addImageFileAtPath(image);
    EXPECT_TRUE(facet->hasImage());
    EXPECT_FALSE(facet->hasVideo());
    EXPECT_EQ(facet->videoPosterMediaFile(), nullptr);
    EXPECT_TRUE(firstVideo->isDeleted());
    EXPECT_TRUE(firstPoster->isDeleted());
}

TEST(RZNoteFacet, ReplacesItsSoundAndKeepsNoneFromAFileThatCannotBeRead)
{
    const testwarnings::ExpectedWarnings expected({
        QStringLiteral("RZNoteFacet: cannot read"),
        QStringLiteral("Failed to import data"),
    });
    FacetStack stack;
    MediaFiles files;
    RZNoteFacet *facet = stack.facet();
    facet->addAudioFileAtPath(files.wav(QStringLiteral("first.wav")), 1.5);
    RZMediaFile *first = facet->audioMediaFile();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->type(), QStringLiteral("wav"));
    EXPECT_EQ(first->timeLength(), 1.5);
    EXPECT_TRUE(facet->audioPath().endsWith(QStringLiteral(".wav")));

    // Passing 0 also shows that the 1.5 seconds of the first sound are not carried over to the
    // second.
    facet->addAudioFileAtPath(files.wav(QStringLiteral("second.wav")), 0);
    EXPECT_TRUE(first->isDeleted());
    ASSERT_NE(facet->audioMediaFile(), nullptr);
    EXPECT_EQ(facet->audioTimeLength(), 0);

    // The old sound is gone even though the new file cannot be read. Code that must keep it on
    // failure has replaceAudioWithFileAtPath, which promises that.
    facet->addAudioFileAtPath(QDir(QDir::tempPath()).filePath(QStringLiteral("no-such-sound.wav")), 3);
    EXPECT_FALSE(facet->hasAudio());
    EXPECT_TRUE(facet->audioPath().isNull());

    facet->addImageFileAtPath(QDir(QDir::tempPath()).filePath(QStringLiteral("no-such-image.png")));
    EXPECT_FALSE(facet->hasImage());
    EXPECT_EQ(facet->imageThumbnailMediaFile(), nullptr);
}

TEST(RZNoteFacet, PutsNewMediaInTheStoreOfTheFacet)
{
    FacetStack stack;
    ns::PersistentStore *second = stack.coordinator->addPersistentStoreWithType(ns::InMemoryStoreType, QUrl(), nullptr);
    ASSERT_NE(second, nullptr);
    RZNoteFacet *facet = stack.facet();
    // The facet is moved to the second store before it gets any media, so a sound placed in the
    // first store would be caught. The store is checked before and after saving, since saving
    // could assign it anew.
    ASSERT_TRUE(stack.context->assignObject(facet, second));

    facet->addMediaFileForKey(RZNoteFacet::kAudioMediaFileKey, QByteArray("a"), QStringLiteral("m4a"), 1);
    EXPECT_EQ(stack.context->persistentStoreOfObject(facet->audioMediaFile()), second);
    ns::Error error;
    ASSERT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();
    EXPECT_EQ(stack.context->persistentStoreOfObject(facet->audioMediaFile()), second);
}

// A length of -1 means the medium is left out, and a stack time of -1 that the facet is in no
// note.
TEST(RZNoteFacet, DerivesItsMediaFlagsAndViewTime)
{
    struct FlagCase {
        const char *label;
        QString plainString;
        bool image;
        double videoLength;
        double audioLength;
        double stackViewTime;
        bool hasText;
        bool isEmpty;
        double viewTime;
    };
    // The view time is the largest value present: 12.5 of 12.5, 3 and 5, but 4 of 1, 2 and 4. It
    // does not depend on content, so a facet of white space still shows for the stack's 5 seconds
    // although it counts as empty.
    const QList<FlagCase> cases = {
        { "nothing", QString(), false, -1, -1, -1, false, true, 0 },
        { "only white space", QStringLiteral("  \n\t \r\n"), false, -1, -1, 5, false, true, 5 },
        { "text", QStringLiteral(" a "), false, -1, -1, -1, true, false, 0 },
        { "image only", QString(), true, -1, -1, 2, false, false, 2 },
        { "sound only", QString(), false, -1, 3, -1, false, false, 3 },
        { "longest video wins", QString(), false, 12.5, 3, 5, false, false, 12.5 },
        { "stack time wins", QStringLiteral("x"), false, 1, 2, 4, true, false, 4 },
    };
    FacetStack stack;
    for (const FlagCase &flagCase : cases) {
        SCOPED_TRACE(flagCase.label);
        RZNoteFacet *facet = stack.facet();
        // Sets the plain form alone; hasText and isEmpty must judge by it without any HTML.
        facet->setPlainString(flagCase.plainString);
        // A single byte is no readable image, but the flags ask whether a media object is there,
        // not whether it decodes.
        if (flagCase.image)
            facet->addMediaFileForKey(RZNoteFacet::kImageMediaFileKey, QByteArray("i"), QStringLiteral("png"), 0);
        if (flagCase.videoLength >= 0)
            facet->addMediaFileForKey(
                RZNoteFacet::kVideoMediaFileKey, QByteArray("v"), QStringLiteral("mp4"), flagCase.videoLength);
        if (flagCase.audioLength >= 0)
            facet->addMediaFileForKey(
                RZNoteFacet::kAudioMediaFileKey, QByteArray("a"), QStringLiteral("m4a"), flagCase.audioLength);
        if (flagCase.stackViewTime >= 0) {
            auto *manualCase = stack.context->insertNewObject<RZManualCase>(QStringLiteral("RZManualCase"));
            manualCase->setFacetViewTime(flagCase.stackViewTime);
            auto *note = stack.context->insertNewObject<RZNote>(QStringLiteral("RZNote"));
            note->setManualCase(manualCase);
            // Linking the note directly is enough here, because the view time is reached through
            // the note's manual case and no prompts are needed.
            facet->setNote(note);
        }

        EXPECT_EQ(facet->hasImage(), flagCase.image);
        EXPECT_EQ(facet->hasVideo(), flagCase.videoLength >= 0);
        EXPECT_EQ(facet->hasAudio(), flagCase.audioLength >= 0);
        EXPECT_EQ(facet->hasVisualMedia(), flagCase.image || flagCase.videoLength >= 0);
        EXPECT_EQ(facet->hasText(), flagCase.hasText);
        EXPECT_EQ(facet->isEmpty(), flagCase.isEmpty);
        EXPECT_DOUBLE_EQ(facet->viewTime(), flagCase.viewTime);
    }
}

// Each text setter leaves the other form alone when its own text is unchanged and the other is
// present. This keeps formatting, such as the bold b below, from being flattened by setting the
// same plain text again.
TEST(RZNoteFacet, KeepsPlainAndHTMLTextInStep)
{
    FacetStack stack;
    RZNoteFacet *facet = stack.facet();

    facet->setAllTextWithPlainText(QStringLiteral("a<b"));
    EXPECT_EQ(facet->plainString(), QStringLiteral("a<b"));
    EXPECT_EQ(facet->htmlString(), QStringLiteral("a&lt;b"));

    // The same plain text leaves an edited HTML form alone.
    facet->setHtmlString(QStringLiteral("a&lt;<b>b</b>"));
    facet->setAllTextWithPlainText(QStringLiteral("a<b"));
    EXPECT_EQ(facet->htmlString(), QStringLiteral("a&lt;<b>b</b>"));

    // ... but fills a missing one.
    facet->setHtmlString(QString());
    facet->setAllTextWithPlainText(QStringLiteral("a<b"));
    EXPECT_EQ(facet->htmlString(), QStringLiteral("a&lt;b"));

    // An empty text is a text, not the absence of one.
    RZNoteFacet *blank = stack.facet();
    // The literal is empty but not null, and both forms must keep that difference, since a null
    // form is treated as missing and filled in.
    blank->setAllTextWithPlainText(QStringLiteral(""));
    EXPECT_FALSE(blank->plainString().isNull());
    EXPECT_FALSE(blank->htmlString().isNull());

    facet->setAllTextWithHTMLText(QStringLiteral("<p>one</p>"));
    EXPECT_EQ(facet->htmlString(), QStringLiteral("<p>one</p>"));
    // Trimmed because turning a paragraph into plain text may leave white space around it.
    EXPECT_EQ(facet->plainString().trimmed(), QStringLiteral("one"));

    // The plain form is changed behind the HTML's back. Setting the same HTML must not overwrite
    // it, while a null plain form is filled again.
    facet->setPlainString(QStringLiteral("edited"));
    facet->setAllTextWithHTMLText(QStringLiteral("<p>one</p>"));
    EXPECT_EQ(facet->plainString(), QStringLiteral("edited"));
    facet->setPlainString(QString());
    facet->setAllTextWithHTMLText(QStringLiteral("<p>one</p>"));
    EXPECT_EQ(facet->plainString().trimmed(), QStringLiteral("one"));

    // Runs of spaces read back visible; a single space stays plain.
    facet->setHtmlString(QStringLiteral("a   b c"));
    // Of the three spaces the middle one becomes a non-breaking space, so HTML rendering does not
    // collapse the run.
    EXPECT_EQ(facet->htmlString(), QStringLiteral("a &nbsp; b c"));
}

TEST(RZNoteFacet, ListsTheDistinctRolesOfSavedFacetsInOrder)
{
    FacetStack stack;
    const QList<QString> roles = { QStringLiteral("Question"), QString(), QStringLiteral("Answer"),
        QStringLiteral("Question"), QStringLiteral("answer") };
    for (const QString &role : roles)
        stack.facet()->setRole(role);
    ns::Error error;
    // The list is drawn from saved facets, so the roles have to be stored first.
    ASSERT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();

    // "Question" was given twice and appears once, and the facet with a null role adds nothing.
    // The order is case-sensitive, with capitals first, so "answer" follows "Question" and stays
    // distinct from "Answer".
    EXPECT_EQ(RZNoteFacet::allRolesInManagedObjectContext(stack.context.get()),
        QStringList({ QStringLiteral("Answer"), QStringLiteral("Question"), QStringLiteral("answer") }));
    EXPECT_TRUE(RZNoteFacet::allRolesInManagedObjectContext(nullptr).isEmpty());
}

} // namespace
