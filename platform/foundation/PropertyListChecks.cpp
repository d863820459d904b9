#include "platform/foundation/PropertyListChecks.h"

#include "platform/foundation/PropertyListStreamReader.h"

#include <QBuffer>

#include <QVarLengthArray>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace ns::detail
{

quint64 readBigEndian(const uchar *bytes, int size)
{
    // Offsets, references and counts take one or two bytes in all but the largest lists.
    switch (size) {
    case 1:
        return bytes[0];
    case 2:
        return qFromBigEndian<quint16>(bytes);
    case 4:
        return qFromBigEndian<quint32>(bytes);
    case 8:
        return qFromBigEndian<quint64>(bytes);
    default: {
        quint64 value = 0;
        for (int i = 0; i < size; ++i)
            value = (value << 8) | bytes[i];
        return value;
    }
    }
}

namespace
{

constexpr qsizetype kHeaderSize = 8;
// Small lists, such as the keyed archives of single values, are checked without a heap
// allocation.
constexpr qsizetype kInlineObjects = 64;
constexpr qsizetype kBinaryTrailerSize = 32;

// Decoded expansion of shared binary objects may exceed the data by this factor (writers
// share equal strings and data between many references) but never more.
constexpr quint64 kPayloadExpansionFactor = 16;
constexpr quint64 kMinimumPayloadAllowance = 64u << 20;

bool fail(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
    return false;
}

class BinaryChecker
{
public:
    BinaryChecker(const QByteArray &data, int maximumDepth)
        : m_bytes(reinterpret_cast<const uchar *>(data.constData()))
        , m_size(quint64(data.size()))
        , m_maximumDepth(maximumDepth)
    {
    }

    bool check(QString *reason)
    {
        if (m_size < quint64(kHeaderSize + 1 + kBinaryTrailerSize))
            return fail(reason, QStringLiteral("The binary property list is truncated."));
        if (std::memcmp(m_bytes, "bplist00", kHeaderSize) != 0)
            return fail(reason, QStringLiteral("The binary property list has an unknown header."));
        if (!readTrailer(reason) || !readOffsets(reason))
            return false;
        return walk(reason);
    }

private:
    struct Pending {
        quint64 object;
        int depth;
        bool isKey;
    };

    bool readTrailer(QString *reason)
    {
        const uchar *trailer = m_bytes + m_size - kBinaryTrailerSize;
        m_offsetSize = trailer[6];
        m_referenceSize = trailer[7];
        m_objectCount = readBigEndian(trailer + 8, 8);
        m_topObject = readBigEndian(trailer + 16, 8);
        m_tableOffset = readBigEndian(trailer + 24, 8);
        const quint64 tableLimit = m_size - kBinaryTrailerSize;
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_referenceSize < 1 || m_referenceSize > 8)
            return fail(reason, QStringLiteral("The binary property list has invalid integer sizes."));
        if (m_objectCount == 0 || m_topObject >= m_objectCount)
            return fail(reason, QStringLiteral("The binary property list has an invalid object count."));
        if (m_tableOffset <= quint64(kHeaderSize) || m_tableOffset >= tableLimit
            || m_objectCount > (tableLimit - m_tableOffset) / m_offsetSize)
            return fail(reason, QStringLiteral("The binary property list's offset table lies outside the data."));
        return true;
    }

    bool readOffsets(QString *reason)
    {
        m_offsets.reserve(qsizetype(m_objectCount));
        for (quint64 i = 0; i < m_objectCount; ++i) {
            const quint64 offset = readBigEndian(m_bytes + m_tableOffset + i * m_offsetSize, m_offsetSize);
            if (offset < quint64(kHeaderSize) || offset >= m_tableOffset)
                return fail(reason, QStringLiteral("An object offset lies outside the data."));
            m_offsets.push_back(offset);
        }
        return true;
    }

    // Reads the element count of the object whose marker is at `position`; `position` is
    // left on the first byte after the count.
    bool readCount(quint64 &position, quint64 &count, QString *reason) const
    {
        const uchar info = m_bytes[position] & 0x0F;
        ++position;
        if (info != 0x0F) {
            count = info;
            return true;
        }
        if (position >= m_tableOffset)
            return fail(reason, QStringLiteral("An object runs past the end of the data."));
        const uchar marker = m_bytes[position];
        const int size = 1 << (marker & 0x0F);
        if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3)
            return fail(reason, QStringLiteral("An object has an invalid element count."));
        ++position;
        if (quint64(size) > m_tableOffset - position)
            return fail(reason, QStringLiteral("An object runs past the end of the data."));
        count = readBigEndian(m_bytes + position, size);
        position += size;
        return true;
    }

    bool requireBytes(quint64 position, quint64 count, quint64 unit, QString *reason) const
    {
        if (position > m_tableOffset || count > (m_tableOffset - position) / unit)
            return fail(reason, QStringLiteral("An object runs past the end of the data."));
        return true;
    }

    bool reference(quint64 position, quint64 &object, QString *reason) const
    {
        object = readBigEndian(m_bytes + position, m_referenceSize);
        if (object >= m_objectCount)
            return fail(reason, QStringLiteral("An object refers to an object that does not exist."));
        return true;
    }

    bool addPayload(quint64 bytes, QString *reason)
    {
        const quint64 allowance = std::max(m_size * kPayloadExpansionFactor, kMinimumPayloadAllowance);
        if (bytes > allowance - m_payload)
            return fail(reason, QStringLiteral("The binary property list expands beyond its size."));
        m_payload += bytes;
        return true;
    }

    // The library asserts that a key holds no NUL character, ending the process.
    bool checkKey(quint64 position, QString *reason) const
    {
        quint64 start = position;
        quint64 count = 0;
        const uchar type = m_bytes[position] >> 4;
        if (type != 0x5 && type != 0x6)
            return fail(reason, QStringLiteral("A dictionary key is not a string."));
        const quint64 unit = type == 0x6 ? 2 : 1;
        if (!readCount(start, count, reason) || !requireBytes(start, count, unit, reason))
            return false;
        for (quint64 i = 0; i < count; ++i) {
            const uchar *character = m_bytes + start + i * unit;
            if (character[0] == 0 && (unit == 1 || character[1] == 0))
                return fail(reason, QStringLiteral("A dictionary key holds a NUL character."));
        }
        return true;
    }

    bool checkScalar(quint64 position, QString *reason)
    {
        const uchar marker = m_bytes[position];
        const uchar info = marker & 0x0F;
        switch (marker >> 4) {
        case 0x0:
            if (marker == 0x08 || marker == 0x09)
                return true;
            return fail(reason, QStringLiteral("The binary property list holds an unsupported object."));
        case 0x1: {
            if (info > 4)
                return fail(reason, QStringLiteral("An integer has an invalid size."));
            const int size = 1 << info;
            if (!requireBytes(position + 1, size, 1, reason))
                return false;
            if (size == 16) {
                // Only the low half is kept by the library; the high half must merely
                // extend its sign, or the value would change silently.
                const quint64 high = readBigEndian(m_bytes + position + 1, 8);
                const quint64 low = readBigEndian(m_bytes + position + 9, 8);
                const bool lowNegative = (low >> 63) != 0;
                if (high != (lowNegative ? ~quint64(0) : 0))
                    return fail(reason, QStringLiteral("An integer does not fit in 64 bits."));
            }
            return true;
        }
        case 0x2:
            if (info != 2 && info != 3)
                return fail(reason, QStringLiteral("A real number has an invalid size."));
            return requireBytes(position + 1, 1u << info, 1, reason);
        case 0x3: {
            if (marker != 0x33 || !requireBytes(position + 1, 8, 1, reason))
                return fail(reason, QStringLiteral("A date is malformed."));
            const quint64 bits = readBigEndian(m_bytes + position + 1, 8);
            double seconds = 0;
            std::memcpy(&seconds, &bits, sizeof seconds);
            if (!std::isfinite(seconds) || seconds < kMinimumDateSeconds || seconds >= kMaximumDateSecondsExclusive)
                return fail(reason, QStringLiteral("A date is out of range."));
            return true;
        }
        case 0x4:
        case 0x5:
        case 0x6: {
            quint64 start = position;
            quint64 count = 0;
            if (!readCount(start, count, reason))
                return false;
            const quint64 unit = (marker >> 4) == 0x6 ? 2 : 1;
            return requireBytes(start, count, unit, reason) && addPayload(count * unit, reason);
        }
        default:
            return fail(reason, QStringLiteral("The binary property list holds an unsupported object."));
        }
    }

    bool walk(QString *reason)
    {
        // Every reference is one slot of at least one byte, so a list whose containers are
        // not shared never visits more objects than it has bytes.
        // Counted when queued, so that the queue itself stays within that bound too.
        const quint64 maximumVisits = m_size + 1;
        quint64 visits = 1;
        Pending first { m_topObject, 0, false };
        QVarLengthArray<Pending, kInlineObjects> pending { first };
        while (!pending.empty()) {
            const Pending current = pending.back();
            pending.pop_back();
            quint64 position = m_offsets[qsizetype(current.object)];
            const uchar type = m_bytes[position] >> 4;
            if (current.isKey && !checkKey(position, reason))
                return false;
            if (type != 0xA && type != 0xD) {
                if (!checkScalar(position, reason))
                    return false;
                continue;
            }
            if (current.depth >= m_maximumDepth)
                return fail(reason, QStringLiteral("The property list nests too deep or refers to itself."));
            quint64 count = 0;
            if (!readCount(position, count, reason))
                return false;
            const quint64 references = type == 0xD ? 2 : 1;
            if (count > std::numeric_limits<quint64>::max() / references
                || !requireBytes(position, count * references, m_referenceSize, reason))
                return false;
            for (quint64 i = 0; i < count * references; ++i) {
                quint64 child = 0;
                if (!reference(position + i * m_referenceSize, child, reason))
                    return false;
                if (++visits > maximumVisits)
                    return fail(reason, QStringLiteral("The binary property list expands beyond its size."));
                pending.push_back({ child, current.depth + 1, type == 0xD && i < count });
            }
        }
        return true;
    }

    const uchar *m_bytes;
    quint64 m_size;
    int m_maximumDepth;
    int m_offsetSize = 0;
    int m_referenceSize = 0;
    quint64 m_objectCount = 0;
    quint64 m_topObject = 0;
    quint64 m_tableOffset = 0;
    quint64 m_payload = 0;
    QVarLengthArray<quint64, kInlineObjects> m_offsets;
};

} // namespace

bool checkBinaryPropertyList(const QByteArray &data, int maximumDepth, QString *reason)
{
    return BinaryChecker(data, maximumDepth).check(reason);
}

bool checkXmlPropertyList(const QByteArray &data, int maximumDepth, QString *reason)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    PropertyListStreamReader reader(&buffer, maximumDepth);
    PropertyListStreamReader::Item item = reader.readNext();
    while (item != PropertyListStreamReader::Item::EndDocument && item != PropertyListStreamReader::Item::Invalid)
        item = reader.readNext();
    if (reader.hasError())
        *reason = reader.failureReason();
    return !reader.hasError();
}

} // namespace ns::detail
