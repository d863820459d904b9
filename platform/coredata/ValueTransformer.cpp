/*
 * Holds one process-wide table of transformers by name and converts attribute values to and from
 * their stored form through it. Both conversions hold the lock only while they look up the name,
 * then run the transformer on their own shared pointer, so another thread may replace or remove it
 * meanwhile. Writing is strict and fails with an Error; reading has no error to give, so it warns
 * and goes on.
 */
#include "platform/coredata/ValueTransformer.h"

#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/CoreDataLogging.h"

#include <QHash>
#include <QReadWriteLock>
#include <QtDebug>

namespace ns
{

namespace
{

struct Registry {
    QReadWriteLock lock;
    QHash<QString, std::shared_ptr<const ValueTransformer>> transformers;
};

Registry &registry()
{
    // Built on the first call, which C++ makes thread-safe, so registering also works while other
    // static objects are still being initialised.
    static Registry shared;
    return shared;
}

} // namespace

QVariant ValueTransformer::reverseTransformedValue(const QVariant &value) const
{
    Q_UNUSED(value);
    qCWarning(lcCoreData) << "A value transformer that does not reverse was asked to reverse a value";
    return {};
}

void ValueTransformer::setValueTransformer(std::shared_ptr<const ValueTransformer> transformer, const QString &name)
{
    Registry &shared = registry();
    QWriteLocker locker(&shared.lock);
    // A transformer that loses its last owner here is destroyed under the write lock, so its
    // destructor must not call the registry.
    if (transformer)
        shared.transformers.insert(name, std::move(transformer));
    else
        shared.transformers.remove(name);
}

std::shared_ptr<const ValueTransformer> ValueTransformer::valueTransformerForName(const QString &name)
{
    Registry &shared = registry();
    QReadLocker locker(&shared.lock);
    return shared.transformers.value(name);
}

QStringList ValueTransformer::valueTransformerNames()
{
    Registry &shared = registry();
    QReadLocker locker(&shared.lock);
    QStringList names = shared.transformers.keys();
    // QHash keeps no useful order; sorting makes the answer repeatable.
    names.sort();
    return names;
}

QVariant ValueTransformer::storableValue(const QVariant &value, Error *error) const
{
    Q_UNUSED(error);
    return transformedValue(value);
}

bool transformValueForStorage(const QString &name, const QVariant &value, QVariant *stored, Error *error)
{
    auto refuse = [&](const QString &description) {
        setError(error, Error::withDescription(CocoaErrorDomain, ValidationValueTypeError, description));
        return false;
    };
    *stored = QVariant();
    // Nil is settled before the name is looked up, so it can be stored even under an unregistered
    // name.
    if (!value.isValid() || value.isNull())
        return true;
    QVariant data = value;
    if (!name.isEmpty()) {
        const std::shared_ptr<const ValueTransformer> transformer = ValueTransformer::valueTransformerForName(name);
        if (!transformer)
            return refuse(QStringLiteral("No value transformer is registered as %1.").arg(name));
        // Tested in place of the caller's error, which may still hold an earlier failure.
        Error transformError;
        data = transformer->storableValue(value, &transformError);
        if (transformError) {
            setError(error, transformError);
            return false;
        }
        if (!data.isValid() || data.isNull())
            return true;
    }
    // A transformer that answers the number 4 for "abcd" is refused here.
    if (data.metaType().id() != QMetaType::QByteArray)
        return refuse(name.isEmpty()
                ? QStringLiteral("A value of type %1 has no transformer to store it.").arg(value.typeName())
                : QStringLiteral("The value transformer %1 made a value of type %2, not data.")
                      .arg(name, data.typeName()));
    *stored = data;
    return true;
}

QVariant transformValueFromStorage(const QString &name, const QVariant &stored)
{
    if (!stored.isValid() || name.isEmpty())
        return stored;
    const std::shared_ptr<const ValueTransformer> transformer = ValueTransformer::valueTransformerForName(name);
    if (!transformer) {
        qCWarning(lcCoreData) << "No value transformer is registered as" << name << "; a stored value reads as nil";
        return {};
    }
    if (!transformer->allowsReverseTransformation()) {
        qCWarning(lcCoreData) << "The value transformer" << name
                              << "does not reverse; the stored value is read as it is";
        return stored;
    }
    return transformer->reverseTransformedValue(stored);
}

} // namespace ns
