/*
 * Runs an export in the background and looks after the folder that shared exports are put in.
 * exportCase() takes a token from the library's work ledger, exports from a child context on a
 * global queue, gives the token back and reports on the main queue; success, failure and
 * cancellation all arrive through the one completion. Shared exports lie in subfolders named by
 * their time in seconds since the reference date, and removeOldSharedFiles() reads their age back
 * from those names, not from file times.
 */
#include "exchange/screens/RZSharedExports.h"

#include "exchange/RZExporter.h"
#include "exchange/screens/ExchangeScreensLogging.h"
#include "model/RZCase.h"
#include "model/RZManagedObjectContext.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "store/RZLibrary.h"

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>

#include <atomic>
#include <cmath>

namespace rzexport
{

namespace
{

// Names farther from the reference date than this are taken for no date at all.
constexpr double kLargestSubfolderSeconds = 1.0e12;

const QDateTime &referenceDate()
{
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return date;
}

} // namespace

ns::Error unexpectedExportError()
{
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeUnexpectedFailure,
        RZLocalizedString(QStringLiteral("An unexpected error occurred, and Tavlora could not export the stack.")));
}

bool isCancellation(const ns::Error &error)
{
    return error.domain() == ns::CocoaErrorDomain && error.code() == RZUserCancelledErrorCode;
}

void exportCase(RZLibrary *library, const ns::ManagedObjectID &caseID, std::shared_ptr<RZExporter> exporter,
    const QString &path, std::function<void(const ns::Error &)> completion, RZProgressBlock progress)
{
    if (progress) {
        // One report at a time waits for the main queue; it shows the latest fraction when it runs.
        const auto latest = std::make_shared<std::atomic<float>>(0.0f);
        const auto waiting = std::make_shared<std::atomic<bool>>(false);
        exporter->setProgressUpdateBlock([progress, latest, waiting](float fraction) {
            latest->store(fraction);
            if (waiting->exchange(true))
                return;
            ns::DispatchQueue::main()->async([progress, latest, waiting] {
                // Cleared before latest is read: a fraction stored after the read then queues a
                // report of its own. In the other order the last fraction could be lost.
                waiting->store(false);
                progress(latest->load());
            });
        });
    }
    // Held until the export has let go of the library: a quit waits for it, and one asked for
    // while the library closes or is replaced does not begin.
    RZWorkLedger::Token work
        = library->workLedger()->begin(RZWorkLedger::Kind::Export, [exporter] { exporter->cancel(); });
    if (!work) {
        ns::DispatchQueue::main()->async(
            [completion] { completion(ns::Error(ns::CocoaErrorDomain, RZUserCancelledErrorCode)); });
        return;
    }
    ns::DispatchQueue::global()->async([library, caseID, exporter, path, completion, work]() mutable {
        ns::Error error;
        {
            RZManagedObjectContext context(ns::ManagedObjectContext::ConcurrencyType::PrivateQueue);
            context.setLibrary(library);
            context.setParentContext(library->managedObjectContext());
            context.setUndoManager(nullptr);
            context.performBlockAndWait([&] {
                auto *aCase = dynamic_cast<RZCase *>(context.existingObjectWithID(caseID, &error));
                // An exporter may return false without filling in the error, and an empty error
                // would reach the completion as a success.
                if (aCase && !exporter->exportCases({ aCase }, &context, path, &error) && !error)
                    error = unexpectedExportError();
                context.reset();
            });
        }
        // Given back only after the block above has destroyed the context, because a quit waiting
        // for this token may then take the library down.
        work.reset();
        if (error && !isCancellation(error))
            qCWarning(lcExchangeScreens).noquote() << "The export failed:" << error.debugDescription();
        ns::DispatchQueue::main()->async([completion, error] { completion(error); });
    });
}

QString sharedFolderPath(const RZLibrary *library)
{
    if (!library)
        return {};
    // The folder lies beside the library's root, not inside it: /data/Library gives /data/Shared.
    return QFileInfo(library->rootPath()).dir().filePath(QStringLiteral("Shared"));
}

QString sharedSubfolderName(const QDateTime &date)
{
    // One day after the reference date gives "86400.000000".
    return QString::asprintf("%f", double(referenceDate().msecsTo(date)) / 1000.0);
}

std::optional<QDateTime> dateOfSharedSubfolder(const QString &name)
{
    bool isNumber = false;
    const double seconds = name.toDouble(&isNumber);
    // The comparison is negated so that NaN is refused as well. The limit also keeps the
    // milliseconds below 1e15, well within a qint64.
    if (!isNumber || seconds == 0 || !(std::fabs(seconds) < kLargestSubfolderSeconds))
        return std::nullopt;
    return referenceDate().addMSecs(qint64(seconds * 1000.0));
}

void removeOldSharedFiles(const QString &folder, const QDateTime &now)
{
    const QDateTime oldest = now.addDays(-kSharedFileLifetimeDays);
    const QDir shared(folder);
    for (const QFileInfo &entry :
        shared.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const std::optional<QDateTime> date = dateOfSharedSubfolder(entry.fileName());
        if (!date || *date >= oldest)
            continue;
        // isDir() follows links, so without the second test a link to a folder would have its
        // target emptied.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

} // namespace rzexport
