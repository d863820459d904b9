#include "platform/sync/QLNBaseline.h"

#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/ObjectModel.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/coredata/PersistentStoreCoordinator.h"
#include "platform/sync/QLNErrors.h"
#include "platform/sync/QLNEventStore.h"
#include "platform/sync/QLNSyncModel.h"

#include <QDataStream>
#include <QIODevice>
#include <QMap>

namespace
{

constexpr quint32 kBaselineMagic = 0x514C4E42; // "QLNB"
constexpr quint16 kBaselineFormat = 1;
constexpr int kCoverageDigits = 12;

} // namespace

qint64 QLNBaseline::coverage() const
{
    qint64 sum = 0;
    for (qint64 sequence : vector)
        sum += sequence;
    return sum;
}

qint64 QLNBaseline::latestStamp() const
{
    qint64 latest = 0;
    for (const QLNChangeSet &changeSet : changeSets)
        latest = std::max(latest, changeSet.time);
    for (const QLNStamp &stamp : tombstones)
        latest = std::max(latest, stamp.time);
    return latest;
}

QString QLNBaseline::fileName() const
{
    return QStringLiteral("%1-%2").arg(coverage(), kCoverageDigits, 10, QLatin1Char('0')).arg(machine);
}

qint64 QLNBaseline::coverageOfFileName(const QString &name, bool *ok)
{
    *ok = name.size() > kCoverageDigits + 1 && name.at(kCoverageDigits) == QLatin1Char('-');
    return *ok ? name.left(kCoverageDigits).toLongLong(ok) : 0;
}

QList<QLNChangeSet> QLNBaseline::stampOrdered() const
{
    QMap<QLNStamp, QLNChangeSet> byStamp;
    for (const QLNChangeSet &changeSet : changeSets)
        byStamp.insert(changeSet.stamp(), changeSet);
    for (auto it = tombstones.cbegin(); it != tombstones.cend(); ++it) {
        QLNChangeSet &changeSet = byStamp[it.value()];
        changeSet.machine = it.value().machine;
        changeSet.time = it.value().time;
        changeSet.changes.prepend({ QLNObjectChange::Kind::Delete, it.key(), QString(), {} });
    }
    return byStamp.values();
}

QByteArray QLNBaseline::encoded() const
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << kBaselineMagic << kBaselineFormat << machine << quint32(vector.size());
    for (auto it = vector.cbegin(); it != vector.cend(); ++it)
        out << it.key() << it.value();
    out << quint32(changeSets.size());
    for (const QLNChangeSet &changeSet : changeSets)
        out << changeSet.encoded();
    out << quint32(tombstones.size());
    for (auto it = tombstones.cbegin(); it != tombstones.cend(); ++it)
        out << it.key() << it.value().time << it.value().machine;
    return data;
}

std::optional<QLNBaseline> QLNBaseline::decode(const QByteArray &data, ns::Error *error)
{
    auto corrupt = [error](const QString &why) -> std::optional<QLNBaseline> {
        ns::setError(error,
            ns::Error::withDescription(QLNErrorDomain, QLNErrorCodeCorruptChangeSet,
                QStringLiteral("A baseline in the cloud cannot be read: %1.").arg(why)));
        return std::nullopt;
    };
    QDataStream in(data);
    in.setVersion(QDataStream::Qt_6_0);
    const auto ok = [&in] { return in.status() == QDataStream::Ok; };
    // A count can never exceed the bytes left: each element takes at least one.
    const auto count = [&](quint32 *value) {
        in >> *value;
        return ok() && *value <= quint32(data.size() - in.device()->pos());
    };
    quint32 magic = 0;
    quint16 format = 0;
    in >> magic >> format;
    if (!ok() || magic != kBaselineMagic)
        return corrupt(QStringLiteral("not a baseline"));
    if (format != kBaselineFormat)
        return corrupt(QStringLiteral("format %1 is not known").arg(format));
    QLNBaseline baseline;
    quint32 entries = 0;
    in >> baseline.machine;
    if (!ok() || baseline.machine.isEmpty() || !count(&entries))
        return corrupt(QStringLiteral("its header is cut short"));
    for (quint32 i = 0; i < entries; ++i) {
        QString machine;
        qint64 sequence = 0;
        in >> machine >> sequence;
        if (!ok() || machine.isEmpty() || sequence < 0)
            return corrupt(QStringLiteral("its vector is out of range"));
        baseline.vector.insert(machine, sequence);
    }
    if (!count(&entries))
        return corrupt(QStringLiteral("its values are cut short"));
    for (quint32 i = 0; i < entries; ++i) {
        QByteArray encoded;
        in >> encoded;
        if (!ok())
            return corrupt(QStringLiteral("its values are cut short"));
        std::optional<QLNChangeSet> changeSet = QLNChangeSet::decode(encoded, error);
        if (!changeSet)
            return std::nullopt;
        baseline.changeSets.append(std::move(*changeSet));
    }
    if (!count(&entries))
        return corrupt(QStringLiteral("its deletions are cut short"));
    for (quint32 i = 0; i < entries; ++i) {
        QString identifier;
        QLNStamp stamp;
        in >> identifier >> stamp.time >> stamp.machine;
        if (!ok() || identifier.isEmpty() || stamp.isNull() || stamp.machine.isEmpty())
            return corrupt(QStringLiteral("its deletions are out of range"));
        baseline.tombstones.insert(identifier, stamp);
    }
    if (!in.atEnd())
        return corrupt(QStringLiteral("it has bytes after its end"));
    return baseline;
}

