#include "model/RZMediaFile.h"

#include "model/RZNoteFacet.h"
#include "model/extensions/RZFileExtensions.h"
#include "platform/foundation/DispatchQueue.h"

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPdfDocument>
#include <QSaveFile>
#include <QUuid>

namespace
{

const QString kPDFType = QStringLiteral("pdf");
const QString kPNGType = QStringLiteral("png");

// Stored names come from other machines through sync and imports; only a name that stays
// inside the folder it is joined to may reach the file system.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && !name.contains(QLatin1Char('/'))
        && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0)) && !name.contains(QLatin1String(".."));
}

// A symbolic link is removed itself, never what it points to.
void removePath(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink()) {
        if (!QDir(path).removeRecursively())
            qWarning().noquote() << "RZMediaFile: could not remove" << path;
    } else if (info.exists() || info.isSymLink()) {
        if (!QFile::remove(path))
            qWarning().noquote() << "RZMediaFile: could not remove" << path;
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
    if (!QDir().rename(directory, oldDirectory)) {
        removePath(directory);
        removePath(oldDirectory);
    }
    if (!QDir().mkpath(directory)) {
        qWarning().noquote() << "RZMediaFile: could not create the media cache folder" << directory;
        return {};
    }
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
    if (file.error() != QFileDevice::NoError) {
        *errorString = file.errorString();
        return {};
    }
    return bytes;
}

// The first page at one pixel per point, with its rotation applied; null when the document
// has no page or cannot be read.
QByteArray renderFirstPageAsPNG(const QString &documentPath)
{
    QPdfDocument document;
    const QPdfDocument::Error error = document.load(documentPath);
    if (error != QPdfDocument::Error::None) {
        qWarning() << "RZMediaFile: could not open the document" << documentPath << error;
        return {};
    }
    if (document.pageCount() < 1)
        return {};
    const QSize bitmapSize = document.pagePointSize(0).toSize();
    if (bitmapSize.isEmpty()) {
        qWarning() << "RZMediaFile: the first page of" << documentPath << "has no size";
        return {};
    }
    const QImage image = document.render(0, bitmapSize);
    if (image.isNull()) {
        qWarning() << "RZMediaFile: could not render the first page of" << documentPath;
        return {};
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        qWarning() << "RZMediaFile: could not encode the first page of" << documentPath << "as PNG";
        return {};
    }
    return png;
}

} // namespace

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
    static const QString directory = emptiedCacheDirectory();
    return directory;
}

QString RZMediaFile::cacheFilename() const
{
    return uniqueId() + QLatin1Char('.') + type();
}

QString RZMediaFile::checkedCacheFilename() const
{
    const QString filename = cacheFilename();
    if (uniqueId().isEmpty() || !isPlainFileName(filename)) {
        qWarning().noquote() << "RZMediaFile: refused the cache file name" << filename;
        return {};
    }
    return filename;
}

QString RZMediaFile::path()
{
    const QString directory = cacheDirectory();
    if (directory.isEmpty())
        return {};

    const QString temporary = temporaryFile();
    if (!temporary.isEmpty()) {
        if (isPlainFileName(temporary)) {
            const QString candidate = QDir(directory).filePath(temporary);
            if (QFileInfo(candidate).isFile())
                return candidate;
        } else {
            qWarning().noquote() << "RZMediaFile: refused the temporary file name" << temporary;
        }
    }

    const QString filename = checkedCacheFilename();
    if (filename.isEmpty())
        return {};
    const QByteArray bytes = data();
    if (bytes.isNull()) {
        qWarning().noquote() << "RZMediaFile: no data to write for" << filename;
        return {};
    }
    const QString target = QDir(directory).filePath(filename);
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        qWarning().noquote()
            << QStringLiteral("Exception while writing temporary audio file: %1").arg(file.errorString());
        return {};
    }
    m_temporaryFile = filename;
    return target;
}

void RZMediaFile::convertDataIfNecessary()
{
    if (type().toLower() != kPDFType || !managedObjectContext())
        return;
    const QString documentPath = path();
    if (documentPath.isEmpty())
        return;
    const QByteArray png = renderFirstPageAsPNG(documentPath);
    if (png.isEmpty())
        return;

    const QString renderedPath
        = QDir(cacheDirectory()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    QFile rendered(renderedPath);
    if (!rendered.open(QIODevice::WriteOnly) || rendered.write(png) != png.size() || !rendered.flush()) {
        qWarning().noquote() << "RZMediaFile: could not write the rendered document" << renderedPath
                             << rendered.errorString();
        rendered.close();
        removePath(renderedPath);
        return;
    }
    rendered.close();
    QString readError;
    const QByteArray readBack = readFile(renderedPath, &readError);
    removePath(renderedPath);
    if (readBack.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Error converting PDF: %1").arg(readError);
        return;
    }
    setData(readBack);
    setType(kPNGType);
    setTemporaryFile(QString());
}

void RZMediaFile::awakeFromFetch()
{
    RZManagedObject::awakeFromFetch();
    convertDataIfNecessary();
    const QString directory = cacheDirectory();
    const QString filename = cacheFilename();
    if (directory.isEmpty() || uniqueId().isEmpty() || !isPlainFileName(filename))
        return;
    if (QFileInfo(QDir(directory).filePath(filename)).isFile())
        m_temporaryFile = filename;
}

void RZMediaFile::willSave()
{
    RZManagedObject::willSave();
    convertDataIfNecessary();
}

QString RZMediaFile::pathForFilename(const QString &filename, const QString &mediaDataDirectoryPath)
{
    if (mediaDataDirectoryPath.isEmpty())
        return {};
    if (!isPlainFileName(filename)) {
        qWarning().noquote() << "RZMediaFile: refused the media file name" << filename;
        return {};
    }
    return QDir(mediaDataDirectoryPath).filePath(filename);
}

QString RZMediaFile::pathOnDisk(const QString &mediaDataDirectoryPath) const
{
    return pathForFilename(uniqueId(), mediaDataDirectoryPath);
}

void RZMediaFile::moveData(const QString &mediaDataDirectoryPath)
{
    const QByteArray stored = inStoreData();
    if (!stored.isNull()) {
        setData(stored);
        setInStoreData(QByteArray());
        return;
    }

    QString found = pathOnDisk(mediaDataDirectoryPath);
    if (!found.isEmpty() && !QFileInfo(found).isFile()) {
        found.clear();
        if (!type().isEmpty()) {
            const QString typed = pathForFilename(uniqueId() + QLatin1Char('.') + type(), mediaDataDirectoryPath);
            if (!typed.isEmpty() && QFileInfo(typed).isFile())
                found = typed;
        }
    }
    if (found.isEmpty())
        return;
    QString readError;
    const QByteArray bytes = readFile(found, &readError);
    if (bytes.isNull()) {
        qWarning().noquote() << "RZMediaFile: could not read the media file" << found << readError;
        return;
    }
    setData(bytes);
}

ns::FetchRequest RZMediaFile::fetchRequestForMediaFilesWithoutInternalData()
{
    ns::FetchRequest request(QStringLiteral("RZMediaFile"));
    request.setPredicate(ns::Predicate::predicateWithFormat(QStringLiteral("data == NIL")));
    return request;
}
