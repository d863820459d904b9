/*
 * Builds errors and reads them back, with each text kept in the user info map under a fixed key. A
 * missing text reads as an empty string, except the description, which falls back to a generic
 * sentence. An underlying error is a value in the same map, so errors can form a chain.
 */
#include "platform/foundation/Error.h"

#include <QCoreApplication>

namespace ns
{

Error::Error(QString domain, qint64 code, QVariantMap userInfo)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_userInfo(std::move(userInfo))
{
}

Error Error::withDescription(const QString &domain, qint64 code, const QString &description,
    const QString &recoverySuggestion, QVariantMap userInfo)
{
    // The arguments win over entries the caller already put into userInfo, but an empty suggestion
    // leaves one that is there untouched.
    userInfo.insert(LocalizedDescriptionKey, description);
    if (!recoverySuggestion.isEmpty())
        userInfo.insert(LocalizedRecoverySuggestionKey, recoverySuggestion);
    return Error(domain, code, std::move(userInfo));
}

QString Error::localizedDescription() const
{
    const QString stored = m_userInfo.value(LocalizedDescriptionKey).toString();
    if (!stored.isEmpty())
        return stored;
    return QCoreApplication::translate("ns::Error", "The operation couldn't be completed. (%1 error %2.)")
        .arg(m_domain)
        .arg(m_code);
}

QString Error::localizedRecoverySuggestion() const
{
    return m_userInfo.value(LocalizedRecoverySuggestionKey).toString();
}

QString Error::localizedFailureReason() const
{
    return m_userInfo.value(LocalizedFailureReasonKey).toString();
}

Error Error::underlyingError() const
{
    // A missing key or a value of another type gives a null error, which is what ends the
    // recursion in debugDescription().
    return m_userInfo.value(UnderlyingErrorKey).value<Error>();
}

QString Error::debugDescription() const
{
    QString text
        = QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(m_domain).arg(m_code).arg(localizedDescription());
    const Error underlying = underlyingError();
    if (underlying)
        text += QStringLiteral(" (underlying: %1)").arg(underlying.debugDescription());
    return text;
}

bool Error::operator==(const Error &other) const
{
    return m_domain == other.m_domain && m_code == other.m_code && m_userInfo == other.m_userInfo;
}

} // namespace ns
