#pragma once

#include "platform/foundation/KeyedArchive.h"

#include <QDebug>
#include <QHash>
#include <QString>

namespace ck
{

// Owner name of zones that belong to the user whose database is asked.
inline const QString CurrentUserDefaultName = QStringLiteral("__defaultOwner__");
// Name of the zone a database has without being asked to make one.
inline const QString RecordZoneDefaultName = QStringLiteral("_defaultZone");

// A zone by name and owner. Values; archivable so that a caller can keep them in a cache file.
class RecordZoneID : public ns::Coding
{
public:
    static inline const QString ClassName = QStringLiteral("CKRecordZoneID");

    RecordZoneID();
    explicit RecordZoneID(QString zoneName, QString ownerName = CurrentUserDefaultName);
    explicit RecordZoneID(ns::KeyedUnarchiver &unarchiver);

    static RecordZoneID defaultZone() { return RecordZoneID(RecordZoneDefaultName); }

    const QString &zoneName() const { return m_zoneName; }
    const QString &ownerName() const { return m_ownerName; }
    bool isDefaultZone() const { return m_zoneName == RecordZoneDefaultName; }

    QString className() const override { return ClassName; }
    void encodeWithCoder(ns::KeyedArchiver &archiver) const override;

    bool operator==(const RecordZoneID &other) const
    {
        return m_zoneName == other.m_zoneName && m_ownerName == other.m_ownerName;
    }

private:
    QString m_zoneName;
    QString m_ownerName;
};

// A record by name within a zone (the default zone when none is given).
class RecordID : public ns::Coding
{
public:
    static inline const QString ClassName = QStringLiteral("CKRecordID");

    RecordID() = default;
    explicit RecordID(QString recordName, RecordZoneID zoneID = RecordZoneID::defaultZone());
    explicit RecordID(ns::KeyedUnarchiver &unarchiver);

    const QString &recordName() const { return m_recordName; }
    const RecordZoneID &zoneID() const { return m_zoneID; }
    bool isNull() const { return m_recordName.isEmpty(); }

    QString className() const override { return ClassName; }
    void encodeWithCoder(ns::KeyedArchiver &archiver) const override;

    bool operator==(const RecordID &other) const
    {
        return m_recordName == other.m_recordName && m_zoneID == other.m_zoneID;
    }

private:
    QString m_recordName;
    RecordZoneID m_zoneID;
};

// A custom zone as saved and fetched.
class RecordZone
{
public:
    RecordZone() = default;
    explicit RecordZone(RecordZoneID zoneID)
        : m_zoneID(std::move(zoneID))
    {
    }
    explicit RecordZone(const QString &zoneName)
        : m_zoneID(zoneName)
    {
    }

    const RecordZoneID &zoneID() const { return m_zoneID; }

private:
    RecordZoneID m_zoneID;
};

size_t qHash(const RecordZoneID &zoneID, size_t seed = 0);
size_t qHash(const RecordID &recordID, size_t seed = 0);
QDebug operator<<(QDebug debug, const RecordZoneID &zoneID);
QDebug operator<<(QDebug debug, const RecordID &recordID);

// Makes the archivable classes of this folder (zone and record IDs, records, tokens)
// decodable. Every container registers them; a reader of an archive made by another process
// calls it first.
void registerArchivableClasses();

} // namespace ck
