/*
 * Turns change sets into a compact big-endian byte stream and back, refusing bytes that do not
 * form a whole set. Writer and Reader mirror each other field for field, and both ways of
 * producing a set, in memory or straight into a device, go through writeHeader and writeChange, so
 * their bytes agree. Reading goes header first, then the changes, then a test that nothing
 * follows. One path decodes the changes into a list; the other checks them without building
 * anything, keeps the bytes and decodes them again per visit. The sorted value list that changes
 * carry is implemented here too.
 */
#include "platform/sync/QLNChangeSet.h"

#include "platform/sync/QLNErrors.h"

#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

namespace
{

// The first four bytes of a set, tested before any other field so that foreign data is refused at
// once.
constexpr quint32 kMagic = 0x514C4E43; // "QLNC"
// readHeader accepts this number alone, so raising it makes sets already written unreadable unless
// the reader also learns to take the older one.
constexpr quint16 kFormat = 1;

// These numbers stand in the encoded bytes ahead of each value, so an existing one must keep its
// meaning. A tag not listed here makes the value unreadable, and with it the whole set.
enum ValueTag : quint8 {
    Nil = 0,
    Text = 1,
    Integer = 2,
    Real = 3,
    Bytes = 4,
    TextList = 5,
    Boolean = 6,
};

// Writes the stream QDataStream writes (Qt_6_0, big-endian) straight into the bytes, which
// the reader below reads back: a save of thousands of objects encodes every value, and a
// QDataStream over a buffer costs a device call per field.
class Writer
{
public:
    explicit Writer(QByteArray *data)
        : m_data(data)
    {
    }

    template <typename T> void write(T value)
    {
        // The position is kept as an offset because resize may move the buffer; the pointer is
        // taken only afterwards.
        const qsizetype at = m_data->size();
        m_data->resize(at + qsizetype(sizeof(T)));
        qToBigEndian<T>(value, m_data->data() + at);
    }
    void write(bool value) { write(quint8(value ? 1 : 0)); }
    // Sent as its bit pattern, so the number comes back exactly, with no rounding through text.
    void write(double value) { write(std::bit_cast<quint64>(value)); }
    void write(const QString &text)
    {
        // Null and empty stay distinct: null is the size ffffffff with nothing after it, empty is
        // the size 0.
        if (text.isNull()) {
            write(kNullSize);
            return;
        }
        // The size is in bytes, not characters: "ab" becomes 00 00 00 04, then 00 61 00 62.
        write(quint32(text.size() * 2));
        const qsizetype at = m_data->size();
        m_data->resize(at + text.size() * 2);
        qToBigEndian<char16_t>(text.utf16(), text.size(), m_data->data() + at);
    }
    void write(const QByteArray &bytes)
    {
        if (bytes.isNull()) {
            write(kNullSize);
            return;
        }
        write(quint32(bytes.size()));
        m_data->append(bytes);
    }
    void write(const QStringList &list)
    {
        write(quint32(list.size()));
        for (const QString &text : list)
            write(text);
    }
    // Writes a tag and then the payload in the form the tag implies. The type is narrowed on the
    // way: a float comes back as a double, and a number of any integer type as a qint64.
    void value(const QVariant &value)
    {
        switch (value.metaType().id()) {
        case QMetaType::UnknownType:
            write(quint8(Nil));
            return;
        case QMetaType::QString:
            write(quint8(Text));
            write(*static_cast<const QString *>(value.constData()));
            return;
        case QMetaType::Bool:
            write(quint8(Boolean));
            write(value.toBool());
            return;
        case QMetaType::Double:
        case QMetaType::Float:
            write(quint8(Real));
            write(value.toDouble());
            return;
        case QMetaType::QByteArray:
            write(quint8(Bytes));
            write(*static_cast<const QByteArray *>(value.constData()));
            return;
        case QMetaType::QStringList:
            write(quint8(TextList));
            write(*static_cast<const QStringList *>(value.constData()));
            return;
        default:
            // Reached only by types without a case above, so a null QString is still written as
            // Text and returns as a null string, not as nil.
            if (value.isNull()) {
                write(quint8(Nil));
                return;
            }
            write(quint8(Integer));
            write(qint64(value.toLongLong()));
            return;
        }
    }

private:
    static constexpr quint32 kNullSize = 0xffffffff;

