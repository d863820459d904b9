#pragma once

// Plain key-value objects for tests of key paths, predicates and sorts.

#include "platform/coredata/KeyValueCoding.h"

#include <QVariantMap>
#include <memory>
#include <utility>
#include <vector>

class FakeObject : public ns::KeyValueCoding
{
public:
    explicit FakeObject(QVariantMap values = {})
        : values(std::move(values))
    {
    }
    QVariant valueForKey(const QString &key) const override { return values.value(key); }
    QVariantMap values;
};

// Owns the objects it makes, so that they can refer to each other by pointer.
class FakeObjectPool
{
public:
    FakeObject *make(const QVariantMap &values)
    {
        m_objects.push_back(std::make_unique<FakeObject>(values));
        return m_objects.back().get();
    }

private:
    std::vector<std::unique_ptr<FakeObject>> m_objects;
};
