/*
 * Decodes single objects straight from the bytes of a binary property list. The constructor takes
 * the field widths, the position of the offset table and the top object from the trailer. From
 * then on an object number leads through the offset table to a marker byte, whose high half is the
 * type and low half a size code or count, and payload() finds the content behind it. The accessors
 * check neither bounds nor types, so callers choose one by kind(), as toVariant() does while it
 * walks the tree recursively.
 */
#include "platform/foundation/BinaryPropertyList.h"

#include "platform/foundation/PropertyListChecks.h"

#include <QDateTime>
#include <QVariantList>
#include <QVariantMap>
#include <QtEndian>

#include <cmath>
#include <cstring>

namespace ns::detail
{

namespace
{

constexpr qsizetype kTrailerSize = 32;
constexpr qint64 kReferenceDateMSecsSinceEpoch = 978307200000; // 2001-01-01T00:00:00Z

double doubleFromBits(quint64 bits)
{
    double value = 0;
    // Copying the bytes reinterprets the bit pattern without breaking the aliasing rules, as a
    // pointer cast would.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

BinaryPropertyList::BinaryPropertyList(const QByteArray &data)
    : m_bytes(reinterpret_cast<const uchar *>(data.constData()))
{
    // The trailer is the last 32 bytes: in 100 bytes of data it starts at byte 68. Shorter data
    // would put this pointer before the buffer.
    const uchar *trailer = m_bytes + data.size() - kTrailerSize;
    m_offsetSize = trailer[6];
    m_referenceSize = trailer[7];
    m_top = readBigEndian(trailer + 16, 8);
    m_tableOffset = readBigEndian(trailer + 24, 8);
}

const uchar *BinaryPropertyList::marker(Object object) const
{
    // Table entries are m_offsetSize bytes wide: with the table at 500 and a width of 2, the entry
    // of object 3 is at 506.
    return m_bytes + readBigEndian(m_bytes + m_tableOffset + object * quint64(m_offsetSize), m_offsetSize);
}

const uchar *BinaryPropertyList::payload(Object object, quint64 *count) const
{
    const uchar *at = marker(object);
    const uchar info = *at & 0x0F;
    const uchar type = *at >> 4;
    // Data, strings and containers carry a count, which 0xF moves into an integer after the
    // marker; other objects keep their size code there.
    const bool counted = type == 0x4 || type == 0x5 || type == 0x6 || type == 0xA || type == 0xD;
    if (!counted || info != 0x0F) {
        if (count)
            *count = info;
        return at + 1;
    }
    // The low half of the byte after the marker gives the width of the count as a power of two.
    // For 5F 10 14 the width is 1, the count 20, and the content starts 3 bytes after the marker.
    const int size = 1 << (at[1] & 0x0F);
    if (count)
        *count = readBigEndian(at + 2, size);
    return at + 2 + size;
}

BinaryPropertyList::Object BinaryPropertyList::reference(const uchar *at) const
{
    return readBigEndian(at, m_referenceSize);
}

BinaryPropertyList::Kind BinaryPropertyList::kind(Object object) const
{
    switch (*marker(object) >> 4) {
    case 0x0:
        return Kind::Boolean;
    case 0x1:
        return Kind::Integer;
    case 0x2:
        return Kind::Real;
    case 0x3:
        return Kind::Date;
    case 0x4:
        return Kind::Data;
    case 0xA:
        return Kind::Array;
    case 0xD:
        return Kind::Dictionary;
    // Both string types, 0x5 and 0x6, arrive here.
    default:
        return Kind::String;
    }
}

bool BinaryPropertyList::isAsciiString(Object object) const
{
    return (*marker(object) >> 4) == 0x5;
}

bool BinaryPropertyList::boolean(Object object) const
{
    return *marker(object) == 0x09;
}

qint64 BinaryPropertyList::integer(Object object) const
{
    quint64 sizeCode = 0;
    const uchar *bytes = payload(object, &sizeCode);
    // The size code is a power of two: marker 0x13 has code 3, so 8 bytes follow.
    const int size = 1 << sizeCode;
    // Of a 128-bit integer the low half.
    return qint64(size == 16 ? readBigEndian(bytes + 8, 8) : readBigEndian(bytes, size));
}

double BinaryPropertyList::real(Object object) const
{
    quint64 sizeCode = 0;
    const uchar *bytes = payload(object, &sizeCode);
    // Code 2 is a 4-byte float, widened on return; anything else is read as an 8-byte double,
    // dates included.
    if (sizeCode == 2) {
        const quint32 bits = quint32(readBigEndian(bytes, 4));
        float value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    return doubleFromBits(readBigEndian(bytes, 8));
}

QByteArray BinaryPropertyList::data(Object object) const
{
    quint64 count = 0;
    const uchar *bytes = payload(object, &count);
    // Makes a deep copy, so the result may outlive the property list's bytes.
    return QByteArray(reinterpret_cast<const char *>(bytes), qsizetype(count));
}

QString BinaryPropertyList::string(Object object) const
{
    quint64 count = 0;
    const uchar *bytes = payload(object, &count);
    if (isAsciiString(object))
        return QString::fromUtf8(reinterpret_cast<const char *>(bytes), qsizetype(count));
    // The count is in UTF-16 units, not bytes: 3 units take 6 bytes. The loop fills each unit, so
    // the text need not be initialised first.
    QString text(qsizetype(count), Qt::Uninitialized);
    for (quint64 i = 0; i < count; ++i)
        text[qsizetype(i)] = QChar(char16_t(readBigEndian(bytes + 2 * i, 2)));
    return text;
}

qsizetype BinaryPropertyList::count(Object container) const
{
    quint64 count = 0;
    payload(container, &count);
    return qsizetype(count);
}

BinaryPropertyList::Object BinaryPropertyList::element(Object array, qsizetype index) const
{
    return reference(payload(array) + quint64(index) * quint64(m_referenceSize));
}

BinaryPropertyList::Object BinaryPropertyList::key(Object dictionary, qsizetype index) const
{
    return reference(payload(dictionary) + quint64(index) * quint64(m_referenceSize));
}

BinaryPropertyList::Object BinaryPropertyList::value(Object dictionary, qsizetype index) const
{
    quint64 count = 0;
    const uchar *references = payload(dictionary, &count);
    // All key references come before all value references. With 3 entries and 1-byte references,
    // value 1 is at byte 3 + 1 = 4 of the payload.
    return reference(references + (count + quint64(index)) * quint64(m_referenceSize));
}

bool BinaryPropertyList::stringEquals(Object object, QStringView text) const
{
    quint64 count = 0;
    const uchar *bytes = payload(object, &count);
    if (isAsciiString(object)) {
        // Bytes past ASCII are UTF-8 to PropertyList::read, so only those need decoding.
        const QByteArrayView raw(bytes, qsizetype(count));
        for (const char byte : raw) {
            if (uchar(byte) >= 0x80)
                return QString::fromUtf8(raw) == text;
        }
        // Pure ASCII has one byte per character, so the lengths can be compared first and the text
        // matched without building a QString.
        return qsizetype(count) == text.size() && QLatin1StringView(raw) == text;
    }
    if (qsizetype(count) != text.size())
        return false;
    for (quint64 i = 0; i < count; ++i) {
        if (char16_t(readBigEndian(bytes + 2 * i, 2)) != text.at(qsizetype(i)).unicode())
            return false;
    }
    return true;
}

std::optional<BinaryPropertyList::Object> BinaryPropertyList::valueForKey(Object dictionary, QStringView key) const
{
    // Searching from the end can stop at the first match and still agree with toVariant(), where a
    // later duplicate overwrites an earlier one.
    for (qsizetype i = count(dictionary) - 1; i >= 0; --i) {
        if (stringEquals(this->key(dictionary, i), key))
            return value(dictionary, i);
    }
    return std::nullopt;
}

QVariant BinaryPropertyList::toVariant(Object object) const
{
    switch (kind(object)) {
    case Kind::Boolean:
        return boolean(object);
    case Kind::Integer:
        return integer(object);
    case Kind::Real:
        return real(object);
    case Kind::Date:
        // Seconds become whole milliseconds by rounding before the epochs are added: 1.5 gives
        // 1500, hence 978307201500.
        return QDateTime::fromMSecsSinceEpoch(
            kReferenceDateMSecsSinceEpoch + std::llround(real(object) * 1000), Qt::UTC);
    case Kind::Data:
        return data(object);
    case Kind::String:
        return string(object);
    case Kind::Array: {
        QVariantList elements;
        const qsizetype size = count(object);
        elements.reserve(size);
        for (qsizetype i = 0; i < size; ++i)
            elements.append(toVariant(element(object, i)));
        return elements;
    }
    case Kind::Dictionary: {
        QVariantMap entries;
        const qsizetype size = count(object);
        // Entries go in by ascending index, so the last of several equal keys stays in the map.
        for (qsizetype i = 0; i < size; ++i)
            entries.insert(string(key(object, i)), toVariant(value(object, i)));
        return entries;
    }
    }
    // Each Kind returns above; this only gives the function a value on every path.
    return {};
}

} // namespace ns::detail
