#pragma once

#include "platform/foundation/Error.h"

#include <QString>
#include <functional>

class RZLibrary;

// The whole library as one file that another machine opens to replace its library with this
// one: a zip holding "Library.tavloralib/" with the two stores, snapshotted at one moment as a
// backup is, and the media folder. Nothing else of the package or the documents folder goes
// in: not the live store files, which may be half-way through a save, nor backups, nor the
// cloud's folders.
class RZLibraryExport
{
public:
    static inline const QString kFileExtension = QStringLiteral("tavloralibzip");
    static inline const QString kDefaultFileName = QStringLiteral("ExportedLibrary.tavloralibzip");
    static inline const QString kPackageName = QStringLiteral("Library.tavloralib");

    // Saves the library, then writes the archive at `zipPath` on the backups' queue; the
    // completion runs on the main queue. A file already at `zipPath` is replaced only by a
    // whole archive: on failure it stays as it was, and nothing half-written is left.
    static void exportLibrary(
        RZLibrary *library, const QString &zipPath, std::function<void(const ns::Error &)> completion);
};
