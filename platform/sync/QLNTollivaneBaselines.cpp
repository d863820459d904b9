#include "platform/sync/QLNTollivaneCore.h"

#include "platform/foundation/Clock.h"
#include "platform/sqlite/Transaction.h"
#include "platform/sync/QLNBaseline.h"
#include "platform/sync/QLNLogging.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

// A baseline sums up the change sets of its vector so that they can leave the cloud, which
// would otherwise keep every change set ever made. A machine that integrated everything it
// sees writes one after enough change sets; change sets below the newest baseline go once
// every machine active in the last days has integrated them; a machine that needs one that
// went loads the baselines instead and goes on from their vectors.

using namespace qln;

namespace
{

// A machine not heard of for longer no longer holds change sets back.
constexpr qint64 kActiveDays = 60;
// A status that says nothing new is written again after this long, to keep its machine active.
constexpr qint64 kStatusRefreshSeconds = 24 * 60 * 60;

QJsonObject jsonOfVector(const QHash<QString, qint64> &vector)
{
    QJsonObject object;
    for (auto it = vector.cbegin(); it != vector.cend(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

QHash<QString, qint64> vectorOfJson(const QJsonObject &object)
{
    QHash<QString, qint64> vector;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        vector.insert(it.key(), it.value().toInteger());
    return vector;
}

bool dominates(const QHash<QString, qint64> &greater, const QHash<QString, qint64> &lesser)
{
    for (auto it = lesser.cbegin(); it != lesser.cend(); ++it) {
        if (greater.value(it.key()) < it.value())
            return false;
    }
    return true;
}

} // namespace

ns::Error QLNPersistentStoreTollivane::Core::listBaselines(Baselines *baselines)
{
    QList<QLNCloudItem> items;
    ns::Error error = listing(cloudPath(kBaselinesFolder), &items);
    if (isMissingItem(error))
        return {};
    if (error)
        return error;
    QSet<QString> listed;
    for (const QLNCloudItem &item : std::as_const(items)) {
        const auto *file = std::get_if<QLNCloudFile>(&item);
        bool ok = false;
        if (!file || (QLNBaseline::coverageOfFileName(file->name, &ok), !ok))
            continue;
        const QString path = cloudPath(kBaselinesFolder + '/' + file->name);
        if (setAsidePaths.contains(path))
            continue;
        listed.insert(file->name);
        if (!baselineVectors.contains(file->name)) {
            QByteArray data;
            if ((error = download(path, &data))) {
                // Gone since the listing: a newer one replaced it.
                if (isMissingItem(error))
                    continue;
                if (!isUnreadable(error))
                    return error;
            }
            const std::optional<QLNBaseline> baseline = error ? std::nullopt : QLNBaseline::decode(data, &error);
            if (!baseline) {
                setAside(path, error.localizedDescription());
                continue;
            }
            baselineVectors.insert(file->name, baseline->vector);
            downloadedBaselines.insert(file->name, data);
        }
        baselines->insert(file->name, baselineVectors.value(file->name));
    }
    baselineVectors.removeIf([&listed](const auto &entry) { return !listed.contains(entry.key()); });
    return {};
}

ns::Error QLNPersistentStoreTollivane::Core::rebaseIfBehind(
    const Survey &survey, const Baselines &baselines, bool *rebased)
{
    // Behind is a machine whose next change set is not listed while a baseline covers it:
    // it left the cloud with that baseline.
    auto isBehind = [&](const QHash<QString, qint64> &vector) {
        for (auto it = vector.cbegin(); it != vector.cend(); ++it) {
            const qint64 integrated = survey.integrated.value(it.key());
            if (it.key() != survey.self && it.value() > integrated
                && !survey.listed.value(it.key()).contains(integrated + 1))
                return true;
        }
        return false;
    };
    // A machine that joined and holds nothing of the others starts from the baselines too.
    // What the listing downloaded to read the vectors serves once, here.
    const QHash<QString, QByteArray> downloaded = std::exchange(downloadedBaselines, {});
    if (!survey.integrated.isEmpty() && std::none_of(baselines.cbegin(), baselines.cend(), isBehind))
        return {};
    // Every baseline that holds something not here, since the change sets each covers may
    // be gone, each baseline's own.
    QHash<QString, qint64> held = survey.integrated;
    for (auto it = baselines.cbegin(); it != baselines.cend(); ++it) {
        QHash<QString, qint64> beyond = it.value();
        beyond.remove(survey.self);
        if (dominates(held, beyond))
            continue;
        const QString path = cloudPath(kBaselinesFolder + '/' + it.key());
        QByteArray data = downloaded.value(it.key());
        ns::Error error = data.isEmpty() ? download(path, &data) : ns::Error();
        if (isMissingItem(error))
            continue;
        if (error && !isUnreadable(error))
            return error;
        std::optional<QLNBaseline> baseline = error ? std::nullopt : QLNBaseline::decode(data, &error);
        if (baseline && baseline->latestStamp() > survey.stampLimit()) {
            error = engineError(QLNErrorCodeCorruptChangeSet,
                QStringLiteral("Its stamp %1 is beyond what any machine's clock can have reached (%2).")
                    .arg(baseline->latestStamp())
                    .arg(survey.stampLimit()));
            baseline.reset();
        }
        if (!baseline) {
            setAside(path, error.localizedDescription());
            continue;
        }
        QLNLog(QLNLoggingLevelTrace,
            QStringLiteral("Loading the baseline %1: change sets this machine needs left the cloud with it")
                .arg(it.key()));
        if ((error = applyIncoming(baseline->stampOrdered(), baseline->vector)))
            return error;
        for (auto covered = beyond.cbegin(); covered != beyond.cend(); ++covered)
            held[covered.key()] = std::max(held.value(covered.key()), covered.value());
        *rebased = true;
    }
    return {};
}

ns::Error QLNPersistentStoreTollivane::Core::writeBaselineIfDue(const Baselines &baselines)
{
    bool named = false;
    const qint64 newest = baselines.isEmpty() ? 0 : QLNBaseline::coverageOfFileName(baselines.lastKey(), &named);
    std::optional<QLNBaseline> baseline;
    // Written as it is read, into a file that goes up as it is: never held whole.
    QFile file(temporary.filePath(freshIdentifier()));
    ns::Error error;
    withEvents(&error, [&](QLNEventStore &events) {
        // One read transaction, so that the values and the vector are of the same moment.
        ns::Error sqlError;
        sql::Transaction transaction(store->database(), sql::Transaction::Mode::Deferred, &sqlError);
        if (!transaction.isActive()) {
            error = engineError(QLNErrorCodeStoreAccess, QStringLiteral("The store cannot be read."), sqlError);
            return false;
        }
        qint64 coverage = 0;
        for (qint64 sequence : events.heldVector(&error))
            coverage += sequence;
        // What a local save added since has not gone out: the next merge sends it first.
        if (error || coverage - newest < baselineInterval || !events.outgoingSequences(&error).isEmpty()
            || !events.state(QStringLiteral("joinBaseline"), &error).toString().isEmpty())
            return !error;
        baseline = QLNBaseline::headerOf(events, &error);
        if (error)
            return false;
        if (!file.open(QIODevice::WriteOnly)) {
            error = engineError(QLNErrorCodeStoreAccess,
                QStringLiteral("A baseline cannot be written for sending: %1").arg(file.errorString()));
            return false;
        }
        const bool written = QLNBaseline::write(*context, *store, events, file, &error);
        file.close();
        return written;
    });
    context->performBlockAndWait([this] { context->reset(); });
    const auto removeFile = qScopeGuard([&file] { file.remove(); });
    if (error || !baseline)
        return error;
    const QString name = baseline->fileName();
    // Into the cloud the merge read: in one that a reset elsewhere emptied since the merge last
    // looked, the machines that join it would take the baseline for one of theirs and load it.
    if ((error = checkEpochNow()) || (error = ensureDirectory(cloudPath(kBaselinesFolder)))
        || (error = uploadFile(file.fileName(), cloudPath(kBaselinesFolder + '/' + name))))
        return error;
    QLNLog(QLNLoggingLevelTrace, QStringLiteral("Wrote the baseline %1").arg(name));
    // Pruning waits for the cloud to list it: an upload can be lost.
    baselineVectors.insert(name, baseline->vector);
    return {};
}

ns::Error QLNPersistentStoreTollivane::Core::writeStatus()
{
    QHash<QString, qint64> vector;
    QString self;
    QString epoch;
    ns::Error error;
    withEvents(&error, [&](QLNEventStore &events) {
        self = events.state(QStringLiteral("machine"), &error).toString();
        epoch = events.state(QStringLiteral("epoch"), &error).toString();
        vector = events.heldVector(&error);
        return !error;
    });
    const QDateTime now = ns::Clock::now();
    if (error
        || (vector == statusVector && statusTime.isValid() && statusTime.secsTo(now) < kStatusRefreshSeconds
            && statusTime <= now))
        return error;
    std::optional<qint64> number;
    withEvents(&error, [&](QLNEventStore &events) {
        number = events.incrementState(QStringLiteral("status"), 1, &error);
        return number.has_value();
    });
    if (error)
        return error;
    const QString folder = cloudPath(kStatusFolder + '/' + self);
    // The status names the epoch it was written in: one written into the cloud after a reset
    // emptied it, by a merge that looked at the cloud before, then counts for nothing.
    const QByteArray contents = QJsonDocument(
        QJsonObject { { QStringLiteral("time"), now.toMSecsSinceEpoch() }, { QStringLiteral("epoch"), epoch },
            { QStringLiteral("integrated"), jsonOfVector(vector) } })
                                    .toJson(QJsonDocument::Compact);
    const QString name = sequenceName(*number);
    QList<QLNCloudItem> items;
    if ((error = ensureDirectory(folder)) || (error = upload(contents, folder + '/' + name))
        || (error = listing(folder, &items)))
        return error;
    statusVector = vector;
    statusTime = now;
    // Newest wins; the older ones go once the new one is listed.
    const bool arrived = std::any_of(items.cbegin(), items.cend(), [&name](const QLNCloudItem &item) {
        return std::holds_alternative<QLNCloudFile>(item) && std::get<QLNCloudFile>(item).name == name;
    });
    for (const QLNCloudItem &item : std::as_const(items)) {
        const auto *file = std::get_if<QLNCloudFile>(&item);
        if (arrived && file && file->name < name && (error = removeItem(folder + '/' + file->name)))
            return error;
    }
    return {};
}

ns::Error QLNPersistentStoreTollivane::Core::readStatuses(const Survey &survey, QHash<QString, MachineStatus> *statuses)
{
    QList<QLNCloudItem> machines;
    ns::Error error = listing(cloudPath(kStatusFolder), &machines);
    if (isMissingItem(error))
        return {};
    if (error)
        return error;
    for (const QLNCloudItem &item : std::as_const(machines)) {
        const auto *directory = std::get_if<QLNCloudDirectory>(&item);
        if (!directory)
            continue;
        const QString folder = cloudPath(kStatusFolder + '/' + directory->name);
        QList<QLNCloudItem> files;
        if ((error = listing(folder, &files)))
            return error;
        QString newest;
        for (const QLNCloudItem &file : std::as_const(files)) {
            if (const auto *status = std::get_if<QLNCloudFile>(&file); status && status->name > newest)
                newest = status->name;
        }
        if (newest.isEmpty())
            continue;
        QByteArray data;
        if ((error = download(folder + '/' + newest, &data))) {
            if (isMissingItem(error))
                continue;
            // Read as no status at all, below.
            if (!isUnreadable(error))
                return error;
            data.clear();
        }
        const QJsonObject object = QJsonDocument::fromJson(data).object();
        // A status written into the cloud after a reset emptied it, by a merge that began
        // before, names an epoch whose marker went with the reset. One of an older version names
        // none; it is of this cloud when its machine's change sets are, which a reset removes.
        const QJsonValue epoch = object.value(QStringLiteral("epoch"));
        if (epoch.isString() ? !cloudEpochs.contains(epoch.toString()) : !survey.listed.contains(directory->name)) {
            QLNLog(QLNLoggingLevelTrace,
                QStringLiteral("The status of machine %1 is from before a reset of the cloud data")
                    .arg(directory->name));
            continue;
        }
        const QDateTime time
            = QDateTime::fromMSecsSinceEpoch(object.value(QStringLiteral("time")).toInteger(), QTimeZone::utc());
        // What cannot be read holds everything back, as a machine that integrated nothing.
        if (object.isEmpty())
            QLNLog(
                QLNLoggingLevelWarning, QStringLiteral("The status of machine %1 cannot be read").arg(directory->name));
        statuses->insert(directory->name,
            { object.isEmpty() ? ns::Clock::now() : time,
                vectorOfJson(object.value(QStringLiteral("integrated")).toObject()) });
    }
    return {};
}

ns::Error QLNPersistentStoreTollivane::Core::prune(const Survey &survey, const Baselines &baselines)
{
    if (baselines.isEmpty())
        return {};
    const QString newest = baselines.lastKey();
    const QHash<QString, qint64> &covered = baselines.last();
    QStringList replaced;
    for (auto it = baselines.cbegin(); it != baselines.cend(); ++it) {
        if (it.key() != newest && dominates(covered, it.value()))
            replaced.append(it.key());
    }
    bool anyCovered = false;
    for (auto it = covered.cbegin(); it != covered.cend(); ++it) {
        const QList<qint64> listed = survey.listed.value(it.key());
        anyCovered = anyCovered || (!listed.isEmpty() && listed.first() <= it.value());
    }
    ns::Error error;
    if (anyCovered) {
        QHash<QString, MachineStatus> statuses;
        QHash<QString, qint64> held;
        withEvents(&error, [&](QLNEventStore &events) {
            held = events.heldVector(&error);
            return !error;
        });
        if (error || (error = readStatuses(survey, &statuses)))
            return error;
        statuses.insert(survey.self, { ns::Clock::now(), held });
        const QDateTime activeSince = ns::Clock::now().addDays(-kActiveDays);
        QHash<QString, qint64> removable = covered;
        for (auto status = statuses.cbegin(); status != statuses.cend(); ++status) {
            if (status.value().time < activeSince)
                continue;
            for (auto it = removable.begin(); it != removable.end(); ++it)
                it.value() = std::min(it.value(), status.value().integrated.value(it.key()));
        }
        for (auto it = removable.cbegin(); it != removable.cend(); ++it) {
            const QString folder = cloudPath(kChangesFolder + '/' + it.key());
            for (qint64 sequence : survey.listed.value(it.key())) {
                if (sequence > it.value())
                    break;
                if ((error = removeItem(folder + '/' + sequenceName(sequence))))
                    return error;
            }
        }
    }
    // An older baseline the newest holds whole is no longer needed by anyone.
    for (const QString &name : std::as_const(replaced)) {
        if ((error = removeItem(cloudPath(kBaselinesFolder + '/' + name))))
            return error;
    }
    return {};
}
