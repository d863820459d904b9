#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

namespace ns
{

// Turns a value into another and, when it allows, back: how a transformable attribute is
// stored (transformedValue() on the way in, reverseTransformedValue() on the way out).
// Transformers are shared between threads once registered, so their operations must not
// change them.
class ValueTransformer
{
public:
    virtual ~ValueTransformer() = default;

    virtual QVariant transformedValue(const QVariant &value) const = 0;
    // Only meaningful when allowsReverseTransformation(); this default refuses with a warning
    // and answers nil.
    virtual QVariant reverseTransformedValue(const QVariant &value) const;
    virtual bool allowsReverseTransformation() const { return false; }

    // The registry by name. Registering under a name already taken replaces the transformer
    // (callers still holding the old one keep it alive); a null transformer removes the name.
    // Safe from any thread.
    static void setValueTransformer(std::shared_ptr<const ValueTransformer> transformer, const QString &name);
    static std::shared_ptr<const ValueTransformer> valueTransformerForName(const QString &name);
    static QStringList valueTransformerNames();

protected:
    ValueTransformer() = default;
    ValueTransformer(const ValueTransformer &) = default;
    ValueTransformer &operator=(const ValueTransformer &) = default;
};

// What the stores call for an attribute with a transformer name: through the transformer
// registered under `name`, or the value as it is when no transformer has that name. Nil stays
// nil either way.
QVariant transformValueForStorage(const QString &name, const QVariant &value);
// Back from storage; a transformer that cannot reverse leaves the stored value as it is, with
// a warning.
QVariant transformValueFromStorage(const QString &name, const QVariant &value);

} // namespace ns
