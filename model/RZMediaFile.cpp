/*
 * Keeps the bytes of a media file in the library and turns them into a file on disk when a path is
 * needed. path() writes data() into a cache folder that is emptied once per run and remembers the
 * file's name, so later calls reuse the file. Ahead of a save, a PDF is swapped for a PNG of its
 * first page: the document goes through path(), is drawn, and the result is decoded once as a
 * check before it replaces the data. File names built from stored values pass isPlainFileName()
 * before they are joined to a folder. moveData() brings in bytes kept in an older attribute or in
 * a separate media folder.
 */
#include "model/RZMediaFile.h"

#include "model/ModelLogging.h"
#include "model/RZNoteFacet.h"
#include "model/extensions/RZFileExtensions.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/graphics/RZImageDecoding.h"

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMetaEnum>
#include <QPdfDocument>
#include <QSaveFile>
#include <algorithm>

namespace
{

// Lower case, because the stored type is lowered before it is compared.
const QString kPDFType = QStringLiteral("pdf");
const QString kPNGType = QStringLiteral("png");

// Stored names come from other machines through sync and imports; only a name that stays
// inside the folder it is joined to may reach the file system.
bool isPlainFileName(const QString &name)
{
    // Two dots in a row are refused anywhere, so "a..png" fails while "ab12.png" passes. A
    // backslash is refused on every platform because Windows reads it as a separator, and a zero
    // character because system calls would end the name there.
    return !name.isEmpty() && name != QLatin1String(".") && !name.contains(QLatin1Char('/'))
        && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0)) && !name.contains(QLatin1String(".."));
}

// A symbolic link is removed itself, never what it points to.
void removePath(const QString &path)
{
    // isDir() follows a link to its target, so a link to a folder has to be ruled out explicitly
    // or the target's contents would be deleted. exists() is false for a link whose target is
    // gone, hence the second isSymLink() test. A path with nothing there passes silently.
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink()) {
        if (!QDir(path).removeRecursively())
            qCWarning(lcModel).noquote() << "RZMediaFile: could not remove" << path;
    } else if (info.exists() || info.isSymLink()) {
        if (!QFile::remove(path))
            qCWarning(lcModel).noquote() << "RZMediaFile: could not remove" << path;
    }
}

QString emptiedCacheDirectory()
{
    const QString directory = rz::rz_cachesDirectory(QStringLiteral("Media"));
    if (directory.isEmpty())
        return {};
    // Moving the old files aside is quick; deleting them may not be, so that happens in the
    // background and the folder is usable at once.
    const QString oldDirectory = directory + QStringLiteral(".old");
    // The rename fails when there is no cache folder yet or when an ".old" folder was left behind
    // by an earlier run. Both are then deleted on the spot, and the background job finds nothing
    // to do.
    if (!QDir().rename(directory, oldDirectory)) {
        removePath(directory);
        removePath(oldDirectory);
    }
    if (!QDir().mkpath(directory)) {
        qCWarning(lcModel).noquote() << "RZMediaFile: could not create the media cache folder" << directory;
        return {};
    }
    // The path is captured by value, since the job may run after this function has returned.
    ns::DispatchQueue::global()->async([oldDirectory] { removePath(oldDirectory); });
    return directory;
}

QByteArray readFile(const QString &path, QString *errorString)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *errorString = file.errorString();
        return {};
    }
    QByteArray bytes = file.readAll();
    // readAll() has no way to report a failure: it returns whatever it got. Only error() tells a
    // broken read from a complete one, and a partial file must not be taken for the whole.
    if (file.error() != QFileDevice::NoError) {
        *errorString = file.errorString();
        return {};
    }
    return bytes;
}

constexpr double kMaximumDocumentPictureSide = 4096;

// PNG data of the first page, its rotation applied; null, with `failure` set, when the
// document gives none.
QByteArray renderFirstPageAsPNG(const QString &documentPath, QString *failure)
{
    QPdfDocument document;
    const QPdfDocument::Error error = document.load(documentPath);
    if (error != QPdfDocument::Error::None) {
        *failure = QStringLiteral("the document cannot be opened (%1)")
                       .arg(QString::fromLatin1(QMetaEnum::fromType<QPdfDocument::Error>().valueToKey(int(error))));
        return {};
    }
    if (document.pageCount() < 1) {
        *failure = QStringLiteral("the document has no page");
        return {};
    }
    // A page's box may claim any size, whatever the size of the file. A picture of a page
    // is read on a screen, so its longer side needs no more pixels than a large display
    // has; drawing more only costs seconds and hundreds of megabytes per page.
    QSizeF pageSize = document.pagePointSize(0);
    // The page is scaled down, never up, and keeps its proportions. A page of 8192 by 2048 points
    // is multiplied by 0.5 to 4096 by 1024; one of 595 by 842 points keeps its size.
    const double longerSide = std::max(pageSize.width(), pageSize.height());
    if (longerSide > kMaximumDocumentPictureSide)
        pageSize *= kMaximumDocumentPictureSide / longerSide;
    const QSize bitmapSize = rz::sizeWithinDecodingLimits(pageSize);
    if (bitmapSize.isEmpty()) {
        *failure = QStringLiteral("the first page has no size");
        return {};
    }
    const QImage image = document.render(0, bitmapSize);
    if (image.isNull()) {
        *failure = QStringLiteral("the first page cannot be drawn");
        return {};
    }
    // The buffer writes straight into this array, which is declared first so that it outlives the
    // buffer.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        *failure = QStringLiteral("the picture of the first page cannot be encoded");
        return {};
    }
    return png;
}

