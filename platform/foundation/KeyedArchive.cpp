/*
 * Turns trees of Coding objects into binary property lists and back. Writing runs from
 * archivedData through encodedObject, which lets each object fill a map of its own, and the
 * finished tree is written in one piece at the end. Reading runs from unarchivedRoot, which checks
 * the bytes first, through objectFromEncoded, which looks up the factory for the stored class name
 * and lets it decode its keys, nested objects included. Both sides keep only the first failure and
 * report it at the outermost call. A class must be registered before an archive that names it is
 * read.
 */
#include "platform/foundation/KeyedArchive.h"

#include "platform/foundation/FoundationLogging.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/PropertyListChecks.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QReadWriteLock>

#include <cmath>

namespace ns
{

namespace
{

// These strings are part of the stored format: the outer map holds the archiver, version and top
// keys, and each object is a map of its class name and its values. Changing one makes archives
// already written unreadable.
const QString kArchiverKey = QStringLiteral("$archiver");
const QString kVersionKey = QStringLiteral("$version");
const QString kTopKey = QStringLiteral("$top");
const QString kClassKey = QStringLiteral("$class");
const QString kValuesKey = QStringLiteral("$values");
const QString kArchiverName = QStringLiteral("TavloraKeyedArchive");
// The reader accepts exactly this number, so raising it alone refuses the archives written before.
constexpr qint64 kArchiveVersion = 1;
const QString kDateKey = QStringLiteral("$date");
// The reference instant of stored dates. In UTC as a time spec, not as a time zone: dates
// made from it stay plain instants, and arithmetic on them never consults zone data, which
// made decoding a schedule's due date the costliest step of reading it.
const QDateTime kReferenceDate(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);

// Lookups share the lock and registration takes it alone, so several threads can decode at once.
struct Registry {
    QReadWriteLock lock;
    QHash<QString, KeyedArchive::Factory> factories;
};

Registry &registry()
{
    // Made on first use, so a class can register itself from a static initializer in another
    // source file, whatever the order of initialization.
    static Registry instance;
    return instance;
}

Error archiveError(qint64 code, const QString &reason)
{
    // The description is the same general sentence for every code; what exactly went wrong is
    // found only under the failure reason key.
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
    // m_values is the map of the object being encoded at the moment, which encodedObject() sets. A
    // key encoded twice keeps the later value.
    m_values->insert(key, value);
}

void KeyedArchiver::encodeInt64(qint64 value, const QString &key)
{
    // The number type counts when reading: decodeInt64() takes only integers and decodeDouble()
    // only reals, so a field that changes its type here can no longer be read from older archives.
    m_values->insert(key, value);
}

void KeyedArchiver::encodeDouble(double value, const QString &key)
{
    m_values->insert(key, value);
}

void KeyedArchiver::encodeString(const QString &value, const QString &key)
{
    // A null string leaves no entry, while an empty one that is not null is stored, so the reader
    // sees a missing key only for the former.
    if (!value.isNull())
        m_values->insert(key, value);
}

// Dates are kept as seconds since 2001-01-01 in a real rather than as property-list dates,
// whose 32-bit form ends in 2069: a schedule may well plan a review past that.
void KeyedArchiver::encodeDate(const QDateTime &value, const QString &key)
{
    // The one-key map tells a date from a plain real. The division keeps the milliseconds as a
    // fraction: 1500 ms after the reference date is stored as 1.5.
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
    // A null object leaves its key out, so the reader must decode it as optional.
    if (object)
        m_values->insert(key, encodedObject(*object));
}

void KeyedArchiver::encodeObjects(const QList<const Coding *> &objects, const QString &key)
{
    QVariantList encoded;
    encoded.reserve(objects.size());
    for (const Coding *object : objects) {
        if (!object) {
            // Unlike a single null object, a null in a list fails the whole archive, as skipping
            // it would shift the later objects to other positions unnoticed.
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
    // This also stops objects that refer to each other in a circle, which would otherwise recurse
    // until the stack runs out.
    if (m_depth >= KeyedArchive::kMaximumDepth) {
        fail(QStringLiteral("Objects nest deeper than %1 levels.").arg(KeyedArchive::kMaximumDepth));
        return {};
    }
    QVariantMap values;
    // The container's map is set aside while the nested object writes into its own, so equal keys
    // in the two do not collide. It must be put back before returning, since m_values would
    // otherwise point to a local that is gone.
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
    // Encoding goes on after a failure, and later reasons are dropped. The incomplete tree does no
    // harm, because archivedData() checks for a failure before it writes anything.
    if (m_failure.isEmpty())
        m_failure = reason;
}

// ---------------------------------------------------------------------------------------
// KeyedUnarchiver

bool KeyedUnarchiver::containsValueForKey(const QString &key) const
{
    // Tells only whether the key is there: the type is not checked and no failure is recorded.
    // Outside of an object's decoding the answer is false.
    return !m_values.empty() && m_archive.valueForKey(m_values.back(), key).has_value();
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
    // The reason is prefixed with the innermost class being decoded: if a Note inside a Box lacks
    // "id", it reads: Note: The required key "id" is missing.
    m_failureReason = m_classNames.empty() ? reason : QStringLiteral("%1: %2").arg(m_classNames.back(), reason);
}

std::optional<KeyedUnarchiver::Object> KeyedUnarchiver::valueForKey(const QString &key, Presence presence)
{
    // After a failure every further decode yields nothing, so a factory can decode all its keys in
    // a row without checking each one.
    if (hasFailed() || m_values.empty())
        return std::nullopt;
    const std::optional<Object> found = m_archive.valueForKey(m_values.back(), key);
    // An absent optional key gives an empty result without a failure, so only hasFailed() tells it
    // from a refused value.
    if (!found && presence == Presence::Required)
        fail(KeyedArchive::CoderValueNotFoundError, QStringLiteral("The required key \"%1\" is missing.").arg(key));
    return found;
}

std::optional<KeyedUnarchiver::Object> KeyedUnarchiver::typedValueForKey(
    const QString &key, Kind kind, const char *typeName, Presence presence)
{
    const std::optional<Object> value = valueForKey(key, presence);
    // Kinds are never converted: an integer 1 passes neither as a boolean nor as a real.
    if (value && m_archive.kind(*value) != kind) {
        fail(KeyedArchive::CoderReadCorruptError,
            QStringLiteral("The value of \"%1\" has the type %2 where %3 was expected.")
                .arg(key, QString::fromLatin1(m_archive.toVariant(*value).typeName()), QString::fromLatin1(typeName)));
        return std::nullopt;
    }
    return value;
}

std::optional<bool> KeyedUnarchiver::decodeBool(const QString &key, Presence presence)
{
    const std::optional<Object> value = typedValueForKey(key, Kind::Boolean, "boolean", presence);
    return value ? std::optional<bool>(m_archive.boolean(*value)) : std::nullopt;
}

std::optional<qint64> KeyedUnarchiver::decodeInt64(
    const QString &key, qint64 minimum, qint64 maximum, Presence presence)
{
    const std::optional<Object> value = typedValueForKey(key, Kind::Integer, "integer", presence);
    if (!value)
        return std::nullopt;
    const qint64 number = m_archive.integer(*value);
    // Both bounds are allowed values: with 0 and 10, a stored 10 passes and 11 fails.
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
    const std::optional<Object> value = typedValueForKey(key, Kind::Real, "real", presence);
    if (!value)
        return std::nullopt;
    const double number = m_archive.real(*value);
    // Unless they are refused, NaN and the infinities are handed to the caller as they are.
    if (nonFinite == NonFinite::Refused && !std::isfinite(number)) {
        fail(KeyedArchive::CoderReadCorruptError, QStringLiteral("The value of \"%1\" is not finite.").arg(key));
        return std::nullopt;
    }
    return number;
}

std::optional<QString> KeyedUnarchiver::decodeString(const QString &key, Presence presence)
{
    const std::optional<Object> value = typedValueForKey(key, Kind::String, "string", presence);
    return value ? std::optional<QString>(m_archive.string(*value)) : std::nullopt;
}

std::optional<QDateTime> KeyedUnarchiver::decodeDate(const QString &key, Presence presence)
{
    const std::optional<Object> wrapper = typedValueForKey(key, Kind::Dictionary, "date", presence);
    if (!wrapper)
        return std::nullopt;
    // One key, however often it is repeated: as a map the wrapper holds that one entry.
    bool onlyTheDateKey = m_archive.count(*wrapper) > 0;
    // An empty wrapper starts out as refused, and the loop stops at the first foreign key.
    for (qsizetype i = 0; onlyTheDateKey && i < m_archive.count(*wrapper); ++i)
        onlyTheDateKey = m_archive.string(m_archive.key(*wrapper, i)) == kDateKey;
    const std::optional<Object> seconds = m_archive.valueForKey(*wrapper, kDateKey);
    // Ten thousand years either side of the reference date is far beyond any real date and
    // keeps the millisecond arithmetic exact.
    constexpr double kLimit = 10000.0 * 366 * 86400;
    // The order matters: the kind is known before the value is read as a real, and NaN is caught
    // by the finite test, since it would pass the comparison with the limit. The limit is
    // 316,224,000,000 seconds, about 3.2e14 milliseconds, well below the 2^53 up to which a double
    // holds every whole number.
    if (!onlyTheDateKey || !seconds || m_archive.kind(*seconds) != Kind::Real
        || !std::isfinite(m_archive.real(*seconds)) || std::fabs(m_archive.real(*seconds)) > kLimit) {
        fail(KeyedArchive::CoderReadCorruptError, QStringLiteral("The value of \"%1\" is not a date.").arg(key));
        return std::nullopt;
    }
    // Rounding restores the exact millisecond: 1.001 * 1000.0 comes out just below 1001 and would
    // be cut to 1000.
    return kReferenceDate.addMSecs(qRound64(m_archive.real(*seconds) * 1000.0));
}

std::optional<QByteArray> KeyedUnarchiver::decodeData(const QString &key, Presence presence)
{
    const std::optional<Object> value = typedValueForKey(key, Kind::Data, "data", presence);
    return value ? std::optional<QByteArray>(m_archive.data(*value)) : std::nullopt;
}

std::optional<QVariant> KeyedUnarchiver::decodePropertyList(const QString &key, Presence presence)
{
    // Any kind is accepted here, so the caller has to check the type of what it gets.
    const std::optional<Object> value = valueForKey(key, presence);
    return value ? std::optional<QVariant>(m_archive.toVariant(*value)) : std::nullopt;
}

std::unique_ptr<Coding> KeyedUnarchiver::decodeCodingObject(const QString &key, Presence presence)
{
    const std::optional<Object> value = valueForKey(key, presence);
    // Null stands for an absent optional key as well as for a failure; hasFailed() tells which.
    return value ? objectFromEncoded(*value, key) : nullptr;
}

std::optional<std::vector<std::unique_ptr<Coding>>> KeyedUnarchiver::decodeCodingObjects(
    const QString &key, qsizetype maximumCount, Presence presence)
{
    const std::optional<Object> value = typedValueForKey(key, Kind::Array, "list", presence);
    if (!value)
        return std::nullopt;
    const qsizetype count = m_archive.count(*value);
    // Checked before the reserve below, so that the count in the data cannot ask for more memory
    // than the caller allows for.
    if (count > maximumCount) {
        fail(KeyedArchive::CoderReadCorruptError,
            QStringLiteral("\"%1\" holds %2 objects, more than %3.").arg(key).arg(count).arg(maximumCount));
        return std::nullopt;
    }
    std::vector<std::unique_ptr<Coding>> objects;
    objects.reserve(size_t(count));
    for (qsizetype i = 0; i < count; ++i) {
        objects.push_back(objectFromEncoded(m_archive.element(*value, i), key));
        // One unreadable object fails the list as a whole; those already decoded are freed with
        // the vector.
        if (!objects.back())
            return std::nullopt;
    }
    return objects;
}

std::unique_ptr<Coding> KeyedUnarchiver::objectFromEncoded(Object encoded, const QString &key)
{
    if (hasFailed())
        return nullptr;
    // A value that is no dictionary leaves both lookups empty, so the single test below refuses
    // every wrong shape.
    const bool isDictionary = m_archive.kind(encoded) == Kind::Dictionary;
    const std::optional<Object> className = isDictionary ? m_archive.valueForKey(encoded, kClassKey) : std::nullopt;
    const std::optional<Object> values = isDictionary ? m_archive.valueForKey(encoded, kValuesKey) : std::nullopt;
    if (!className || m_archive.kind(*className) != Kind::String || !values
        || m_archive.kind(*values) != Kind::Dictionary) {
        fail(KeyedArchive::CoderReadCorruptError, QStringLiteral("The value of \"%1\" is not an object.").arg(key));
        return nullptr;
    }
    // The stack holds the values of each object still being decoded around this one, so its size
    // is the nesting depth. The limit is the one the archiver keeps to.
    if (int(m_values.size()) >= KeyedArchive::kMaximumDepth) {
        fail(KeyedArchive::CoderReadCorruptError,
            QStringLiteral("Objects nest deeper than %1 levels.").arg(KeyedArchive::kMaximumDepth));
        return nullptr;
    }
    const QString name = m_archive.string(*className);
    const KeyedArchive::Factory factory = KeyedArchive::factoryForClass(name);
    // An unknown name gives an empty factory, so the data can only choose among the registered
    // classes.
    if (!factory) {
        fail(KeyedArchive::CoderReadCorruptError,
            QStringLiteral("The class %1 of \"%2\" is not registered.").arg(name, key));
        return nullptr;
    }
    // While the factory runs, its decode calls look into the last entry of m_values and failures
    // name the last entry of m_classNames. The two must grow and shrink together, or the container
    // would go on reading from the nested object's values.
    m_values.push_back(*values);
    m_classNames.push_back(name);
    std::unique_ptr<Coding> made = factory(*this);
    m_classNames.pop_back();
    m_values.pop_back();
    // A factory may return an object although one of its decodes failed; it is discarded, so no
    // half-read object gets out.
    if (hasFailed())
        return nullptr;
    // A factory that returns null without a reason counts as a failure too, so null from this
    // method always comes with a recorded one.
    if (!made) {
        fail(KeyedArchive::CoderReadCorruptError,
            QStringLiteral("No object of class %1 was made for \"%2\".").arg(name, key));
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
    // The first registration of a name stays and a second one returns false. Test and insert share
    // one write lock, so two threads cannot both register the same name.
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
    // Must come before top is used, as a failed object is only an invalid variant in the tree.
    if (!archiver.m_failure.isEmpty()) {
        // The log is used only when the caller passed no error to fill.
        if (!error)
            qCWarning(lcFoundation).noquote()
                << "Keyed archive of" << root.className() << "not written:" << archiver.m_failure;
        setError(error, archiveError(CoderInvalidValueError, archiver.m_failure));
        return {};
    }
    const QVariantMap archive { { kArchiverKey, kArchiverName }, { kVersionKey, kArchiveVersion }, { kTopKey, top } };
    Error writeError;
    const QByteArray data = PropertyList::write(archive, PropertyList::Format::Binary, &writeError);
    // Empty data is the sign of a failed write; its reason is passed on under this archive's own
    // domain.
    if (data.isEmpty()) {
        setError(error, archiveError(CoderInvalidValueError, writeError.localizedFailureReason()));
        return {};
    }
    return data;
}

std::unique_ptr<Coding> KeyedArchive::unarchivedRoot(const QByteArray &data, Error *error)
{
    // Returns null so that each check below can refuse and leave in one statement.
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
    QString reason;
    // The whole structure is checked before the reader below is built on the bytes, with the
    // nesting limit of property lists rather than the one for objects.
    if (!detail::checkBinaryPropertyList(data, PropertyList::kMaximumDepth, &reason))
        return refuse(CoderReadCorruptError, reason);
    const detail::BinaryPropertyList archive(data);
    const detail::BinaryPropertyList::Object tree = archive.top();
    const bool isDictionary = archive.kind(tree) == detail::BinaryPropertyList::Kind::Dictionary;
    const auto valueOf = [&](const QString &key) {
        const std::optional<detail::BinaryPropertyList::Object> value
            = isDictionary ? archive.valueForKey(tree, key) : std::nullopt;
        return value ? archive.toVariant(*value) : QVariant();
    };
    // A missing key, or a top value that is no dictionary, gives an invalid variant that equals
    // neither constant, so these comparisons refuse those cases too.
    if (valueOf(kArchiverKey) != QVariant(kArchiverName) || valueOf(kVersionKey) != QVariant(kArchiveVersion))
        return refuse(CoderReadCorruptError, QStringLiteral("The data is not a keyed archive of a known version."));
    // The tree is known to be a dictionary by now, since the comparisons above would have failed
    // otherwise.
    const std::optional<detail::BinaryPropertyList::Object> top = archive.valueForKey(tree, kTopKey);
    if (!top)
        return refuse(CoderReadCorruptError, QStringLiteral("The value of \"%1\" is not an object.").arg(kTopKey));

    KeyedUnarchiver unarchiver(archive);
    std::unique_ptr<Coding> root = unarchiver.objectFromEncoded(*top, kTopKey);
    // The root is not null past this point, because objectFromEncoded() records a failure whenever
    // it returns null.
    if (unarchiver.hasFailed())
        return refuse(unarchiver.m_failureCode, unarchiver.m_failureReason);
    return root;
}

void KeyedArchive::refuseRootClass(const QString &className, Error *error)
{
    // For an archive that decoded without failure but whose root is of another class than the
    // caller asked for; it is reported in the same way as unreadable data.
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
