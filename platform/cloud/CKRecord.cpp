/*
 * Turns records and change tokens into keyed archives and back, and gives typed reads of a
 * record's fields. Each field is archived as a small list that starts with its kind, and decoding
 * checks the list's shape before rebuilding the value. A field that cannot be rebuilt fails the
 * unarchiver instead of being dropped. The typed reads share one lookup that treats a missing
 * field and a field of another type alike.
 */
#include "platform/cloud/CKRecord.h"

#include "platform/cloud/CKQuery.h"

#include <QVariantList>

namespace ck
{

namespace
{
// These names are part of the archive format, so renaming one cuts off archives already written.
// The type, ID and token data are required when decoding; a missing change tag or field list reads
// as empty.
const QString kRecordTypeKey = QStringLiteral("RecordType");
const QString kRecordIDKey = QStringLiteral("RecordID");
const QString kChangeTagKey = QStringLiteral("ChangeTag");
const QString kFieldsKey = QStringLiteral("Fields");
const QString kTokenDataKey = QStringLiteral("TokenData");

// Archived fields are a property list: key -> [kind, value...], one kind per FieldValue
// alternative, in its order.
enum FieldKind : qint64 { Int64Kind, DoubleKind, StringKind, BytesKind, ReferenceKind, AssetKind };

// The kind's number is stored, so the order of FieldKind must not change. The integer 7 becomes
// [0, 7]; a reference to "/one" in "push.zone" with DeleteSelf becomes [4, "/one", "push.zone",
// "__defaultOwner__", 1].
QVariantList archivedField(const FieldValue &value)
{
    return std::visit(
        [](const auto &field) -> QVariantList {
            using T = std::decay_t<decltype(field)>;
            // The branch is picked at compile time, so the last one is built for Asset alone; a
            // new alternative without a fileURL would not compile there.
            if constexpr (std::is_same_v<T, qint64>)
                return { Int64Kind, field };
            else if constexpr (std::is_same_v<T, double>)
                return { DoubleKind, field };
            else if constexpr (std::is_same_v<T, QString>)
                return { StringKind, field };
            else if constexpr (std::is_same_v<T, QByteArray>)
                return { BytesKind, field };
            else if constexpr (std::is_same_v<T, Reference>)
                return { ReferenceKind, field.recordID.recordName(), field.recordID.zoneID().zoneName(),
                    field.recordID.zoneID().ownerName(), qint64(field.action) };
            else
                return { AssetKind, field.fileURL };
        },
        value);
}

// The reverse of archivedField. An empty result means the list has the wrong length, a wrong
// element type or an unknown kind, and the caller treats it as a failure.
std::optional<FieldValue> unarchivedField(const QVariant &archived)
{
    // A variant that cannot become a list gives an empty one, which is refused with the same test.
    const QVariantList list = archived.toList();
    if (list.isEmpty())
        return std::nullopt;
    const qint64 kind = list.first().toLongLong();
    // Tests the length before the element, so an index past the end gives false rather than an
    // invalid access.
    const auto typed
        = [&](int index, QMetaType::Type type) { return list.size() > index && list.at(index).typeId() == type; };
    switch (kind) {
    case Int64Kind:
        // Numbers may arrive in any type that converts, while strings and bytes below must have
        // exactly their own type.
        if (list.size() == 2 && list.at(1).canConvert<qint64>())
            return FieldValue(list.at(1).toLongLong());
        break;
    case DoubleKind:
        if (list.size() == 2 && list.at(1).canConvert<double>())
            return FieldValue(list.at(1).toDouble());
        break;
    case StringKind:
        if (list.size() == 2 && typed(1, QMetaType::QString))
            return FieldValue(list.at(1).toString());
        break;
    case BytesKind:
        if (list.size() == 2 && typed(1, QMetaType::QByteArray))
            return FieldValue(list.at(1).toByteArray());
        break;
    case ReferenceKind: {
        if (list.size() != 5 || !typed(1, QMetaType::QString) || !typed(2, QMetaType::QString)
            || !typed(3, QMetaType::QString))
            break;
        const qint64 action = list.at(4).toLongLong();
        // Only the two known actions pass, so the cast below cannot make an enumerator that does
        // not exist: a stored 2 refuses the field.
        if (action != qint64(ReferenceAction::None) && action != qint64(ReferenceAction::DeleteSelf))
            break;
        return FieldValue(
            Reference { RecordID(list.at(1).toString(), RecordZoneID(list.at(2).toString(), list.at(3).toString())),
                ReferenceAction(action) });
    }
    case AssetKind:
        if (list.size() == 2 && typed(1, QMetaType::QString))
            return FieldValue(Asset { list.at(1).toString() });
        break;
    default:
        break;
    }
    return std::nullopt;
}

// Returns a pointer into the map, valid only until the map changes. It is null both when the key
// is absent and when the field holds another alternative, so asking for a double where an integer
// 3 is stored gives null.
template <class T> const T *fieldAs(const QMap<QString, FieldValue> &fields, const QString &key)
{
    const auto found = fields.constFind(key);
    return found == fields.cend() ? nullptr : std::get_if<T>(&*found);
}

} // namespace

Record::Record(QString recordType, RecordID recordID)
    : m_recordType(std::move(recordType))
    , m_recordID(std::move(recordID))
{
}

// Reads what encodeWithCoder wrote. The fallbacks let construction finish with empty members when
// a value is not decoded.
Record::Record(ns::KeyedUnarchiver &unarchiver)
    : m_recordType(unarchiver.decodeString(kRecordTypeKey, ns::KeyedUnarchiver::Presence::Required).value_or(QString()))
    , m_recordChangeTag(unarchiver.decodeString(kChangeTagKey).value_or(QString()))
{
    if (std::unique_ptr<RecordID> recordID
        = unarchiver.decodeObject<RecordID>(kRecordIDKey, ns::KeyedUnarchiver::Presence::Required))
        m_recordID = *recordID;
    // An archive without fields gives an empty map, and so a record with no fields.
    const QVariantMap fields = unarchiver.decodePropertyList(kFieldsKey).value_or(QVariant()).toMap();
    for (auto field = fields.cbegin(); field != fields.cend(); ++field) {
        std::optional<FieldValue> value = unarchivedField(field.value());
        if (!value) {
            // One unreadable field fails the whole archive and is named in the reason. Fields read
            // before it are already in the record, so a failed result must not be used.
            unarchiver.failWithReason(QStringLiteral("The record field %1 cannot be read.").arg(field.key()));
            return;
        }
        m_fields.insert(field.key(), std::move(*value));
    }
}

void Record::encodeWithCoder(ns::KeyedArchiver &archiver) const
{
    archiver.encodeString(m_recordType, kRecordTypeKey);
    // The ID is archived as an object of its own, so its class has to be registered before the
    // record can be decoded.
    archiver.encodeObject(&m_recordID, kRecordIDKey);
    archiver.encodeString(m_recordChangeTag, kChangeTagKey);
    QVariantMap fields;
    for (auto field = m_fields.cbegin(); field != m_fields.cend(); ++field)
        fields.insert(field.key(), archivedField(field.value()));
    archiver.encodePropertyList(fields, kFieldsKey);
}

// The change tag counts, so the same fields under a newer tag compare unequal. Assets compare by
// expected size too, which the archive does not keep.
bool Record::operator==(const Record &other) const
{
    return m_recordType == other.m_recordType && m_recordID == other.m_recordID
        && m_recordChangeTag == other.m_recordChangeTag && m_fields == other.m_fields;
}

// Returns a copy of whatever type is stored; empty means only that the key is absent.
std::optional<FieldValue> Record::objectForKey(const QString &key) const
{
    const auto found = m_fields.constFind(key);
    if (found == m_fields.cend())
        return std::nullopt;
    return *found;
}

// No conversion takes place: a field stored as the double 3.0 gives the fallback, not 3.
// boolForKey relies on this and reads such a field as false.
qint64 Record::int64ForKey(const QString &key, qint64 fallback) const
{
    const qint64 *value = fieldAs<qint64>(m_fields, key);
    return value ? *value : fallback;
}

double Record::doubleForKey(const QString &key, double fallback) const
{
    const double *value = fieldAs<double>(m_fields, key);
    return value ? *value : fallback;
}

// A null string stands for both an absent field and one of another type; use contains or
// objectForKey to tell them apart.
QString Record::stringForKey(const QString &key) const
{
    const QString *value = fieldAs<QString>(m_fields, key);
    return value ? *value : QString();
}

QByteArray Record::bytesForKey(const QString &key) const
{
    const QByteArray *value = fieldAs<QByteArray>(m_fields, key);
    return value ? *value : QByteArray();
}

std::optional<Reference> Record::referenceForKey(const QString &key) const
{
    const Reference *value = fieldAs<Reference>(m_fields, key);
    return value ? std::optional<Reference>(*value) : std::nullopt;
}

std::optional<Asset> Record::assetForKey(const QString &key) const
{
    const Asset *value = fieldAs<Asset>(m_fields, key);
    return value ? std::optional<Asset>(*value) : std::nullopt;
}

// Prints the keys without their values, so field contents stay out of the log. The saver restores
// the stream's spacing afterwards.
QDebug operator<<(QDebug debug, const Record &record)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "<" << record.recordType() << " " << record.recordID() << " tag " << record.recordChangeTag()
                    << " keys " << record.allKeys() << ">";
    return debug;
}

// Without token data the token is left empty, which isNull reports.
ServerChangeToken::ServerChangeToken(ns::KeyedUnarchiver &unarchiver)
    : m_data(unarchiver.decodeData(kTokenDataKey, ns::KeyedUnarchiver::Presence::Required).value_or(QByteArray()))
{
}

void ServerChangeToken::encodeWithCoder(ns::KeyedArchiver &archiver) const
{
    archiver.encodeData(m_data, kTokenDataKey);
}

} // namespace ck
