/*
 * Stores a note's facet as keyed attributes and relationships, and keeps its text, its media and
 * the note's prompts in step on top of that. The accessors read and write single keys; the text
 * methods keep the plain and HTML forms together, and the bindable setters also have the note
 * rework its prompts. New media all pass through addMediaFileForKey, which makes a media object in
 * the facet's store and links it under a key without deleting what was linked there before, so
 * callers remove or delete the old object themselves. The methods that add or replace a picture or
 * a video clear both kinds first, while audio is handled apart. Thumbnails and posters are derived
 * from the main media, which therefore has to be linked first.
 */
#include "model/RZNoteFacet.h"

#include "model/ModelLogging.h"
#include "model/RZFacetMedia.h"
#include "model/RZFacetPermutation.h"
#include "model/RZManualCase.h"
#include "model/RZMediaFile.h"
#include "model/RZNote.h"
#include "model/RZPropertyListForm.h"
#include "model/RZVideoPosterFrame.h"
#include "model/extensions/RZStringExtensions.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/graphics/RZGraphics.h"
#include "platform/graphics/RZImageDecoding.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>
#include <algorithm>

namespace
{

// Equal texts, where a missing text differs from an empty one.
bool isSameText(const QString &a, const QString &b)
{
    // Qt compares a null string equal to an empty one, so the null states are compared as well:
    // null against "" is false here, null against null is true.
    return a.isNull() == b.isNull() && a == b;
}

// Any failure answers a null array, which addMediaFileForKey refuses, so a failed read never turns
// into a media object.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcModel).noquote() << "RZNoteFacet: cannot read" << path << file.errorString();
        return {};
    }
    const QByteArray bytes = file.readAll();
    // readAll answers whatever it got before a failure. Without this check a file that breaks off
    // halfway would be stored as if it were complete.
    if (file.error() != QFileDevice::NoError) {
        qCWarning(lcModel).noquote() << "RZNoteFacet: cannot read" << path << file.errorString();
        return {};
    }
    return bytes;
}

QString mediaPath(RZMediaFile *media)
{
    return media ? media->path() : QString();
}

} // namespace

QString RZNoteFacet::role() const
{
    return valueForKey(QStringLiteral("role")).toString();
}

void RZNoteFacet::setRole(const QString &value)
{
    // A null string is stored as no value, an empty one as a real string. The other text setters
    // do the same, and the text methods below depend on telling the two apart.
    setValue(value.isNull() ? QVariant() : QVariant(value), QStringLiteral("role"));
}

// Spaces are normalized on reading only; the stored text stays as it was written. A null passes
// through untouched, so that a missing HTML text can still be recognized.
QString RZNoteFacet::htmlString() const
{
    const QString stored = valueForKey(QStringLiteral("htmlString")).toString();
    return stored.isNull() ? stored : rz::stringByNormalizingSpacesInHTML(stored);
}

void RZNoteFacet::setHtmlString(const QString &value)
{
    setValue(value.isNull() ? QVariant() : QVariant(value), QStringLiteral("htmlString"));
}

QString RZNoteFacet::plainString() const
{
    return valueForKey(QStringLiteral("plainString")).toString();
}

void RZNoteFacet::setPlainString(const QString &value)
{
    setValue(value.isNull() ? QVariant() : QVariant(value), QStringLiteral("plainString"));
}

int RZNoteFacet::alignment() const
{
    return valueForKey(QStringLiteral("alignment")).toInt();
}

void RZNoteFacet::setAlignment(int value)
{
    setValue(qint64(value), QStringLiteral("alignment"));
}

int RZNoteFacet::scale() const
{
    return valueForKey(QStringLiteral("scale")).toInt();
}

void RZNoteFacet::setScale(int value)
{
    setValue(qint64(value), QStringLiteral("scale"));
}

QString RZNoteFacet::fontFamily() const
{
    return valueForKey(QStringLiteral("fontFamily")).toString();
}

