#pragma once

#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace ns
{

// Keys of an error's user info.
inline const QString LocalizedDescriptionKey = QStringLiteral("NSLocalizedDescription");
inline const QString LocalizedRecoverySuggestionKey = QStringLiteral("NSLocalizedRecoverySuggestion");
inline const QString LocalizedFailureReasonKey = QStringLiteral("NSLocalizedFailureReason");
inline const QString UnderlyingErrorKey = QStringLiteral("NSUnderlyingError");
inline const QString FilePathErrorKey = QStringLiteral("NSFilePath");

// An error handed back to a caller: a domain, a code and user info. A default-constructed
// error is null ("no error"); out-parameters are `ns::Error *` and may be null.
class Error
{
public:
    Error() = default;
    Error(QString domain, qint64 code, QVariantMap userInfo = {});

    // An error with the text a user sees in an alert and how to recover.
    static Error withDescription(const QString &domain, qint64 code, const QString &description,
        const QString &recoverySuggestion = {}, QVariantMap userInfo = {});

    bool isNull() const { return m_domain.isEmpty(); }
    explicit operator bool() const { return !isNull(); }

    const QString &domain() const { return m_domain; }
    qint64 code() const { return m_code; }
    const QVariantMap &userInfo() const { return m_userInfo; }

    // The stored description, or a generic sentence naming domain and code.
    QString localizedDescription() const;
    QString localizedRecoverySuggestion() const;
    QString localizedFailureReason() const;
    Error underlyingError() const;

    // One line for logs: domain, code and description.
    QString debugDescription() const;

    bool operator==(const Error &other) const;

private:
    QString m_domain;
    qint64 m_code = 0;
    QVariantMap m_userInfo;
};

// Stores `error` into an optional out-parameter.
inline void setError(Error *out, Error error)
{
    if (out)
        *out = std::move(error);
}

} // namespace ns

Q_DECLARE_METATYPE(ns::Error)

// The application's own error domain and codes.
inline const QString RZErrorDomain = QStringLiteral("RZErrorDomain");
// The HTTP client's domain; its codes are HTTP statuses.
inline const QString RZNetworkerDomain = QStringLiteral("RZNetworkerDomain");

enum RZErrorCode : qint64 {
    // Data not fetched, a format not supported, or an exception during a save.
    RZErrorCodeNotFetchedOrUnsupported = -1,
    // Unexpected failure while unzipping, saving imported data or exporting.
    RZErrorCodeUnexpectedFailure = 0,
    RZErrorCodeOlderLibraryUnreadable = 100,
    RZErrorCodeNotesLimitTooSmall = 200,
    RZErrorCodeDelimitedTextUnreadable = 301,
    RZErrorCodeStudyArchiveUnreadable = 302,
    // Parsing stopped, or a study archive cannot be imported.
    RZErrorCodeParsingStopped = 500,
    // The library's work did not stop in time for its files to be replaced.
    RZErrorCodeLibraryBusy = 600,
};
