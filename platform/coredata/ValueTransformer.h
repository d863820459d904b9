#pragma once

#include "platform/foundation/Error.h"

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
    // What the stores keep for `value`: transformedValue(), or nil and an error when the value
    // cannot be stored. A transformer that can tell why it fails says so here.
    virtual QVariant storableValue(const QVariant &value, Error *error) const;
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

// How the stores keep a transformable attribute's value: as the data (QByteArray) the
// transformer registered under `name` makes of it, or as the value itself when it has no
// transformer name and is data already. A name no transformer is registered under, a value
// the transformer cannot store, and an answer other than data or nil are errors. Nil stays nil.
bool transformValueForStorage(const QString &name, const QVariant &value, QVariant *stored, Error *error);
// Back from storage: nil, with a warning, when no transformer has the name; the stored value
// as it is, with a warning, when the transformer does not reverse.
QVariant transformValueFromStorage(const QString &name, const QVariant &stored);

} // namespace ns