void RZNoteFacet::setFontFamily(const QString &value)
{
    setValue(value.isNull() ? QVariant() : QVariant(value), QStringLiteral("fontFamily"));
}

QColor RZNoteFacet::textColor() const
{
    return valueForKey(QStringLiteral("textColor")).value<QColor>();
}

void RZNoteFacet::setTextColor(const QColor &value)
{
    // An invalid colour clears the attribute, and reading a cleared attribute gives an invalid
    // colour again. The background colour follows the same rule.
    setValue(value.isValid() ? QVariant(value) : QVariant(), QStringLiteral("textColor"));
}

QColor RZNoteFacet::backgroundColor() const
{
    return valueForKey(QStringLiteral("backgroundColor")).value<QColor>();
}

void RZNoteFacet::setBackgroundColor(const QColor &value)
{
    setValue(value.isValid() ? QVariant(value) : QVariant(), QStringLiteral("backgroundColor"));
}

bool RZNoteFacet::appearsInSlideshows() const
{
    return valueForKey(QStringLiteral("appearsInSlideshows")).toBool();
}

void RZNoteFacet::setAppearsInSlideshows(bool value)
{
    setValue(value, QStringLiteral("appearsInSlideshows"));
}

bool RZNoteFacet::isFactual() const
{
    return valueForKey(QStringLiteral("isFactual")).toBool();
}

void RZNoteFacet::setIsFactual(bool value)
{
    setValue(value, QStringLiteral("isFactual"));
}

bool RZNoteFacet::canBePrompt() const
{
    return valueForKey(QStringLiteral("canBePrompt")).toBool();
}

void RZNoteFacet::setCanBePrompt(bool value)
{
    setValue(value, QStringLiteral("canBePrompt"));
}

QString RZNoteFacet::textInputSourceId() const
{
    return valueForKey(QStringLiteral("textInputSourceId")).toString();
}

void RZNoteFacet::setTextInputSourceId(const QString &value)
{
    setValue(value.isNull() ? QVariant() : QVariant(value), QStringLiteral("textInputSourceId"));
}

RZNote *RZNoteFacet::note() const
{
    return objectOfClassForKey<RZNote>(QStringLiteral("note"));
}

void RZNoteFacet::setNote(RZNote *object)
{
    setObjectForKey(object, QStringLiteral("note"));
}

RZMediaFile *RZNoteFacet::imageMediaFile() const
{
    return objectOfClassForKey<RZMediaFile>(QStringLiteral("imageMediaFile"));
}

void RZNoteFacet::setImageMediaFile(RZMediaFile *object)
{
    setObjectForKey(object, QStringLiteral("imageMediaFile"));
}

RZMediaFile *RZNoteFacet::imageThumbnailMediaFile() const
{
    return objectOfClassForKey<RZMediaFile>(QStringLiteral("imageThumbnailMediaFile"));
}

void RZNoteFacet::setImageThumbnailMediaFile(RZMediaFile *object)
{
    setObjectForKey(object, QStringLiteral("imageThumbnailMediaFile"));
}

RZMediaFile *RZNoteFacet::videoMediaFile() const
{
    return objectOfClassForKey<RZMediaFile>(QStringLiteral("videoMediaFile"));
}

void RZNoteFacet::setVideoMediaFile(RZMediaFile *object)
{
    setObjectForKey(object, QStringLiteral("videoMediaFile"));
}

RZMediaFile *RZNoteFacet::videoPosterMediaFile() const
{
    return objectOfClassForKey<RZMediaFile>(QStringLiteral("videoPosterMediaFile"));
}

void RZNoteFacet::setVideoPosterMediaFile(RZMediaFile *object)
{
    setObjectForKey(object, QStringLiteral("videoPosterMediaFile"));
}

RZMediaFile *RZNoteFacet::audioMediaFile() const
{
    return objectOfClassForKey<RZMediaFile>(QStringLiteral("audioMediaFile"));
}