    QByteArray *m_data;
};

// Reads the stream QDataStream writes (Qt_6_0, big-endian) straight from the bytes: a merge
// decodes tens of thousands of changes, and a QDataStream over a buffer costs a device call
// and a reallocation per string. Property and entity names repeat in every change, so each
// distinct one becomes a QString once and is shared after that.
class Reader
{
public:
    // Reads from `from` bytes into `data`.
    explicit Reader(const QByteArray &data, qsizetype from = 0)
        : m_start(reinterpret_cast<const uchar *>(data.constData()))
        , m_at(m_start + from)
        , m_end(m_start + data.size())
    {
    }

    bool atEnd() const { return m_at == m_end; }
    // Counted from the start of the data even when reading began further in, so it can be handed
    // to another Reader over the same bytes.
    qsizetype offset() const { return m_at - m_start; }
    // A count can never exceed the bytes left: each element takes at least one.
    bool count(quint32 *value) { return read(value) && *value <= quint32(m_end - m_at); }
    // On too few bytes it returns false and leaves both the value and the position as they were.
    template <typename T> bool read(T *value)
    {
        const uchar *bytes = take(sizeof(T));
        if (!bytes)
            return false;
        *value = qFromBigEndian<T>(bytes);
        return true;
    }
    bool read(bool *value)
    {
        quint8 byte = 0;
        // Any byte other than 0 reads as true, though Writer produces only 0 and 1.
        return read(&byte) && (*value = byte != 0, true);
    }
    bool read(double *value)
    {
        quint64 bits = 0;
        return read(&bits) && (*value = std::bit_cast<double>(bits), true);
    }
    bool read(QString *text)
    {
        QByteArrayView raw;
        if (!rawText(&raw))
            return false;
        *text = textOf(raw);
        return true;
    }
    bool read(QByteArray *bytes)
    {
        quint32 size = 0;
        if (!read(&size))
            return false;
        if (size == kNullSize) {
            *bytes = QByteArray();
            return true;
        }
        // The bytes are copied out here, so a decoded value does not depend on the data it was
        // read from.
        const uchar *start = take(size);
        return start && (*bytes = QByteArray(reinterpret_cast<const char *>(start), size), true);
    }
    bool read(QStringList *list)
    {
        quint32 size = 0;
        if (!count(&size))
            return false;
        // Only the first reservation is capped; a longer list still grows as its texts are read.
        list->reserve(std::min(size, quint32(1024)));
        for (quint32 i = 0; i < size; ++i) {
            QString text;
            if (!read(&text))
                return false;
            list->append(std::move(text));
        }
        return true;
    }
    // A name that recurs (a property, an entity, a machine), shared between its occurrences.
    bool name(QString *text)
    {
        QByteArrayView raw;
        if (!rawText(&raw))
            return false;
        // Answered before the search, since a null view compares equal to an empty one and could
        // otherwise return a kept empty name.
        if (raw.isNull()) {
            *text = QString();
            return true;
        }
        // Names come back in the same order change after change (an entity's properties in key
        // order), so the one after the last found is tried first: cheaper than hashing each.
        const qsizetype count = qsizetype(m_names.size());
        // Tries the kept names in a circle starting at m_nextName. With a, b, c kept and b just
        // found, the order is c, a, b. With no names kept the loop does not run, so the remainder
        // by count never divides by zero.
        for (qsizetype step = 0; step < count; ++step) {
            const qsizetype index = (m_nextName + step) % count;
            if (m_names[size_t(index)].first == raw) {
                // May equal count after the last name; the remainder above brings it back to 0.
                m_nextName = index + 1;
                *text = m_names[size_t(index)].second;
                return true;
            }
        }
        *text = textOf(raw);
        // A change set from the cloud may hold any number of distinct names; past a model's
        // worth, they are read without being kept, so the search stays short.
        if (count < kMaximumSharedNames) {
            // Keyed by the undecoded bytes, so a later match costs a comparison and no conversion.
            m_names.emplace_back(raw, *text);
            m_nextName = count + 1;
        }
        return true;
    }
    bool skipText(bool *empty = nullptr)
    {
        QByteArrayView raw;
        if (!rawText(&raw))
            return false;
        if (empty)
            *empty = raw.isEmpty();
        return true;
    }
    // With `value` null, passes over the value with the same checks, making nothing.
    bool value(QVariant *value)
    {
        quint8 tag = 0;
        if (!read(&tag))
            return false;
        // Both modes must consume the same number of bytes for a tag, or a set that passed the
        // check would be misread when its changes are decoded.
        switch (tag) {
        case Nil:
            if (value)
                *value = QVariant();
            return true;
        case Text:
            return value ? readAs<QString>(value) : skipText();
        case Integer:
            return value ? readAs<qint64>(value) : take(sizeof(qint64)) != nullptr;
        case Real:
            return value ? readAs<double>(value) : take(sizeof(double)) != nullptr;
        case Bytes: {
            if (value)
                return readAs<QByteArray>(value);
            quint32 size = 0;
            // The null size is tested first because no bytes follow it; taking that many would
            // fail.
            return read(&size) && (size == kNullSize || take(size));
        }
        case TextList: {
            if (value)
                return readAs<QStringList>(value);
            quint32 size = 0;
            if (!count(&size))
                return false;
            for (quint32 i = 0; i < size; ++i) {
                if (!skipText())
                    return false;
            }
            return true;
        }
        case Boolean:
            return value ? readAs<bool>(value) : take(1) != nullptr;
        // The length of an unknown value cannot be told, so reading cannot go on past it.
        default:
            return false;
        }
    }

private:
    static constexpr quint32 kNullSize = 0xffffffff;
    static constexpr qsizetype kMaximumSharedNames = 256;

