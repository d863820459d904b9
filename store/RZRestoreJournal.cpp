/*
 * Records a restore's planned renames as a small JSON file beside the package, and settles an
 * interrupted restore from that file. write() stores the moves, two folders and the stage, with
 * paths relative to the package's parent folder. rollBackInterruptedRestore() reads them back and
 * checks the whole journal before it touches any file. Depending on the stage, it then undoes the
 * renames or keeps them. Both ways end in finishInterruptedRestore(), which deletes the journal
 * last, so that a run cut short can be repeated.
 */
#include "store/RZRestoreJournal.h"

#include "platform/foundation/LocalizedString.h"
#include "store/RZBackupFiles.h"
#include "store/StoreLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QtDebug>

#include <optional>

using namespace rz::backup;

namespace
{

const QString kJournalSuffix = QStringLiteral(".restoring");
const QString kMovesKey = QStringLiteral("moves");
const QString kMadeFolderKey = QStringLiteral("madeFolder");
const QString kStagingFolderKey = QStringLiteral("stagingFolder");
const QString kMovedKey = QStringLiteral("moved");
// A journal is a few paths; anything much larger is not one of ours.
constexpr qint64 kMaximumJournalBytes = 1024 * 1024;

// Paths are kept relative to the folder that holds the package, so a journal names nothing
// outside it even when that folder has moved.
QString relativePath(const QDir &documents, const QString &path)
{
    return path.isEmpty() ? QString() : documents.relativeFilePath(path);
}

// Tells two cases apart: nullopt means the value is unusable and the journal damaged, while an
// empty string means that no folder was recorded.
std::optional<QString> absolutePath(const QDir &documents, const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QString relative = value.toString();
    if (relative.isEmpty())
        return QString();
    // Cleaning comes before the check so that inner steps upward show: "a/../../b" becomes "../b"
    // and is refused, while "a/../b" becomes "b" and passes.
    const QString clean = QDir::cleanPath(relative);
    if (QDir::isAbsolutePath(clean) || clean == QLatin1String("..") || clean.startsWith(QLatin1String("../")))
        return std::nullopt;
    return documents.filePath(clean);
}

// `reason` is used only when `underlying` holds no error; otherwise the underlying error is passed
// on in its place.
ns::Error rollbackError(const QString &reason, const QString &path, const ns::Error &underlying = {})
{
    return backupError(RZBackupErrorCodeRestoreFailed,
        RZLocalizedString("A restore that was interrupted could not be undone."),
        RZLocalizedString("Your library's files are in \u201c%1\u201d. Check that this folder can be written, "
                          "then open Tavlora again.")
            .arg(QFileInfo(path).absolutePath()),
        underlying ? underlying : fileError(reason, path));
}

} // namespace

QString RZRestoreJournal::pathForPackage(const QString &rootPath)
{
    // cleanPath drops a trailing slash; without that, "Library/" would give "Library/.restoring",
    // a file inside the package instead of beside it.
    return QDir::cleanPath(rootPath) + kJournalSuffix;
}

RZRestoreJournal::RZRestoreJournal(
    const QString &rootPath, QList<Move> moves, QString madeFolder, QString stagingFolder)
    : m_rootPath(QDir::cleanPath(rootPath))
    , m_moves(std::move(moves))
    , m_madeFolder(std::move(madeFolder))
    , m_stagingFolder(std::move(stagingFolder))
{
}

bool RZRestoreJournal::write(Stage stage, ns::Error *error) const
{
    const QDir documents = QFileInfo(m_rootPath).absoluteDir();
    QJsonArray moves;
    for (const auto &[source, destination] : m_moves)
        moves.append(QJsonArray { relativePath(documents, source), relativePath(documents, destination) });
    const QJsonObject journal { { kMovesKey, moves }, { kMadeFolderKey, relativePath(documents, m_madeFolder) },
        { kStagingFolderKey, relativePath(documents, m_stagingFolder) }, { kMovedKey, stage == Stage::Moved } };

    const QString path = pathForPackage(m_rootPath);
    QSaveFile file(path);
    // QSaveFile writes to a temporary file that commit() puts in place of the old journal, so a
    // failed change from Moving to Moved leaves the Moving journal readable.
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(journal).toJson()) < 0 || !file.commit()) {
        ns::setError(error, fileError(file.errorString(), path));
        return false;
    }
    return true;
}

void RZRestoreJournal::remove() const
{
    const QString path = pathForPackage(m_rootPath);
    if (!QFile::remove(path))
        qCWarning(lcStore, "Could not remove the finished restore's journal %s", qPrintable(path));
}

