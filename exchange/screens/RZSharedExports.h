#pragma once

#include "exchange/RZImporter.h"
#include "platform/coredata/ManagedObjectID.h"
#include "platform/foundation/Error.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class RZExporter;
class RZLibrary;

// The work behind the export screen that needs no widgets: running an exporter away from the
// main thread, and the program's own folder of exported files with its clean-up.
namespace rzexport
{

// Days an exported file stays in the program's folder before a later visit of the export
// screen removes it.
inline constexpr int kSharedFileLifetimeDays = 40;

// What an export that failed for no reason the user can act on reports.
ns::Error unexpectedExportError();
// Whether the error says the user cancelled the work, which calls for no alert.
bool isCancellation(const ns::Error &error);

// Writes the case to `path` with the exporter, on a global queue, reading it in a private-queue
// child of the library's main context without undo; the completion runs on the main queue
// with the error, or a null one when the file was written. An exporter that fails without
// saying why gets an error of its own, so that a failure never reads as success. The progress
// block, if any, runs on the main queue with the latest fraction the exporter reported; reports
// that come faster than the main queue takes them are passed over.
void exportCase(RZLibrary *library, const ns::ManagedObjectID &caseID, std::shared_ptr<RZExporter> exporter,
    const QString &path, std::function<void(const ns::Error &)> completion, RZProgressBlock progress = {});

// "Shared" in the documents folder, beside the library package; empty without a library.
QString sharedFolderPath(const RZLibrary *library);
// The folder name of an export made at `date`: its seconds since 1 January 2001 (UTC) as "%f".
QString sharedSubfolderName(const QDateTime &date);
// The date a folder name stands for; none for a name that is not a number, or is 0.
std::optional<QDateTime> dateOfSharedSubfolder(const QString &name);
// Removes every entry of `folder` whose name stands for a date more than 40 days before `now`,
// folders with their contents (links are removed, never followed). Entries whose names are not
// numbers stay; failures are ignored.
void removeOldSharedFiles(const QString &folder, const QDateTime &now);

} // namespace rzexport