    // The one place where the position moves. It compares the size with the bytes left before
    // advancing, so m_at never passes m_end, and a failed call moves nothing.
    const uchar *take(qsizetype size)
    {
        if (m_end - m_at < size)
            return nullptr;
        const uchar *start = m_at;
        m_at += size;
        return start;
    }
    template <typename T> bool readAs(QVariant *value)
    {
        // Starts from an empty T, which the list reader relies on because it appends.
        T decoded {};
        if (!read(&decoded))
            return false;
        *value = QVariant::fromValue(std::move(decoded));
        return true;
    }
    // The UTF-16 bytes of a string, null for a null string.
    bool rawText(QByteArrayView *raw)
    {
        quint32 size = 0;
        if (!read(&size))
            return false;
        // Must come before the test for an odd size: ffffffff is itself odd and would be refused
        // as a broken string.
        if (size == kNullSize) {
            *raw = QByteArrayView();
            return true;
        }
        // A UTF-16 unit takes two bytes, so an odd size cannot be a string.
        if (size % 2 != 0)
            return false;
        const uchar *start = take(size);
        if (!start)
            return false;
        *raw = QByteArrayView(start, size);
        return true;
    }
    static QString textOf(QByteArrayView raw)
    {
        if (raw.isNull())
            return QString();
        // An empty string read back is empty, not null, as it was written.
        if (raw.isEmpty())
            return QString(QLatin1StringView(""));
        QString text(raw.size() / 2, Qt::Uninitialized);
        qFromBigEndian<char16_t>(raw.data(), raw.size() / 2, text.data());
        return text;
    }

    const uchar *m_start;
    const uchar *m_at;
    const uchar *m_end;
    // The views point into the data being read, so that data must outlive the Reader. The strings
    // own their text and may be kept longer.
    std::vector<std::pair<QByteArrayView, QString>> m_names;
    qsizetype m_nextName = 0;
};

} // namespace

// Goes through insert, so the entries may be given in any order, and of two with the same name the
// later one stays.
QLNValues::QLNValues(std::initializer_list<Entry> entries)
{
    m_entries.reserve(qsizetype(entries.size()));
    for (const Entry &entry : entries)
        insert(entry.first, entry.second);
}

