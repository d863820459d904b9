#pragma once

#include "platform/cloud/CKRecordID.h"
#include "platform/foundation/Error.h"

#include <QList>
#include <QMetaType>
#include <optional>

namespace ck
{

inline const QString ErrorDomain = QStringLiteral("CKErrorDomain");

// The platform's codes, kept as numbers because callers compare them with stored values.
enum ErrorCode : qint64 {
    InternalError = 1,
    // Some items of a batch failed; their errors are in the user info (partialErrors()).
    PartialFailure = 2,
    NetworkUnavailable = 3,
    // The connection to the backend was lost or went silent during the request, or the request
    // waited too long for a lock (another connection of the account's, or the server's); either
    // way it may be made again.
    NetworkFailure = 4,
    ServiceUnavailable = 6,
    // Try again after retryAfterSeconds().
    RequestRateLimited = 7,
    NotAuthenticated = 9,
    UnknownItem = 11,
    InvalidArguments = 12,
    // A save onto a record whose change tag differs from the one given (or none was given).
    ServerRecordChanged = 14,
    // The local file of an asset to save cannot be read.
    AssetFileNotFound = 16,
    // The local file of an asset to save no longer has the size its record was made with.
    AssetFileModified = 17,
    // The change token belongs to an earlier life of the zone; fetch again from the beginning.
    ChangeTokenExpired = 21,
    ZoneNotFound = 26,
    UserDeletedZone = 28,
};

// User-info keys.
inline const QString PartialErrorsByItemIDKey = QStringLiteral("CKPartialErrors");
inline const QString ErrorRetryAfterKey = QStringLiteral("CKRetryAfter");

// One failed item of a partial failure: a record or, for zone operations, a zone.
struct ItemError {
    RecordID recordID;
    RecordZoneID zoneID;
    ns::Error error;

    bool isZone() const { return recordID.recordName().isEmpty(); }
    bool operator==(const ItemError &other) const
    {
        return recordID == other.recordID && zoneID == other.zoneID && error == other.error;
    }
};
using ItemErrors = QList<ItemError>;

ns::Error makeError(ErrorCode code, const QString &description, QVariantMap userInfo = {});
// Code 2 carrying the item errors.
ns::Error makePartialFailure(const ItemErrors &itemErrors);
// Code 7 carrying the interval after which the request may be repeated.
ns::Error makeRateLimited(double retryAfterSeconds);

bool isCloudError(const ns::Error &error, ErrorCode code);
// Whether a request failed for want of a connection: none could be made, or it was lost, went
// silent or was held back during the request. Asking again at once meets the same.
bool isConnectionError(const ns::Error &error);
// The item errors of a partial failure; empty optional when the error carries none (which is
// not the same as an empty list).
std::optional<ItemErrors> partialErrors(const ns::Error &error);
ns::Error itemErrorForRecordID(const ns::Error &error, const RecordID &recordID);
ns::Error itemErrorForZoneID(const ns::Error &error, const RecordZoneID &zoneID);
// The retry-after interval in seconds of a rate-limit (or service) error; empty when absent.
std::optional<double> retryAfterSeconds(const ns::Error &error);

} // namespace ck

Q_DECLARE_METATYPE(ck::ItemErrors)
