#pragma once

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

// A stamp: a time and the machine that made it. Stamps are totally ordered, time first and
// the machine's name breaking ties, so every machine decides a conflict the same way.
//
// The time is a hybrid of the wall clock and a logical one (see QLNClock): milliseconds since
// 1970 by the clock of the machine that made the change, set by the cloud's, unless that machine
// had made or seen a stamp as late, less than a few minutes ahead of its clock, or held one as
// late for what the change changes, when it is one past the latest of them. So of two changes
// made without either machine having seen the other's, the one made later wins; a change made
// after seeing another is later than it whatever the clocks say. Machines of earlier versions
// counted saves from 1, so their stamps are older than any made since.
struct QLNStamp {
    qint64 time = 0;
    QString machine;

    bool isNull() const { return time == 0; }
    friend bool operator<(const QLNStamp &a, const QLNStamp &b)
    {
        return a.time != b.time ? a.time < b.time : a.machine < b.machine;
    }
    friend bool operator==(const QLNStamp &a, const QLNStamp &b) = default;
};

// Values by property name, in name order (the order a change set holds them in): a flat
// list, since a merge decodes tens of thousands of changes and a map would cost a node
// allocation per value.
class QLNValues
{
public:
    using Entry = std::pair<QString, QVariant>;
    using const_iterator = QList<Entry>::const_iterator;

    QLNValues() = default;
    QLNValues(std::initializer_list<Entry> entries);

    // Sets the value of `key`, replacing the one it had.
    void insert(QString key, QVariant value);
    bool contains(const QString &key) const { return find(key) != m_entries.cend(); }
    // Nil for a key it lacks.
    QVariant value(const QString &key) const;
    bool isEmpty() const { return m_entries.isEmpty(); }
    qsizetype size() const { return m_entries.size(); }
    void reserve(qsizetype size) { m_entries.reserve(size); }
    // Keeps the room it has, for the next values read into it.
    void clear() { m_entries.clear(); }
    const_iterator begin() const { return m_entries.cbegin(); }
    const_iterator end() const { return m_entries.cend(); }
    friend bool operator==(const QLNValues &a, const QLNValues &b) = default;

private:
    const_iterator find(const QString &key) const;

    QList<Entry> m_entries;
};

// What one save did to one object, by global identifier. Values are in their stored form
// (see ns::storedValueOf); a to-one relationship is the target's global identifier (or
// nil), a to-many one a QStringList of them.
struct QLNObjectChange {
    enum class Kind : quint8 {
        Insert = 1,
        Update = 2,
        Delete = 3,
    };
    Kind kind = Kind::Update;
    QString globalIdentifier;
    QString entityName;
    QLNValues values;
};

// One save of one machine, immutable once made: the machine numbers its change sets
// without gaps, and every change in it carries the set's stamp.
struct QLNChangeSet {
    QString machine;
    qint64 sequence = 0;
    qint64 time = 0;
    QList<QLNObjectChange> changes;

    QLNStamp stamp() const { return { time, machine }; }
    QByteArray encoded() const;
    // Refuses, with QLNErrorCodeCorruptChangeSet, anything that is not a whole change set
    // of this format: it comes from the cloud, so every count and length is checked.
    static std::optional<QLNChangeSet> decode(const QByteArray &data, ns::Error *error);

    // One value alone, in the same form; an unreadable one reads as nil.
    static QByteArray encodedValue(const QVariant &value);
    static QVariant decodedValue(const QByteArray &data);
};

// Writes one change set into a device as its changes come, in the form QLNChangeSet::encoded
// gives, for one too large to hold encoded at once: the count goes in its place in the header
// when it is finished, so the device must be seekable.
class QLNChangeSetWriter
{
public:
    QLNChangeSetWriter(QIODevice &device, const QString &machine, qint64 sequence, qint64 time);
    QLNChangeSetWriter(const QLNChangeSetWriter &) = delete;
    QLNChangeSetWriter &operator=(const QLNChangeSetWriter &) = delete;

    void add(const QLNObjectChange &change);
    quint32 count() const { return m_count; }
    // False when any write failed; the device is then left at the end of what was written.
    bool finish();
    // The bytes written so far.
    qint64 size() const;

private:
    static constexpr qsizetype kBufferBytes = 1 << 16;
    void flush();

    QIODevice &m_device;
    qint64 m_start = 0;
    qint64 m_countAt = 0;
    quint32 m_count = 0;
    QByteArray m_buffer;
    bool m_ok = true;
};

// A change set as it came from the cloud, kept in its bytes: checked whole when it is read,
// its changes decoded one at a time as they are applied. A merge of tens of thousands of
// changes then holds one decoded change at a time rather than all of them at once.
class QLNEncodedChangeSet
{
public:
    // Refuses, as QLNChangeSet::decode does, anything that is not a whole change set. The
    // bytes are not copied: `owner` keeps them valid (a mapping of the file they came in).
    static std::optional<QLNEncodedChangeSet> read(
        const QByteArray &data, std::shared_ptr<const void> owner, ns::Error *error);

    const QString &machine() const { return m_machine; }
    qint64 sequence() const { return m_sequence; }
    qint64 time() const { return m_time; }
    QLNStamp stamp() const { return { m_time, m_machine }; }
    qsizetype changeCount() const { return m_changeCount; }
    // Hands the changes to `visit` in order, stopping at the first false. The change handed
    // over is valid during the call only: one object serves every change.
    bool forEachChange(const std::function<bool(const QLNObjectChange &change)> &visit, ns::Error *error) const;

private:
    QByteArray m_data;
    std::shared_ptr<const void> m_owner;
    qsizetype m_changesAt = 0;
    qsizetype m_changeCount = 0;
    QString m_machine;
    qint64 m_sequence = 0;
    qint64 m_time = 0;
};
