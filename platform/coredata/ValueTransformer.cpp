#include "platform/coredata/ValueTransformer.h"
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
    names.sort();
    return names;
}

QVariant transformValueForStorage(const QString &name, const QVariant &value)
{
    const std::shared_ptr<const ValueTransformer> transformer = ValueTransformer::valueTransformerForName(name);
    if (!transformer || !value.isValid())
        return value;
    return transformer->transformedValue(value);
}

QVariant transformValueFromStorage(const QString &name, const QVariant &value)
{
    const std::shared_ptr<const ValueTransformer> transformer = ValueTransformer::valueTransformerForName(name);
    if (!transformer || !value.isValid())
        return value;
    if (!transformer->allowsReverseTransformation()) {
        qCWarning(lcCoreData) << "The value transformer" << name
                              << "does not reverse; the stored value is read as it is";
        return value;
    }
    return transformer->reverseTransformedValue(value);
}

} // namespace ns