void RZNoteFacet::setAudioMediaFile(RZMediaFile *object)
{
    setObjectForKey(object, QStringLiteral("audioMediaFile"));
}

RZFacetPermutation *RZNoteFacet::promptFacetPermutation() const
{
    return objectOfClassForKey<RZFacetPermutation>(QStringLiteral("promptFacetPermutation"));
}

void RZNoteFacet::setPromptFacetPermutation(RZFacetPermutation *object)
{
    setObjectForKey(object, QStringLiteral("promptFacetPermutation"));
}

// A newly inserted facet starts with black text on white, so both colours are valid before
// anything else sets them.
void RZNoteFacet::awakeFromInsert()
{
    RZManagedObject::awakeFromInsert();
    setPrimitiveValue(QColor(Qt::white), QStringLiteral("backgroundColor"));
    setPrimitiveValue(QColor(Qt::black), QStringLiteral("textColor"));
}

// Saving a facet reports to its note, so that an edit which touches only the facet can still move
// the note's modification date. A facet without a note has nothing to report.
void RZNoteFacet::willSave()
{
    RZManagedObject::willSave();
    if (RZNote *owner = note())
        owner->updateLastModified();
}

// Takes over the layout by writing the last facet to a property list without content and building
// the new facet from that list. Answers null when the note is null or has no context, or when the
// facet cannot be made.
RZNoteFacet *RZNoteFacet::addNoteFacetToNote(RZNote *note, qsizetype index)
{
    ns::ManagedObjectContext *context = note ? note->ns::ManagedObject::managedObjectContext() : nullptr;
    if (!context) {
        qCWarning(lcModel, "RZNoteFacet: no note to add a facet to");
        return nullptr;
    }
    const QList<RZNoteFacet *> facets = note->noteFacets();
    RZNoteFacet *facet = facets.isEmpty()
        ? context->insertNewObject<RZNoteFacet>(QStringLiteral("RZNoteFacet"))
        : managedObjectFromPropertyList(facets.last()->propertyListIncludeContent(false), context);
    if (!facet)
        return nullptr;
    // The facet joins the note only when its attributes are in place, because joining makes the
    // note work out its prompts from the facets as they stand at that moment.
    facet->addToNote(note, index);
    return facet;
}

RZNoteFacet *RZNoteFacet::addNoteFacetToNote(RZNote *note)
{
    // A null note is passed on with index 0; the other overload logs it and answers null.
    return addNoteFacetToNote(note, note ? note->noteFacets().size() : 0);
}

RZNoteFacet *RZNoteFacet::managedObjectFromPropertyList(
    const QVariantMap &propertyList, ns::ManagedObjectContext *context)
{
    return RZPropertyListForm().noteFacetFromPropertyList(propertyList, context);
}

void RZNoteFacet::addToNote(RZNote *note, qsizetype index)
{
    if (!note)
        return;
    // An index beyond the end appends: with 2 facets, index 9 becomes 2.
    note->insertObjectInNoteFacetsAtIndex(this, std::min(index, note->noteFacets().size()));
    // Must follow the insertion, since the note derives its prompts from its own list of facets.
    note->updateFacetPermutations();
}

void RZNoteFacet::addToNote(RZNote *note)
{
    if (note)
        addToNote(note, note->noteFacets().size());
}

// The copy is made through a property list with content, in the same context. It is not added to a
// note here; the caller places it with addToNote.
RZNoteFacet *RZNoteFacet::duplicateNoteFacet()
{
    return managedObjectFromPropertyList(propertyListIncludeContent(true), ns::ManagedObject::managedObjectContext());
}

QVariantMap RZNoteFacet::propertyListIncludeContent(bool includeContent) const
{
    return RZPropertyListForm().propertyList(*this, includeContent);
}

void RZNoteFacet::recursivelySetAttributesWithPropertyList(const QVariantMap &propertyList)
{
    RZPropertyListForm().recursivelySetAttributesWithPropertyList(*this, propertyList);
}

