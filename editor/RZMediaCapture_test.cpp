/*
 * Checks the rules for media sheets, picker filters, picked files, the clipboard and cropping, and
 * then the temporary folder that holds pictures as files. The rule tests need no window: they run
 * tables of cases through the plain functions and compare the whole result. The folder test does
 * touch the disk, and relies on a nested scope to see what the folder's destruction removes.
 */
#include "editor/RZMediaCapture.h"
#include "editor/RZMediaTemporaryFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <gtest/gtest.h>

namespace
{

using namespace RZMediaCapture;

// Reduces a sheet to its titles in order, so that one comparison catches a missing, an extra and a
// misplaced row alike.
template <typename Action> QStringList titlesOf(const QList<SheetAction<Action>> &actions)
{
    QStringList titles;
    for (const SheetAction<Action> &action : actions)
        titles.append(action.title);
    return titles;
}

TEST(RZMediaCapture, TheMediaSheetOffersTheCameraAndThePasteOnlyWhenTheyCanServe)
{
    struct Case {
        bool camera;
        bool pasteboard;
        QStringList titles;
    };
    // The titles are the keys handed to RZLocalizedString, so these comparisons hold only while it
    // gives the English text back unchanged.
    const Case cases[] = {
        { false, false, { "Choose from Library", "Choose from Library and Crop", "Draw Image", "Import", "Cancel" } },
        { true, false,
            { "Choose from Library", "Choose from Library and Crop", "Take with Camera", "Take with Camera and Crop",
                "Draw Image", "Import", "Cancel" } },
        { false, true,
            { "Choose from Library", "Choose from Library and Crop", "Draw Image", "Paste from Clipboard", "Import",
                "Cancel" } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.titles.join(", ").toStdString());
        const QList<SheetAction<MediaAction>> actions = mediaSheetActions(c.camera, c.pasteboard);
        EXPECT_EQ(titlesOf(actions), c.titles);
        // Only the last is the cancel button, and each title does what it says.
        EXPECT_TRUE(actions.last().isCancel);
        // Together with the check on the last row, a count of one proves that no earlier row is
        // marked as cancel.
        EXPECT_EQ(std::count_if(actions.cbegin(), actions.cend(), [](const auto &a) { return a.isCancel; }), 1);
        // The row is found by its title because its place shifts: index 2 without a camera, 4 with
        // one. This ties the title to its action, which comparing titles alone would not.
        EXPECT_EQ(actions.at(c.titles.indexOf("Draw Image")).action, MediaAction::DrawImage);
    }
    EXPECT_EQ(mediaSheetTitle(), "Add Image or Video");
    EXPECT_EQ(imageSheetTitle(), "Action for Image");
    EXPECT_EQ(titlesOf(imageSheetActions()), (QStringList { "Inspect Image", "Draw on Image", "Cancel" }));
    // A sound file can be imported with or without a microphone.
    EXPECT_EQ(titlesOf(audioSheetActions(true)), (QStringList { "Record", "Import", "Cancel" }));
    EXPECT_EQ(titlesOf(audioSheetActions(false)), (QStringList { "Import", "Cancel" }));
    // Without a microphone the list starts at Import, so the first row must carry that action and
    // not Record.
    EXPECT_EQ(audioSheetActions(false).first().action, AudioAction::Import);
}

TEST(RZMediaCapture, EachPickerOffersKnownTypesAndAFilterOfTheirExtensions)
{
    struct Case {
        ImportType type;
        QStringList mustOffer;
        QStringList mustNotOffer;
    };
    // The lists of what must be absent guard the borders between pickers: "*.m4a" belongs to
    // sounds and "*.mp4" to videos, though both the audio and the video list name an mp4 type.
    const Case cases[] = {
        { ImportType::Audio, { "*.m4a", "*.mp3", "*.wav" }, { "*.png", "*.mp4" } },
        { ImportType::Video, { "*.mp4", "*.mov", "*.avi", "*.mpg" }, { "*.png", "*.m4a" } },
        { ImportType::Image, { "*.png", "*.jpg", "*.jpeg", "*.pdf" }, { "*.mp4" } },
        { ImportType::VideoOrImage, { "*.png", "*.jpg", "*.pdf", "*.mov", "*.mp4" }, { "*.m4a", "*.mp3" } },
    };
    const QMimeDatabase database;
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.type));
        const QStringList types = typesForImportType(c.type);
        // A misspelt type would go unnoticed in the filter, as it would simply add no patterns, so
        // each name is looked up here.
        for (const QString &type : types)
            EXPECT_TRUE(database.mimeTypeForName(type).isValid()) << type.toStdString();
        const QString filter = nameFilter(QStringLiteral("Media"), types);
        // Asserted rather than expected, since the next step cuts by position and would give
        // nonsense after another beginning.
        ASSERT_TRUE(filter.startsWith("Media (")) << filter.toStdString();
        // "Media (" is 7 characters long; dropping these and the closing bracket leaves the
        // patterns, split at the spaces.
        QStringList patterns = filter.mid(7).chopped(1).split(QLatin1Char(' '));
        for (const QString &pattern : c.mustOffer)
            EXPECT_TRUE(patterns.contains(pattern)) << pattern.toStdString();
        for (const QString &pattern : c.mustNotOffer)
            EXPECT_FALSE(patterns.contains(pattern)) << pattern.toStdString();
        // removeDuplicates returns how many entries it took out, so 0 means that nameFilter listed
        // no pattern twice.
        EXPECT_EQ(patterns.removeDuplicates(), 0);
    }
    EXPECT_TRUE(typesForImportType(ImportType::None).isEmpty());
    EXPECT_EQ(typesTitle(ImportType::VideoOrImage), "Videos, Pictures and Documents");
    EXPECT_EQ(typesTitle(ImportType::Audio), "Sounds");
    // Videos first, then pictures: the order the types are offered in.
    EXPECT_EQ(typesForImportType(ImportType::VideoOrImage), videoTypes() + imageTypes() + documentTypes());
    EXPECT_EQ(libraryTypes(), imageTypes() + videoTypes());
}

