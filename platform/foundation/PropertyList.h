#pragma once

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace ns
{

// Reading and writing property lists, in the XML form and in the binary form.
//
// Values map to QVariant as follows: dictionary <-> QVariantMap, array <-> QVariantList
// (a QStringList is written as an array too), string <-> QString, integer <-> qint64
// (int, uint, qint64 and quint64 up to INT64_MAX are written), real <-> double (float is
// written too), boolean <-> bool, date <-> QDateTime in UTC, data <-> QByteArray.
// Any other value, an invalid QVariant inside a container included, makes the whole
// write fail; nothing is dropped silently. The XML form also refuses reals that are not
// numbers, infinite, or at or beyond +/-2^63, and the integer -2^63, which the underlying
// library cannot write as XML; the binary form holds them.
//
// Dates are held by the underlying library as whole seconds since 2001-01-01 in a 32-bit
// integer plus microseconds, so only dates from 1932-12-13T20:45:52Z through
// 2069-01-19T03:14:07Z can be written; the binary form keeps milliseconds, the XML form
// keeps whole seconds (sub-second parts are dropped there, as the format has none).
class PropertyList
{
public:
    enum class Format { Xml, Binary };

    // The errors of this class are in this domain with the codes below.
    static inline const QString ErrorDomain = QStringLiteral("NSCocoaErrorDomain");
    enum ErrorCode : qint64 {
        FileReadUnknownError = 256,
        FileReadNoSuchFileError = 260,
        FileWriteUnknownError = 512,
        ReadCorruptError = 3840,
        WriteInvalidError = 3852,
    };

    // Containers nested deeper than this are refused on reading and on writing, so that
    // hostile input can never exhaust the stack.
    static constexpr int kMaximumDepth = 512;

    // The value of a property list in either form (the form is detected from the data and
    // reported through `formatOut`). A malformed, truncated or over-deep list answers an
    // invalid QVariant and sets `error`.
    static QVariant read(const QByteArray &data, Format *formatOut = nullptr, Error *error = nullptr);

    // `value` serialised in `format`; an empty array and `error` when `value` holds
    // something a property list cannot hold.
    static QByteArray write(const QVariant &value, Format format, Error *error = nullptr);

    static QVariant readFile(const QString &path, Format *formatOut = nullptr, Error *error = nullptr);

    // Writes atomically: the file at `path` is either the complete new list or untouched.
    static bool writeFile(const QString &path, const QVariant &value, Format format, Error *error = nullptr);
};

} // namespace ns
