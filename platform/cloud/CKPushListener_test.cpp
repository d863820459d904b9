/*
 * Checks how a database listens for pushes on an embedded SQLite container, using a timer source
 * that the test moves by hand. Each test makes the stepped timers current before any container
 * exists, sets a handler that appends to local lists, and waits for a reachability report before
 * going on. Pending timer blocks are then counted before time is advanced, so a wait on the clock
 * can be told from a reaction to a file change.
 */
#include "platform/cloud/CKTestSupport.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/foundation/TimerSource.h"

#include <QDir>

using namespace cktest;

namespace
{

// The size of 1 lies just above the bound of 0 in the subscription below, so creating this record
// matches it; a size of 0 would not.
ck::Record pushedNode(const QString &name, const ck::RecordZoneID &zone)
{
    ck::Record node(kNode, ck::RecordID(name, zone));
    node.setInt64(QStringLiteral("fileSize"), 1);
    return node;
}

} // namespace

// The embedded container is read when its files change, with the changes that come with the
// first, and never while nothing changes: no clock runs for it while it is quiet.
TEST(CKPushListener, TheContainerIsReadWhenItsFilesChangeAndNeverWhileItIsQuiet)
{
    // Declared ahead of the containers, so the timers are destroyed after them.
    ns::SteppedTimerSource timers;
    const ns::CurrentTimerSource currentTimers(timers);
    QTemporaryDir folder;
    const ck::Configuration configuration { ck::Configuration::Kind::Sqlite,
        folder.filePath(QStringLiteral("container.sqlite")) };
    const QString identifier = uniqueName(QStringLiteral("test.push."));
    // Both containers share one identifier and one file but are separate connections: pushes go to
    // the user's other connections, so one saves while the other listens.
    const std::shared_ptr<ck::Container> saving = ck::Container::make(identifier, configuration);
    const std::shared_ptr<ck::Container> listening = ck::Container::make(identifier, configuration);
    const ck::RecordZoneID zone(QStringLiteral("push.zone"));
    ASSERT_FALSE(saveZone(*saving->privateCloudDatabase(), zone));
    const ck::QuerySubscription subscription { QStringLiteral("QLNFileAddedSubscription"), kNode,
        QStringLiteral("fileSize"), 0, std::nullopt, ck::FiresOnRecordCreation, { true, QString() } };
    std::promise<ns::Error> subscribed;
    saving->privateCloudDatabase()->saveSubscription(subscription,
        [&](const std::optional<ck::QuerySubscription> &, const ns::Error &error) { subscribed.set_value(error); });
    // Blocks until the callback has run, so the subscription is in place before any record is
    // created.
    ASSERT_FALSE(subscribed.get_future().get());

    ck::Database &database = *listening->privateCloudDatabase();
    QStringList heard;
    QList<bool> reachable;
    database.setNotificationHandler(
        [&heard](const ck::QueryNotification &notification) { heard.append(notification.recordID.recordName()); },
        ns::DispatchQueue::main(), [&reachable](bool answers) { reachable.append(answers); });
    ASSERT_TRUE(ns::waitUntil([&] { return !reachable.isEmpty(); }));
    // Lets work already posted run first, so that a timer it might start would show in the count
    // of zero.
    ASSERT_TRUE(ns::waitForPostedEvents());
    EXPECT_EQ(timers.pendingCount(), 0) << "a quiet container is not read on a clock";

    // Three separate saves, so the container's files change three times while the stepped clock
    // stands still.
    for (const QString &name : { QStringLiteral("/one"), QStringLiteral("/two"), QStringLiteral("/three") })
        ASSERT_FALSE(modify(*saving->privateCloudDatabase(), { pushedNode(name, zone) }).error);
    ASSERT_TRUE(ns::waitUntil([&] { return timers.pendingCount() > 0; }));
    EXPECT_EQ(timers.pendingCount(), 1) << "the writes of a burst are read together";
    // Still empty because the gathering interval has not passed: the changes are noticed but not
    // yet read.
    EXPECT_TRUE(heard.isEmpty());
    timers.advance(ck::Database::kPushGatheringInterval);
    ASSERT_TRUE(ns::waitUntil([&] { return heard.size() >= 3; }));
    EXPECT_EQ(heard, QStringList({ QStringLiteral("/one"), QStringLiteral("/two"), QStringLiteral("/three") }));
    // Reading the changes adds no second report; reachability is told when it changes, not at each
    // read.
    EXPECT_EQ(reachable, QList<bool> { true });
    // The handlers hold references to the local lists, which are destroyed before the listening
    // container, so they are removed first.
    database.setNotificationHandler(nullptr, nullptr);
}

// A container that cannot be opened is tried again on the clock until it can, and then heard.
TEST(CKPushListener, AContainerThatCannotBeOpenedIsTriedAgainUntilItCan)
{
    ns::SteppedTimerSource timers;
    const ns::CurrentTimerSource currentTimers(timers);
    QTemporaryDir folder;
    // A file where the container's folder should be: nothing can be made inside it.
    const QString blocked = folder.filePath(QStringLiteral("blocked"));
    // Opening for writing creates the empty file; it needs no content to stand in the way of a
    // folder.
    QFile blocker(blocked);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString identifier = uniqueName(QStringLiteral("test.retry."));
    const std::shared_ptr<ck::Container> listening = ck::Container::make(identifier,
        ck::Configuration { ck::Configuration::Kind::Sqlite, QDir(blocked).filePath(QStringLiteral("c.sqlite")) });
    ck::Database &database = *listening->privateCloudDatabase();
    QList<bool> reachable;
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Listening for pushes failed"));
    database.setNotificationHandler([](const ck::QueryNotification &) {}, ns::DispatchQueue::main(),
        [&reachable](bool answers) { reachable.append(answers); });
    // Waits for both the report and the scheduled retry, so the checks below do not depend on
    // which comes first.
    ASSERT_TRUE(ns::waitUntil([&] { return !reachable.isEmpty() && timers.pendingCount() > 0; }));
    EXPECT_EQ(reachable, QList<bool> { false });
    EXPECT_DOUBLE_EQ(timers.secondsUntilNextBlock(), ck::Database::kListenRetryInterval);

    // The path must be free before time moves, since the advance runs the one retry that is
    // expected to succeed.
    ASSERT_TRUE(QFile::remove(blocked));
    timers.advance(ck::Database::kListenRetryInterval);
    ASSERT_TRUE(ns::waitUntil([&] { return reachable.size() == 2; }));
    EXPECT_EQ(reachable, QList<bool>({ false, true }));
    database.setNotificationHandler(nullptr, nullptr);
}
