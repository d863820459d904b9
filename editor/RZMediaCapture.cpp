/*
 * Supplies the choices and conversions behind picking, pasting and cropping media, as free
 * functions that keep no state between calls. The type list for an ImportType goes through
 * nameFilter to become a filter, and a path picked with it goes into kindOfPickedFile under the
 * same ImportType. For cropping, defaultCropRect gives the start, cropRectInside brings a changed
 * rectangle back within the picture, and croppedImage cuts out the pixels.
 */
#include "editor/RZMediaCapture.h"

#include "platform/foundation/LocalizedString.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QPainter>
#include <algorithm>

namespace RZMediaCapture
{

namespace
{

// Kept in lower case, because suffixes are lower-cased before the comparison. pastedPictureFile
// needs an exact match, while kindOfPickedFile accepts a suffix that merely contains one of these,
// so "apng" passes only the second.
const QStringList kPictureExtensions { QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("jpg") };
const QString kDocumentExtension = QStringLiteral("pdf");

} // namespace

QString mediaSheetTitle()
{
    return RZLocalizedString(QStringLiteral("Add Image or Video"));
}

// The list order is the order offered, so optional rows are appended at their place: the camera
// pair before drawing, pasting between drawing and importing. With neither option there are five
// rows, with both eight.
QList<SheetAction<MediaAction>> mediaSheetActions(bool cameraAvailable, bool pasteboardOffersImage)
{
    QList<SheetAction<MediaAction>> actions {
        { MediaAction::ChooseFromLibrary, RZLocalizedString(QStringLiteral("Choose from Library")) },
        { MediaAction::ChooseFromLibraryAndCrop, RZLocalizedString(QStringLiteral("Choose from Library and Crop")) },
    };
    if (cameraAvailable) {
        actions.append({ MediaAction::TakeWithCamera, RZLocalizedString(QStringLiteral("Take with Camera")) });
        actions.append(
            { MediaAction::TakeWithCameraAndCrop, RZLocalizedString(QStringLiteral("Take with Camera and Crop")) });
    }
    actions.append({ MediaAction::DrawImage, RZLocalizedString(QStringLiteral("Draw Image")) });
    if (pasteboardOffersImage)
        actions.append({ MediaAction::PasteFromClipboard, RZLocalizedString(QStringLiteral("Paste from Clipboard")) });
    actions.append({ MediaAction::Import, RZLocalizedString(QStringLiteral("Import")) });
    actions.append({ MediaAction::Cancel, RZLocalizedString(QStringLiteral("Cancel")), true });
    return actions;
}

QString imageSheetTitle()
{
    return RZLocalizedString(QStringLiteral("Action for Image"));
}

QList<SheetAction<ImageAction>> imageSheetActions()
{
    return {
        { ImageAction::Inspect, RZLocalizedString(QStringLiteral("Inspect Image")) },
        { ImageAction::Draw, RZLocalizedString(QStringLiteral("Draw on Image")) },
        { ImageAction::Cancel, RZLocalizedString(QStringLiteral("Cancel")), true },
    };
}

QList<SheetAction<AudioAction>> audioSheetActions(bool microphoneAvailable)
{
    QList<SheetAction<AudioAction>> actions;
    if (microphoneAvailable)
        actions.append({ AudioAction::Record, QStringLiteral("Record") });
    actions.append({ AudioAction::Import, QStringLiteral("Import") });
    actions.append({ AudioAction::Cancel, QStringLiteral("Cancel"), true });
    return actions;
}

QStringList videoTypes()
{
    // Any film the desktop plays, then the formats named one by one.
    return { QStringLiteral("video/webm"), QStringLiteral("video/x-matroska"), QStringLiteral("video/ogg"),
        QStringLiteral("video/3gpp"), QStringLiteral("video/x-msvideo"), QStringLiteral("video/quicktime"),
        QStringLiteral("video/mpeg"), QStringLiteral("video/mp2t"), QStringLiteral("video/mp4") };
}

QStringList imageTypes()
{
    return { QStringLiteral("image/jpeg"), QStringLiteral("image/png") };
}

QStringList documentTypes()
{
    return { QStringLiteral("application/pdf") };
}

QStringList audioTypes()
{
    return { QStringLiteral("audio/mp4"), QStringLiteral("audio/mpeg"), QStringLiteral("audio/aac"),
        QStringLiteral("audio/x-wav"), QStringLiteral("audio/ogg"), QStringLiteral("audio/flac"),
        QStringLiteral("audio/x-aiff") };
}

QStringList libraryTypes()
{
    return imageTypes() + videoTypes();
}

QStringList typesForImportType(ImportType type)
{
    switch (type) {
    case ImportType::Audio:
        return audioTypes();
    case ImportType::Video:
        return videoTypes();
    case ImportType::Image:
        return imageTypes() + documentTypes();
    case ImportType::VideoOrImage:
        return videoTypes() + imageTypes() + documentTypes();
    case ImportType::None:
        break;
    }
    return {};
}

QString libraryTypesTitle()
{
    return RZLocalizedString(QStringLiteral("Pictures and Videos"));
}

QString typesTitle(ImportType type)
{
    switch (type) {
    case ImportType::Audio:
        return RZLocalizedString(QStringLiteral("Sounds"));
    case ImportType::Video:
        return RZLocalizedString(QStringLiteral("Videos"));
    case ImportType::Image:
        return RZLocalizedString(QStringLiteral("Pictures and Documents"));
    case ImportType::VideoOrImage:
        return RZLocalizedString(QStringLiteral("Videos, Pictures and Documents"));
    case ImportType::None:
        break;
    }
    return {};
}

QString nameFilter(const QString &title, const QStringList &mimeTypes)
{
    const QMimeDatabase database;
    QStringList patterns;
    // A type unknown to the database has no glob patterns and adds nothing to the filter, without
    // any error.
    for (const QString &name : mimeTypes) {
        for (const QString &pattern : database.mimeTypeForName(name).globPatterns()) {
            // Types may share an extension; the first to bring it fixes its place in the filter.
            if (!patterns.contains(pattern))
                patterns.append(pattern);
        }
    }
    // One arg call fills both places, so a "%2" inside the title is not filled in again.
    return QStringLiteral("%1 (%2)").arg(title, patterns.join(QLatin1Char(' ')));
}

PickedKind kindOfPickedFile(const QString &path, ImportType type)
{
    // A sound picked where pictures and films are offered (the dialogs also show every file)
    // is still a sound: taken as a film it would show nothing.
    if (type != ImportType::None && QMimeDatabase().mimeTypeForFile(path).name().startsWith(QLatin1String("audio/")))
        return PickedKind::Audio;
    switch (type) {
    case ImportType::Audio:
        return PickedKind::Audio;
    case ImportType::Video:
        return PickedKind::Video;
    case ImportType::Image:
        return PickedKind::Image;
    case ImportType::VideoOrImage: {
        // suffix() takes what follows the last dot of the file name, so a folder called
        // "png.folder" has no say. Without a dot it is empty, matches no known extension, and the
        // file counts as a video.
        const QString extension = QFileInfo(path).suffix().toLower();
        const bool picture = extension == kDocumentExtension
            || std::any_of(kPictureExtensions.cbegin(), kPictureExtensions.cend(),
                [&](const QString &known) { return extension.contains(known); });
        return picture ? PickedKind::Image : PickedKind::Video;
    }
    case ImportType::None:
        break;
    }
    return PickedKind::None;
}

QString pastedPictureFile(const QList<QUrl> &urls)
{
    for (const QUrl &url : urls) {
        // Goes by scheme and extension alone: the file is not opened or looked up, so the path
        // returned may name a file that is gone.
        if (url.isLocalFile() && kPictureExtensions.contains(QFileInfo(url.path()).suffix().toLower()))
            return url.toLocalFile();
    }
    return {};
}

bool pasteboardOffersImage(const QImage &image, const QList<QUrl> &urls)
{
    // When the image is null, true means that pastedPictureFile gives a path for the same
    // addresses.
    return !image.isNull() || !pastedPictureFile(urls).isEmpty();
}

QImage croppedImage(const QImage &image, const QRect &cropRect)
{
    if (cropRect.isEmpty())
        return {};
    QImage cropped(cropRect.size(), QImage::Format_ARGB32_Premultiplied);
    // A QImage whose memory could not be allocated is null and cannot be painted on.
    if (cropped.isNull())
        return {};
    // A new QImage holds arbitrary pixels; clearing it leaves the parts the picture does not cover
    // transparent.
    cropped.fill(Qt::transparent);
    QPainter painter(&cropped);
    // For a crop at (10, 5) the picture is drawn at (-10, -5), which brings its pixel (10, 5) to
    // (0, 0); the rest is clipped.
    painter.drawImage(-cropRect.topLeft(), image);
    return cropped;
}

QRect defaultCropRect(const QSize &image)
{
    // A 40 by 30 picture gives side 30 at (5, 0). An odd remainder is halved downwards: at 41 by
    // 30 the left margin is 5 and the right one 6.
    const int side = std::min(image.width(), image.height());
    return QRect((image.width() - side) / 2, (image.height() - side) / 2, side, side);
}

QRect cropRectInside(const QRect &rect, const QSize &image)
{
    // std::clamp needs a lower bound no greater than the upper one, which the minimum of 1 would
    // break for a side of 0.
    if (image.isEmpty())
        return {};
    const int width = std::clamp(rect.width(), 1, image.width());
    const int height = std::clamp(rect.height(), 1, image.height());
    // The size is settled first, so the upper bound here cannot be negative. A 10 by 10 rectangle
    // at (35, 25) in a 40 by 30 picture gets the limits 30 and 20 and moves to (30, 20).
    const int x = std::clamp(rect.x(), 0, image.width() - width);
    const int y = std::clamp(rect.y(), 0, image.height() - height);
    return QRect(x, y, width, height);
}

} // namespace RZMediaCapture
