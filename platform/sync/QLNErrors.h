#pragma once

#include <QString>
#include <stdexcept>

// The engine's own error domain and codes.
inline const QString QLNErrorDomain = QStringLiteral("QLNErrorDomain");

enum QLNErrorCode : qint64 {
    QLNErrorCodeUnknown = 0,
    // The operation was cancelled.
    QLNErrorCodeCancelled = 101,
    // The engine is busy with another leech, deleech or merge.
    QLNErrorCodeBusy = 102,
    // The store is not leeched, or already is.
    QLNErrorCodeNotLeeched = 103,
    QLNErrorCodeAlreadyLeeched = 104,
    // The store file or the engine's records in it cannot be read or written.
    QLNErrorCodeStoreAccess = 105,
    // The cloud data was reset elsewhere, or the account changed: the store left the cloud.
    QLNErrorCodeCloudDataReset = 106,
    QLNErrorCodeAccountChanged = 107,
    // A change set in the cloud, or another item there, cannot be read.
    QLNErrorCodeCorruptChangeSet = 108,
    // The merged changes could not be saved, also after reparation.
    QLNErrorCodeSaveOfMergedChangesFailed = 109,
    // Someone saved the same objects while a merge was being prepared; merging again helps.
    QLNErrorCodeConcurrentSave = 110,
    // A cloud file system found no item at the path: the one error that says the item is
    // absent rather than that the answer could not be had.
    QLNErrorCodeNoSuchCloudItem = 111,
    // A cloud file system cannot do what was asked (an operation it does not offer, a
    // directory where a file is needed, a parent that does not exist).
    QLNErrorCodeCloudOperationRefused = 112,
    // This machine's clock is off from the cloud's by more than a few minutes: nothing syncs
    // until it is set right. The difference is under QLNClockDifferenceKey.
    QLNErrorCodeClockOff = 113,
    // The cloud data is not complete yet (a change set is missing between others): merge
    // again later.
    QLNErrorCodeCloudDataIncomplete = 207,
};

// Of QLNErrorCodeClockOff: how far this machine's clock is ahead of the cloud's, in
// milliseconds (negative when behind).
inline const QString QLNClockDifferenceKey = QStringLiteral("QLNClockDifference");

// Raised for a call that can never be right (a programming error), never for conditions
// met at run time, which are errors handed to the caller.
class QLNException : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};
