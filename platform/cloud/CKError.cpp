/*
 * Builds errors of the cloud domain and reads them back. Details travel in the user-info map: the
 * makers store the item errors or the retry interval under a fixed key, and the readers look up
 * the same key, giving an empty optional or a default error when nothing is there.
 */
#include "platform/cloud/CKError.h"

namespace ck
{

ns::Error makeError(ErrorCode code, const QString &description, QVariantMap userInfo)
{
    // Replaces a description that the caller's userInfo may already hold under this key.
    userInfo.insert(ns::LocalizedDescriptionKey, description);
    return ns::Error(ErrorDomain, code, std::move(userInfo));
}

ns::Error makePartialFailure(const ItemErrors &itemErrors)
{
    return makeError(PartialFailure, QStringLiteral("Some items failed"),
        { { PartialErrorsByItemIDKey, QVariant::fromValue(itemErrors) } });
}

ns::Error makeRateLimited(double retryAfterSeconds)
{
    return makeError(
        RequestRateLimited, QStringLiteral("Request rate limited"), { { ErrorRetryAfterKey, retryAfterSeconds } });
}

bool isCloudError(const ns::Error &error, ErrorCode code)
{
    // Codes have meaning only within their domain, so an equal number from another domain must not
    // match.
    return error.domain() == ErrorDomain && error.code() == code;
}

bool isConnectionError(const ns::Error &error)
{
    return isCloudError(error, NetworkUnavailable) || isCloudError(error, NetworkFailure);
}

std::optional<ItemErrors> partialErrors(const ns::Error &error)
{
    const QVariant value = error.userInfo().value(PartialErrorsByItemIDKey);
    if (!value.canConvert<ItemErrors>())
        return std::nullopt;
    return value.value<ItemErrors>();
}

ns::Error itemErrorForRecordID(const ns::Error &error, const RecordID &recordID)
{
    // Zone items are skipped, the first match wins, and no match gives a default error, which
    // tests false.
    for (const ItemError &item : partialErrors(error).value_or(ItemErrors {}))
        if (!item.isZone() && item.recordID == recordID)
            return item.error;
    return {};
}

ns::Error itemErrorForZoneID(const ns::Error &error, const RecordZoneID &zoneID)
{
    for (const ItemError &item : partialErrors(error).value_or(ItemErrors {}))
        if (item.isZone() && item.zoneID == zoneID)
            return item.error;
    return {};
}

std::optional<double> retryAfterSeconds(const ns::Error &error)
{
    const QVariant value = error.userInfo().value(ErrorRetryAfterKey);
    if (!value.isValid())
        return std::nullopt;
    return value.toDouble();
}

} // namespace ck
