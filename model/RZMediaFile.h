#pragma once

#include "model/RZManagedObject.h"

#include <QByteArray>
#include <QString>

class RZNoteFacet;

// The bytes of an image, video or sound of a facet.
class RZMediaFile : public RZManagedObject
{
public:
    QByteArray data() const;
    void setData(const QByteArray &value);
    QString type() const;
    void setType(const QString &value);
    double timeLength() const;
    void setTimeLength(double value);
    QString mimeType() const;
    void setMimeType(const QString &value);
    QString temporaryFile() const;
    void setTemporaryFile(const QString &value);
    QByteArray inStoreData() const;
    void setInStoreData(const QByteArray &value);
    RZNoteFacet *noteFacetOfImage() const;
    void setNoteFacetOfImage(RZNoteFacet *object);
    RZNoteFacet *noteFacetOfImageThumbnail() const;
    void setNoteFacetOfImageThumbnail(RZNoteFacet *object);
    RZNoteFacet *noteFacetOfVideo() const;
    void setNoteFacetOfVideo(RZNoteFacet *object);
    RZNoteFacet *noteFacetOfVideoPoster() const;
    void setNoteFacetOfVideoPoster(RZNoteFacet *object);
    RZNoteFacet *noteFacetOfAudio() const;
    void setNoteFacetOfAudio(RZNoteFacet *object);
};
