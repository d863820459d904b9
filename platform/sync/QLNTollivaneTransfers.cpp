#include "platform/sync/QLNTollivaneCore.h"

#include "platform/foundation/Clock.h"
#include "platform/sync/QLNBaseline.h"
#include "platform/sync/QLNLogging.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>
#include <numeric>
#include <vector>

// Sending this machine's change sets and fetching the others'. The cloud is written by every
// machine of the account, so what comes from it is checked before it counts: a file in this
// machine's place that is not its own, a change set that cannot be read, one filed under
// another name than its own, or one whose stamp no clock could have reached.

using namespace qln;

ns::Error QLNPersistentStoreTollivane::Core::uploadOutgoing()
{
    QList<qint64> outgoing;
    QString machine;
    QString joinBaseline;
    ns::Error error;
    withEvents(&error, [&](QLNEventStore &events) {
        machine = events.state(QStringLiteral("machine"), &error).toString();
        joinBaseline = events.state(QStringLiteral("joinBaseline"), &error).toString();
        outgoing = events.outgoingSequences(&error);
        return !error;
    });
    // The baseline of a join waits in a file, or, written before it did, as change set 1.
    const bool baselineWaits = !joinBaseline.isEmpty() && !outgoing.contains(1);
    if (error || (outgoing.isEmpty() && !baselineWaits))
        return error;
    const QString folder = cloudPath(kChangesFolder + '/' + machine);
    // The join's baseline goes where baselines go, in place of change set 1.
    auto pathOf = [&](qint64 sequence) {
        return sequence == 1 && !joinBaseline.isEmpty() ? cloudPath(kBaselinesFolder + '/' + joinBaseline)
                                                        : folder + '/' + sequenceName(sequence);
    };
    QSet<QString> present;
    for (const QString &listed : { folder, cloudPath(kBaselinesFolder) }) {
        if (listed != folder && joinBaseline.isEmpty())
            continue;
        QList<QLNCloudItem> items;
        if ((error = listing(listed, &items))) {
            // A folder gone may be a reset elsewhere since the merge looked at the cloud: it is not
            // made again, nor is anything sent, into the emptied cloud.
            if (!isMissingItem(error) || (error = checkEpochNow()) || (error = ensureDirectory(listed)))
                return error;
        }
        for (const QLNCloudItem &item : std::as_const(items)) {
            if (const auto *file = std::get_if<QLNCloudFile>(&item))
                present.insert(listed + '/' + file->name);
        }
    }
    if (baselineWaits) {
        const QString path = cloudPath(kBaselinesFolder + '/' + joinBaseline);
        const QString file = joinBaselinePath(joinBaseline);
        if (present.contains(path)) {
            if (!withEvents(&error, [&](QLNEventStore &events) {
                    return events.setState(QStringLiteral("joinBaseline"), QVariant(), &error);
                }))
                return error;
            QFile::remove(file);
        } else if (!QFileInfo::exists(file)) {
            if ((error = rejoinUnderNewName(
                     1, QStringLiteral("The baseline of this machine's join is gone before it reached the cloud"))))
                return error;
            return uploadOutgoing();
        } else if ((error = uploadFile(file, path))) {
            return error;
        }
    }
    // A change set leaves the store only once the cloud holds it: an upload that reported
    // success but never arrived goes again, and a file that another machine put in its place
    // first (which the cloud keeps, as it keeps every file) is no arrival of it.
    QList<qint64> arrived;
    QByteArray joinData;
    for (const qint64 sequence : std::as_const(outgoing)) {
        if (cancelled)
            return engineError(QLNErrorCodeCancelled, QStringLiteral("The merge was cancelled."));
        QByteArray data;
        withEvents(&error, [&](QLNEventStore &events) {
            data = events.outgoingChangeSet(sequence, &error);
            return !error;
        });
        if (error)
            return error;
        // No change set is empty: an empty answer is one that left the store meanwhile.
        if (data.isEmpty())
            continue;
        const QString path = pathOf(sequence);
        if (!present.contains(path)) {
            if ((error = upload(data, path)))
                return error;
            continue;
        }
        // The join's baseline is named after this machine's new name, which nobody knew before
        // it went up: what the cloud lists under it is its own, and it is not fetched back.
        if (sequence == 1 && !joinBaseline.isEmpty()) {
            arrived.append(sequence);
            joinData = std::move(data);
            continue;
        }
        QByteArray there;
        error = download(path, &there);
        if (isMissingItem(error)) {
            if ((error = upload(data, path)))
                return error;
            continue;
        }
        if (error && !isUnreadable(error))
            return error;
        if (error || there != data) {
            if ((error = rejoinUnderNewName(sequence,
                     QStringLiteral("Another change set lies where this machine's change set %1 belongs")
                         .arg(sequence))))
                return error;
            return uploadOutgoing();
        }
        arrived.append(sequence);
    }
    withEvents(&error, [&](QLNEventStore &events) {
        for (qint64 sequence : std::as_const(arrived)) {
            if (!events.removeOutgoingChangeSet(sequence, &error))
                return false;
            if (sequence != 1 || joinBaseline.isEmpty())
                continue;
            if (!events.setState(QStringLiteral("joinBaseline"), QVariant(), &error))
                return false;
            // Listed from now on, it needs no download to be known.
            if (const std::optional<QLNBaseline> baseline = QLNBaseline::decode(joinData, nullptr))
                baselineVectors.insert(joinBaseline, baseline->vector);
        }
        return true;
    });
    return error;
}

