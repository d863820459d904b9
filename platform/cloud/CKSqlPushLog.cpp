/*
 * Keeps query subscriptions in the SQL database, logs a push for each subscription that a change
 * matches, and reads that log back as notifications. The two sides meet in the notifications
 * table: logPushes stamps its rows with the backend's container and origin, and the source made by
 * makeNotificationSource reads rows of the same container that carry another origin. The reading
 * position lives in the source and not in its connection, so replacing a lost connection loses no
 * place in the log.
 */
#include "platform/cloud/CKSqlBackend.h"

#include "platform/cloud/CKSqlSupport.h"

#include <QDateTime>

namespace ck::detail
{

ns::Error SqlBackend::loadSubscriptions(QList<QuerySubscription> *subscriptions)
{
    QList<SqlRow> rows;
    if (ns::Error error = m_connection->exec(
            QStringLiteral(
                "SELECT id, record_type, int_key, int_bound, zone_name, options, content_available, alert_body "
                "FROM subscriptions WHERE container = ?"),
            { m_container }, &rows))
        return error;
    for (const SqlRow &row : rows) {
        QuerySubscription subscription;
        subscription.subscriptionID = row.at(0).toString();
        subscription.recordType = row.at(1).toString();
        subscription.int64KeyAbove = row.at(2).toString();
        subscription.int64Bound = row.at(3).toLongLong();
        // A NULL zone name means the subscription covers every zone, so zoneID stays unset.
        // modifySubscriptions writes an invalid QVariant for that case, which keeps it distinct
        // from a zone with an empty name.
        if (row.at(4).isValid())
            subscription.zoneID = RecordZoneID(row.at(4).toString());
        subscription.options = row.at(5).toLongLong();
        subscription.notificationInfo = { row.at(6).toLongLong() != 0, row.at(7).toString() };
        subscriptions->append(subscription);
    }
    return {};
}

// Tests the change against each subscription and logs one row per match, so a change that matches
// three subscriptions gives three pushes. The first failed write ends the loop and leaves the rows
// before it to the caller's transaction.
ns::Error SqlBackend::logPushes(const QList<QuerySubscription> &subscriptions, const RecordZoneID &zoneID,
    const QString &recordType, const QString &recordName, qint64 reason,
    const std::function<std::optional<qint64>(const QString &)> &int64Field)
{
    for (const QuerySubscription &subscription : subscriptions) {
        if (!subscriptionMatches(subscription, zoneID, recordType, reason, int64Field))
            continue;
        if (ns::Error error = m_connection->write(Write::LogPush,
                { m_container, subscription.subscriptionID, zoneID.zoneName(), recordName, reason, m_origin,
                    QDateTime::currentSecsSinceEpoch() }))
            return error;
    }
    return {};
}

// Saving is a delete followed by an insert: the IDs to save join those to remove, all of them are
// deleted, and then the new rows go in. Removing an ID that isn't stored deletes nothing and is no
// error, so new and replaced subscriptions take the same path. IDs within `save` must differ, as
// (container, id) is the primary key.
ns::Error SqlBackend::modifySubscriptions(const QList<QuerySubscription> &save, const QStringList &remove)
{
    return transact(Access::Write, [&]() -> ns::Error {
        QStringList replaced = remove;
        for (const QuerySubscription &subscription : save)
            replaced.append(subscription.subscriptionID);
        for (const QString &subscriptionID : replaced)
            if (ns::Error error = m_connection->write(Write::RemoveSubscription, { m_container, subscriptionID }))
                return error;
        for (const QuerySubscription &subscription : save) {
            if (ns::Error error = m_connection->write(Write::SaveSubscription,
                    { m_container, subscription.subscriptionID, subscription.recordType, subscription.int64KeyAbove,
                        subscription.int64Bound,
                        subscription.zoneID ? QVariant(subscription.zoneID->zoneName()) : QVariant(),
                        subscription.options, qint64(subscription.notificationInfo.shouldSendContentAvailable ? 1 : 0),
                        subscription.notificationInfo.alertBody }))
                return error;
        }
        return {};
    });
}

namespace
{

// Reads the push log of one container from a connection of its own, from where it started
// listening; a lost connection is made again and the log read on from the last entry seen.
class SqlNotificationSource : public NotificationSource
{
public:
    SqlNotificationSource(QString container, QString origin, SqlBackend::ConnectionFactory factory)
        : m_container(std::move(container))
        , m_origin(std::move(origin))
        , m_factory(std::move(factory))
    {
    }

    ns::Error start() override
    {
        m_connection = m_factory();
        if (ns::Error error = connect())
            return drop(error);
        return {};
    }

    ns::Error poll(QList<QueryNotification> *notifications, bool asks) override
    {
        bool reconnected = false;
        if (!m_connection || !m_connection->isOpen()) {
            m_connection = m_factory();
            if (ns::Error error = connect())
                return drop(error);
            reconnected = true;
        }
        bool signalled = false;
        // The signal is taken before the log is read. A push committed between the two steps is
        // read now and at worst causes an empty read next time; in the other order its signal
        // would be used up without its row being seen.
        if (ns::Error error = m_connection->takeSignal(&signalled))
            return drop(error);
        // A new connection can't tell what was logged while there was none, so a reconnect reads
        // the log even without a signal.
        if (!signalled && !reconnected && !asks)
            return {};
        QList<SqlRow> rows;
        if (ns::Error error
            = m_connection->exec(QStringLiteral("SELECT id, subscription, zone_name, record, reason FROM notifications "
                                                "WHERE container = ? AND id > ? AND origin <> ? ORDER BY id"),
                { m_container, m_lastID, m_origin }, &rows))
            return drop(error);
        for (const SqlRow &row : rows) {
            m_lastID = std::max(m_lastID, row.at(0).toLongLong());
            notifications->append(QueryNotification { row.at(1).toString(),
                RecordID(row.at(3).toString(), RecordZoneID(row.at(2).toString())), row.at(4).toLongLong() });
        }
        return {};
    }

    WakeSources wakeSources() const override
    {
        return m_connection && m_connection->isOpen() ? m_connection->wakeSources() : WakeSources();
    }

private:
    // Listening begins before the highest ID is read, so a push logged in between is either
    // counted in the starting point or signalled afterwards. A reconnect leaves m_lastID as it
    // was.
    ns::Error connect()
    {
        if (ns::Error error = m_connection->open())
            return error;
        if (ns::Error error = m_connection->listen())
            return error;
        if (m_lastID >= 0)
            return {};
        // The first start hears only what comes after it.
        QList<SqlRow> rows;
        if (ns::Error error
            = m_connection->exec(QStringLiteral("SELECT COALESCE(MAX(id), 0) FROM notifications"), {}, &rows))
            return error;
        m_lastID = rows.value(0).value(0).toLongLong();
        return {};
    }

    // Discards the connection after any failure and passes the error on. With m_connection empty,
    // the next poll makes a new one, and its forced read makes up for a signal taken just before
    // the failure.
    ns::Error drop(ns::Error error)
    {
        if (m_connection)
            m_connection->close();
        m_connection.reset();
        return error;
    }

    const QString m_container;
    const QString m_origin;
    const SqlBackend::ConnectionFactory m_factory;
    std::unique_ptr<SqlConnection> m_connection;
    // -1 means no starting point has been read yet. An empty log gives 0, which already counts as
    // one, so later reconnects don't skip ahead.
    qint64 m_lastID = -1;
};

} // namespace

std::unique_ptr<NotificationSource> SqlBackend::makeNotificationSource()
{
    return std::make_unique<SqlNotificationSource>(m_container, m_origin, m_factory);
}

} // namespace ck::detail