// Adds the reason, and the path when there is one, to whatever details the caller passes. The path
// is left out when the document never reached the disk.
ns::Error conversionError(const QString &documentPath, const QString &reason, QVariantMap userInfo = {})
{
    userInfo.insert(ns::LocalizedFailureReasonKey, reason);
    if (!documentPath.isEmpty())
        userInfo.insert(ns::FilePathErrorKey, documentPath);
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported,
        QStringLiteral("The document could not be turned into a picture."), {}, std::move(userInfo));
}

} // namespace

QByteArray RZMediaFile::data() const
{
    // With no stored value the answer is a null array, which path() tells apart from an empty one.
    return valueForKey(QStringLiteral("data")).toByteArray();
}

void RZMediaFile::setData(const QByteArray &value)
{
    // A null array is stored as no value, while an empty one that is not null is kept as data. The
    // fetch for files without data relies on that difference.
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

QString RZMediaFile::cacheDirectory()
{
    // Runs once, on the first call, so files written later in the run are kept. A failure is
    // remembered too: the answer then stays empty until the program restarts.
    static const QString directory = emptiedCacheDirectory();
    return directory;
}

// An identifier "ab12" with type "png" gives "ab12.png". Nothing is checked here; callers must
// check the name before using it as a file name.
QString RZMediaFile::cacheFilename() const
{
    return uniqueId() + QLatin1Char('.') + type();
}

QString RZMediaFile::checkedCacheFilename() const
{
    const QString filename = cacheFilename();
    // The identifier is tested separately because an empty one would give ".png", which passes as
    // a plain name but would be shared by every such file.
    if (uniqueId().isEmpty() || !isPlainFileName(filename)) {
        qCWarning(lcModel).noquote() << "RZMediaFile: refused the cache file name" << filename;
        return {};
    }
    return filename;
}

// Answers a file holding the data, written on first need; empty when there is no cache folder, no
// usable name, no data, or the write fails.
QString RZMediaFile::path()
{
    const QString directory = cacheDirectory();
    if (directory.isEmpty())
        return {};

    const QString temporary = temporaryFile();
    // The remembered name counts only while its file is still there. If the file is gone or the
    // name is refused, the data is written anew below.
    if (!temporary.isEmpty()) {
        if (isPlainFileName(temporary)) {
            const QString candidate = QDir(directory).filePath(temporary);
            if (QFileInfo(candidate).isFile())
                return candidate;
        } else {
            qCWarning(lcModel).noquote() << "RZMediaFile: refused the temporary file name" << temporary;
        }
    }

    const QString filename = checkedCacheFilename();
    if (filename.isEmpty())
        return {};
    const QByteArray bytes = data();
    if (bytes.isNull()) {
        qCWarning(lcModel).noquote() << "RZMediaFile: no data to write for" << filename;
        return {};
    }
    const QString target = QDir(directory).filePath(filename);
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed or
    // partial write never appears under the target name.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        qCWarning(lcModel).noquote()
            << QStringLiteral("Exception while writing temporary audio file: %1").arg(file.errorString());
        return {};
    }
    // Set only after the commit, and as a bare name without the folder, which is how the check
    // above expects it.
    m_temporaryFile = filename;
    return target;
}

QByteArray RZMediaFile::pictureOfDocumentAtPath(const QString &documentPath, ns::Error *error)
{
    QString failure;
    const QByteArray png = renderFirstPageAsPNG(documentPath, &failure);
    if (png.isEmpty()) {
        ns::setError(error, conversionError(documentPath, failure));
        return {};
    }
    // The picture replaces the document for good: it must be one the program can show.
    ns::Error decodeError;
    // A PNG that was encoded without complaint may still be refused by the program's own decoder.
    // The decoding error is passed along as the underlying one.
    if (rz::decodeImage(png, &decodeError).isNull()) {
        ns::setError(error,
            conversionError(documentPath, QStringLiteral("the picture of the first page cannot be opened"),
                { { ns::UnderlyingErrorKey, QVariant::fromValue(decodeError) } }));
        return {};
    }
    return png;
}

