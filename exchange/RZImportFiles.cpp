#include "exchange/RZImportFiles.h"

#include "platform/coredata/CoreDataErrors.h"
#include "platform/media/MediaAsset.h"
#include "platform/zip/Unzip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace rz
{

namespace
{

// The platform's code for a file too large to be read.
constexpr qint64 kFileReadTooLargeError = 263;

} // namespace

std::unique_ptr<QTemporaryDir> makeWorkFolder()
{
    auto folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/Tavlora-XXXXXX"));
    return folder->isValid() ? std::move(folder) : nullptr;
}

std::optional<QByteArray> readFileWithLimit(const QString &path, qint64 maximumBytes, ns::Error *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ns::setError(error,
            ns::Error::withDescription(ns::CocoaErrorDomain,
                file.exists() ? ns::FileReadCorruptFileError : ns::FileReadNoSuchFileError,
                QStringLiteral("The file %1 cannot be read: %2").arg(path, file.errorString()), {},
                { { ns::FilePathErrorKey, path } }));
        return std::nullopt;
    }
    QByteArray bytes;
    // A file growing while it is read is caught by the second check.
    if (file.size() <= maximumBytes)
        bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        ns::setError(error,
            ns::Error::withDescription(ns::CocoaErrorDomain, ns::FileReadCorruptFileError,
                QStringLiteral("The file %1 cannot be read: %2").arg(path, file.errorString()), {},
                { { ns::FilePathErrorKey, path } }));
        return std::nullopt;
    }
    if (file.size() > maximumBytes || bytes.size() > maximumBytes) {
        ns::setError(error,
            ns::Error::withDescription(ns::CocoaErrorDomain, kFileReadTooLargeError,
                QStringLiteral("The file %1 holds more than %2 bytes.").arg(path).arg(maximumBytes), {},
                { { ns::FilePathErrorKey, path } }));
        return std::nullopt;
    }
    return bytes;
}

bool unzipImportedArchive(const QString &zipPath, const QString &folder, ns::Error *error)
{
    zip::UnzipOptions options;
    options.overwrite = false;
    options.maximumUncompressedBytes = kMaximumUnpackedArchiveBytes;
    options.maximumEntryCount = kMaximumArchiveEntries;
    options.maximumCompressionRatio = kMaximumArchiveCompressionRatio;
    return zip::unzip(zipPath, folder, options, error);
}

QString importedFileInFolder(const QString &folder, const QString &name)
{
    if (name.isEmpty() || name.contains(QChar::Null) || QDir::isAbsolutePath(name))
        return {};
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty())
        return {};
    const QString candidate = QDir::cleanPath(root + QLatin1Char('/') + name);
    if (!candidate.startsWith(root + QLatin1Char('/')))
        return {};
    const QFileInfo info(candidate);
    // The canonical path differs from the cleaned one exactly when a link lies on the way.
    if (info.isSymLink() || !info.isFile() || info.canonicalFilePath() != candidate)
        return {};
    return candidate;
}

double durationOfMediaFile(const QString &path)
{
    ns::Error ignored;
    return av::durationOfMediaAsset(QUrl::fromLocalFile(path), &ignored);
}

} // namespace rz
