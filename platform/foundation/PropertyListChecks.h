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

// The seconds since 2001-01-01T00:00:00Z that the library can hold for a date.
inline constexpr double kMinimumDateSeconds = -2147483648.0;
inline constexpr double kMaximumDateSecondsExclusive = 2147483648.0;

} // namespace ns::detail
