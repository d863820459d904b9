#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QUrl>

// The rules of the note editor's media rows, as plain functions, so that the screen builds its
// sheets and dialogs from them and tests read them without a window: which actions the sheets
// offer, which files a picker shows and what a picked file becomes, when the clipboard offers
// a picture, and how a picture is cropped.
namespace RZMediaCapture
{

// What a file picker is opened for.
enum class ImportType : int {
    None = 0,
    Audio = 1,
    Video = 2,
    Image = 3,
    // "Import" of the image sheet: a video or a picture, documents included.
    VideoOrImage = 4,
};

// The actions of the sheet that adds an image or a video, in the order offered.
enum class MediaAction {
    ChooseFromLibrary,
    ChooseFromLibraryAndCrop,
    TakeWithCamera,
    TakeWithCameraAndCrop,
    DrawImage,
    PasteFromClipboard,
    Import,
    Cancel,
};
// The actions of the sheet of an image the facet has.
enum class ImageAction { Inspect, Draw, Cancel };
// The actions of the sheet that adds a sound.
enum class AudioAction { Record, Import, Cancel };

template <typename Action> struct SheetAction {
    Action action;
    QString title;
    bool isCancel = false;
};

// "Add Image or Video": the camera's two actions only with a camera, the paste action only
// when the clipboard offers a picture.
QString mediaSheetTitle();
QList<SheetAction<MediaAction>> mediaSheetActions(bool cameraAvailable, bool pasteboardOffersImage);
// "Action for Image".
QString imageSheetTitle();
QList<SheetAction<ImageAction>> imageSheetActions();
// Titled "Record", "Import" and "Cancel" as they stand: these three are not translated.
// Recording only with a microphone; a sound file can be imported on any machine.
QList<SheetAction<AudioAction>> audioSheetActions(bool microphoneAvailable);

// MIME types of what each picker offers.
QStringList videoTypes();
QStringList imageTypes();
QStringList documentTypes();
QStringList audioTypes();
// For the library: pictures and videos.
QStringList libraryTypes();
// For "Import": sounds for Audio, videos for Video, pictures and documents for Image, videos
// then pictures and documents for VideoOrImage; nothing for None.
QStringList typesForImportType(ImportType type);
// What a picker's types are called in its filter.
QString libraryTypesTitle();
QString typesTitle(ImportType type);
// One file-dialog filter, "title (*.a *.b ...)", of every file name extension of the types.
QString nameFilter(const QString &title, const QStringList &mimeTypes);

enum class PickedKind { None, Image, Video, Audio };
// What a picked file becomes: a sound wherever it was picked (known by its name, or by its
// first bytes where the name leaves it open); else under VideoOrImage a picture when its
// extension, lower-cased, contains "png", "jpg" or "jpeg" or is a document's ("pdf"), and a
// video otherwise; else what the picker was opened for.
PickedKind kindOfPickedFile(const QString &path, ImportType type);

// The file of the first address on the clipboard that names a picture on this machine
// (extension "jpeg", "png" or "jpg" in any case); empty when there is none. Addresses of other
// machines are not fetched.
QString pastedPictureFile(const QList<QUrl> &urls);
// Whether the paste action is offered: a picture, or a picture's file, on the clipboard.
bool pasteboardOffersImage(const QImage &image, const QList<QUrl> &urls);

// Cropping: the picture drawn at minus the crop rectangle's origin into a transparent picture
// of exactly the crop rectangle's size.
QImage croppedImage(const QImage &image, const QRect &cropRect);
// The crop rectangle first offered: the largest square in the middle of the picture.
QRect defaultCropRect(const QSize &image);
// The rectangle moved, and if need be shrunk, to lie inside the picture; at least 1 by 1.
QRect cropRectInside(const QRect &rect, const QSize &image);

} // namespace RZMediaCapture
