/*
 * Decodes one variant or one string-keyed map from big-endian bytes, with checks on sizes and
 * ranges. Reader keeps a position in the bytes and the first reason for a failure; its reading
 * methods return false on failure, and callers pass that straight up so that the whole read stops.
 * variant() and scalarOrContainer() call each other for nested values and hand a depth along to
 * bound the recursion. The two public functions read into a local, let finish() refuse leftover
 * bytes, and write the caller's output last.
 */
#include "platform/coredata/LegacyValueReader.h"

#include <QDataStream>
#include <QDateTime>
#include <QIODevice>
#include <QMetaType>
#include <QStringList>
#include <QtEndian>

#include <cstring>

namespace ns::legacy
{

namespace
{

// The stream's marks for a null string or data.
constexpr quint32 kNullSize = 0xFFFFFFFF;
constexpr qint64 kMillisecondsPerDay = 86400000;
constexpr quint32 kInvalidTime = 0xFFFFFFFF;
// Offsets from UTC stay within a day.
constexpr qint32 kMaximumOffsetSeconds = 86400;
// QColor's specs in the stream; the stores only ever held RGB colours.
constexpr qint8 kInvalidColor = 0;
constexpr qint8 kRgbColor = 1;
// The spec, alpha, three components and padding.
constexpr qsizetype kColorRecordSize = 1 + 5 * 2;

// Holds a reference to the bytes, so the array has to outlive the reader. After a failure the
// position may stand in the middle of a value, so nothing more should be read.
class Reader
{
public:
    explicit Reader(const QByteArray &bytes)
        : m_bytes(bytes)
    {
    }

    bool atEnd() const { return m_position == m_bytes.size(); }
    QString reason;

    // Keeps the first reason, so that a later failure cannot hide where things went wrong, and
    // returns false so that callers can fail in one statement.
    bool fail(const QString &text)
    {
        if (reason.isEmpty())
            reason = text;
        return false;
    }

    template <typename T> bool number(T *out)
    {
        // Compared before the bytes are touched. With 3 bytes left, a quint32 fails and the
        // position stays where it was.
        if (m_bytes.size() - m_position < qsizetype(sizeof(T)))
            return fail(QStringLiteral("The value ends too early."));
        *out = qFromBigEndian<T>(m_bytes.constData() + m_position);
        m_position += qsizetype(sizeof(T));
        return true;
    }

    bool real(double *out)
    {
        quint64 bits = 0;
        if (!number(&bits))
            return false;
        // The double arrives as its eight-byte bit pattern. Going through quint64 lets number()
        // put the bytes in order, and memcpy then reinterprets them without breaking the aliasing
        // rules.
        std::memcpy(out, &bits, sizeof bits);
        return true;
    }

    // The size of a string or data, with `unit` bytes per element; false for null.
    bool size(qsizetype unit, qsizetype *out, bool *isNull)
    {
        quint32 stored = 0;
        if (!number(&stored))
            return false;
        *isNull = stored == kNullSize;
        if (*isNull) {
            *out = 0;
            return true;
        }
        // The stored size counts bytes, not elements: with a unit of 2, a stored 6 means three
        // UTF-16 units and a stored 3 is refused. The size is held against the bytes left before a
        // caller allocates anything by it.
        if (stored % unit != 0 || qsizetype(stored) > m_bytes.size() - m_position)
            return fail(QStringLiteral("A string or data runs past the end of the value."));
        *out = qsizetype(stored);
        return true;
    }

    bool data(QByteArray *out)
    {
        qsizetype length = 0;
        bool isNull = false;
        if (!size(1, &length, &isNull))
            return false;
        *out = isNull ? QByteArray() : m_bytes.mid(m_position, length);
        // The length is 0 for null data, so the position then stays just behind the size.
        m_position += length;
        return true;
    }

    bool string(QString *out)
    {
        qsizetype length = 0;
        bool isNull = false;
        if (!size(2, &length, &isNull))
            return false;
        if (isNull) {
            *out = QString();
            return true;
        }
        // The length is in bytes, the string in UTF-16 units: 4 bytes give two units, read at
        // offsets 0 and 2. The loop has to fill each unit because the buffer starts uninitialized.
        QString text(length / 2, Qt::Uninitialized);
        for (qsizetype i = 0; i < text.size(); ++i)
            text[i] = QChar(qFromBigEndian<quint16>(m_bytes.constData() + m_position + 2 * i));
        m_position += length;
        *out = text;
        return true;
    }