QLNValues::const_iterator QLNValues::find(const QString &key) const
{
    // Finds the first entry not less than the key, which may be a different name, hence the
    // equality test after it. This works only while the entries stay sorted.
    const auto at = std::lower_bound(m_entries.cbegin(), m_entries.cend(), key,
        [](const Entry &entry, const QString &wanted) { return entry.first < wanted; });
    return at != m_entries.cend() && at->first == key ? at : m_entries.cend();
}

void QLNValues::insert(QString key, QVariant value)
{
    // Values mostly come in name order, so the end is tried first.
    if (m_entries.isEmpty() || m_entries.constLast().first < key) {
        // Strictly greater than the last name, so appending keeps the order and cannot make a
        // duplicate.
        m_entries.emplace_back(std::move(key), std::move(value));
        return;
    }
    // Here the key is at or before the last name. With a and c present, b finds c and goes in
    // front of it; a second c finds c and replaces its value.
    const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), key,
        [](const Entry &entry, const QString &wanted) { return entry.first < wanted; });
    if (at != m_entries.end() && at->first == key)
        at->second = std::move(value);
    else
        m_entries.insert(at, { std::move(key), std::move(value) });
}

QVariant QLNValues::value(const QString &key) const
{
    // A stored nil and a missing key give the same answer; contains tells them apart.
    const const_iterator found = find(key);
    return found != m_entries.cend() ? found->second : QVariant();
}

namespace
{

// The count must stay the last field: QLNChangeSetWriter finds its place by stepping back four
// bytes from the end of the header.
void writeHeader(Writer &out, const QString &machine, qint64 sequence, qint64 time, quint32 changeCount)
{
    out.write(kMagic);
    out.write(kFormat);
    out.write(machine);
    out.write(qint64(sequence));
    out.write(qint64(time));
    out.write(changeCount);
}

// Values go out in name order, as QLNValues holds them, so equal values give equal bytes whatever
// order they were inserted in.
void writeChange(Writer &out, const QLNObjectChange &change)
{
    out.write(quint8(change.kind));
    out.write(change.globalIdentifier);
    out.write(change.entityName);
    out.write(quint32(change.values.size()));
    for (const auto &[key, value] : change.values) {
        out.write(key);
        out.value(value);
    }
}

} // namespace

QByteArray QLNChangeSet::encoded() const
{
    QByteArray data;
    Writer out(&data);
    writeHeader(out, machine, sequence, time, quint32(changes.size()));
    for (const QLNObjectChange &change : changes)
        writeChange(out, change);
    return data;
}

// The set may begin anywhere in the device, since positions are reckoned from where the device
// stood. For a machine named "ab" the header takes 34 bytes, and the count goes 30 bytes after the
// start.
QLNChangeSetWriter::QLNChangeSetWriter(QIODevice &device, const QString &machine, qint64 sequence, qint64 time)
    : m_device(device)
    , m_start(device.pos())
{
    Writer out(&m_buffer);
    // The zero holds the place of the count until finish overwrites it.
    writeHeader(out, machine, sequence, time, 0);
    // Where the count goes once it is known: the last field of the header.
    m_countAt = m_start + m_buffer.size() - qint64(sizeof(quint32));
    flush();
}

// Reports no failure itself; a write that fails here shows in the result of finish.
void QLNChangeSetWriter::add(const QLNObjectChange &change)
{
    Writer out(&m_buffer);
    writeChange(out, change);
    ++m_count;
    // Written out a few changes at a time, so that the buffer stays small however many come.
    if (m_buffer.size() >= kBufferBytes)
        flush();
}

bool QLNChangeSetWriter::finish()
{
    // The remaining changes must be out before the end position is noted, or the count would be
    // followed by a seek to the wrong place.
    flush();
    const qint64 end = m_device.pos();
    QByteArray count;
    Writer(&count).write(m_count);
    // Each step runs only if the ones before it succeeded, so after an earlier failed write the
    // count is not filled in.
    const bool written
        = m_ok && m_device.seek(m_countAt) && m_device.write(count) == count.size() && m_device.seek(end);
    m_ok = written;
    return written;
}

