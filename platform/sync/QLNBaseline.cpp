/*
 * Turns a baseline into bytes and back, and derives its file name, coverage and latest time. Small
 * baselines held in memory go through encoded(), while write() streams the same layout straight
 * from a store, and decode() reads either form. The layout is a header with the writer's vector,
 * then the change sets, then the deletions, each part led by a count. Because write() learns its
 * counts and lengths only at the end, it leaves placeholders and seeks back to fill them in. A
 * change to the layout must therefore be made in encoded(), write() and decode() together.
 */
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

#include <optional>

namespace
{

constexpr quint32 kBaselineMagic = 0x514C4E42; // "QLNB"
// decode() refuses every other number, so raising it makes baselines already written unreadable
// unless decode() learns to accept both.
constexpr quint16 kBaselineFormat = 1;
// Zero padding to a fixed width makes names sort as text in order of coverage, and tells
// coverageOfFileName() where the dash must stand.
constexpr int kCoverageDigits = 12;
// Objects a baseline reads before it lets go of them.
constexpr qsizetype kObjectsReadAtOnce = 1000;

} // namespace

// A vector of m1 at 4 and m2 at 7 gives 11, and an empty one gives 0. Different vectors can share
// a sum, such as 4 and 7 or 5 and 6, so equal coverage does not mean equal content.
qint64 QLNBaseline::coverage() const
{
    qint64 sum = 0;
    for (qint64 sequence : vector)
        sum += sequence;
    return sum;
}

// Deletions count as well as values, since a deletion may carry the newest stamp. With neither,
// the answer is 0.
qint64 QLNBaseline::latestStamp() const
{
    qint64 latest = 0;
    for (const QLNChangeSet &changeSet : changeSets)
        latest = std::max(latest, changeSet.time);
    for (const QLNStamp &stamp : tombstones)
        latest = std::max(latest, stamp.time);
    return latest;
}

// Coverage 11 written by m1 gives "000000000011-m1".
QString QLNBaseline::fileName() const
{
    return QStringLiteral("%1-%2").arg(coverage(), kCoverageDigits, 10, QLatin1Char('0')).arg(machine);
}

// Needs the dash right after the digits and at least one character of a machine name behind it.
// When the shape is right, toLongLong() still clears `ok` if the first twelve characters are no
// number, so callers must look at `ok` before using the result.
qint64 QLNBaseline::coverageOfFileName(const QString &name, bool *ok)
{
    *ok = name.size() > kCoverageDigits + 1 && name.at(kCoverageDigits) == QLatin1Char('-');
    return *ok ? name.left(kCoverageDigits).toLongLong(ok) : 0;
}

QList<QLNChangeSet> QLNBaseline::stampOrdered() const
{
    // The map sorts by stamp and keeps one change set for each, so a second change set with the
    // same stamp would replace the first. write() avoids this by giving each stamp a single change
    // set.
    QMap<QLNStamp, QLNChangeSet> byStamp;
    for (const QLNChangeSet &changeSet : changeSets)
        byStamp.insert(changeSet.stamp(), changeSet);
    for (auto it = tombstones.cbegin(); it != tombstones.cend(); ++it) {
        // Creates an empty change set when no value shares the deletion's stamp, which is why
        // machine and time are filled in below. With values at stamp 3 and a deletion at 5, the
        // result is two change sets, the second holding only the deletion.
        QLNChangeSet &changeSet = byStamp[it.value()];
        changeSet.machine = it.value().machine;
        changeSet.time = it.value().time;
        changeSet.changes.prepend({ QLNObjectChange::Kind::Delete, it.key(), QString(), {} });
    }
    return byStamp.values();
}

// The vector and the tombstones go out in hash order, which is not fixed, so two encodings of
// equal baselines may differ in their bytes.
QByteArray QLNBaseline::encoded() const
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << kBaselineMagic << kBaselineFormat << machine << quint32(vector.size());
    for (auto it = vector.cbegin(); it != vector.cend(); ++it)
        out << it.key() << it.value();
    out << quint32(changeSets.size());
    // Each change set goes out as a byte array, which QDataStream leads with a 32-bit length;
    // write() produces that length by hand.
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
    // The stream keeps its first error, so one check after several reads covers them all.
    QDataStream in(data);
    in.setVersion(QDataStream::Qt_6_0);
    const auto ok = [&in] { return in.status() == QDataStream::Ok; };
    // A count can never exceed the bytes left: each element takes at least one.
    const auto count = [&](quint32 *value) {
        in >> *value;
        // Bounds the loops that follow: a damaged count is refused here instead of driving up to
        // four billion rounds.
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
        // A sequence of 0 passes; only negative ones are refused.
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
        // A damaged change set ends the decoding with the error QLNChangeSet::decode() was given
        // to fill, not one made by `corrupt`.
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
    // Trailing bytes are refused, so data that merely begins with a whole baseline does not pass.
    if (!in.atEnd())
        return corrupt(QStringLiteral("it has bytes after its end"));
    return baseline;
}