    // A count is not compared with the bytes left, and no memory is reserved by it. A list
    // claiming too many items ends at the first one that is missing, since an item takes at least
    // four bytes.
    bool count(quint32 *out) { return number(out); }

    bool date(QDate *out)
    {
        // A day number outside QDate's range gives an invalid date, not a failure.
        qint64 julianDay = 0;
        if (!number(&julianDay))
            return false;
        *out = QDate::fromJulianDay(julianDay);
        return true;
    }

    bool time(QTime *out)
    {
        quint32 milliseconds = 0;
        if (!number(&milliseconds))
            return false;
        // Tested before the range, because this mark lies far above the last valid time and would
        // be refused there.
        if (milliseconds == kInvalidTime) {
            *out = QTime();
            return true;
        }
        // The last time accepted is 86399999, which is 23:59:59.999; 86400000 is already the next
        // day.
        if (milliseconds >= kMillisecondsPerDay)
            return fail(QStringLiteral("A time of day is out of range."));
        *out = QTime::fromMSecsSinceStartOfDay(int(milliseconds));
        return true;
    }

    bool dateTime(QDateTime *out)
    {
        QDate day;
        QTime timeOfDay;
        qint8 spec = 0;
        // The order of the calls is the order in the bytes. An offset follows only for one kind of
        // date, so the spec decides how much more is read.
        if (!date(&day) || !time(&timeOfDay) || !number(&spec))
            return false;
        switch (spec) {
        case Qt::LocalTime:
        case Qt::UTC:
            *out = QDateTime(day, timeOfDay, Qt::TimeSpec(spec));
            return true;
        case Qt::OffsetFromUTC: {
            qint32 offset = 0;
            if (!number(&offset))
                return false;
            if (offset < -kMaximumOffsetSeconds || offset > kMaximumOffsetSeconds)
                return fail(QStringLiteral("A date's offset from UTC is out of range."));
            *out = QDateTime(day, timeOfDay, Qt::OffsetFromUTC, offset);
            return true;
        }
        default:
            return fail(QStringLiteral("A date has a kind of time zone the stores never wrote."));
        }
    }

    bool color(QVariant *out)
    {
        if (m_bytes.size() - m_position < kColorRecordSize)
            return fail(QStringLiteral("The value ends too early."));
        const QByteArray record = m_bytes.mid(m_position, kColorRecordSize);
        // The position moves past the whole record before QColor's loader runs on the copy, so the
        // loader cannot take bytes that belong to the next value.
        m_position += kColorRecordSize;
        const auto spec = qint8(record.at(0));
        if (spec != kInvalidColor && spec != kRgbColor)
            return fail(QStringLiteral("A colour is not an RGB colour."));
        const QMetaType colorType(QMetaType::QColor);
        if (!colorType.isValid())
            return fail(QStringLiteral("A colour cannot be read without the GUI library."));
        // A record of fixed size whose spec was checked: QColor's own reader takes it.
        QVariant colorValue(colorType);
        QDataStream stream(record);
        if (!colorType.load(stream, colorValue.data()) || stream.status() != QDataStream::Ok)
            return fail(QStringLiteral("A colour cannot be read."));
        *out = colorValue;
        return true;
    }

    // Reads a count and then pairs of key and value, the values one level deeper than the map
    // itself. If a key comes twice, the later value replaces the earlier one.
    bool map(int depth, QVariantMap *out)
    {
        quint32 entries = 0;
        if (!count(&entries))
            return false;
        QVariantMap result;
        for (quint32 i = 0; i < entries; ++i) {
            QString key;
            QVariant value;
            if (!string(&key) || !variant(depth + 1, &value))
                return false;
            result.insert(key, value);
        }
        *out = result;
        return true;
    }

