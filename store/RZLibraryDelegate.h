#pragma once

#include "platform/foundation/Error.h"

#include <QString>

class RZLibrary;

// What the library tells the application shell. Called on the main thread.
class RZLibraryDelegate
{
public:
    virtual ~RZLibraryDelegate() = default;

    // The sync engine switched sync off by itself.
    virtual void libraryWasForcedToDisableSync(RZLibrary *library, const ns::Error &error) = 0;

    // The stores could not be added; loading has ended without completing.
    virtual void libraryEncounteredCriticalError(RZLibrary *library, const ns::Error &error)
    {
        Q_UNUSED(library);
        Q_UNUSED(error);
    }

    virtual void libraryHasNewSyncDataAvailable(RZLibrary *library) { Q_UNUSED(library); }

    // A save failed even after the repairs, for the reason `error` gives; the shell tells the
    // user. The unsaved changes are still in the main context, for the next save to write.
    virtual void libraryCouldNotSave(RZLibrary *library, const ns::Error &error)
    {
        Q_UNUSED(library);
        Q_UNUSED(error);
    }

    // The package held only one of its two store files, and a fresh pair was made: the lone
    // file (with its companion files) was moved into `folderPath` inside the package, where
    // the user's data stays until someone decides what to do with it.
    virtual void libraryDidSetAsideStoreFiles(RZLibrary *library, const QString &folderPath)
    {
        Q_UNUSED(library);
        Q_UNUSED(folderPath);
    }
};