// The note's prompts depend on its facets' flags. The plain setters do not come here, so code that
// uses them has to call this, or the note's updateFacetPermutations, once it has finished changing
// flags.
void RZNoteFacet::updateNoteFacetPermutations()
{
    if (RZNote *owner = note())
        owner->updateFacetPermutations();
}

bool RZNoteFacet::bindableCanBePrompt() const
{
    return canBePrompt();
}

void RZNoteFacet::setBindableCanBePrompt(bool value)
{
    setCanBePrompt(value);
    // The flag has to be stored first, because the note reads it back while it works out the
    // prompts. The two setters below keep the same order.
    updateNoteFacetPermutations();
}

bool RZNoteFacet::bindableIsFactual() const
{
    return isFactual();
}

void RZNoteFacet::setBindableIsFactual(bool value)
{
    setIsFactual(value);
    updateNoteFacetPermutations();
}

bool RZNoteFacet::bindableAppearsInSlideshows() const
{
    return appearsInSlideshows();
}

void RZNoteFacet::setBindableAppearsInSlideshows(bool value)
{
    setAppearsInSlideshows(value);
    updateNoteFacetPermutations();
}

// Answers the path of a JPEG version when one could be made, otherwise the path it was given, so
// the result can be used either way. The file name's suffix decides, in any case: "Photo.PNG" is
// tried, a PNG named "photo.img" is not. A JPEG made here is a new file in the temporary
// directory, and it is not deleted here.
QString RZNoteFacet::compressedImagePathForImageAtPath(const QString &path)
{
    if (QFileInfo(path).suffix().toLower() != QLatin1String("png"))
        return path;
    ns::Error error;
    const QImage image = rz::decodeImageFile(path, &error);
    if (image.isNull()) {
        qCWarning(lcModel).noquote() << "RZNoteFacet: cannot read the image" << path << error.debugDescription();
        return path;
    }
    const QByteArray jpeg = RZFacetMedia::jpegOfOpaqueImage(image);
    // An empty result means that there is no JPEG for this picture, and the PNG is kept.
    if (jpeg.isEmpty())
        return path;
    // A fresh UUID for each name keeps conversions from overwriting one another's files.
    const QString jpegPath
        = QDir::temp().filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".jpeg"));
    // QSaveFile puts the file under its final name only on commit, so a failed write leaves no
    // partial JPEG at that path.
    QSaveFile file(jpegPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size() || !file.commit()) {
        qCWarning(lcModel).noquote() << "RZNoteFacet: cannot write" << jpegPath << file.errorString();
        return path;
    }
    return jpegPath;
}

// Fetches only the role values as dictionaries, not whole facets. A null context or a failed fetch
// gives an empty list.
QStringList RZNoteFacet::allRolesInManagedObjectContext(ns::ManagedObjectContext *context)
{
    if (!context)
        return {};
    ns::FetchRequest request(QStringLiteral("RZNoteFacet"));
    request.setResultType(ns::FetchRequestResultType::Dictionary);
    request.setPropertiesToFetch({ QStringLiteral("role") });
    request.setPredicate(ns::Predicate::predicateWithFormat(QStringLiteral("role != NIL")));
    request.setReturnsDistinctResults(true);
    ns::Error error;
    const QList<QVariantMap> rows = context->executeFetchRequestForDictionaries(request, &error);
    if (error) {
        qCWarning(lcModel).noquote() << "RZNoteFacet: cannot fetch the roles:" << error.debugDescription();
        return {};
    }
    QStringList roles;
    for (const QVariantMap &row : rows) {
        const QString role = row.value(QStringLiteral("role")).toString();
        if (!role.isNull())
            roles.append(role);
    }
    // std::unique drops only neighbouring repeats, so the sort has to come first: b, a, b becomes
    // a, b, b and then a, b. The order is by character code, which puts "Zoo" before "apple".
    std::sort(roles.begin(), roles.end());
    roles.erase(std::unique(roles.begin(), roles.end()), roles.end());
    return roles;
}