bool RZRestoreJournal::rollBackInterruptedRestore(const QString &rootPath, ns::Error *error)
{
    const QString path = pathForPackage(rootPath);
    if (!itemExists(path))
        return true;

    QFile file(path);
    if (!isRegularFile(path) || !file.open(QIODevice::ReadOnly) || file.size() > kMaximumJournalBytes) {
        ns::setError(error, rollbackError(QStringLiteral("The restore journal cannot be read"), path));
        return false;
    }
    // Text that is not valid JSON gives an empty object here; its missing keys then fail the
    // checks below, so it is reported as damaged.
    const QJsonObject journal = QJsonDocument::fromJson(file.readAll()).object();
    // Closed before the journal is deleted further on, since Windows may refuse to remove a file
    // that is still open.
    file.close();

    const QDir documents = QFileInfo(QDir::cleanPath(rootPath)).absoluteDir();
    const std::optional<QString> madeFolder = absolutePath(documents, journal.value(kMadeFolderKey));
    const std::optional<QString> stagingFolder = absolutePath(documents, journal.value(kStagingFolderKey));
    QList<Move> moves;
    bool readable = madeFolder && stagingFolder && journal.value(kMovesKey).isArray();
    for (const QJsonValue &value : journal.value(kMovesKey).toArray()) {
        const QJsonArray pair = value.toArray();
        const std::optional<QString> source = absolutePath(documents, pair.at(0));
        const std::optional<QString> destination = absolutePath(documents, pair.at(1));
        // One bad pair makes the whole journal unreadable, and no later pair can reset that.
        // Nothing has been renamed yet, so a damaged journal never leads to a partial undo. A pair
        // that is too short yields undefined values, which absolutePath() turns down.
        readable
            = readable && pair.size() == 2 && source && !source->isEmpty() && destination && !destination->isEmpty();
        if (readable)
            moves.append({ *source, *destination });
    }
    // A journal of an earlier version, which knew no stage, was always written before its
    // renames were made.
    const QJsonValue moved = journal.value(kMovedKey);
    readable = readable && (moved.isUndefined() || moved.isBool());
    if (!readable) {
        ns::setError(error, rollbackError(QStringLiteral("The restore journal is damaged"), path));
        return false;
    }

    if (moved.toBool()) {
        qCWarning(lcStore, "A restore of %s was interrupted as the library opened the restored files; keeping them",
            qPrintable(rootPath));
        // No made folder is passed on: it was made for the library's previous files, and a restore
        // that is kept leaves it alone.
        return finishInterruptedRestore(path, {}, *stagingFolder, error);
    }
    qCWarning(lcStore, "A restore of %s was interrupted; putting the library's files back", qPrintable(rootPath));

    // Whatever the restore got to, each rename either happened or did not; one that happened
    // left nothing at its source and its item at the destination. A rename that did not
    // happen may find its destination taken by the source of an earlier one, which is then
    // put back first: hence last first. Undoing runs the same way after an interrupted undo.
    for (auto move = moves.crbegin(); move != moves.crend(); ++move) {
        const auto &[source, destination] = *move;
        // Take the moves A to B, then S to A. If both were made, A goes back to S first, which
        // frees A for B. If only the first was made, S still exists and is skipped, and B goes
        // back to A.
        if (itemExists(source) || !itemExists(destination))
            continue;
        ns::Error renameError;
        // The source's parent folder may be gone by now, and a rename into a missing folder fails.
        // If mkpath() fails, renameError stays empty and the reason text is reported instead.
        if (!QDir().mkpath(QFileInfo(source).absolutePath()) || !renameItem(destination, source, &renameError)) {
            ns::setError(error,
                rollbackError(QStringLiteral("Could not move %1 back").arg(destination), destination, renameError));
            return false;
        }
    }

    return finishInterruptedRestore(path, *madeFolder, *stagingFolder, error);
}

bool RZRestoreJournal::finishInterruptedRestore(
    const QString &journalPath, const QString &madeFolder, const QString &stagingFolder, ns::Error *error)
{
    if (!madeFolder.isEmpty())
        QDir().rmdir(madeFolder);
    if (!stagingFolder.isEmpty() && itemExists(stagingFolder))
        removeItem(stagingFolder);
    // While the journal exists the next launch runs the rollback again; renames already undone are
    // then skipped, because their sources exist.
    if (!QFile::remove(journalPath)) {
        ns::setError(error, rollbackError(QStringLiteral("Could not remove the restore journal"), journalPath));
        return false;
    }
    return true;
}
