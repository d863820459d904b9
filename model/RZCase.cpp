#include "model/RZCase.h"

QString RZCase::title() const
{
    return valueForKey(QStringLiteral("title")).toString();
}

void RZCase::setTitle(const QString &value)
{
    setValue(value.isNull() ? QVariant() : QVariant(value), QStringLiteral("title"));
}

QString RZCase::collectionIdentifier() const
{
    return valueForKey(QStringLiteral("collectionIdentifier")).toString();
}

void RZCase::setCollectionIdentifier(const QString &value)
{
    setValue(value.isNull() ? QVariant() : QVariant(value), QStringLiteral("collectionIdentifier"));
}

float RZCase::orderPriority() const
{
    return valueForKey(QStringLiteral("orderPriority")).toFloat();
}

void RZCase::setOrderPriority(float value)
{
    setValue(double(value), QStringLiteral("orderPriority"));
}

QDateTime RZCase::creationDate() const
{
    return valueForKey(QStringLiteral("creationDate")).toDateTime();
}

void RZCase::setCreationDate(const QDateTime &value)
{
    setValue(value.isValid() ? QVariant(value) : QVariant(), QStringLiteral("creationDate"));
}

QDateTime RZCase::lastModifiedDate() const
{
    return valueForKey(QStringLiteral("lastModifiedDate")).toDateTime();
}

void RZCase::setLastModifiedDate(const QDateTime &value)
{
    setValue(value.isValid() ? QVariant(value) : QVariant(), QStringLiteral("lastModifiedDate"));
}

bool RZCase::userCreated() const
{
    return valueForKey(QStringLiteral("userCreated")).toBool();
}

void RZCase::setUserCreated(bool value)
{
    setValue(value, QStringLiteral("userCreated"));
}

bool RZCase::userCanEdit() const
{
    return valueForKey(QStringLiteral("userCanEdit")).toBool();
}

void RZCase::setUserCanEdit(bool value)
{
    setValue(value, QStringLiteral("userCanEdit"));
}

bool RZCase::canRemove() const
{
    return valueForKey(QStringLiteral("canRemove")).toBool();
}

void RZCase::setCanRemove(bool value)
{
    setValue(value, QStringLiteral("canRemove"));
}

bool RZCase::includeInSync() const
{
    return valueForKey(QStringLiteral("includeInSync")).toBool();
}

void RZCase::setIncludeInSync(bool value)
{
    setValue(value, QStringLiteral("includeInSync"));
}
