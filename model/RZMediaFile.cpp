#include "model/RZMediaFile.h"

#include "model/RZNoteFacet.h"

QByteArray RZMediaFile::data() const
{
    return valueForKey(QStringLiteral("data")).toByteArray();
}

void RZMediaFile::setData(const QByteArray &value)
{
    setValue(value.isNull() ? QVariant() : QVariant(value), QStringLiteral("data"));
}

QString RZMediaFile::type() const
{
    return valueForKey(QStringLiteral("type")).toString();
}

void RZMediaFile::setType(const QString &value)
{
    setValue(value.isNull() ? QVariant() : QVariant(value), QStringLiteral("type"));
}

double RZMediaFile::timeLength() const
{
    return valueForKey(QStringLiteral("timeLength")).toDouble();
}

void RZMediaFile::setTimeLength(double value)
{
    setValue(value, QStringLiteral("timeLength"));
}

QString RZMediaFile::mimeType() const
{
    return valueForKey(QStringLiteral("mimeType")).toString();
}

void RZMediaFile::setMimeType(const QString &value)
{
    setValue(value.isNull() ? QVariant() : QVariant(value), QStringLiteral("mimeType"));
}

QString RZMediaFile::temporaryFile() const
{
    return valueForKey(QStringLiteral("temporaryFile")).toString();
}

void RZMediaFile::setTemporaryFile(const QString &value)
{
    setValue(value.isNull() ? QVariant() : QVariant(value), QStringLiteral("temporaryFile"));
}

QByteArray RZMediaFile::inStoreData() const
{
    return valueForKey(QStringLiteral("inStoreData")).toByteArray();
}

void RZMediaFile::setInStoreData(const QByteArray &value)
{
    setValue(value.isNull() ? QVariant() : QVariant(value), QStringLiteral("inStoreData"));
}

RZNoteFacet *RZMediaFile::noteFacetOfImage() const
{
    return objectOfClassForKey<RZNoteFacet>(QStringLiteral("noteFacetOfImage"));
}

void RZMediaFile::setNoteFacetOfImage(RZNoteFacet *object)
{
    setObjectForKey(object, QStringLiteral("noteFacetOfImage"));
}

RZNoteFacet *RZMediaFile::noteFacetOfImageThumbnail() const
{
    return objectOfClassForKey<RZNoteFacet>(QStringLiteral("noteFacetOfImageThumbnail"));
}

void RZMediaFile::setNoteFacetOfImageThumbnail(RZNoteFacet *object)
{
    setObjectForKey(object, QStringLiteral("noteFacetOfImageThumbnail"));
}

RZNoteFacet *RZMediaFile::noteFacetOfVideo() const
{
    return objectOfClassForKey<RZNoteFacet>(QStringLiteral("noteFacetOfVideo"));
}

void RZMediaFile::setNoteFacetOfVideo(RZNoteFacet *object)
{
    setObjectForKey(object, QStringLiteral("noteFacetOfVideo"));
}

RZNoteFacet *RZMediaFile::noteFacetOfVideoPoster() const
{
    return objectOfClassForKey<RZNoteFacet>(QStringLiteral("noteFacetOfVideoPoster"));
}

void RZMediaFile::setNoteFacetOfVideoPoster(RZNoteFacet *object)
{
    setObjectForKey(object, QStringLiteral("noteFacetOfVideoPoster"));
}

RZNoteFacet *RZMediaFile::noteFacetOfAudio() const
{
    return objectOfClassForKey<RZNoteFacet>(QStringLiteral("noteFacetOfAudio"));
}

void RZMediaFile::setNoteFacetOfAudio(RZNoteFacet *object)
{
    setObjectForKey(object, QStringLiteral("noteFacetOfAudio"));
}
