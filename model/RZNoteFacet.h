#pragma once

#include "model/RZManagedObject.h"
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QColor>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

struct RZFacetMedia;
class RZFacetPermutation;
class RZMediaFile;
class RZNote;

namespace ns
{
class ManagedObjectContext;
}

// One side of a note: text, style, media and the flags that make prompts.
//
// Media come as RZMediaFile objects under five relationships; through the add operations a
// facet holds an image (with its thumbnail) or a video (with its poster frame), never both,
// and at most one sound.
class RZNoteFacet : public RZManagedObject
{
public:
    // Relationship keys for addMediaFileForKey.
    static inline const QString kImageMediaFileKey = QStringLiteral("imageMediaFile");
    static inline const QString kImageThumbnailMediaFileKey = QStringLiteral("imageThumbnailMediaFile");
    static inline const QString kVideoMediaFileKey = QStringLiteral("videoMediaFile");
    static inline const QString kVideoPosterMediaFileKey = QStringLiteral("videoPosterMediaFile");
    static inline const QString kAudioMediaFileKey = QStringLiteral("audioMediaFile");

    static constexpr qint64 propertyListVersion() { return 1; }

    // A new facet placed in the note at `index` (at most its facet count). It takes the
    // role, style and flags of the note's last facet, without its text and media; in a note
    // without facets it is a plain new facet.
    static RZNoteFacet *addNoteFacetToNote(RZNote *note, qsizetype index);
    static RZNoteFacet *addNoteFacetToNote(RZNote *note);

    // A new facet made from a facet property list (version 1); null without a context.
    static RZNoteFacet *managedObjectFromPropertyList(
        const QVariantMap &propertyList, ns::ManagedObjectContext *context);

    // For a fully opaque PNG, the path of a JPEG copy written to the temporary folder;
    // otherwise `path` itself. The file at `path` is left as it is.
    static QString compressedImagePathForImageAtPath(const QString &path);

    // The distinct roles of the saved facets, sorted; facets without a role take no part.
    static QStringList allRolesInManagedObjectContext(ns::ManagedObjectContext *context);

    // Inserts the facet into the note's facets at `index` (at most their count) and brings
    // the note's prompts in step.
    void addToNote(RZNote *note, qsizetype index);
    void addToNote(RZNote *note);

    // A copy with text and media, in no note until added.
    RZNoteFacet *duplicateNoteFacet();

    QVariantMap propertyListIncludeContent(bool includeContent) const;
    void recursivelySetAttributesWithPropertyList(const QVariantMap &propertyList);

    // The prompt flags, with the note's prompts brought in step when set.
    bool bindableCanBePrompt() const;
    void setBindableCanBePrompt(bool value);
    bool bindableIsFactual() const;
    void setBindableIsFactual(bool value);
    bool bindableAppearsInSlideshows() const;
    void setBindableAppearsInSlideshows(bool value);

    // Text. Each keeps the plain and the HTML form in step.
    void setAllTextWithPlainText(const QString &text);
    void setAllTextWithHTMLText(const QString &html);

    // Media. `timeLength` is stored only when above 0. Data that cannot be read is logged
    // and leaves the relationship as it was.
    void addMediaFileForKey(const QString &key, const QByteArray &data, const QString &type, double timeLength);
    void addMediaFileForKey(const QString &key, const QString &path, double timeLength);
    void addAudioFileAtPath(const QString &path, double timeLength);
    void addImageFileAtPath(const QString &path);
    // The picture of the file at `path` as of `type`, its format's extension, whatever the
    // file is named.
    void addImageFileAtPath(const QString &path, const QString &type);
    void addVideoFileAtPath(const QString &path, double timeLength);
    void removeAudio();
    void removeVideo();
    void removeImage();
    // Media read and checked first (RZFacetMedia) replace the facet's own of their kind; an
    // image or a video replaces both. On failure, with `error` set, the facet keeps what it
    // had. The editor adds media only through these.
    bool replaceMedia(const RZFacetMedia &media, ns::Error *error);
    bool replaceImageWithFileAtPath(const QString &path, ns::Error *error);
    bool replaceVideoWithFileAtPath(const QString &path, double timeLength, ns::Error *error);
    bool replaceAudioWithFileAtPath(const QString &path, double timeLength, ns::Error *error);

    // JPEG data of the image with its shorter side scaled down to 128 points; null without
    // an image or when it cannot be read.
    QByteArray makeThumbnail();
    // PNG data of the frame at half the video's duration (RZVideoPosterFrame); null without a
    // video or when no frame can be taken (logged).
    QByteArray makeVideoPoster();
    // Each makes its representation when the media is there and the representation is not.
    void generateImageThumbnail();
    void generateVideoPoster();
    void generateMediaRepresentations();

    // Media paths in the media cache; null without the media. The thumbnail is made first when
    // missing. The poster never is: it is made with the video, in the same undo step, and
    // reading a path must not decode a video in the middle of whatever the reader is doing.
    QString imagePath();
    QString imageThumbnailPath();
    QString videoPath();
    QUrl videoURL();
    QString videoPosterPath();
    QString audioPath();

    bool hasImage() const;
    bool hasVideo() const;
    bool hasAudio() const;
    bool hasVisualMedia() const;
    // Whether anything is left of the plain text once white space is trimmed.
    bool hasText() const;
    bool isEmpty() const;
    // What isEmpty() answers for a facet of this plain text and these media, for facets judged
    // by their stored values.
    static bool isEmptyWith(const QString &plainString, bool hasImage, bool hasAudio, bool hasVideo);
    // Seconds; 0 without the media.
    double audioTimeLength() const;
    double videoTimeLength() const;
    // How long the facet is shown in a session: the longest of the stack's facet view time
    // and the lengths of its video and sound.
    double viewTime() const;

    QString role() const;
    void setRole(const QString &value);
    // The stored HTML with its runs of spaces kept visible.
    QString htmlString() const;
    void setHtmlString(const QString &value);
    QString plainString() const;
    void setPlainString(const QString &value);
    int alignment() const;
    void setAlignment(int value);
    int scale() const;
    void setScale(int value);
    QString fontFamily() const;
    void setFontFamily(const QString &value);
    QColor textColor() const;
    void setTextColor(const QColor &value);
    QColor backgroundColor() const;
    void setBackgroundColor(const QColor &value);
    bool appearsInSlideshows() const;
    void setAppearsInSlideshows(bool value);
    bool isFactual() const;
    void setIsFactual(bool value);
    bool canBePrompt() const;
    void setCanBePrompt(bool value);
    QString textInputSourceId() const;
    void setTextInputSourceId(const QString &value);
    RZNote *note() const;
    void setNote(RZNote *object);
    RZMediaFile *imageMediaFile() const;
    void setImageMediaFile(RZMediaFile *object);
    RZMediaFile *imageThumbnailMediaFile() const;
    void setImageThumbnailMediaFile(RZMediaFile *object);
    RZMediaFile *videoMediaFile() const;
    void setVideoMediaFile(RZMediaFile *object);
    RZMediaFile *videoPosterMediaFile() const;
    void setVideoPosterMediaFile(RZMediaFile *object);
    RZMediaFile *audioMediaFile() const;
    void setAudioMediaFile(RZMediaFile *object);
    RZFacetPermutation *promptFacetPermutation() const;
    void setPromptFacetPermutation(RZFacetPermutation *object);

protected:
    void awakeFromInsert() override;
    // A changed facet stamps its note.
    void willSave() override;

private:
    void updateNoteFacetPermutations();
};
