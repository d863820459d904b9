/*
 * Checks how changes to a zone reach other readers, on the SQLite and the PostgreSQL backend
 * alike. The first tests pull: they save and delete records, then call fetchChanges() with the
 * token of an earlier page to see what is new since then. The last one lets a subscription push
 * instead, and listens on two connections of the same user. Both ways are checked for what must
 * not arrive as well as for what must.
 */
#include "platform/cloud/CKTestSupport.h"

#include "platform/foundation/DispatchQueue.h"

#include <QSet>

using namespace cktest;

namespace
{

ck::Record sized(const ck::RecordID &recordID, qint64 fileSize)
{
    ck::Record record(kNode, recordID);
    record.setInt64(QStringLiteral("fileSize"), fileSize);
    return record;
}

QStringList namesOf(const QList<ck::Record> &records)
{
    QStringList names;
    for (const ck::Record &record : records)
        names.append(record.recordID().recordName());
    return names;
}

// The parameter is the backend kind, so each TEST_P below runs once per backend and may rely only
// on behaviour that both share.
class CKChangeFeed : public BackendTest
{
};

TEST_P(CKChangeFeed, ChangesAfterATokenComeOnceInTheirLatestState)
{
    ASSERT_FALSE(
        modify(*database, { sized(recordID(QStringLiteral("a")), 1), sized(recordID(QStringLiteral("b")), 2) }).error);
    // An empty token starts at the beginning of the zone's history; the token that comes back
    // marks the place after b.
    const ChangePage first = fetchChanges(*database, zone, {});
    ASSERT_FALSE(first.error);
    EXPECT_EQ(namesOf(first.changed), (QStringList { QStringLiteral("a"), QStringLiteral("b") }));
    EXPECT_FALSE(first.moreComing);
    EXPECT_FALSE(first.token.isNull());

    const ChangePage nothing = fetchChanges(*database, zone, first.token);
    EXPECT_FALSE(nothing.error);
    EXPECT_TRUE(nothing.changed.isEmpty() && nothing.deleted.isEmpty());

    // Saved twice: reported once, as it stands now; deleted: reported as a deletion.
    ck::Record a = fetch(*database, { recordID(QStringLiteral("a")) }).records.value(recordID(QStringLiteral("a")));
    a.setInt64(QStringLiteral("fileSize"), 10);
    // The second change builds on the record that the first save returned, not on the local copy
    // that was sent.
    a = modify(*database, { a }).saved.value(0);
    a.setInt64(QStringLiteral("fileSize"), 11);
    ASSERT_FALSE(
        modify(*database, { a, sized(recordID(QStringLiteral("c")), 3) }, { recordID(QStringLiteral("b")) }).error);

    // Another connection continues from the same token.
    const std::shared_ptr<ck::Container> other = anotherConnection();
    // Since the first token a was saved twice, c was created and b was deleted, so two changed
    // records and one deletion are expected. Only fileSize is asked for, and it must show the
    // second value, 11.
    const ChangePage next = fetchChanges(
        *other->privateCloudDatabase(), zone, first.token, 0, QStringList { QStringLiteral("fileSize") });
    ASSERT_FALSE(next.error);
    EXPECT_EQ(namesOf(next.changed), (QStringList { QStringLiteral("a"), QStringLiteral("c") }));
    EXPECT_EQ(next.changed.value(0).int64ForKey(QStringLiteral("fileSize")), 11);
    EXPECT_EQ(next.deleted, QList<ck::RecordID> { recordID(QStringLiteral("b")) });
}

TEST_P(CKChangeFeed, PagesFollowEachOtherUntilNoMoreAreComing)
{
    QList<ck::Record> records;
    // Seven records are created and r0 is deleted again, which leaves seven entries in the feed:
    // six changed records and one deletion. In pages of 3 that makes 3 + 3 + 1, so three pages.
    for (int index = 0; index < 7; ++index)
        records.append(sized(recordID(QStringLiteral("r%1").arg(index)), index));
    ASSERT_FALSE(modify(*database, records).error);
    ASSERT_FALSE(modify(*database, {}, { recordID(QStringLiteral("r0")) }).error);

    QStringList changed;
    QList<ck::RecordID> deleted;
    ck::ServerChangeToken token;
    int pages = 0;
    // The limit of 20 pages ends the test if moreComing never turns false. Each page's token has
    // to be handed on, or the same page would come again.
    for (bool more = true; more && pages < 20; ++pages) {
        const ChangePage page = fetchChanges(*database, zone, token, 3);
        ASSERT_FALSE(page.error);
        EXPECT_LE(page.changed.size() + page.deleted.size(), 3);
        changed += namesOf(page.changed);
        deleted += page.deleted;
        token = page.token;
        more = page.moreComing;
    }
    EXPECT_EQ(pages, 3);
    // Sorted, because the test asks only that each record comes exactly once over all pages, not
    // in which order.
    changed.sort();
    EXPECT_EQ(changed,
        (QStringList { QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("r3"), QStringLiteral("r4"),
            QStringLiteral("r5"), QStringLiteral("r6") }));
    EXPECT_EQ(deleted, QList<ck::RecordID> { recordID(QStringLiteral("r0")) });
}

// A token belongs to one life of one zone. Once the zone is deleted and saved again under the same
// ID, the old token must be refused rather than continue in the new history, so that a reader
// knows it has to start over.
TEST_P(CKChangeFeed, AZoneResetRefusesEveryEarlierToken)
{
    ASSERT_FALSE(modify(*database, { sized(recordID(QStringLiteral("old")), 1) }).error);
    const ck::ServerChangeToken before = fetchChanges(*database, zone, {}).token;

    ASSERT_FALSE(deleteZone(*database, zone));
    // While the zone is gone the answer is that it is missing; the token counts as expired only
    // once a zone with that ID exists again.
    EXPECT_EQ(codeOf(fetchChanges(*database, zone, before).error), ck::ZoneNotFound);
    ASSERT_FALSE(saveZone(*database, zone));
    ASSERT_FALSE(modify(*database, { sized(recordID(QStringLiteral("new")), 1) }).error);

    const ChangePage refused = fetchChanges(*database, zone, before);
    EXPECT_EQ(codeOf(refused.error), ck::ChangeTokenExpired);
    EXPECT_EQ(codeOf(refused.zoneError), ck::ChangeTokenExpired);
    EXPECT_TRUE(refused.changed.isEmpty());

    // Starting over shows the new life of the zone only: the record old is not even reported as a
    // deletion.
    const ChangePage fresh = fetchChanges(*database, zone, {});
    ASSERT_FALSE(fresh.error);
    EXPECT_EQ(namesOf(fresh.changed), QStringList { QStringLiteral("new") });
    EXPECT_TRUE(fresh.deleted.isEmpty());

    // A token of another zone is no token for this one.
    const ck::RecordZoneID otherZone(uniqueName(QStringLiteral("other.")));
    ASSERT_FALSE(saveZone(*database, otherZone));
    const ck::ServerChangeToken foreign = fetchChanges(*database, otherZone, {}).token;
    EXPECT_EQ(codeOf(fetchChanges(*database, zone, foreign).error), ck::ChangeTokenExpired);
}

TEST_P(CKChangeFeed, ASubscriptionPushesNewFilesToTheUsersOtherConnections)
{
    ck::QuerySubscription subscription;
    subscription.subscriptionID = QStringLiteral("QLNFileAddedSubscription");
    subscription.recordType = kNode;
    // The bound is exclusive: a record has to have a fileSize above 0, so an empty file does not
    // fire the subscription.
    subscription.int64KeyAbove = QStringLiteral("fileSize");
    subscription.int64Bound = 0;
    subscription.options = ck::FiresOnRecordCreation;
    subscription.notificationInfo = { true, QString() };
    std::promise<ns::Error> saved;
    database->saveSubscription(subscription,
        [&](const std::optional<ck::QuerySubscription> &, const ns::Error &error) { saved.set_value(error); });
    // Waits for the callback, which refers to the local promise, and makes sure that the
    // subscription exists before the first record is saved.
    ASSERT_FALSE(saved.get_future().get());

    // Guards both lists, which the handlers fill on the main queue while the test reads them.
    std::mutex mutex;
    QList<ck::QueryNotification> heardElsewhere;
    QList<ck::QueryNotification> heardHere;
    const std::shared_ptr<ck::Container> other = anotherConnection();
    other->privateCloudDatabase()->setNotificationHandler(
        [&](const ck::QueryNotification &notification) {
            const std::lock_guard lock(mutex);
            heardElsewhere.append(notification);
        },
        ns::DispatchQueue::main());
    database->setNotificationHandler(
        [&](const ck::QueryNotification &notification) {
            const std::lock_guard lock(mutex);
            heardHere.append(notification);
        },
        ns::DispatchQueue::main());
    // Listening has begun once an operation added after it has run.
    ASSERT_FALSE(fetchZone(*other->privateCloudDatabase(), zone));
    ASSERT_FALSE(fetchZone(*database, zone));

    // Of the records saved from here on only file and marker may be pushed. The directory has no
    // fileSize, empty has 0, the change from 5 to 6 is an update, and typed is large enough but of
    // another record type.
    ck::Record file = modify(*database, { sized(recordID(QStringLiteral("file")), 5) }).saved.value(0);
    ck::Record directory(kNode, recordID(QStringLiteral("directory")));
    directory.setBool(QStringLiteral("isDirectory"), true);
    ASSERT_FALSE(modify(*database, { sized(recordID(QStringLiteral("empty")), 0), directory }).error);
    file.setInt64(QStringLiteral("fileSize"), 6);
    ASSERT_FALSE(modify(*database, { file }).error) << "an update is no creation";
    ck::Record elsewhere(QStringLiteral("OtherType"), recordID(QStringLiteral("typed")));
    elsewhere.setInt64(QStringLiteral("fileSize"), 9);
    // The marker is saved last, so once its push has arrived, an unwanted push for one of the
    // earlier records would have shown up too.
    ASSERT_FALSE(modify(*database, { elsewhere, sized(recordID(QStringLiteral("marker")), 1) }).error);

    ASSERT_TRUE(ns::waitUntil([&] {
        const std::lock_guard lock(mutex);
        // At least two, not exactly two, so that a surplus push ends the wait at once and is then
        // reported by the size check below.
        return heardElsewhere.size() >= 2;
    }));
    const std::lock_guard lock(mutex);
    ASSERT_EQ(heardElsewhere.size(), 2);
    EXPECT_EQ(heardElsewhere.at(0).recordID, recordID(QStringLiteral("file")));
    EXPECT_EQ(heardElsewhere.at(0).subscriptionID, subscription.subscriptionID);
    EXPECT_EQ(heardElsewhere.at(0).reason, ck::FiresOnRecordCreation);
    EXPECT_EQ(heardElsewhere.at(1).recordID, recordID(QStringLiteral("marker")));
    EXPECT_TRUE(heardHere.isEmpty()) << "a connection does not hear its own saves";
    // The handlers refer to the lists and the mutex of this test, so they are taken off before
    // those go out of scope.
    database->setNotificationHandler(nullptr, nullptr);
    other->privateCloudDatabase()->setNotificationHandler(nullptr, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Backends, CKChangeFeed, testing::Values(BackendKind::Sqlite, BackendKind::Postgres), backendName);

} // namespace