    // Reads a four-byte type and a one-byte null flag, then the payload. The payload is read even
    // when the flag says null and is then dropped, so that the position ends at the next value.
    bool variant(int depth, QVariant *out)
    {
        quint32 type = 0;
        qint8 isNull = 0;
        if (!number(&type) || !number(&isNull))
            return false;
        if (isNull != 0 && isNull != 1)
            return fail(QStringLiteral("A value has a malformed header."));
        const bool container
            = type == QMetaType::QVariantList || type == QMetaType::QVariantMap || type == QMetaType::QStringList;
        // Depth starts at 0, so containers are accepted at depths 0 to 63. A plain value may still
        // stand at depth 64, inside the innermost list.
        if (container && depth >= kMaximumDepth)
            return fail(QStringLiteral("The value nests too deep."));
        QVariant value;
        if (!scalarOrContainer(type, depth, &value))
            return false;
        // A null value of a type keeps its type, as the stream's reader made it.
        *out = isNull ? QVariant(QMetaType(int(type))) : value;
        return true;
    }

private:
    bool scalarOrContainer(quint32 type, int depth, QVariant *value)
    {
        switch (type) {
        // Nil has no payload: its header is the whole value.
        case QMetaType::UnknownType:
            *value = QVariant();
            return true;
        case QMetaType::Bool: {
            qint8 flag = 0;
            if (!number(&flag))
                return false;
            *value = flag != 0;
            return true;
        }
        case QMetaType::Int:
            return numberValue<qint32>(value);
        case QMetaType::UInt:
            return numberValue<quint32>(value);
        case QMetaType::LongLong:
            return numberValue<qint64>(value);
        case QMetaType::ULongLong:
            return numberValue<quint64>(value);
        case QMetaType::Double:
        case QMetaType::Float: {
            // The stream writes a float in double precision unless told otherwise.
            double number = 0;
            if (!real(&number))
                return false;
            *value = type == QMetaType::Float ? QVariant(float(number)) : QVariant(number);
            return true;
        }
        case QMetaType::QString: {
            QString text;
            if (!string(&text))
                return false;
            *value = text;
            return true;
        }
        case QMetaType::QByteArray: {
            QByteArray bytes;
            if (!data(&bytes))
                return false;
            *value = bytes;
            return true;
        }
        case QMetaType::QStringList: {
            quint32 items = 0;
            if (!count(&items))
                return false;
            QStringList list;
            for (quint32 i = 0; i < items; ++i) {
                QString text;
                if (!string(&text))
                    return false;
                list.append(text);
            }
            *value = list;
            return true;
        }
        case QMetaType::QVariantList: {
            quint32 items = 0;
            if (!count(&items))
                return false;
            QVariantList list;
            for (quint32 i = 0; i < items; ++i) {
                QVariant item;
                if (!variant(depth + 1, &item))
                    return false;
                list.append(item);
            }
            *value = list;
            return true;
        }
        case QMetaType::QVariantMap: {
            QVariantMap entries;
            // The depth goes in unchanged because map() adds the step for its values itself.
            if (!map(depth, &entries))
                return false;
            *value = entries;
            return true;
        }
        case QMetaType::QDate: {
            QDate day;
            if (!date(&day))
                return false;
            *value = day;
            return true;
        }
        case QMetaType::QTime: {
            QTime timeOfDay;
            if (!time(&timeOfDay))
                return false;
            *value = timeOfDay;
            return true;
        }
        case QMetaType::QDateTime: {
            QDateTime moment;
            if (!dateTime(&moment))
                return false;
            *value = moment;
            return true;
        }
        case QMetaType::QColor:
            return color(value);
        default:
            return fail(QStringLiteral("A value of type %1 is not one the stores wrote.").arg(type));
        }
    }

    // The variant takes the type T, so a quint32 comes back as an unsigned int and not as a wider
    // number.
    template <typename T> bool numberValue(QVariant *value)
    {
        T read = 0;
        if (!number(&read))
            return false;
        *value = QVariant::fromValue(read);
        return true;
    }

    const QByteArray &m_bytes;
    qsizetype m_position = 0;
};

// The read has already run by the time this is entered, as its result is an argument. A complete
// value with bytes left over becomes a failure here, and the reason pointer may be null.
bool finish(Reader &reader, bool read, QString *reason)
{
    if (read && !reader.atEnd())
        read = reader.fail(QStringLiteral("Bytes follow the value."));
    if (!read && reason)
        *reason = reader.reason;
    return read;
}

} // namespace

// On failure the caller's value keeps what it held; on success the reason is left alone.
bool readVariant(const QByteArray &bytes, QVariant *value, QString *reason)
{
    Reader reader(bytes);
    QVariant read;
    if (!finish(reader, reader.variant(0, &read), reason))
        return false;
    *value = read;
    return true;
}

// The bytes start directly with the number of entries, without the type and null flag that
// readVariant() expects. A value in the map stands at depth 1, as it would in a map inside a
// variant.
bool readVariantMap(const QByteArray &bytes, QVariantMap *map, QString *reason)
{
    Reader reader(bytes);
    QVariantMap read;
    if (!finish(reader, reader.map(0, &read), reason))
        return false;
    *map = read;
    return true;
}

} // namespace ns::legacy
