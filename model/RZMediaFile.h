#pragma once

#include "model/RZManagedObject.h"
#include "platform/coredata/FetchRequest.h"

#include <QByteArray>
#include <QString>

class RZNoteFacet;

// The bytes of an image, video or sound of a facet, handed to players and image views as a
// file in a cache folder that lives for one run of the program.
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
    // The name of the media's file in the cache folder, once one was written or found in
    // this run; null before. It names a file of this machine and this run, so it is kept
    // in memory only: finding or writing the file is no change of the media file, and the
    // model's stored attribute of that name is neither read nor written.
    QString temporaryFile() const { return m_temporaryFile; }
    void setTemporaryFile(const QString &value) { m_temporaryFile = value; }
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

    // "Tavlora/Media" in the user's cache folder; null when it cannot be made. The first
    // call in a run empties it, so it only ever holds files written in this run.
    static QString cacheDirectory();

    // uniqueId with type as extension ("<uniqueId>." without a type).
    QString cacheFilename() const;

    // The media's file in the cache folder, written from `data` when it is not there yet;
    // null when it cannot be written (no data, a name that is not a plain file name, a
    // failed write).
    QString path();

    // Replaces a PDF by a PNG picture of its first page, drawn at one pixel a point or scaled
    // down to what the image decoder opens, once the decoder has opened the picture. False,
    // with `error` set and the PDF left as it is, when that fails; true for other media, which
    // stay as they are. Runs when the media file is saved, never when it is fetched.
    bool convertDataIfNecessary(ns::Error *error);
    // PNG data of the first page of the PDF at `documentPath`, drawn as above; null, with
    // `error` set, when the document gives no picture the image decoder opens. Any thread.
    static QByteArray pictureOfDocumentAtPath(const QString &documentPath, ns::Error *error);

    // The media's file in the library's media folder of older versions: the library lives
    // above the model, so it hands its `mediaDataDirectoryPath` in. Null without a folder or
    // when the name is not a plain file name (logged).
    static QString pathForFilename(const QString &filename, const QString &mediaDataDirectoryPath);
    QString pathOnDisk(const QString &mediaDataDirectoryPath) const;

    // Moves bytes kept the older ways into `data`: those of the in-store attribute, which is
    // cleared, or else those of the media's file in the media folder (named by uniqueId,
    // or by uniqueId with type as extension), which is left in place.
    void moveData(const QString &mediaDataDirectoryPath = {});
    // Whether moveData would find bytes to move.
    bool hasDataToMove(const QString &mediaDataDirectoryPath) const;

    // Media files whose bytes still sit outside `data`.
    static ns::FetchRequest fetchRequestForMediaFilesWithoutInternalData();

protected:
    void awakeFromFetch() override;
    void willSave() override;

private:
    // The file name in the cache folder that `path` may use; null (logged) when refused.
    QString checkedCacheFilename() const;
    // The media's file in the media folder of older versions; null when there is none.
    QString fileOfOlderData(const QString &mediaDataDirectoryPath) const;

    QString m_temporaryFile;
};