QLNBaseline QLNBaseline::headerOf(QLNEventStore &events, ns::Error *error)
{
    QLNBaseline baseline;
    baseline.machine = events.state(QStringLiteral("machine"), error).toString();
    baseline.vector = events.heldVector(error);
    return baseline;
}

bool QLNBaseline::write(ns::ManagedObjectContext &context, ns::PersistentStore &store, QLNEventStore &events,
    QIODevice &device, ns::Error *error, const QLNRowIdentifiers *identifiers)
{
    // An object the context kept from before holds the values the store had then, which would
    // go out under the stamps the store records now.
    context.reset();
    // Gathers the failures of the reads below, which are checked together before the first byte
    // goes to the device. Later failures can leave part of a baseline there, so a caller must not
    // use the device's content after false.
    ns::Error readError;
    const QLNBaseline header = headerOf(events, &readError);
    const QHash<QString, QLNStamp> tombstones = events.tombstones(&readError);
    // Values for objects not here, few as a rule: in the change sets of their stamps, among
    // the objects' own.
    QMap<std::pair<QLNStamp, QString>, QLNObjectChange> pending;
    const QHash<QString, QHash<QString, QLNEventStore::PendingValue>> pendingValues
        = events.allPendingValues(&readError);
    for (auto object = pendingValues.cbegin(); object != pendingValues.cend(); ++object) {
        for (auto it = object.value().cbegin(); it != object.value().cend(); ++it) {
            // Values of one object under one stamp gather in a single update; the same object
            // under two stamps gets two. The key starts with the stamp, so the map hands them out
            // in the order the merge below needs.
            QLNObjectChange &change = pending[{ it.value().stamp, object.key() }];
            change.kind = QLNObjectChange::Kind::Update;
            change.globalIdentifier = object.key();
            change.entityName = it.value().entity;
            change.values.insert(it.key(), it.value().value);
        }
    }
    if (readError) {
        ns::setError(error, readError);
        return false;
    }

    QDataStream out(&device);
    out.setVersion(QDataStream::Qt_6_0);
    out << kBaselineMagic << kBaselineFormat << header.machine << quint32(header.vector.size());
    for (auto it = header.vector.cbegin(); it != header.vector.cend(); ++it)
        out << it.key() << it.value();
    // The number of change sets is known only after the last one, so its place is remembered and a
    // zero holds it.
    const qint64 countAt = device.pos();
    out << quint32(0);

    // The values of one stamp make one change set, written as they come.
    quint32 changeSetCount = 0;
    std::optional<QLNChangeSetWriter> changeSet;
    QLNStamp changeSetStamp;
    qint64 lengthAt = 0;
    bool written = true;
    // Overwrites a placeholder of the same 32-bit width and returns to the end, so that writing
    // goes on where it stopped.
    auto patch = [&](qint64 at, quint32 value) {
        const qint64 end = device.pos();
        written = written && device.seek(at);
        out << value;
        written = written && device.seek(end);
    };
    auto closeChangeSet = [&] {
        if (!changeSet)
            return;
        // finish() stands first so that it runs even after an earlier failure, and before size()
        // is taken for the length.
        written = changeSet->finish() && written;
        patch(lengthAt, quint32(changeSet->size()));
        changeSet.reset();
    };
    // Opens a new change set whenever the stamp differs from the last, so changes must come in
    // stamp order. Stamps 3, 3, 5 make two change sets; 3, 5, 3 would make three, two of them with
    // the same stamp.
    auto add = [&](const QLNStamp &stamp, const QLNObjectChange &change) {
        if (!changeSet || changeSetStamp != stamp) {
            closeChangeSet();
            lengthAt = device.pos();
            out << quint32(0);
            changeSet.emplace(device, stamp.machine, 0, stamp.time);
            changeSetStamp = stamp;
            ++changeSetCount;
        }
        changeSet->add(change);
    };
    // Merges the waiting values into the entries' order. With values waiting at 2, 4 and 7, an
    // entry at 4 lets 2 and 4 out first and leaves 7. Without a stamp, everything left goes out.
    auto addPendingUpTo = [&](const std::optional<QLNStamp> &stamp) {
        while (!pending.isEmpty() && (!stamp || !(*stamp < pending.firstKey().first))) {
            add(pending.firstKey().first, pending.first());
            pending.erase(pending.begin());
        }
    };

    const ns::ObjectModel &model = context.persistentStoreCoordinator()->managedObjectModel();
    // A store that joined from nothing has no stamps but its objects', and wanted values only
    // for its ordered relationships: none is looked for where there is none.
    const bool stamped = events.hasPropertyStamps(&readError);
    const QSet<QString> wanting = events.entitiesWithUnresolvedReferences(&readError);
    // The carried properties of each entity in the order of their names, the order the values
    // of a change keep: each value then goes in at the end.
    QHash<const ns::EntityDescription *, QList<const ns::PropertyDescription *>> carried;
    // The reference points into the hash, and an insert for another entity may move its contents,
    // so it must not be kept across a further call.
    auto carriedProperties
        = [&carried](const ns::EntityDescription *entity) -> const QList<const ns::PropertyDescription *> & {
        auto found = carried.find(entity);
        if (found == carried.end()) {
            QList<const ns::PropertyDescription *> properties;
            for (const ns::PropertyDescription *property : entity->properties()) {
                if (QLNRoleOfProperty(property) != QLNPropertyRole::NotCarried)
                    properties.append(property);
            }
            std::sort(properties.begin(), properties.end(),
                [](const ns::PropertyDescription *a, const ns::PropertyDescription *b) {
                    return a->name() < b->name();
                });
            found = carried.insert(entity, properties);
        }
        return found.value();
    };
    // A link is carried by its target's identifier: every link of the library is looked up,
    // so the identifiers are read at once rather than one query a link.
    const QLNRowIdentifiers read = identifiers ? QLNRowIdentifiers() : events.globalIdentifiersByRow(&readError);
    const QLNRowIdentifiers &byRow = identifiers ? *identifiers : read;
    const std::function<QString(const ns::ManagedObject *)> identifierOf = [&](const ns::ManagedObject *object) {
        return byRow.globalIdentifier(object->entity()->rootEntity()->name(), object->objectID().primaryKey());
    };
    qsizetype readObjects = 0;
    const bool listed = events.baselineEntries(
        [&](const QLNEventStore::BaselineEntry &entry) {
            // The callback has no result with which to end the listing, so after a failure the
            // remaining entries pass without work.
            if (readError || !written)
                return;
            addPendingUpTo(entry.stamp);
            const ns::EntityDescription *entity = model.entityNamed(entry.entity);
            ns::Error missing;
            ns::ManagedObject *object = entity
                ? context.existingObjectWithID(
                    ns::ManagedObjectID::permanentID(entity, store.identifier(), entry.primaryKey), &missing)
                : nullptr;
            // An entry whose entity the model lacks, or whose object is not found, is skipped
            // without failing the baseline; `missing` is not passed on.
            if (!object)
                return;
            const QHash<QString, QLNStamp> own
                = stamped ? events.propertyStampsOf(entry.globalIdentifier, &readError) : QHash<QString, QLNStamp>();
            // A reference that waits for its targets is wanted whole, the missing ones too.
            const QVariantMap wanted = wanting.contains(entity->name())
                ? events.unresolvedReferencesOf(entry.globalIdentifier, &readError)
                : QVariantMap();
            QLNObjectChange change { entry.insert ? QLNObjectChange::Kind::Insert : QLNObjectChange::Kind::Update,
                entry.globalIdentifier, entity->name(), {} };
            for (const ns::PropertyDescription *property : carriedProperties(entity)) {
                const QString &key = property->name();
                // A property belongs to the later of its own stamp and the object's insertion, and
                // goes out only with the entry of that stamp. For an object inserted at 3 whose
                // title was stamped 5, the entry at 3 carries all but the title, and one at 5
                // carries the title alone.
                if (std::max(own.value(key), entry.inserted) != entry.stamp)
                    continue;
                change.values.insert(
                    key, wanted.contains(key) ? wanted.value(key) : QLNCarriedValue(object, property, identifierOf));
            }
            // An object's insert is there even when every property has a newer stamp of its own.
            if (entry.insert || !change.values.isEmpty())
                add(entry.stamp, change);
            // The objects read so far are let go of now and then: a library of any size is read
            // with the memory of a few of its objects.
            if (++readObjects % kObjectsReadAtOnce == 0)
                context.reset();
        },
        &readError);
    if (listed && !readError)
        addPendingUpTo(std::nullopt);
    // add() closes a change set only when another stamp follows, so the last is closed here,
    // before the deletions are written behind it.
    closeChangeSet();
    context.reset();
    if (!listed || readError) {
        ns::setError(error, readError);
        return false;
    }
    patch(countAt, changeSetCount);
    out << quint32(tombstones.size());
    for (auto it = tombstones.cbegin(); it != tombstones.cend(); ++it)
        out << it.key() << it.value().time << it.value().machine;
    // Seeks and change sets report through `written`, plain stream writes through the stream's
    // status, so both are needed to know the baseline is whole.
    if (!written || out.status() != QDataStream::Ok) {
        ns::setError(error,
            ns::Error::withDescription(QLNErrorDomain, QLNErrorCodeStoreAccess,
                QStringLiteral("A baseline cannot be written: %1").arg(device.errorString())));
        return false;
    }
    return true;
}