ns::Error QLNPersistentStoreTollivane::Core::survey(Survey *survey)
{
    QList<QLNCloudItem> machines;
    ns::Error error = listing(cloudPath(kChangesFolder), &machines);
    if (error)
        return error;
    withEvents(&error, [&](QLNEventStore &events) {
        survey->self = events.state(QStringLiteral("machine"), &error).toString();
        survey->integrated = events.integratedSequences(&error);
        survey->clock = events.state(QStringLiteral("time"), &error).toLongLong();
        return !error;
    });
    if (error)
        return error;
    survey->listed.clear();
    for (const QLNCloudItem &item : std::as_const(machines)) {
        const auto *directory = std::get_if<QLNCloudDirectory>(&item);
        if (!directory)
            continue;
        QList<QLNCloudItem> files;
        if ((error = listing(cloudPath(kChangesFolder + '/' + directory->name), &files)))
            return error;
        QList<qint64> &sequences = survey->listed[directory->name];
        for (const QLNCloudItem &file : std::as_const(files)) {
            bool ok = false;
            const qint64 sequence
                = std::holds_alternative<QLNCloudFile>(file) ? std::get<QLNCloudFile>(file).name.toLongLong(&ok) : 0;
            if (ok && sequence > 0)
                sequences.append(sequence);
        }
        std::sort(sequences.begin(), sequences.end());
    }
    return {};
}

qint64 Survey::stampLimit() const
{
    // A machine stamps with its clock's reading, or one past a stamp it made or saw: an honest
    // stamp lies within the reach of this machine's own reading unless a clock is set wrong by
    // more than that. Held below the clock's own limit.
    const qint64 reading = std::max({ clock, ns::Clock::now().toMSecsSinceEpoch(), kEarliestClockReading });
    return reading + std::min(kClockReach, std::numeric_limits<qint64>::max() / 2 - reading);
}

void QLNPersistentStoreTollivane::Core::setAside(const QString &path, const QString &why)
{
    setAsidePaths.insert(path);
    QLNLog(QLNLoggingLevelError,
        QStringLiteral("Set aside %1, which is not integrated here: %2; the others merge without it").arg(path, why));
}

ns::Error QLNPersistentStoreTollivane::Core::downloadIncoming(
    const Survey &survey, QList<QLNEncodedChangeSet> *changeSets, bool *incomplete)
{
    ns::Error error;
    const qint64 limit = survey.stampLimit();
    // Each change set's place in the order: its stamp, or a stamp of its machine's earlier one
    // where that is later. A machine's stamps go back once its clock is set right after it was
    // wrong, and its change sets integrate in their numbers' order all the same.
    QList<qint64> places;
    for (const QLNEncodedChangeSet &given : std::as_const(*changeSets))
        places.append(given.time());
    for (auto it = survey.listed.cbegin(); it != survey.listed.cend(); ++it) {
        if (it.key() == survey.self)
            continue;
        qint64 place = 0;
        const QString folder = cloudPath(kChangesFolder + '/' + it.key());
        const qint64 integrated = survey.integrated.value(it.key());
        qint64 expected = integrated + 1;
        // Change sets integrate in order only; a gap waits for its change set, and one set
        // aside holds back those after it.
        auto waitFor = [&](qint64 missing) {
            if (reportedGaps.value(it.key()) == missing)
                return;
            reportedGaps.insert(it.key(), missing);
            *incomplete = true;
        };
        for (qint64 sequence : it.value()) {
            if (sequence <= integrated)
                continue;
            if (cancelled)
                return engineError(QLNErrorCodeCancelled, QStringLiteral("The merge was cancelled."));
            const QString path = folder + '/' + sequenceName(sequence);
            if (sequence != expected) {
                waitFor(expected);
                break;
            }
            if (setAsidePaths.contains(path))
                break;
            QByteArray data;
            std::shared_ptr<const void> owner;
            error = download(path, &data, &owner);
            if (isMissingItem(error)) {
                waitFor(sequence);
                break;
            }
            if (error && !isUnreadable(error))
                return error;
            std::optional<QLNEncodedChangeSet> changeSet
                = error ? std::nullopt : QLNEncodedChangeSet::read(data, std::move(owner), &error);
            if (changeSet && (changeSet->machine() != it.key() || changeSet->sequence() != sequence))
                error = engineError(
                    QLNErrorCodeCorruptChangeSet, QStringLiteral("It is filed under another name than its own."));
            else if (changeSet && changeSet->time() > limit)
                error = engineError(QLNErrorCodeCorruptChangeSet,
                    QStringLiteral("Its stamp %1 is beyond what any machine's clock can have reached (%2).")
                        .arg(changeSet->time())
                        .arg(limit));
            if (error) {
                setAside(path, error.localizedDescription());
                break;
            }
            place = std::max(place, changeSet->time());
            places.append(place);
            changeSets->append(std::move(*changeSet));
            ++expected;
        }
    }
    std::vector<qsizetype> order(size_t(changeSets->size()));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const QLNEncodedChangeSet &first = changeSets->at(a);
        const QLNEncodedChangeSet &second = changeSets->at(b);
        if (places.at(a) != places.at(b))
            return places.at(a) < places.at(b);
        return first.machine() != second.machine() ? first.machine() < second.machine()
                                                   : first.sequence() < second.sequence();
    });
    QList<QLNEncodedChangeSet> ordered;
    ordered.reserve(changeSets->size());
    for (const qsizetype index : order)
        ordered.append(std::move((*changeSets)[index]));
    *changeSets = std::move(ordered);
    return {};
}
