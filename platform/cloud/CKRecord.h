#pragma once

#include "platform/cloud/CKRecordID.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

namespace ck
{

// What happens to a record that refers to another when that other record is deleted.
enum class ReferenceAction : qint64 {
    None = 0,
    // The referring record is deleted with its target (and so on down a tree).
    DeleteSelf = 1,
};

struct Reference {
    RecordID recordID;
    ReferenceAction action = ReferenceAction::None;

    bool operator==(const Reference &other) const { return recordID == other.recordID && action == other.action; }
};

// A file's bytes as a field. To save, point it at a readable local file; the bytes are read
// when the save runs. A fetched asset points at a local copy that stays readable for as long
// as the database that fetched it exists.
struct Asset {
    Asset() = default;
    explicit Asset(QString fileURL, std::optional<qint64> expectedSize = std::nullopt)
        : fileURL(std::move(fileURL))
        , expectedSize(expectedSize)
    {
    }

    QString fileURL;
    // The size the caller saw when it made the record (and perhaps wrote into another field):
    // a save that reads another count from the file fails for the record with
    // AssetFileModified rather than store bytes the record does not describe.
    std::optional<qint64> expectedSize;

    bool operator==(const Asset &other) const = default;
};

// A field's value: a 64-bit integer (booleans are stored as 0 and 1), a double, a string,
// bytes, a reference or an asset.
using FieldValue = std::variant<qint64, double, QString, QByteArray, Reference, Asset>;

// A record of a type with typed fields. A new record has no change tag; a record fetched or
// saved carries the server's tag, which a later save must hand back (see ModifyRecordsOperation).
class Record : public ns::Coding
{
public:
    static inline const QString ClassName = QStringLiteral("CKRecord");

    Record() = default;
    Record(QString recordType, RecordID recordID);
    explicit Record(ns::KeyedUnarchiver &unarchiver);

    const QString &recordType() const { return m_recordType; }
    const RecordID &recordID() const { return m_recordID; }
    const QString &recordChangeTag() const { return m_recordChangeTag; }
    void setRecordChangeTag(const QString &tag) { m_recordChangeTag = tag; }

    const QMap<QString, FieldValue> &fields() const { return m_fields; }
    QStringList allKeys() const { return m_fields.keys(); }
    bool contains(const QString &key) const { return m_fields.contains(key); }
    std::optional<FieldValue> objectForKey(const QString &key) const;

    void setObject(const QString &key, FieldValue value) { m_fields.insert(key, std::move(value)); }
    void setInt64(const QString &key, qint64 value) { setObject(key, value); }
    void setBool(const QString &key, bool value) { setObject(key, qint64(value ? 1 : 0)); }
    void setDouble(const QString &key, double value) { setObject(key, value); }
    void setString(const QString &key, const QString &value) { setObject(key, value); }
    void setBytes(const QString &key, const QByteArray &value) { setObject(key, value); }
    void setReference(const QString &key, const Reference &value) { setObject(key, value); }
    void setAsset(const QString &key, const Asset &value) { setObject(key, value); }
    void removeObjectForKey(const QString &key) { m_fields.remove(key); }

    // Typed reads: the value when the field holds that type, otherwise the fallback or empty.
    qint64 int64ForKey(const QString &key, qint64 fallback = 0) const;
    bool boolForKey(const QString &key) const { return int64ForKey(key) != 0; }
    double doubleForKey(const QString &key, double fallback = 0) const;
    QString stringForKey(const QString &key) const;
    QByteArray bytesForKey(const QString &key) const;
    std::optional<Reference> referenceForKey(const QString &key) const;
    std::optional<Asset> assetForKey(const QString &key) const;

    QString className() const override { return ClassName; }
    // Archives every field but asset contents (an archived asset keeps only its file URL).
    void encodeWithCoder(ns::KeyedArchiver &archiver) const override;

    bool operator==(const Record &other) const;

private:
    QString m_recordType;
    RecordID m_recordID;
    QString m_recordChangeTag;
    QMap<QString, FieldValue> m_fields;
};

QDebug operator<<(QDebug debug, const Record &record);

} // namespace ck
