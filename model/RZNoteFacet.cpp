#include "model/RZNoteFacet.h"

#include "model/RZFacetPermutation.h"
#include "model/RZMediaFile.h"
#include "model/RZNote.h"

QString RZNoteFacet::role() const
{
    return valueForKey(QStringLiteral("role")).toString();
}

void RZNoteFacet::setRole(const QString &value)
{
    setValue(value.isNull() ? QVariant() : QVariant(value), QStringLiteral("role"));
}

QString RZNoteFacet::htmlString() const
{
    return valueForKey(QStringLiteral("htmlString")).toString();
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
