#pragma once

#include "model/RZManagedObject.h"

#include <QColor>
#include <QString>

class RZFacetPermutation;
class RZMediaFile;
class RZNote;

// One side of a note: text, style, media and the flags that make prompts.
class RZNoteFacet : public RZManagedObject
{
public:
    QString role() const;
    void setRole(const QString &value);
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
};