qint64 QLNChangeSetWriter::size() const
{
    // Includes changes still in the buffer. It relies on the device position, so nothing else may
    // move the device while the set is being written.
    return m_device.pos() + m_buffer.size() - m_start;
}

void QLNChangeSetWriter::flush()
{
    // A failure sticks: after it nothing more is written, and the buffer is still emptied, so
    // further changes do not pile up in memory.
    if (m_ok && !m_buffer.isEmpty())
        m_ok = m_device.write(m_buffer) == m_buffer.size();
    m_buffer.clear();
}

namespace
{

// Every refusal carries the same code; only the reason in the text differs.
ns::Error corruptChangeSet(const QString &why)
{
    return ns::Error::withDescription(QLNErrorDomain, QLNErrorCodeCorruptChangeSet,
        QStringLiteral("A change set in the cloud cannot be read: %1.").arg(why));
}

struct Header {
    QString machine;
    qint64 sequence = 0;
    qint64 time = 0;
    quint32 changeCount = 0;
};

bool readHeader(Reader &in, Header *header, QString *why)
{
    quint32 magic = 0;
    quint16 format = 0;
    if (!in.read(&magic) || magic != kMagic)
        return *why = QStringLiteral("not a change set"), false;
    if (!in.read(&format) || format != kFormat)
        return *why = QStringLiteral("format %1 is not known").arg(format), false;
    if (!in.name(&header->machine) || !in.read(&header->sequence) || !in.read(&header->time)
        || !in.count(&header->changeCount))
        return *why = QStringLiteral("its header is cut short"), false;
    // A stamp with time 0 counts as null, so a set must have a later time. Sequence 0 is accepted.
    if (header->machine.isEmpty() || header->sequence < 0 || header->time <= 0)
        return *why = QStringLiteral("its header is out of range"), false;
    return true;
}

// Tested before a byte is cast to Kind: 1 to 3 pass, 0 and 4 do not. A new kind needs these bounds
// moved.
bool validKind(quint8 kind)
{
    return kind >= quint8(QLNObjectChange::Kind::Insert) && kind <= quint8(QLNObjectChange::Kind::Delete);
}

// Reads change `index` into `change`, whose room for values serves again.
bool readChange(Reader &in, quint32 index, QLNObjectChange *change, QString *why)
{
    quint8 kind = 0;
    quint32 valueCount = 0;
    // The identifier is read without sharing, unlike the entity name, which recurs from change to
    // change and would gain from it.
    if (!in.read(&kind) || !in.read(&change->globalIdentifier) || !in.name(&change->entityName)
        || !in.count(&valueCount))
        return *why = QStringLiteral("change %1 is cut short").arg(index), false;
    if (!validKind(kind) || change->globalIdentifier.isEmpty() || change->entityName.isEmpty())
        return *why = QStringLiteral("change %1 is out of range").arg(index), false;
    change->kind = QLNObjectChange::Kind(kind);
    // Needed because the same object may still hold the values of the change before it.
    change->values.clear();
    // Bounded: a corrupt count is found out by the reads, not by a huge allocation first.
    change->values.reserve(std::min(valueCount, quint32(64)));
    for (quint32 v = 0; v < valueCount; ++v) {
        QString key;
        QVariant value;
        if (!in.name(&key) || !in.value(&value))
            return *why = QStringLiteral("a value of change %1 is cut short").arg(index), false;
        // A name that occurs twice in one change is not refused; its last value stays.
        change->values.insert(std::move(key), std::move(value));
    }
    return true;
}

// Checks change `index` as readChange reads it, making nothing.
bool checkChange(Reader &in, quint32 index, QString *why)
{
    quint8 kind = 0;
    bool noIdentifier = false;
    bool noEntity = false;
    quint32 valueCount = 0;
    // Reads the same fields in the same order as readChange, and the two must be altered together:
    // forEachChange decodes with readChange what was accepted here.
    if (!in.read(&kind) || !in.skipText(&noIdentifier) || !in.skipText(&noEntity) || !in.count(&valueCount))
        return *why = QStringLiteral("change %1 is cut short").arg(index), false;
    if (!validKind(kind) || noIdentifier || noEntity)
        return *why = QStringLiteral("change %1 is out of range").arg(index), false;
    for (quint32 v = 0; v < valueCount; ++v) {
        if (!in.skipText() || !in.value(nullptr))
            return *why = QStringLiteral("a value of change %1 is cut short").arg(index), false;
    }
    return true;
}

} // namespace

