/*
 * Drives the cloud database through its fault injector and checks how each fault reaches a caller:
 * as an error of the whole request, as an item error inside a partial failure, or as a refused
 * token. Most tests arm a fault, run a request that meets it, then repeat the request to show that
 * the fault is used up. The last test covers ordering and cancellation instead. The suite is
 * parameterised, so the tests run once per backend.
 */
#include "platform/cloud/CKTestSupport.h"

using namespace cktest;

namespace
{

class CKFaults : public BackendTest
{
};

TEST_P(CKFaults, ARateLimitCarriesItsRetryIntervalAndPasses)
{
    // Armed for two requests: attempts 0 and 1 are refused with an interval of 30.5 seconds, and
    // the third request below goes through.
    database->faultInjector().rateLimitNextRequests(2, 30.5);
    const ck::Record record(kNode, recordID(QStringLiteral("a")));
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Modified limited = modify(*database, { record });
        EXPECT_EQ(codeOf(limited.error), ck::RequestRateLimited) << attempt;
        EXPECT_EQ(ck::retryAfterSeconds(limited.error), std::optional<double>(30.5)) << attempt;
        // Has to be an ASSERT, since first() on an empty list below would be invalid.
        ASSERT_EQ(limited.perRecord.size(), 1) << "each record still hears of the failure";
        EXPECT_EQ(codeOf(limited.perRecord.first().second), ck::RequestRateLimited);
    }
    EXPECT_FALSE(modify(*database, { record }).error);
    EXPECT_FALSE(ck::retryAfterSeconds(ns::Error()));
}

TEST_P(CKFaults, APartialFailureFailsOnlyItsItem)
{
    const ck::RecordID a = recordID(QStringLiteral("a"));
    const ck::RecordID b = recordID(QStringLiteral("b"));
    const ck::RecordID c = recordID(QStringLiteral("c"));
    // Only b is armed, so a and c are stored by the same request that reports b.
    database->faultInjector().failRecordOnce(b, ck::makeError(ck::ServerRecordChanged, QStringLiteral("injected")));
    const Modified saved = modify(*database, { ck::Record(kNode, a), ck::Record(kNode, b), ck::Record(kNode, c) });
    EXPECT_EQ(codeOf(saved.error), ck::PartialFailure);
    const std::optional<ck::ItemErrors> items = ck::partialErrors(saved.error);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1);
    EXPECT_EQ(items->first().recordID, b);
    EXPECT_EQ(codeOf(items->first().error), ck::ServerRecordChanged);

    // In the next fetch b and c fail with the same code for different reasons: b was refused above
    // and never stored, while c is stored but hit by this fault. Only a comes back.
    database->faultInjector().failRecordOnce(c, ck::makeError(ck::UnknownItem, QStringLiteral("injected")));
    const Fetched fetched = fetch(*database, { a, b, c });
    EXPECT_EQ(fetched.records.keys(), QList<ck::RecordID> { a });
    EXPECT_EQ(codeOf(ck::itemErrorForRecordID(fetched.error, b)), ck::UnknownItem) << "never saved";
    EXPECT_EQ(codeOf(ck::itemErrorForRecordID(fetched.error, c)), ck::UnknownItem) << "injected";
    EXPECT_TRUE(fetch(*database, { c }).records.contains(c)) << "the fault hit once";
}

TEST_P(CKFaults, ARefusedTokenLeavesAFreshFetchWorking)
{
    ASSERT_FALSE(modify(*database, { ck::Record(kNode, recordID(QStringLiteral("a"))) }).error);
    // The token is taken after the save, so it marks a real position in the zone.
    const ck::ServerChangeToken token = fetchChanges(*database, zone, {}).token;
    database->faultInjector().refuseNextChangeToken();
    EXPECT_FALSE(fetchChanges(*database, zone, {}).error) << "a fetch from the beginning has no token to refuse";
    // The fetch without a token must not have used up the refusal, so it strikes here; the same
    // token is accepted again on the next line.
    EXPECT_EQ(codeOf(fetchChanges(*database, zone, token).error), ck::ChangeTokenExpired);
    EXPECT_FALSE(fetchChanges(*database, zone, token).error);
}

TEST_P(CKFaults, ALostConnectionFailsOneRequestAndTheNextConnectsAgain)
{
    ASSERT_FALSE(modify(*database, { ck::Record(kNode, recordID(QStringLiteral("a"))) }).error);
    database->faultInjector().loseConnection();
    const Fetched lost = fetch(*database, { recordID(QStringLiteral("a")) });
    // The loss is the error of the whole request, not an item error within a partial failure.
    EXPECT_EQ(codeOf(lost.error), ck::NetworkFailure);
    const Fetched again = fetch(*database, { recordID(QStringLiteral("a")) });
    EXPECT_FALSE(again.error);
    EXPECT_TRUE(again.records.contains(recordID(QStringLiteral("a"))));
}

TEST_P(CKFaults, ASignedOutUserHasNoIdentityAndNoAccess)
{
    database->faultInjector().setSignedOut(true);
    const auto [recordID, error] = fetchUserRecordID(*container);
    EXPECT_EQ(codeOf(error), ck::NotAuthenticated);
    EXPECT_TRUE(recordID.isNull());
    // Being signed out blocks the database as well as the identity lookup on the container.
    EXPECT_EQ(codeOf(fetchZone(*database, zone)), ck::NotAuthenticated);
    database->faultInjector().setSignedOut(false);
    EXPECT_FALSE(fetchUserRecordID(*container).second);
}

TEST_P(CKFaults, ADependentOperationWaitsAndACancelledOneTouchesNothing)
{
    auto gate = std::make_shared<ck::DependencyGate>();
    // Atomic because without a callback queue the completion block runs on a worker thread while
    // the test thread reads the flag.
    std::atomic<bool> ran { false };
    auto waiting = ck::ModifyRecordsOperation::make({ ck::Record(kNode, recordID(QStringLiteral("later"))) }, {});
    waiting->addDependency(gate);
    waiting->modifyRecordsCompletionBlock
        = [&](const QList<ck::Record> &, const QList<ck::RecordID> &, const ns::Error &) { ran = true; };
    database->addOperation(waiting);
    // An operation without the dependency overtakes it.
    EXPECT_TRUE(fetch(*database, { recordID(QStringLiteral("later")) }).error);
    EXPECT_FALSE(ran);
    gate->finish();
    // An operation counts as finished only after its completion block has returned, so ran is
    // certain to be set once this wait succeeds.
    ASSERT_TRUE(ns::waitUntil([&] { return waiting->isFinished(); }));
    EXPECT_TRUE(ran);

    auto cancelled = ck::ModifyRecordsOperation::make({ ck::Record(kNode, recordID(QStringLiteral("never"))) }, {});
    ns::Error cancelError;
    cancelled->modifyRecordsCompletionBlock
        = [&](const QList<ck::Record> &, const QList<ck::RecordID> &, const ns::Error &error) { cancelError = error; };
    // Cancelled before it is added, so the save must not reach the database; the fetch below
    // confirms that no such record exists.
    cancelled->cancel();
    runOperation(*database, cancelled);
    EXPECT_TRUE(cancelError);
    EXPECT_EQ(codeOf(ck::itemErrorForRecordID(
                  fetch(*database, { recordID(QStringLiteral("never")) }).error, recordID(QStringLiteral("never")))),
        ck::UnknownItem);
}

INSTANTIATE_TEST_SUITE_P(Backends, CKFaults, testing::Values(BackendKind::Sqlite, BackendKind::Postgres), backendName);

} // namespace
