/*
 * Builds zone and record IDs, archives them, and lets them serve as hash keys and debug output. A
 * record ID contains its zone ID, so archiving, hashing and decoding of a record ID each pass
 * through the zone's own version. The registration at the end ties the stored class names to the
 * types that decode them.
 */
#include "platform/cloud/CKRecordID.h"

#include "platform/cloud/CKQuery.h"
#include "platform/cloud/CKRecord.h"

namespace ck
{

namespace
{
const QString kZoneNameKey = QStringLiteral("ZoneName");
const QString kOwnerNameKey = QStringLiteral("OwnerName");
const QString kRecordNameKey = QStringLiteral("RecordName");
const QString kZoneIDKey = QStringLiteral("ZoneID");
} // namespace

// Names the default zone with the current user as owner, so a default RecordID also lies in that
// zone.
RecordZoneID::RecordZoneID()
    : RecordZoneID(RecordZoneDefaultName)
{
}

RecordZoneID::RecordZoneID(QString zoneName, QString ownerName)
    : m_zoneName(std::move(zoneName))
    , m_ownerName(std::move(ownerName))
{
}

// Both names are required, so an archive lacking an owner is not quietly read as the current
// user's zone.
RecordZoneID::RecordZoneID(ns::KeyedUnarchiver &unarchiver)
    : m_zoneName(unarchiver.decodeString(kZoneNameKey, ns::KeyedUnarchiver::Presence::Required).value_or(QString()))
    , m_ownerName(unarchiver.decodeString(kOwnerNameKey, ns::KeyedUnarchiver::Presence::Required).value_or(QString()))
{
}

void RecordZoneID::encodeWithCoder(ns::KeyedArchiver &archiver) const
{
    archiver.encodeString(m_zoneName, kZoneNameKey);
    archiver.encodeString(m_ownerName, kOwnerNameKey);
}

RecordID::RecordID(QString recordName, RecordZoneID zoneID)
    : m_recordName(std::move(recordName))
    , m_zoneID(std::move(zoneID))
{
}

RecordID::RecordID(ns::KeyedUnarchiver &unarchiver)
    : m_recordName(unarchiver.decodeString(kRecordNameKey, ns::KeyedUnarchiver::Presence::Required).value_or(QString()))
{
    // The zone member starts as the default zone and keeps that value when no zone is decoded.
    if (std::unique_ptr<RecordZoneID> zoneID
        = unarchiver.decodeObject<RecordZoneID>(kZoneIDKey, ns::KeyedUnarchiver::Presence::Required))
        m_zoneID = *zoneID;
}

void RecordID::encodeWithCoder(ns::KeyedArchiver &archiver) const
{
    archiver.encodeString(m_recordName, kRecordNameKey);
    archiver.encodeObject(&m_zoneID, kZoneIDKey);
}

// Hashes the same two members that operator== compares, so equal IDs have equal hashes; a member
// added to one must be added to the other.
size_t qHash(const RecordZoneID &zoneID, size_t seed)
{
    return qHashMulti(seed, zoneID.zoneName(), zoneID.ownerName());
}

size_t qHash(const RecordID &recordID, size_t seed)
{
    // Hashes the zone through the overload above, so records of the same name in different zones
    // are separate keys.
    return qHashMulti(seed, recordID.recordName(), recordID.zoneID());
}

QDebug operator<<(QDebug debug, const RecordZoneID &zoneID)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "<zone " << zoneID.zoneName() << ":" << zoneID.ownerName() << ">";
    return debug;
}

QDebug operator<<(QDebug debug, const RecordID &recordID)
{
    QDebugStateSaver saver(debug);
    // The zone's owner is left out, so IDs that differ only in owner print alike.
    debug.nospace() << "<record " << recordID.recordName() << " in " << recordID.zoneID().zoneName() << ">";
    return debug;
}

// The names come from the same constants that className returns, so what is written and what is
// looked up agree. A record needs the ID classes as well, because its archive nests them.
void registerArchivableClasses()
{
    ns::KeyedArchive::registerClass<RecordZoneID>(RecordZoneID::ClassName);
    ns::KeyedArchive::registerClass<RecordID>(RecordID::ClassName);
    ns::KeyedArchive::registerClass<Record>(Record::ClassName);
    ns::KeyedArchive::registerClass<ServerChangeToken>(ServerChangeToken::ClassName);
}

} // namespace ck