// The plain text leads and the HTML is derived from it by escaping. When the plain text is
// unchanged, existing HTML is left alone, so setting the same words again does not wipe out their
// formatting; only missing HTML is filled in.
void RZNoteFacet::setAllTextWithPlainText(const QString &text)
{
    const QString escaped = text.isNull() ? QString() : rz::stringByEscapingForEmbeddingInHTML(text);
    if (isSameText(text, plainString())) {
        if (valueForKey(QStringLiteral("htmlString")).isNull())
            setHtmlString(escaped);
        return;
    }
    setPlainString(text);
    setHtmlString(escaped);
}

void RZNoteFacet::setAllTextWithHTMLText(const QString &html)
{
    const QString plain = html.isNull() ? QString() : rz::stringByConvertingHTMLToPlainText(html);
    // The comparison is with the normalized text the getter answers, so handing back what
    // htmlString() gave counts as no change and the stored form is not rewritten. In that case
    // only a missing plain text is filled in.
    if (isSameText(html, htmlString())) {
        if (plainString().isNull())
            setPlainString(plain);
        return;
    }
    setPlainString(plain);
    setHtmlString(html);
}

// On any early return the relationship stays as it was. On success the object linked before is
// replaced but stays in the context, so the caller deletes it, either beforehand as removeImage
// does or afterwards as generateImageThumbnail does.
void RZNoteFacet::addMediaFileForKey(const QString &key, const QByteArray &data, const QString &type, double timeLength)
{
    // Null stands for a failed read or a representation that could not be made. An empty array
    // that is not null passes this test.
    if (data.isNull()) {
        qCWarning(lcModel, "Failed to import data");
        return;
    }
    ns::ManagedObjectContext *context = ns::ManagedObject::managedObjectContext();
    if (!context) {
        qCWarning(lcModel).noquote() << "RZNoteFacet: a facet without a context cannot take media for" << key;
        return;
    }
    auto *media = context->insertNewObject<RZMediaFile>(QStringLiteral("RZMediaFile"));
    if (!media) {
        qCWarning(lcModel, "RZNoteFacet: the model has no media file entity");
        return;
    }
    // A new object would otherwise go to the first store, leaving a facet of another store
    // with a link across stores.
    if (ns::PersistentStore *store = context->persistentStoreOfObject(this))
        context->assignObject(media, store);
    media->setData(data);
    media->setType(type);
    // Pictures, thumbnails and posters pass 0, which leaves the attribute unset by this method.
    if (timeLength > 0)
        media->setTimeLength(timeLength);
    setObjectForKey(media, key);
}

// The type is the part after the last dot, in its original case: "clip.final.MOV" gives "MOV". An
// unreadable file yields null data, which the other overload logs and ignores.
void RZNoteFacet::addMediaFileForKey(const QString &key, const QString &path, double timeLength)
{
    addMediaFileForKey(key, readFile(path), QFileInfo(path).suffix(), timeLength);
}

void RZNoteFacet::addAudioFileAtPath(const QString &path, double timeLength)
{
    // The old audio goes before the file is read, so an unreadable file leaves the facet without
    // audio. replaceAudioWithFileAtPath prepares the new audio first and keeps the old one on
    // failure.
    removeAudio();
    addMediaFileForKey(kAudioMediaFileKey, path, timeLength);
}

void RZNoteFacet::addImageFileAtPath(const QString &path)
{
    addImageFileAtPath(path, QFileInfo(path).suffix());
}