TEST(RZMediaCapture, APickedFileBecomesWhatItsExtensionAndThePickerSay)
{
    struct Case {
        const char *path;
        ImportType type;
        PickedKind kind;
    };
    // The test creates none of these files, so the kinds rest on the names. "anim.apng" is a
    // picture because its suffix contains "png", while "png.folder" shows that a folder's name
    // does not count. "voice.png" and "clip.png" follow the picker, as the extension decides only
    // under VideoOrImage. Under None even "voice.wav" stays None, since that type skips the check
    // for sounds.
    const Case cases[] = {
        { "/home/u/photo.JPEG", ImportType::VideoOrImage, PickedKind::Image },
        { "/home/u/photo.jpg", ImportType::VideoOrImage, PickedKind::Image },
        { "/home/u/shot.png", ImportType::VideoOrImage, PickedKind::Image },
        { "/home/u/anim.apng", ImportType::VideoOrImage, PickedKind::Image },
        { "/home/u/page.PDF", ImportType::VideoOrImage, PickedKind::Image },
        { "/home/u/clip.MOV", ImportType::VideoOrImage, PickedKind::Video },
        { "/home/u/clip.mp4", ImportType::VideoOrImage, PickedKind::Video },
        { "/home/u/no-extension", ImportType::VideoOrImage, PickedKind::Video },
        { "/home/u/png.folder/clip.mp4", ImportType::VideoOrImage, PickedKind::Video },
        { "/home/u/voice.png", ImportType::Audio, PickedKind::Audio },
        { "/home/u/clip.png", ImportType::Video, PickedKind::Video },
        { "/home/u/page.pdf", ImportType::Image, PickedKind::Image },
        { "/home/u/photo.png", ImportType::None, PickedKind::None },
        // A sound is a sound wherever it was picked.
        { "/home/u/voice.WAV", ImportType::VideoOrImage, PickedKind::Audio },
        { "/home/u/song.mp3", ImportType::VideoOrImage, PickedKind::Audio },
        { "/home/u/voice.m4a", ImportType::Video, PickedKind::Audio },
        { "/home/u/tune.flac", ImportType::Image, PickedKind::Audio },
        { "/home/u/tune.ogg", ImportType::VideoOrImage, PickedKind::Audio },
        { "/home/u/voice.wav", ImportType::None, PickedKind::None },
    };
    for (const Case &c : cases)
        EXPECT_EQ(kindOfPickedFile(QString::fromLatin1(c.path), c.type), c.kind) << c.path;
}

