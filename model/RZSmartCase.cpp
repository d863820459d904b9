#include "model/RZSmartCase.h"

ns::Predicate RZSmartCase::predicate() const
{
    return valueForKey(QStringLiteral("predicate")).value<ns::Predicate>();
}

void RZSmartCase::setPredicate(const ns::Predicate &value)
{
    setValue(value.isNull() ? QVariant() : QVariant::fromValue(value), QStringLiteral("predicate"));
}

QList<ns::SortDescriptor> RZSmartCase::sortDescriptors() const
{
    return valueForKey(QStringLiteral("sortDescriptors")).value<QList<ns::SortDescriptor>>();
}

void RZSmartCase::setSortDescriptors(const QList<ns::SortDescriptor> &value)
{
    setValue(value.isEmpty() ? QVariant() : QVariant::fromValue(value), QStringLiteral("sortDescriptors"));
}