std::optional<QLNChangeSet> QLNChangeSet::decode(const QByteArray &data, ns::Error *error)
{
    Reader in(data);
    Header header;
    QString why;
    if (!readHeader(in, &header, &why)) {
        ns::setError(error, corruptChangeSet(why));
        return std::nullopt;
    }
    QLNChangeSet changeSet { header.machine, header.sequence, header.time, {} };
    // Bounded as the values of a change are: a change takes a dozen bytes at the least, and a
    // count that only fits the bytes left would reserve several times their size first.
    changeSet.changes.reserve(std::min(header.changeCount, quint32(4096)));
    for (quint32 i = 0; i < header.changeCount; ++i) {
        QLNObjectChange change;
        if (!readChange(in, i, &change, &why)) {
            ns::setError(error, corruptChangeSet(why));
            return std::nullopt;
        }
        changeSet.changes.append(std::move(change));
    }
    // Leftover bytes mean the count and the content disagree, so the set is refused although its
    // changes were readable.
    if (!in.atEnd()) {
        ns::setError(error, corruptChangeSet(QStringLiteral("it has bytes after its end")));
        return std::nullopt;
    }
    return changeSet;
}

std::optional<QLNEncodedChangeSet> QLNEncodedChangeSet::read(
    const QByteArray &data, std::shared_ptr<const void> owner, ns::Error *error)
{
    Reader in(data);
    Header header;
    QString why;
    bool whole = readHeader(in, &header, &why);
    QLNEncodedChangeSet changeSet;
    // Remembered so that forEachChange can start at the first change without reading the header
    // again. After a failed header it means nothing, but the set is then dropped.
    changeSet.m_changesAt = in.offset();
    for (quint32 i = 0; whole && i < header.changeCount; ++i)
        whole = checkChange(in, i, &why);
    if (whole && !in.atEnd()) {
        why = QStringLiteral("it has bytes after its end");
        whole = false;
    }
    if (!whole) {
        ns::setError(error, corruptChangeSet(why));
        return std::nullopt;
    }
    changeSet.m_data = data;
    changeSet.m_owner = std::move(owner);
    changeSet.m_changeCount = header.changeCount;
    changeSet.m_machine = header.machine;
    changeSet.m_sequence = header.sequence;
    changeSet.m_time = header.time;
    return changeSet;
}

// False has two meanings: the visitor stopped, or a change could not be read. Only the second sets
// the error here, so a caller must know which happened.
bool QLNEncodedChangeSet::forEachChange(
    const std::function<bool(const QLNObjectChange &change)> &visit, ns::Error *error) const
{
    // A new Reader for each call, so the set is not altered and its changes can be visited again
    // from the first.
    Reader in(m_data, m_changesAt);
    QLNObjectChange change;
    QString why;
    for (qsizetype i = 0; i < m_changeCount; ++i) {
        if (!readChange(in, quint32(i), &change, &why)) {
            ns::setError(error, corruptChangeSet(why));
            return false;
        }
        if (!visit(change))
            return false;
    }
    return true;
}

// The tag and payload alone, without header, magic or format number: the integer 5 gives the byte
// 02 and then eight bytes ending in 05.
QByteArray QLNChangeSet::encodedValue(const QVariant &value)
{
    QByteArray data;
    Writer(&data).value(value);
    return data;
}

QVariant QLNChangeSet::decodedValue(const QByteArray &data)
{
    Reader in(data);
    QVariant value;
    // Bytes left after the value make it unreadable too. The answer is then nil, the same as for a
    // stored nil.
    return in.value(&value) && in.atEnd() ? value : QVariant();
}