// The given type, not the file name, decides whether the data is treated as a PNG. A PNG that
// yields a JPEG is kept as that JPEG; one that does not is kept as it is, and its decoded image
// also serves for the thumbnail. A PNG that cannot be decoded is still stored, only without a
// thumbnail.
void RZNoteFacet::addImageFileAtPath(const QString &path, const QString &type)
{
    removeVideo();
    removeImage();
    // The file is read once and a PNG decoded once: an import adds thousands of pictures, and
    // a second decoding for the thumbnail, or a temporary file for an opaque one's JPEG, cost
    // as much as the rest of adding them.
    QByteArray data = readFile(path);
    QString keptType = type;
    QImage image;
    if (!data.isNull() && type.compare(QLatin1String("png"), Qt::CaseInsensitive) == 0) {
        ns::Error error;
        image = rz::decodeImage(data, &error);
        if (image.isNull()) {
            qCWarning(lcModel).noquote() << "RZNoteFacet: cannot read the image" << path << error.debugDescription();
        } else if (QByteArray jpeg = RZFacetMedia::jpegOfOpaqueImage(image); !jpeg.isEmpty()) {
            data = std::move(jpeg);
            // The type changes together with the bytes, or JPEG data would be labelled as PNG.
            keptType = RZFacetMedia::kThumbnailType;
            // The thumbnail shows the picture as kept, in JPEG.
            image = QImage();
        }
    }
    addMediaFileForKey(kImageMediaFileKey, data, keptType, 0);
    // The picture has to be linked already, because makeThumbnail decodes the facet's current
    // picture. That path serves files of other types and PNGs turned into JPEG; a decoded image
    // still at hand is used directly.
    addMediaFileForKey(kImageThumbnailMediaFileKey,
        image.isNull() ? makeThumbnail() : RZFacetMedia::thumbnailOfImage(image), RZFacetMedia::kThumbnailType, 0);
}

void RZNoteFacet::addVideoFileAtPath(const QString &path, double timeLength)
{
    removeVideo();
    removeImage();
    addMediaFileForKey(kVideoMediaFileKey, path, timeLength);
    // The poster is taken from the linked video's file, so the video comes first. If the video
    // could not be added, the poster data is null and nothing is linked.
    addMediaFileForKey(kVideoPosterMediaFileKey, makeVideoPoster(), RZFacetMedia::kPosterType, 0);
}

void RZNoteFacet::removeAudio()
{
    RZMediaFile *audio = audioMediaFile();
    if (!audio)
        return;
    // The link is cut before the object is deleted, so the facet does not keep pointing at a
    // deleted object. A facet that has audio must still be in a context here.
    setAudioMediaFile(nullptr);
    ns::ManagedObject::managedObjectContext()->deleteObject(audio);
}

void RZNoteFacet::removeVideo()
{
    RZMediaFile *video = videoMediaFile();
    if (!video)
        return;
    // Fetched before the links are cleared, as the getter answers null afterwards. The video
    // decides whether anything happens: without one, the method returns before it looks at the
    // poster.
    RZMediaFile *poster = videoPosterMediaFile();
    setVideoMediaFile(nullptr);
    setVideoPosterMediaFile(nullptr);
    ns::ManagedObjectContext *context = ns::ManagedObject::managedObjectContext();
    context->deleteObject(video);
    if (poster)
        context->deleteObject(poster);
}

// Treats the picture and its thumbnail as a pair, in the same order as removeVideo does for a
// video and its poster.
void RZNoteFacet::removeImage()
{
    RZMediaFile *image = imageMediaFile();
    if (!image)
        return;
    RZMediaFile *thumbnail = imageThumbnailMediaFile();
    setImageMediaFile(nullptr);
    setImageThumbnailMediaFile(nullptr);
    ns::ManagedObjectContext *context = ns::ManagedObject::managedObjectContext();
    context->deleteObject(image);
    if (thumbnail)
        context->deleteObject(thumbnail);
}

