#pragma once

#include "platform/foundation/Error.h"
#include "platform/sqlite/Database.h"

#include <QDeadlineTimer>
#include <QString>
#include <functional>

// What the package exporter and importer share of the collection database inside an
// Anki package: the layout they read and write, its field checksum, and how a collection
// that came from outside is opened.
namespace rz::anki
{

// The version, in the collection's `col.ver`, of the one layout read and written: decks and
// note types as JSON in the col row, notes and cards in their tables.
inline constexpr qint64 kCollectionVersion = 11;

// The fields of a note in `notes.flds` are separated by this character.
inline constexpr QChar kFieldSeparator = QChar(0x1F);

// The field checksum of the collection: the first 8 hexadecimal digits of the SHA-1 digest
// of the text's UTF-8 bytes, read as an unsigned 32-bit number.
qint64 fieldChecksum(const QString &text);

// Whether a media map may lead from this name to a file: one path component, nothing more.
bool isSingleFileName(const QString &name);

// Reading a collection from outside stops with an interrupt once this much time has passed.
inline constexpr int kMaximumReadMilliseconds = 60000;

// A connection to a collection that came from outside. The file is opened read-only; the
// connection trusts nothing its schema names (no functions with side effects in views or
// triggers), runs in defensive mode, loads no extensions, and interrupts any statement once
// the deadline has passed or `shouldStop` answers true.
class PackageCollection
{
public:
    PackageCollection(std::function<bool()> shouldStop = {});
    ~PackageCollection();
    PackageCollection(const PackageCollection &) = delete;
    PackageCollection &operator=(const PackageCollection &) = delete;

    bool open(const QString &path, ns::Error *error);
    sql::Database &database() { return m_database; }

    // A user-facing error for a failed read: damaged, too slow, or unreadable otherwise.
    ns::Error readError(const ns::Error &underlying) const;

private:
    static int progress(void *collection);

    sql::Database m_database;
    std::function<bool()> m_shouldStop;
    QDeadlineTimer m_deadline;
    bool m_timedOut = false;
};

} // namespace rz::anki
