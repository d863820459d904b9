#pragma once

#include <QByteArray>
#include <QString>

// Checks run on untrusted property-list bytes before the underlying library parses them.
// That library recurses once per nesting level, expands shared binary objects into copies
// without bound and turns malformed numbers and dates into arbitrary values without a
// word; these checks refuse such input first.
namespace ns::detail
{

// Reads an unsigned big-endian integer of `size` bytes, as binary property lists store
// offsets, references and counts.
quint64 readBigEndian(const uchar *bytes, int size);

// True when `data` is a binary list whose trailer, offset table and every object reachable
// from the top lie inside the data, whose containers nest at most `maximumDepth` deep,
// whose expansion stays proportional to its size, and whose integers and dates fit what
// the library holds. Otherwise false, with the reason in `reason`.
bool checkBinaryPropertyList(const QByteArray &data, int maximumDepth, QString *reason);

// True when `data` is well-formed XML made only of property-list elements, nesting at most
// `maximumDepth` containers deep, whose integers, reals, dates and data are well-formed
// and in range. Otherwise false, with the reason in `reason`.
bool checkXmlPropertyList(const QByteArray &data, int maximumDepth, QString *reason);

// Dates are counted from 2001-01-01T00:00:00Z.
inline constexpr qint64 kReferenceDateSecondsSinceEpoch = 978307200;

// The seconds since the reference date that the library can hold for a date.
inline constexpr double kMinimumDateSeconds = -2147483648.0;
inline constexpr double kMaximumDateSecondsExclusive = 2147483648.0;

// XML cannot hold these characters at all, not even as references, and a reader refuses the
// whole document for one of them; the XML form leaves them out so that what it writes reads
// back. They are control characters nobody sees.
inline bool xmlCanHold(QChar character)
{
    const char16_t unit = character.unicode();
    return unit >= 0x20 ? unit != 0xFFFE && unit != 0xFFFF : unit == u'\t' || unit == u'\n' || unit == u'\r';
}

// The library's XML writer turns every real into a 64-bit integer (to see whether it is
// whole) and negates negative integers (to count their digits): undefined for a real that
// is not a number or lies outside the signed 64-bit range, and for the smallest integer.
// The XML form refuses those, wherever it is written, so that the library reads back
// whatever is written; the binary form holds them.
inline bool xmlHoldsReal(double number)
{
    constexpr double twoToThe63 = 9223372036854775808.0;
    return number > -twoToThe63 && number < twoToThe63;
}

} // namespace ns::detail