bool RZNoteFacet::replaceMedia(const RZFacetMedia &media, ns::Error *error)
{
    // Checked before anything is removed, so a refusal leaves the facet's present media intact.
    // Empty data is refused here even when it is not null, which is stricter than
    // addMediaFileForKey.
    if (!ns::ManagedObject::managedObjectContext() || media.data.isEmpty()) {
        ns::setError(error,
            ns::Error::withDescription(RZErrorDomain, RZErrorCodeUnexpectedFailure,
                QStringLiteral("The media could not be added to the facet."),
                QStringLiteral("Close the note and open it again, then add the media once more.")));
        return false;
    }
    switch (media.kind) {
    case RZFacetMedia::Kind::Image:
        removeVideo();
        removeImage();
        addMediaFileForKey(kImageMediaFileKey, media.data, media.type, 0);
        // A missing representation does not fail the replacement. generateImageThumbnail can make
        // the thumbnail later, as generateVideoPoster can for a video.
        if (!media.representation.isEmpty())
            addMediaFileForKey(kImageThumbnailMediaFileKey, media.representation, RZFacetMedia::kThumbnailType, 0);
        break;
    case RZFacetMedia::Kind::Video:
        removeVideo();
        removeImage();
        addMediaFileForKey(kVideoMediaFileKey, media.data, media.type, media.timeLength);
        if (!media.representation.isEmpty())
            addMediaFileForKey(kVideoPosterMediaFileKey, media.representation, RZFacetMedia::kPosterType, 0);
        break;
    case RZFacetMedia::Kind::Audio:
        // Only the old audio goes; a picture or video on the facet stays.
        removeAudio();
        addMediaFileForKey(kAudioMediaFileKey, media.data, media.type, media.timeLength);
        break;
    }
    return true;
}

bool RZNoteFacet::replaceImageWithFileAtPath(const QString &path, ns::Error *error)
{
    // The file is turned into media before the facet is touched, so a failure here answers false
    // with the old picture still in place. The video and audio versions work the same way.
    const std::optional<RZFacetMedia> media = RZFacetMedia::imageFromFileAtPath(path, error);
    return media && replaceMedia(*media, error);
}

bool RZNoteFacet::replaceVideoWithFileAtPath(const QString &path, double timeLength, ns::Error *error)
{
    const std::optional<RZFacetMedia> media = RZFacetMedia::videoFromFileAtPath(path, timeLength, error);
    return media && replaceMedia(*media, error);
}

bool RZNoteFacet::replaceAudioWithFileAtPath(const QString &path, double timeLength, ns::Error *error)
{
    const std::optional<RZFacetMedia> media = RZFacetMedia::audioFromFileAtPath(path, timeLength, error);
    return media && replaceMedia(*media, error);
}

// Answers null when there is no picture or it cannot be decoded; addMediaFileForKey then leaves
// the thumbnail link as it was.
QByteArray RZNoteFacet::makeThumbnail()
{
    RZMediaFile *media = imageMediaFile();
    if (!media)
        return {};
    // Decoded from the bytes the facet holds: writing them to the cache first would cost an
    // import a file and a flush to disk for every picture.
    ns::Error error;
    const QImage image = rz::decodeImage(media->data(), &error);
    if (image.isNull()) {
        qCWarning(lcModel).noquote() << "RZNoteFacet: cannot read the image for its thumbnail:"
                                     << error.debugDescription();
        return {};
    }
    return RZFacetMedia::thumbnailOfImage(image);
}

QByteArray RZNoteFacet::makeVideoPoster()
{
    // Unlike the thumbnail, the poster needs a file, because the frame is taken from a path and
    // not from bytes in memory.
    const QString path = videoPath();
    if (path.isEmpty())
        return {};
    ns::Error error;
    const QImage frame = RZVideoPosterFrame(path, &error);
    if (frame.isNull()) {
        qCWarning(lcModel).noquote() << error.debugDescription();
        return {};
    }
    // The callers store these bytes under kPosterType, so the format and that type have to change
    // together.
    return RZFacetMedia::encodedImage(frame, "PNG");
}

// Makes a thumbnail only when there is a picture and either no thumbnail or one whose path is
// empty. If the new one cannot be made, the old object stays linked, and the comparison at the end
// then keeps it from being deleted.
void RZNoteFacet::generateImageThumbnail()
{
    RZMediaFile *thumbnail = imageThumbnailMediaFile();
    if (!imageMediaFile() || (thumbnail && !thumbnail->path().isEmpty()))
        return;
    addMediaFileForKey(kImageThumbnailMediaFileKey, makeThumbnail(), RZFacetMedia::kThumbnailType, 0);
    // A thumbnail whose file cannot be made is replaced, not left behind without a facet.
    if (thumbnail && imageThumbnailMediaFile() != thumbnail)
        ns::ManagedObject::managedObjectContext()->deleteObject(thumbnail);
}