// True means there is nothing left to do: the file is not a PDF, has no context, or has been
// converted. On false the data and type are unchanged and the error gives the reason.
bool RZMediaFile::convertDataIfNecessary(ns::Error *error)
{
    if (type().toLower() != kPDFType || !managedObjectContext())
        return true;
    // The document is loaded from a path, so the bytes have to be in the cache folder first.
    const QString documentPath = path();
    if (documentPath.isEmpty()) {
        ns::setError(error, conversionError({}, QStringLiteral("the document cannot be written to the media cache")));
        return false;
    }
    const QByteArray png = pictureOfDocumentAtPath(documentPath, error);
    if (png.isEmpty())
        return false;
    // Changed only once the picture is known to be good. The remembered name must go as well, or
    // path() would keep answering the old "ab12.pdf"; the next call writes "ab12.png" instead.
    setData(png);
    setType(kPNGType);
    setTemporaryFile(QString());
    return true;
}

void RZMediaFile::awakeFromFetch()
{
    RZManagedObject::awakeFromFetch();
    const QString directory = cacheDirectory();
    const QString filename = cacheFilename();
    // Tests the name directly and stays quiet, unlike checkedCacheFilename(), which logs a
    // refusal. A refused name is reported when a path is really asked for.
    if (directory.isEmpty() || uniqueId().isEmpty() || !isPlainFileName(filename))
        return;
    // The folder is emptied once per run, so a file found here was written during this run, for
    // instance by an earlier object for the same media file. Taking over its name saves writing it
    // again.
    if (QFileInfo(QDir(directory).filePath(filename)).isFile())
        m_temporaryFile = filename;
}

// Converts at the last moment before the bytes are stored. A second call is harmless: after a
// conversion the type is png, so nothing is left to convert.
void RZMediaFile::willSave()
{
    RZManagedObject::willSave();
    // A document that does not convert is saved as it is; the save itself has not failed.
    ns::Error error;
    if (!convertDataIfNecessary(&error))
        qCWarning(lcModel).noquote() << QStringLiteral("Error converting PDF: %1").arg(error.debugDescription());
}

QString RZMediaFile::pathForFilename(const QString &filename, const QString &mediaDataDirectoryPath)
{
    // An empty folder has to be caught here: joined to it, the name would become a path relative
    // to the working directory.
    if (mediaDataDirectoryPath.isEmpty())
        return {};
    if (!isPlainFileName(filename)) {
        qCWarning(lcModel).noquote() << "RZMediaFile: refused the media file name" << filename;
        return {};
    }
    return QDir(mediaDataDirectoryPath).filePath(filename);
}

QString RZMediaFile::pathOnDisk(const QString &mediaDataDirectoryPath) const
{
    return pathForFilename(uniqueId(), mediaDataDirectoryPath);
}

// Looks for a file named by the identifier alone, then for one with the type appended, such as
// "ab12" and then "ab12.mp3". Empty when neither exists or no folder is given.
QString RZMediaFile::fileOfOlderData(const QString &mediaDataDirectoryPath) const
{
    QString found = pathOnDisk(mediaDataDirectoryPath);
    if (!found.isEmpty() && !QFileInfo(found).isFile()) {
        found.clear();
        if (!type().isEmpty()) {
            const QString typed = pathForFilename(uniqueId() + QLatin1Char('.') + type(), mediaDataDirectoryPath);
            if (!typed.isEmpty() && QFileInfo(typed).isFile())
                found = typed;
        }
    }
    return found;
}

bool RZMediaFile::hasDataToMove(const QString &mediaDataDirectoryPath) const
{
    return !inStoreData().isNull() || !fileOfOlderData(mediaDataDirectoryPath).isEmpty();
}

// The older attribute wins over a file on disk, which is then not looked at. When neither has
// anything, or the file cannot be read, data() stays as it was. A file that is read is left where
// it is.
void RZMediaFile::moveData(const QString &mediaDataDirectoryPath)
{
    const QByteArray stored = inStoreData();
    if (!stored.isNull()) {
        // Copied before the older attribute is cleared, after which hasDataToMove() no longer
        // reports it.
        setData(stored);
        setInStoreData(QByteArray());
        return;
    }

    const QString found = fileOfOlderData(mediaDataDirectoryPath);
    if (found.isEmpty())
        return;
    QString readError;
    const QByteArray bytes = readFile(found, &readError);
    if (bytes.isNull()) {
        qCWarning(lcModel).noquote() << "RZMediaFile: could not read the media file" << found << readError;
        return;
    }
    setData(bytes);
}

ns::FetchRequest RZMediaFile::fetchRequestForMediaFilesWithoutInternalData()
{
    ns::FetchRequest request(QStringLiteral("RZMediaFile"));
    // Matches files with no stored value at all. Whether their bytes can be found elsewhere is for
    // hasDataToMove() to tell.
    request.setPredicate(ns::Predicate::predicateWithFormat(QStringLiteral("data == NIL")));
    return request;
}