TEST(RZMediaCapture, TheClipboardOffersAPictureOrAPicturesFileOnThisMachine)
{
    QImage picture(2, 2, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QUrl text = QUrl::fromLocalFile(QStringLiteral("/home/u/notes.txt"));
    const QUrl photo = QUrl::fromLocalFile(QStringLiteral("/home/u/Photo.JPG"));
    struct Case {
        const char *label;
        QImage image;
        QList<QUrl> urls;
        bool offers;
        QString file;
    };
    // The text file placed before the photo shows that the search goes on past addresses that do
    // not fit. The web address ends in ".png" and is still refused, because it is not a local
    // file.
    const Case cases[] = {
        { "empty", {}, {}, false, {} },
        { "a picture", picture, {}, true, {} },
        { "a picture's file in capitals", {}, { text, photo }, true, photo.toLocalFile() },
        { "a file of text", {}, { text }, false, {} },
        { "a picture elsewhere", {}, { QUrl(QStringLiteral("https://example.org/a.png")) }, false, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(pasteboardOffersImage(c.image, c.urls), c.offers);
        // The path is checked beside the offer because the two can differ: image data alone gives
        // an offer with an empty path.
        EXPECT_EQ(pastedPictureFile(c.urls), c.file);
    }
}

TEST(RZMediaCapture, CroppingKeepsExactlyTheRectangleAndClearsWhatLiesOutsideThePicture)
{
    QImage photo(40, 30, QImage::Format_RGB32);
    photo.fill(Qt::blue);
    // One red pixel on blue marks a known spot, so that a crop shifted by even one pixel is
    // noticed.
    photo.setPixelColor(10, 5, Qt::red);

    // The crop starts at the marked pixel, which must therefore land at (0, 0). The last pixel,
    // (11, 7), comes from (21, 12) in the photo and is blue.
    const QImage inside = croppedImage(photo, QRect(10, 5, 12, 8));
    EXPECT_EQ(inside.size(), QSize(12, 8));
    EXPECT_EQ(inside.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(inside.pixelColor(11, 7), QColor(Qt::blue));

    // The photo ends at (39, 29), so only the upper left 10 by 10 of this crop is covered. Its
    // pixel (5, 5) comes from (35, 25) and is blue; (15, 15) would come from (45, 35) and stays
    // transparent.
    const QImage overhanging = croppedImage(photo, QRect(30, 20, 20, 20));
    EXPECT_EQ(overhanging.size(), QSize(20, 20));
    EXPECT_EQ(overhanging.pixelColor(5, 5), QColor(Qt::blue));
    EXPECT_EQ(overhanging.pixelColor(15, 15).alpha(), 0);
    // A default QRect has no width or height, and the answer is a null image rather than a picture
    // of some least size.
    EXPECT_TRUE(croppedImage(photo, QRect()).isNull());

    EXPECT_EQ(defaultCropRect(QSize(40, 30)), QRect(5, 0, 30, 30));
    EXPECT_EQ(defaultCropRect(QSize(30, 40)), QRect(0, 5, 30, 30));
    struct Case {
        QRect rect;
        QRect inside;
    };
    // In order: a rectangle that already fits is kept, a negative origin moves to 0, an overhang
    // moves back with its size kept, an oversized one shrinks to the picture, and an empty one
    // grows to 1 by 1 where it stands.
    const Case cases[] = {
        { QRect(5, 0, 30, 30), QRect(5, 0, 30, 30) },
        { QRect(-5, -3, 10, 10), QRect(0, 0, 10, 10) },
        { QRect(35, 25, 10, 10), QRect(30, 20, 10, 10) },
        { QRect(0, 0, 100, 100), QRect(0, 0, 40, 30) },
        { QRect(3, 3, 0, 0), QRect(3, 3, 1, 1) },
    };
    for (const Case &c : cases)
        EXPECT_EQ(cropRectInside(c.rect, QSize(40, 30)), c.inside);
}

// A file on its way into a facet lives in a private folder, and goes with its folder at the
// latest.
TEST(RZMediaTemporaryFolder, WritesPicturesPrivatelyAndRemovesOnlyItsOwnFiles)
{
    QImage picture(3, 2, QImage::Format_ARGB32);
    picture.fill(Qt::green);
    // Lies beside the private folder, not in it, to show later that remove leaves a file alone
    // when it is not the folder's own.
    const QString outside = QDir::temp().filePath(QStringLiteral("kept-outside.png"));
    ASSERT_TRUE(picture.save(outside));
    QString folderPath;
    QString left;
    {
        RZMediaTemporaryFolder folder;
        ASSERT_TRUE(folder.isValid());
        folderPath = folder.path();
        // Masks out the read bits of group and others; neither may be set, or other accounts could
        // list the folder.
        EXPECT_EQ(QFileInfo(folderPath).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
        ns::Error error;
        const QString taken = folder.writeImage(picture, QStringLiteral("RZNoteEditorImage.png"), &error);
        ASSERT_FALSE(taken.isEmpty()) << error.debugDescription().toStdString();
        // Loading the file again shows that a readable picture was written, not just that a path
        // came back.
        EXPECT_EQ(QImage(taken).size(), QSize(3, 2));
        folder.remove(taken);
        EXPECT_FALSE(QFileInfo::exists(taken));
        // Not removed by hand, so that after the scope ends its absence can only come from the
        // folder's destruction.
        left = folder.writeImage(picture, QStringLiteral("NoteEditorImage.png"), &error);
        EXPECT_TRUE(QFileInfo::exists(left));
        folder.remove(outside);
        EXPECT_TRUE(QFileInfo::exists(outside));
        // A null image cannot be written: the path is empty and the error carries a recovery
        // suggestion.
        EXPECT_TRUE(folder.writeImage(QImage(), QStringLiteral("nothing.png"), &error).isEmpty());
        EXPECT_FALSE(error.localizedRecoverySuggestion().isEmpty());
    }
    // The folder object is gone by now, which is why both paths were copied out of the scope.
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_FALSE(QFileInfo::exists(folderPath));
    QFile::remove(outside);
}

} // namespace
