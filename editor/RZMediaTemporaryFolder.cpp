/*
 * Keeps files on their way into a note in one temporary directory that lives as long as the
 * object. Pictures are written through a save file that takes its final name on commit, and the
 * path handed out is later given back for removal. A failed write is reported to the caller; other
 * failures are logged.
 */
#include "editor/RZMediaTemporaryFolder.h"

#include "editor/EditorLogging.h"
#include "platform/foundation/LocalizedString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

RZMediaTemporaryFolder::RZMediaTemporaryFolder()
    : m_folder(QDir(QDir::tempPath()).filePath(QStringLiteral("TavloraMedia-XXXXXX")))
{
    if (!m_folder.isValid())
        qCWarning(lcEditor).noquote() << "No folder for media on their way into a note:" << m_folder.errorString();
}

QString RZMediaTemporaryFolder::writeImage(const QImage &image, const QString &name, ns::Error *error)
{
    const QString path = filePath(name);
    QSaveFile file(path);
    // Each step runs only if those before it held, and commit() comes last, so a null image or a
    // failed encoding leaves whatever was at the path untouched.
    const bool written = m_folder.isValid() && !image.isNull() && file.open(QIODevice::WriteOnly)
        && image.save(&file, "PNG") && file.commit();
    if (!written) {
        ns::setError(error,
            ns::Error::withDescription(RZErrorDomain, RZErrorCodeUnexpectedFailure,
                RZLocalizedString(QStringLiteral("The picture could not be added.")),
                RZLocalizedString(QStringLiteral("Check that the temporary folder has room, then try again.")),
                { { ns::FilePathErrorKey, path }, { ns::LocalizedFailureReasonKey, file.errorString() } }));
        return {};
    }
    return path;
}

void RZMediaTemporaryFolder::remove(const QString &path)
{
    // The parent directory must match exactly, so a file in a subfolder is left alone too.
    if (path.isEmpty() || !m_folder.isValid() || QFileInfo(path).absolutePath() != QDir(m_folder.path()).absolutePath())
        return;
    if (QFileInfo::exists(path) && !QFile::remove(path))
        qCWarning(lcEditor).noquote() << "A media file on its way into a note could not be removed:" << path;
}
