#pragma once

#include "platform/foundation/BinaryPropertyList.h"
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVarLengthArray>
#include <QVariant>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace ns
{

class KeyedArchiver;
class KeyedUnarchiver;

// A value that can be written into a keyed archive and made again from one. A class is
// made again through the factory registered under its className(), usually a constructor
// taking the KeyedUnarchiver.
class Coding
{
public:
    virtual ~Coding() = default;

    virtual QString className() const = 0;
    virtual void encodeWithCoder(KeyedArchiver &archiver) const = 0;

protected:
    Coding() = default;
    Coding(const Coding &) = default;
    Coding &operator=(const Coding &) = default;
};

// Writes the values of one object under keys. A null string, an invalid date, a null byte
// array, an invalid property-list value and a null object store nothing, so that the key
// reads back as missing.
class KeyedArchiver
{
public:
    KeyedArchiver(const KeyedArchiver &) = delete;
    KeyedArchiver &operator=(const KeyedArchiver &) = delete;

    void encodeBool(bool value, const QString &key);
    void encodeInt64(qint64 value, const QString &key);
    void encodeDouble(double value, const QString &key);
    void encodeString(const QString &value, const QString &key);
    void encodeDate(const QDateTime &value, const QString &key);
    void encodeData(const QByteArray &value, const QString &key);
    void encodePropertyList(const QVariant &value, const QString &key);
    void encodeObject(const Coding *object, const QString &key);
    // Every element must be non-null.
    void encodeObjects(const QList<const Coding *> &objects, const QString &key);

    template <class T> void encodeObjects(const std::vector<std::unique_ptr<T>> &objects, const QString &key)
    {
        QList<const Coding *> plain;
        plain.reserve(qsizetype(objects.size()));
        for (const std::unique_ptr<T> &object : objects)
            plain.append(object.get());
        encodeObjects(plain, key);
    }

private:
    friend class KeyedArchive;
    KeyedArchiver() = default;

    QVariant encodedObject(const Coding &object);
    void fail(const QString &reason);

    QVariantMap *m_values = nullptr;
    int m_depth = 0;
    QString m_failure;
};

// Reads the values of one object back, checking each against the type and bounds the
// caller expects. A decode answers an empty optional (or null) when the key is missing,
// or when anything is wrong; then the whole archive fails to unarchive: a value of the
// wrong type, out of bounds, a non-finite real that was not allowed, an unregistered or
// unexpected class, or a missing key the caller required.
class KeyedUnarchiver
{
public:
    enum class Presence { Optional, Required };
    enum class NonFinite { Refused, Allowed };

    KeyedUnarchiver(const KeyedUnarchiver &) = delete;
    KeyedUnarchiver &operator=(const KeyedUnarchiver &) = delete;

    bool containsValueForKey(const QString &key) const;

    std::optional<bool> decodeBool(const QString &key, Presence presence = Presence::Optional);
    std::optional<qint64> decodeInt64(const QString &key, qint64 minimum = std::numeric_limits<qint64>::min(),
        qint64 maximum = std::numeric_limits<qint64>::max(), Presence presence = Presence::Optional);
    std::optional<double> decodeDouble(
        const QString &key, NonFinite nonFinite = NonFinite::Refused, Presence presence = Presence::Optional);
    std::optional<QString> decodeString(const QString &key, Presence presence = Presence::Optional);
    std::optional<QDateTime> decodeDate(const QString &key, Presence presence = Presence::Optional);
    std::optional<QByteArray> decodeData(const QString &key, Presence presence = Presence::Optional);
    std::optional<QVariant> decodePropertyList(const QString &key, Presence presence = Presence::Optional);

    // The object stored under `key`, which must be of a registered class that is a T.
    template <class T> std::unique_ptr<T> decodeObject(const QString &key, Presence presence = Presence::Optional)
    {
        return castOrFail<T>(decodeCodingObject(key, presence));
    }

    // The objects stored under `key`, at most `maximumCount` of them, each a T.
    template <class T>
    std::optional<std::vector<std::unique_ptr<T>>> decodeObjects(
        const QString &key, qsizetype maximumCount, Presence presence = Presence::Optional)
    {
        std::optional<std::vector<std::unique_ptr<Coding>>> decoded = decodeCodingObjects(key, maximumCount, presence);
        if (!decoded)
            return std::nullopt;
        std::vector<std::unique_ptr<T>> objects;
        objects.reserve(decoded->size());
        for (std::unique_ptr<Coding> &object : *decoded) {
            objects.push_back(castOrFail<T>(std::move(object)));
            if (!objects.back())
                return std::nullopt;
        }
        return objects;
    }

    // Makes the whole archive fail, for checks only the decoding class can make.
    void failWithReason(const QString &reason);
    bool hasFailed() const { return m_failureCode != 0; }

private:
    friend class KeyedArchive;
    using Object = detail::BinaryPropertyList::Object;
    using Kind = detail::BinaryPropertyList::Kind;

    explicit KeyedUnarchiver(const detail::BinaryPropertyList &archive)
        : m_archive(archive)
    {
    }

    std::optional<Object> valueForKey(const QString &key, Presence presence);
    std::optional<Object> typedValueForKey(const QString &key, Kind kind, const char *typeName, Presence presence);
    std::unique_ptr<Coding> decodeCodingObject(const QString &key, Presence presence);
    std::optional<std::vector<std::unique_ptr<Coding>>> decodeCodingObjects(
        const QString &key, qsizetype maximumCount, Presence presence);
    std::unique_ptr<Coding> objectFromEncoded(Object encoded, const QString &key);
    void fail(qint64 code, const QString &reason);

    template <class T> std::unique_ptr<T> castOrFail(std::unique_ptr<Coding> object)
    {
        if (!object)
            return nullptr;
        if (T *typed = dynamic_cast<T *>(object.get())) {
            object.release();
            return std::unique_ptr<T>(typed);
        }
        failWithReason(QStringLiteral("An object of class %1 is not of the expected class.").arg(object->className()));
        return nullptr;
    }

    // Values are read from the archive's bytes as they are asked for; what is never asked
    // for is never made.
    const detail::BinaryPropertyList &m_archive;
    // The values of the objects being decoded, innermost last; archives nest only a few deep.
    QVarLengthArray<Object, 8> m_values;
    QVarLengthArray<QString, 8> m_classNames;
    qint64 m_failureCode = 0;
    QString m_failureReason;
};

// Keyed archives: a binary property list holding the root object as a dictionary of its
// class name and its keyed values, nested objects the same way. Only registered classes
// are made again, so an archive can never make an object of a class it names freely.
class KeyedArchive
{
public:
    using Factory = std::function<std::unique_ptr<Coding>(KeyedUnarchiver &)>;

    // Objects nested deeper than this, and archives larger than this, are refused.
    static constexpr int kMaximumDepth = 64;
    static constexpr qsizetype kMaximumDataSize = 8 << 20;

    static inline const QString ErrorDomain = QStringLiteral("NSCocoaErrorDomain");
    enum ErrorCode : qint64 {
        CoderReadCorruptError = 4864,
        CoderValueNotFoundError = 4865,
        CoderInvalidValueError = 4866,
    };

    // Makes objects archived under `className` decodable through `factory`. Safe from any
    // thread; the first registration of a name holds and later ones answer false.
    static bool registerClass(const QString &className, Factory factory);

    // Registers T, made with its constructor taking a KeyedUnarchiver &.
    template <class T> static bool registerClass(const QString &className)
    {
        return registerClass(className,
            [](KeyedUnarchiver &unarchiver) -> std::unique_ptr<Coding> { return std::make_unique<T>(unarchiver); });
    }

    static bool isClassRegistered(const QString &className);

    // A failure goes to the caller's `error`; only a caller that passes none gets it as a
    // warning instead.

    // The archive of `root`; empty, with `error` set, when an encoder stored a value that
    // cannot be archived or the objects nest too deep.
    static QByteArray archivedData(const Coding &root, Error *error = nullptr);

    // The root object of `data` when it is a T and everything in the archive decodes;
    // null, with `error` set, otherwise.
    template <class T> static std::unique_ptr<T> unarchivedObject(const QByteArray &data, Error *error = nullptr)
    {
        std::unique_ptr<Coding> root = unarchivedRoot(data, error);
        if (!root)
            return nullptr;
        if (T *typed = dynamic_cast<T *>(root.get())) {
            root.release();
            return std::unique_ptr<T>(typed);
        }
        refuseRootClass(root->className(), error);
        return nullptr;
    }

    // An independent copy of `value`, made by archiving and unarchiving it; null (and a
    // warning) when the value does not survive that.
    template <class T> static std::unique_ptr<T> copyByArchiving(const T &value)
    {
        Error error;
        const QByteArray data = archivedData(value, &error);
        std::unique_ptr<T> copy = data.isEmpty() ? nullptr : unarchivedObject<T>(data, &error);
        if (!copy)
            warnCopyFailed(value.className(), error);
        return copy;
    }

private:
    friend class KeyedUnarchiver;

    static std::unique_ptr<Coding> unarchivedRoot(const QByteArray &data, Error *error);
    static Factory factoryForClass(const QString &className);
    static void refuseRootClass(const QString &className, Error *error);
    static void warnCopyFailed(const QString &className, const Error &error);
};

} // namespace ns
