#include "platform/foundation/KeyedArchive.h"

#include "platform/foundation/FoundationLogging.h"
#include "platform/foundation/PropertyList.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QReadWriteLock>
#include <QTimeZone>

#include <cmath>

namespace ns
{

namespace
{

const QString kArchiverKey = QStringLiteral("$archiver");
const QString kVersionKey = QStringLiteral("$version");
const QString kTopKey = QStringLiteral("$top");
const QString kClassKey = QStringLiteral("$class");
const QString kValuesKey = QStringLiteral("$values");
const QString kArchiverName = QStringLiteral("TavloraKeyedArchive");
constexpr qint64 kArchiveVersion = 1;
const QString kDateKey = QStringLiteral("$date");
// The reference instant of stored dates.
const QDateTime kReferenceDate(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());

struct Registry {
    QReadWriteLock lock;
    QHash<QString, KeyedArchive::Factory> factories;
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

Error archiveError(qint64 code, const QString &reason)
{
    return Error::withDescription(KeyedArchive::ErrorDomain, code,
        QCoreApplication::translate("ns::KeyedArchive",
            "The data couldn't be read because "
            "it isn't in the correct format."),
        {}, { { LocalizedFailureReasonKey, reason } });
}

} // namespace

// ---------------------------------------------------------------------------------------
// KeyedArchiver

void KeyedArchiver::encodeBool(bool value, const QString &key)
{
    m_values->insert(key, value);
}

void KeyedArchiver::encodeInt64(qint64 value, const QString &key)
{
    m_values->insert(key, value);
}

void KeyedArchiver::encodeDouble(double value, const QString &key)
{
    m_values->insert(key, value);
}

void KeyedArchiver::encodeString(const QString &value, const QString &key)
{
    if (!value.isNull())
        m_values->insert(key, value);
}

// Dates are kept as seconds since 2001-01-01 in a real rather than as property-list dates,
// whose 32-bit form ends in 2069: a schedule may well plan a review past that.
void KeyedArchiver::encodeDate(const QDateTime &value, const QString &key)
{
    if (value.isValid())
        m_values->insert(key, QVariantMap { { kDateKey, kReferenceDate.msecsTo(value) / 1000.0 } });
}

void KeyedArchiver::encodeData(const QByteArray &value, const QString &key)
{
    if (!value.isNull())
        m_values->insert(key, value);
}

void KeyedArchiver::encodePropertyList(const QVariant &value, const QString &key)
{
    if (value.isValid())
        m_values->insert(key, value);
}

void KeyedArchiver::encodeObject(const Coding *object, const QString &key)
{
    if (object)
        m_values->insert(key, encodedObject(*object));
}

void KeyedArchiver::encodeObjects(const QList<const Coding *> &objects, const QString &key)
{
    QVariantList encoded;
    encoded.reserve(objects.size());
    for (const Coding *object : objects) {
        if (!object) {
            fail(QStringLiteral("A list of objects under \"%1\" holds a null object.").arg(key));
            return;
        }
        encoded.append(encodedObject(*object));
    }
    m_values->insert(key, encoded);
}

QVariant KeyedArchiver::encodedObject(const Coding &object)
{
    const QString className = object.className();
    if (className.isEmpty()) {
        fail(QStringLiteral("An object has no class name."));
        return {};
    }
    if (m_depth >= KeyedArchive::kMaximumDepth) {
        fail(QStringLiteral("Objects nest deeper than %1 levels.").arg(KeyedArchive::kMaximumDepth));
        return {};
    }
    QVariantMap values;
    QVariantMap *outer = m_values;
    m_values = &values;
    ++m_depth;
    object.encodeWithCoder(*this);
    --m_depth;
    m_values = outer;
    return QVariantMap { { kClassKey, className }, { kValuesKey, values } };
}

void KeyedArchiver::fail(const QString &reason)
{
    if (m_failure.isEmpty())
        m_failure = reason;
}

// ---------------------------------------------------------------------------------------
// KeyedUnarchiver

bool KeyedUnarchiver::containsValueForKey(const QString &key) const
{
    return !m_values.empty() && m_values.back().contains(key);
}

void KeyedUnarchiver::failWithReason(const QString &reason)
{
    fail(KeyedArchive::CoderReadCorruptError, reason);
}

void KeyedUnarchiver::fail(qint64 code, const QString &reason)
{
    if (hasFailed())
        return;
    m_failureCode = code;
    m_failureReason = m_classNames.empty() ? reason : QStringLiteral("%1: %2").arg(m_classNames.back(), reason);
}

std::optional<QVariant> KeyedUnarchiver::valueForKey(const QString &key, Presence presence)
{
    if (hasFailed() || m_values.empty())
        return std::nullopt;
    const auto found = m_values.back().constFind(key);
    if (found == m_values.back().constEnd()) {
        if (presence == Presence::Required)
            fail(KeyedArchive::CoderValueNotFoundError, QStringLiteral("The required key \"%1\" is missing.").arg(key));
        return std::nullopt;
    }
    return *found;
}

std::optional<QVariant> KeyedUnarchiver::typedValueForKey(
    const QString &key, int metaType, const char *typeName, Presence presence)
{
    std::optional<QVariant> value = valueForKey(key, presence);
    if (value && value->metaType().id() != metaType) {
        fail(KeyedArchive::CoderReadCorruptError,
            QStringLiteral("The value of \"%1\" has the type %2 where %3 was expected.")
                .arg(key, QString::fromLatin1(value->typeName()), QString::fromLatin1(typeName)));
        return std::nullopt;
    }
    return value;
}

std::optional<bool> KeyedUnarchiver::decodeBool(const QString &key, Presence presence)
{
    const std::optional<QVariant> value = typedValueForKey(key, QMetaType::Bool, "boolean", presence);
    return value ? std::optional<bool>(value->toBool()) : std::nullopt;
}

std::optional<qint64> KeyedUnarchiver::decodeInt64(
    const QString &key, qint64 minimum, qint64 maximum, Presence presence)
{
    const std::optional<QVariant> value = typedValueForKey(key, QMetaType::LongLong, "integer", presence);
    if (!value)
        return std::nullopt;
    const qint64 number = value->toLongLong();
    if (number < minimum || number > maximum) {
        fail(KeyedArchive::CoderReadCorruptError,
            QStringLiteral("The value %1 of \"%2\" lies outside %3...%4.")
                .arg(number)
                .arg(key)
                .arg(minimum)
                .arg(maximum));
        return std::nullopt;
    }
    return number;
}

std::optional<double> KeyedUnarchiver::decodeDouble(const QString &key, NonFinite nonFinite, Presence presence)
{
    const std::optional<QVariant> value = typedValueForKey(key, QMetaType::Double, "real", presence);
    if (!value)
        return std::nullopt;
    const double number = value->toDouble();
    if (nonFinite == NonFinite::Refused && !std::isfinite(number)) {
        fail(KeyedArchive::CoderReadCorruptError, QStringLiteral("The value of \"%1\" is not finite.").arg(key));
        return std::nullopt;
    }
    return number;
}

std::optional<QString> KeyedUnarchiver::decodeString(const QString &key, Presence presence)
{
    const std::optional<QVariant> value = typedValueForKey(key, QMetaType::QString, "string", presence);
    return value ? std::optional<QString>(value->toString()) : std::nullopt;
}

std::optional<QDateTime> KeyedUnarchiver::decodeDate(const QString &key, Presence presence)
{
    const std::optional<QVariant> value = typedValueForKey(key, QMetaType::QVariantMap, "date", presence);
    if (!value)
        return std::nullopt;
    const QVariantMap wrapper = value->toMap();
    const QVariant seconds = wrapper.value(kDateKey);
    // Ten thousand years either side of the reference date is far beyond any real date and
    // keeps the millisecond arithmetic exact.
    constexpr double kLimit = 10000.0 * 366 * 86400;
    if (wrapper.size() != 1 || seconds.metaType().id() != QMetaType::Double || !std::isfinite(seconds.toDouble())
        || std::fabs(seconds.toDouble()) > kLimit) {
        fail(KeyedArchive::CoderReadCorruptError, QStringLiteral("The value of \"%1\" is not a date.").arg(key));
        return std::nullopt;
    }
    return kReferenceDate.addMSecs(qRound64(seconds.toDouble() * 1000.0));
}

std::optional<QByteArray> KeyedUnarchiver::decodeData(const QString &key, Presence presence)
{
    const std::optional<QVariant> value = typedValueForKey(key, QMetaType::QByteArray, "data", presence);
    return value ? std::optional<QByteArray>(value->toByteArray()) : std::nullopt;
}

std::optional<QVariant> KeyedUnarchiver::decodePropertyList(const QString &key, Presence presence)
{
    return valueForKey(key, presence);
}

std::unique_ptr<Coding> KeyedUnarchiver::decodeCodingObject(const QString &key, Presence presence)
{
    const std::optional<QVariant> value = valueForKey(key, presence);
    return value ? objectFromEncoded(*value, key) : nullptr;
}

std::optional<std::vector<std::unique_ptr<Coding>>> KeyedUnarchiver::decodeCodingObjects(
    const QString &key, qsizetype maximumCount, Presence presence)
{
    const std::optional<QVariant> value = typedValueForKey(key, QMetaType::QVariantList, "list", presence);
    if (!value)
        return std::nullopt;
    const QVariantList encoded = value->toList();
    if (encoded.size() > maximumCount) {
        fail(KeyedArchive::CoderReadCorruptError,
            QStringLiteral("\"%1\" holds %2 objects, more than %3.").arg(key).arg(encoded.size()).arg(maximumCount));
        return std::nullopt;
    }
    std::vector<std::unique_ptr<Coding>> objects;
    objects.reserve(size_t(encoded.size()));
    for (const QVariant &element : encoded) {
        objects.push_back(objectFromEncoded(element, key));
        if (!objects.back())
            return std::nullopt;
    }
    return objects;
}

std::unique_ptr<Coding> KeyedUnarchiver::objectFromEncoded(const QVariant &encoded, const QString &key)
{
    if (hasFailed())
        return nullptr;
    const QVariantMap object = encoded.toMap();
    const QVariant className = object.value(kClassKey);
    const QVariant values = object.value(kValuesKey);
    if (encoded.metaType().id() != QMetaType::QVariantMap || className.metaType().id() != QMetaType::QString
        || values.metaType().id() != QMetaType::QVariantMap) {
        fail(KeyedArchive::CoderReadCorruptError, QStringLiteral("The value of \"%1\" is not an object.").arg(key));
        return nullptr;
    }
    if (int(m_values.size()) >= KeyedArchive::kMaximumDepth) {
        fail(KeyedArchive::CoderReadCorruptError,
            QStringLiteral("Objects nest deeper than %1 levels.").arg(KeyedArchive::kMaximumDepth));
        return nullptr;
    }
    const KeyedArchive::Factory factory = KeyedArchive::factoryForClass(className.toString());
    if (!factory) {
        fail(KeyedArchive::CoderReadCorruptError,
            QStringLiteral("The class %1 of \"%2\" is not registered.").arg(className.toString(), key));
        return nullptr;
    }
    m_values.push_back(values.toMap());
    m_classNames.push_back(className.toString());
    std::unique_ptr<Coding> made = factory(*this);
    m_classNames.pop_back();
    m_values.pop_back();
    if (hasFailed())
        return nullptr;
    if (!made) {
        fail(KeyedArchive::CoderReadCorruptError,
            QStringLiteral("No object of class %1 was made for \"%2\".").arg(className.toString(), key));
        return nullptr;
    }
    return made;
}

// ---------------------------------------------------------------------------------------
// KeyedArchive

bool KeyedArchive::registerClass(const QString &className, Factory factory)
{
    Registry &shared = registry();
    QWriteLocker locker(&shared.lock);
    if (className.isEmpty() || !factory || shared.factories.contains(className))
        return false;
    shared.factories.insert(className, std::move(factory));
    return true;
}

bool KeyedArchive::isClassRegistered(const QString &className)
{
    Registry &shared = registry();
    QReadLocker locker(&shared.lock);
    return shared.factories.contains(className);
}

KeyedArchive::Factory KeyedArchive::factoryForClass(const QString &className)
{
    // Copied out, so that a factory decoding nested objects never runs under the lock.
    Registry &shared = registry();
    QReadLocker locker(&shared.lock);
    return shared.factories.value(className);
}

QByteArray KeyedArchive::archivedData(const Coding &root, Error *error)
{
    KeyedArchiver archiver;
    const QVariant top = archiver.encodedObject(root);
    if (!archiver.m_failure.isEmpty()) {
        if (!error)
            qCWarning(lcFoundation).noquote()
                << "Keyed archive of" << root.className() << "not written:" << archiver.m_failure;
        setError(error, archiveError(CoderInvalidValueError, archiver.m_failure));
        return {};
    }
    const QVariantMap archive { { kArchiverKey, kArchiverName }, { kVersionKey, kArchiveVersion }, { kTopKey, top } };
    Error writeError;
    const QByteArray data = PropertyList::write(archive, PropertyList::Format::Binary, &writeError);
    if (data.isEmpty()) {
        setError(error, archiveError(CoderInvalidValueError, writeError.localizedFailureReason()));
        return {};
    }
    return data;
}

std::unique_ptr<Coding> KeyedArchive::unarchivedRoot(const QByteArray &data, Error *error)
{
    const auto refuse = [error](qint64 code, const QString &reason) -> std::unique_ptr<Coding> {
        if (!error)
            qCWarning(lcFoundation).noquote() << "Keyed archive not read:" << reason;
        setError(error, archiveError(code, reason));
        return nullptr;
    };
    if (data.size() > kMaximumDataSize)
        return refuse(
            CoderReadCorruptError, QStringLiteral("The archive is larger than %1 bytes.").arg(kMaximumDataSize));
    if (!data.startsWith("bplist"))
        return refuse(CoderReadCorruptError, QStringLiteral("The data is not a binary property list."));
    Error readError;
    const QVariantMap archive = PropertyList::read(data, nullptr, &readError).toMap();
    if (readError)
        return refuse(CoderReadCorruptError, readError.localizedFailureReason());
    if (archive.value(kArchiverKey) != QVariant(kArchiverName)
        || archive.value(kVersionKey) != QVariant(kArchiveVersion))
        return refuse(CoderReadCorruptError, QStringLiteral("The data is not a keyed archive of a known version."));

    KeyedUnarchiver unarchiver;
    std::unique_ptr<Coding> root = unarchiver.objectFromEncoded(archive.value(kTopKey), kTopKey);
    if (unarchiver.hasFailed())
        return refuse(unarchiver.m_failureCode, unarchiver.m_failureReason);
    return root;
}

void KeyedArchive::refuseRootClass(const QString &className, Error *error)
{
    const QString reason = QStringLiteral("The root object's class %1 is not the expected class.").arg(className);
    if (!error)
        qCWarning(lcFoundation).noquote() << "Keyed archive not read:" << reason;
    setError(error, archiveError(CoderReadCorruptError, reason));
}

void KeyedArchive::warnCopyFailed(const QString &className, const Error &error)
{
    qCWarning(lcFoundation).noquote() << "Copy by archiving of" << className << "failed:" << error.debugDescription();
}

} // namespace ns