std::optional<QLNBaseline> QLNBaseline::take(
    ns::ManagedObjectContext &context, ns::PersistentStore &store, QLNEventStore &events, ns::Error *error)
{
    ns::Error readError;
    QLNBaseline baseline;
    baseline.machine = events.state(QStringLiteral("machine"), &readError).toString();
    baseline.vector = events.heldVector(&readError);
    baseline.tombstones = events.tombstones(&readError);
    const QList<std::pair<QString, QLNEventStore::ObjectRecord>> records = events.objectRecords(&readError);
    const QHash<QString, QHash<QString, QLNStamp>> stamps = events.allPropertyStamps(&readError);
    const QHash<QString, QVariantMap> waiting = events.unresolvedReferences(&readError);
    const QHash<QString, QHash<QString, QLNEventStore::PendingValue>> pending = events.allPendingValues(&readError);
    if (readError) {
        ns::setError(error, readError);
        return std::nullopt;
    }

    QHash<std::pair<QString, qint64>, QString> identifiers;
    for (const auto &[root, record] : records)
        identifiers.insert({ root, record.primaryKey }, record.globalIdentifier);
    const std::function<QString(const ns::ManagedObject *)> identifierOf = [&](const ns::ManagedObject *object) {
        return identifiers.value({ object->entity()->rootEntity()->name(), object->objectID().primaryKey() });
    };

    QMap<QLNStamp, QMap<QString, QLNObjectChange>> byStamp;
    auto changeAt = [&](const QLNStamp &stamp, const QString &identifier, const QString &entity,
                        QLNObjectChange::Kind kind) -> QLNObjectChange & {
        QLNObjectChange &change = byStamp[stamp][identifier];
        if (change.globalIdentifier.isEmpty())
            change = { kind, identifier, entity, {} };
        else if (kind == QLNObjectChange::Kind::Insert)
            change.kind = kind;
        return change;
    };
    const ns::ObjectModel &model = context.persistentStoreCoordinator()->managedObjectModel();
    for (const auto &[root, record] : records) {
        const ns::EntityDescription *entity = model.entityNamed(record.entity);
        if (!entity)
            continue;
        ns::Error missing;
        ns::ManagedObject *object = context.existingObjectWithID(
            ns::ManagedObjectID::permanentID(entity, store.identifier(), record.primaryKey), &missing);
        if (!object)
            continue;
        const QString &identifier = record.globalIdentifier;
        // An object's insert is there even when every property has a newer stamp of its own.
        changeAt(record.inserted, identifier, entity->name(), QLNObjectChange::Kind::Insert);
        const QHash<QString, QLNStamp> own = stamps.value(identifier);
        const QVariantMap wanted = waiting.value(identifier);
        for (const ns::PropertyDescription *property : entity->properties()) {
            if (QLNRoleOfProperty(property) == QLNPropertyRole::NotCarried)
                continue;
            const QString &key = property->name();
            // A reference that waits for its targets is wanted whole, the missing ones too.
            const QVariant value
                = wanted.contains(key) ? wanted.value(key) : QLNCarriedValue(object, property, identifierOf);
            const QLNStamp stamp = std::max(own.value(key), record.inserted);
            const QLNObjectChange::Kind kind
                = stamp == record.inserted ? QLNObjectChange::Kind::Insert : QLNObjectChange::Kind::Update;
            changeAt(stamp, identifier, entity->name(), kind).values.insert(key, value);
        }
    }
    for (auto object = pending.cbegin(); object != pending.cend(); ++object) {
        for (auto it = object.value().cbegin(); it != object.value().cend(); ++it) {
            changeAt(it.value().stamp, object.key(), it.value().entity, QLNObjectChange::Kind::Update)
                .values.insert(it.key(), it.value().value);
        }
    }
    for (auto group = byStamp.cbegin(); group != byStamp.cend(); ++group)
        baseline.changeSets.append({ group.key().machine, 0, group.key().time, group.value().values() });
    return baseline;
}