void RZNoteFacet::generateVideoPoster()
{
    RZMediaFile *poster = videoPosterMediaFile();
    if (!videoMediaFile() || (poster && !poster->path().isEmpty()))
        return;
    addMediaFileForKey(kVideoPosterMediaFileKey, makeVideoPoster(), RZFacetMedia::kPosterType, 0);
    // The link still points at the old poster when no new one could be made. Only a poster that
    // was really replaced is deleted.
    if (poster && videoPosterMediaFile() != poster)
        ns::ManagedObject::managedObjectContext()->deleteObject(poster);
}

void RZNoteFacet::generateMediaRepresentations()
{
    generateVideoPoster();
    generateImageThumbnail();
}

QString RZNoteFacet::imagePath()
{
    return mediaPath(imageMediaFile());
}

// Reading this path can change the facet: a missing thumbnail is made and inserted into the
// context first.
QString RZNoteFacet::imageThumbnailPath()
{
    generateImageThumbnail();
    return mediaPath(imageThumbnailMediaFile());
}

QString RZNoteFacet::videoPath()
{
    return mediaPath(videoMediaFile());
}

QUrl RZNoteFacet::videoURL()
{
    const QString path = videoPath();
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

// Makes nothing, unlike imageThumbnailPath. A caller that needs a poster runs generateVideoPoster
// beforehand.
QString RZNoteFacet::videoPosterPath()
{
    return mediaPath(videoPosterMediaFile());
}

QString RZNoteFacet::audioPath()
{
    return mediaPath(audioMediaFile());
}

bool RZNoteFacet::hasImage() const
{
    return imageMediaFile() != nullptr;
}

bool RZNoteFacet::hasVideo() const
{
    return videoMediaFile() != nullptr;
}

bool RZNoteFacet::hasAudio() const
{
    return audioMediaFile() != nullptr;
}

bool RZNoteFacet::hasVisualMedia() const
{
    return hasVideo() || hasImage();
}

// Judged by the plain text, so HTML that holds only markup does not count as text.
bool RZNoteFacet::hasText() const
{
    return !rz::isEmpty(plainString());
}

bool RZNoteFacet::isEmpty() const
{
    return isEmptyWith(plainString(), hasImage(), hasAudio(), hasVideo());
}

// Takes bare values, so the rule can be applied without a facet object. One kind of media is
// enough: a facet with audio and no text is not empty.
bool RZNoteFacet::isEmptyWith(const QString &plainString, bool hasImage, bool hasAudio, bool hasVideo)
{
    return !hasImage && !hasAudio && !hasVideo && rz::isEmpty(plainString);
}

// Without audio this is 0, which drops out of the maximum in viewTime. The video length behaves
// alike.
double RZNoteFacet::audioTimeLength() const
{
    const RZMediaFile *audio = audioMediaFile();
    return audio ? audio->timeLength() : 0;
}

double RZNoteFacet::videoTimeLength() const
{
    const RZMediaFile *video = videoMediaFile();
    return video ? video->timeLength() : 0;
}

// The longest of the stack's view time, the video and the audio, so that media can play to the
// end. With 5 for the stack, a video of 12 and audio of 8 the result is 12. A facet without a note
// or stack counts 0 for the stack, and without media as well the result is 0.
double RZNoteFacet::viewTime() const
{
    const RZNote *owner = note();
    const RZManualCase *stack = owner ? owner->manualCase() : nullptr;
    const double facetViewTime = stack ? stack->facetViewTime() : 0;
    return std::max({ facetViewTime, videoTimeLength(), audioTimeLength() });
}
