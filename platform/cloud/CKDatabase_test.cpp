/*
 * Holds two storage backends to one contract: the parameterised tests run once on SQLite and once
 * on Postgres, through the public operations. A test builds records, sends them through helpers
 * that run operations and hand back results and errors, then reads the store again, often over a
 * second connection, so that the check rests on what was stored. Errors of a whole request are
 * told apart from those of single items inside a partial failure. The fault injector brings about
 * what an ordinary request cannot, such as a zone deleted by the user. A separate plain test
 * covers file permissions, which concern SQLite alone.
 */
#include "platform/cloud/CKTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>

#include <cstdlib>
#include <limits>

using namespace cktest;

namespace
{

// Adds nothing to the fixture; it gives the parameterised tests a suite name of their own, which
// the instantiation at the end refers to.
class CKDatabaseContract : public BackendTest
{
};

TEST_P(CKDatabaseContract, ZonesAreMadeFoundAndDeleted)
{
    // The fixture's zone exists already and this one does not yet, which gives the batch below one
    // hit and one miss.
    const ck::RecordZoneID other(uniqueName(QStringLiteral("zone.")));
    EXPECT_EQ(codeOf(fetchZone(*database, other)), ck::ZoneNotFound);

    // Through the operation itself a missing zone is one item of a partial failure.
    ns::Error batchError;
    QHash<ck::RecordZoneID, ck::RecordZone> found;
    auto operation = ck::FetchRecordZonesOperation::make({ zone, other });
    operation->fetchRecordZonesCompletionBlock
        = [&](const QHash<ck::RecordZoneID, ck::RecordZone> &zones, const ns::Error &error) {
              found = zones;
              batchError = error;
          };
    runOperation(*database, operation);
    EXPECT_EQ(found.keys(), QList<ck::RecordZoneID> { zone });
    EXPECT_EQ(codeOf(batchError), ck::PartialFailure);
    EXPECT_EQ(codeOf(ck::itemErrorForZoneID(batchError, other)), ck::ZoneNotFound);
    EXPECT_FALSE(ck::itemErrorForZoneID(batchError, zone));

    // The steps after this need the zone, so a failure here ends the test instead of adding
    // follow-up failures.
    ASSERT_FALSE(saveZone(*database, other));
    EXPECT_FALSE(saveZone(*database, other)) << "saving an existing zone again is no error";
    EXPECT_FALSE(fetchZone(*database, other));
    ASSERT_FALSE(modify(*database, { ck::Record(kNode, ck::RecordID(QStringLiteral("a"), other)) }).error);

    ASSERT_FALSE(deleteZone(*database, other));
    EXPECT_EQ(codeOf(fetchZone(*database, other)), ck::ZoneNotFound);
    // Saving into a zone that is gone fails as an item error of the record, not as a bare error of
    // the request.
    const Modified intoDeleted = modify(*database, { ck::Record(kNode, ck::RecordID(QStringLiteral("b"), other)) });
    EXPECT_EQ(codeOf(ck::itemErrorForRecordID(intoDeleted.error, ck::RecordID(QStringLiteral("b"), other))),
        ck::ZoneNotFound);

    // A zone made again starts empty.
    ASSERT_FALSE(saveZone(*database, other));
    // UnknownItem, not ZoneNotFound, shows both halves at once: the zone is back and its old
    // record is not.
    const Fetched afterReset = fetch(*database, { ck::RecordID(QStringLiteral("a"), other) });
    EXPECT_EQ(
        codeOf(ck::itemErrorForRecordID(afterReset.error, ck::RecordID(QStringLiteral("a"), other))), ck::UnknownItem);

    // The default zone may not be deleted, which is an error of the argument; a zone that was
    // never made is merely not found.
    EXPECT_EQ(codeOf(deleteZone(*database, ck::RecordZoneID::defaultZone())), ck::InvalidArguments);
    EXPECT_EQ(codeOf(deleteZone(*database, ck::RecordZoneID(uniqueName(QStringLiteral("never."))))), ck::ZoneNotFound);
}

TEST_P(CKDatabaseContract, AZoneTheUserDeletedAnswersUntilItIsMadeAgain)
{
    // The record is there so that the last check can tell an emptied zone from one that was only
    // hidden.
    ASSERT_FALSE(modify(*database, { ck::Record(kNode, recordID(QStringLiteral("a"))) }).error);
    ASSERT_FALSE(database->faultInjector().deleteZoneAsUser(zone));

    // The code differs from the ZoneNotFound an ordinary deletion leaves behind, so a client can
    // tell that the user removed the data. Fetching the zone, saving into it and reading its
    // changes must agree on this.
    EXPECT_EQ(codeOf(fetchZone(*database, zone)), ck::UserDeletedZone);
    const Modified refused = modify(*database, { ck::Record(kNode, recordID(QStringLiteral("b"))) });
    EXPECT_EQ(codeOf(ck::itemErrorForRecordID(refused.error, recordID(QStringLiteral("b")))), ck::UserDeletedZone);
    EXPECT_EQ(codeOf(fetchChanges(*database, zone, {}).error), ck::UserDeletedZone);

    // Saving the zone clears the mark of the user's deletion, after which it answers like a new
    // one.
    ASSERT_FALSE(saveZone(*database, zone));
    EXPECT_FALSE(fetchZone(*database, zone));
    // An empty token reads the changes from the beginning, so an empty list means that no record
    // is left, not that nothing is new.
    EXPECT_TRUE(fetchChanges(*database, zone, {}).changed.isEmpty()) << "the user's deletion took the records with it";
}

TEST_P(CKDatabaseContract, EveryFieldTypeSurvivesASaveAndAFetchByAnotherConnection)
{
    // The length is given because the text holds a zero byte: 5 + 1 + 5 + 1 = 12 bytes. Without it
    // the array would end after "asset", and a store that cuts at the zero would pass unnoticed.
    const QByteArray assetBytes("asset\0bytes\xff", 12);
    ck::Record record(kNode, recordID(QStringLiteral("QLNFileSystemNode_/a/b")));
    // The largest value does not fit a double, which would round it up to 2^63; the check fails if
    // integers take that way on their journey.
    record.setInt64(QStringLiteral("max"), std::numeric_limits<qint64>::max());
    record.setInt64(QStringLiteral("min"), std::numeric_limits<qint64>::min());
    record.setBool(QStringLiteral("isDirectory"), true);
    // 0.1 has no exact binary form and the comparison below is exact, so a store that writes
    // doubles as text must keep enough digits to restore the same bits.
    record.setDouble(QStringLiteral("ratio"), 0.1);
    record.setDouble(QStringLiteral("tiny"), -1.5e-300);
    // Beside letters outside ASCII this holds quotes and the placeholder marks of SQL statements,
    // which must be stored as plain text.
    record.setString(QStringLiteral("path"), QStringLiteral("/a/b \u00e9\u4e2d 'quote' ? $1"));
    record.setString(QStringLiteral("empty"), QString());
    record.setBytes(QStringLiteral("bytes"), QByteArray("\0\x01\x02\xff", 4));
    // The record referred to is not saved in this test, so the save also shows that a reference
    // may point at nothing.
    record.setReference(QStringLiteral("directory"),
        ck::Reference { recordID(QStringLiteral("QLNFileSystemNode_/a")), ck::ReferenceAction::DeleteSelf });
    record.setAsset(QStringLiteral("data"), ck::Asset { writeFile(QStringLiteral("upload"), assetBytes) });

    const Modified saved = modify(*database, { record });
    ASSERT_FALSE(saved.error) << saved.error.debugDescription().toStdString();
    ASSERT_EQ(saved.saved.size(), 1);
    EXPECT_FALSE(saved.saved.first().recordChangeTag().isEmpty());

    // A second connection has to read the values from the store and cannot answer from objects the
    // first one still holds.
    const std::shared_ptr<ck::Container> other = anotherConnection();
    const Fetched fetched = fetch(*other->privateCloudDatabase(), { record.recordID() });
    ASSERT_FALSE(fetched.error) << fetched.error.debugDescription().toStdString();
    const ck::Record back = fetched.records.value(record.recordID());
    EXPECT_EQ(back.recordType(), kNode);
    EXPECT_EQ(back.recordChangeTag(), saved.saved.first().recordChangeTag());
    EXPECT_EQ(back.allKeys(), record.allKeys());
    for (const QString &key : record.allKeys()) {
        // The asset is left out because its value names a local file, and the fetched copy may lie
        // elsewhere; its bytes are compared after the loop.
        if (key == QLatin1String("data"))
            continue;
        EXPECT_TRUE(back.objectForKey(key) == record.objectForKey(key)) << key.toStdString();
    }
    ASSERT_TRUE(back.assetForKey(QStringLiteral("data")));
    EXPECT_EQ(readFile(back.assetForKey(QStringLiteral("data"))->fileURL), assetBytes);

    // Only the fields asked for come back.
    const Fetched some = fetch(
        *database, { record.recordID() }, QStringList { QStringLiteral("isDirectory"), QStringLiteral("path") });
    EXPECT_EQ(some.records.value(record.recordID()).allKeys(),
        (QStringList { QStringLiteral("isDirectory"), QStringLiteral("path") }));
}

TEST_P(CKDatabaseContract, ASaveNeedsTheServersChangeTag)
{
    // This record has no change tag yet, which is how a save says that it expects to create the
    // record.
    ck::Record original(kNode, recordID(QStringLiteral("a")));
    original.setInt64(QStringLiteral("version"), 1);
    const Modified first = modify(*database, { original });
    ASSERT_FALSE(first.error);
    const ck::Record current = first.saved.first();

    struct Case {
        const char *name;
        QString tag;
        ck::RecordSavePolicy policy;
        qint64 expectedCode;
    };
    const Case cases[] = {
        { "a new record onto an existing one", QString(), ck::RecordSavePolicy::IfServerRecordUnchanged,
            ck::ServerRecordChanged },
        { "a stale tag", QStringLiteral("stale"), ck::RecordSavePolicy::IfServerRecordUnchanged,
            ck::ServerRecordChanged },
        { "the current tag", current.recordChangeTag(), ck::RecordSavePolicy::IfServerRecordUnchanged, 0 },
        { "any tag when all keys are overwritten", QStringLiteral("stale"), ck::RecordSavePolicy::AllKeys, 0 },
    };
    // The value the server should hold. The two refused rows try to write 2 and leave it at 1; the
    // row with the current tag then writes 2, and the overwriting row writes 3.
    qint64 version = 1;
    for (const Case &testCase : cases) {
        const Fetched before = fetch(*database, { original.recordID() });
        ck::Record attempt(kNode, original.recordID());
        // The tag in the table was taken before the loop, so it serves as a mark: the row that
        // carries it gets the tag just fetched. The row would thus keep its meaning even if placed
        // after one that saves successfully and changes the tag.
        attempt.setRecordChangeTag(testCase.tag == current.recordChangeTag()
                ? before.records.value(original.recordID()).recordChangeTag()
                : testCase.tag);
        attempt.setInt64(QStringLiteral("version"), version + 1);
        // A record beside it in the same batch is saved either way.
        ck::Record beside(kNode, recordID(uniqueName(QStringLiteral("beside."))));
        const Modified result = modify(*database, { attempt, beside }, {}, testCase.policy);
        const Fetched after = fetch(*database, { original.recordID(), beside.recordID() });
        if (testCase.expectedCode) {
            // The neighbour is saved, so the request as a whole fails only partially and the
            // reason sits with the refused record.
            EXPECT_EQ(codeOf(result.error), ck::PartialFailure) << testCase.name;
            EXPECT_EQ(codeOf(ck::itemErrorForRecordID(result.error, original.recordID())), testCase.expectedCode)
                << testCase.name;
            EXPECT_EQ(after.records.value(original.recordID()).int64ForKey(QStringLiteral("version")), version)
                << testCase.name;
        } else {
            EXPECT_FALSE(result.error) << testCase.name;
            // EXPECT_EQ evaluates its arguments once, so the expected version moves on by exactly
            // one with an accepted save.
            EXPECT_EQ(after.records.value(original.recordID()).int64ForKey(QStringLiteral("version")), ++version)
                << testCase.name;
            // An accepted save must give out a new tag; with the old one still valid, another
            // writer could overwrite this change without noticing it.
            EXPECT_NE(after.records.value(original.recordID()).recordChangeTag(),
                before.records.value(original.recordID()).recordChangeTag())
                << testCase.name;
        }
        EXPECT_TRUE(after.records.contains(beside.recordID())) << testCase.name;
        ASSERT_EQ(result.perRecord.size(), 2) << testCase.name;
        // Per-record results come in the order of the request, so index 0 is the attempt and index
        // 1 the record beside it.
        EXPECT_EQ(codeOf(result.perRecord.at(0).second), testCase.expectedCode) << testCase.name;
    }
}

TEST_P(CKDatabaseContract, FetchReportsEachMissingItemOnItsOwn)
{
    ASSERT_FALSE(modify(*database, { ck::Record(kNode, recordID(QStringLiteral("here"))) }).error);
    const ck::RecordID missing = recordID(QStringLiteral("missing"));
    // Two kinds of miss are asked for: a record absent from a zone that exists, and one whose zone
    // was never made.
    const ck::RecordID inMissingZone(QStringLiteral("x"), ck::RecordZoneID(uniqueName(QStringLiteral("nozone."))));
    const Fetched fetched = fetch(*database, { recordID(QStringLiteral("here")), missing, inMissingZone });

    EXPECT_EQ(fetched.records.keys(), QList<ck::RecordID> { recordID(QStringLiteral("here")) });
    ASSERT_EQ(fetched.perRecord.size(), 3);
    // The position is checked as well as the code: results follow the order asked for, not the
    // order in which hits and misses are found.
    EXPECT_EQ(fetched.perRecord.at(1).first, missing);
    EXPECT_EQ(codeOf(fetched.perRecord.at(0).second), 0);
    EXPECT_EQ(codeOf(fetched.perRecord.at(1).second), ck::UnknownItem);
    EXPECT_EQ(codeOf(fetched.perRecord.at(2).second), ck::ZoneNotFound);
    EXPECT_EQ(codeOf(fetched.error), ck::PartialFailure);
    const std::optional<ck::ItemErrors> items = ck::partialErrors(fetched.error);
    ASSERT_TRUE(items);
    // Three records were asked for and two are missing; the one that was found has no entry among
    // the errors.
    EXPECT_EQ(items->size(), 2);
}

TEST_P(CKDatabaseContract, DeletingARecordTakesThoseThatAskedToGoWithIt)
{
    // An empty parent leaves the reference out altogether, which makes the record a root.
    const auto node = [&](const QString &name, const QString &parent, ck::ReferenceAction action) {
        ck::Record record(kNode, recordID(name));
        if (!parent.isEmpty())
            record.setReference(QStringLiteral("directory"), ck::Reference { recordID(parent), action });
        return record;
    };
    // The tree has a chain of two DeleteSelf references, /a/b/c to /a/b to /a, so the deletion
    // must carry on beyond the direct children. /a/file refers to /a too, but with None, and must
    // stay.
    ASSERT_FALSE(modify(*database,
        { node(QStringLiteral("/a"), {}, ck::ReferenceAction::None),
            node(QStringLiteral("/a/b"), QStringLiteral("/a"), ck::ReferenceAction::DeleteSelf),
            node(QStringLiteral("/a/b/c"), QStringLiteral("/a/b"), ck::ReferenceAction::DeleteSelf),
            node(QStringLiteral("/a/file"), QStringLiteral("/a"), ck::ReferenceAction::None) })
                     .error);
    // Taken after the tree is saved, so that the changes read from this token later leave the
    // creation out.
    const ck::ServerChangeToken before = fetchChanges(*database, zone, {}).token;

    const Modified removed
        = modify(*database, {}, { recordID(QStringLiteral("/a")), recordID(QStringLiteral("/never")) });
    EXPECT_FALSE(removed.error) << "deleting a record that does not exist succeeds";
    // The two are the names asked for, /a and /never. Records that went along with /a are not
    // counted here; they show up in the zone's changes.
    EXPECT_EQ(removed.deleted.size(), 2);

    const Fetched left = fetch(*database,
        { recordID(QStringLiteral("/a")), recordID(QStringLiteral("/a/b")), recordID(QStringLiteral("/a/b/c")),
            recordID(QStringLiteral("/a/file")) });
    // The survivor keeps a reference to a record that is gone, which the store has to put up with.
    EXPECT_EQ(left.records.keys(), QList<ck::RecordID> { recordID(QStringLiteral("/a/file")) });

    const ChangePage changes = fetchChanges(*database, zone, before);
    QStringList deleted;
    // The loop variable hides the helper of the same name, so recordID here is the deleted
    // record's ID and not a call.
    for (const ck::RecordID &recordID : changes.deleted)
        deleted.append(recordID.recordName());
    // The order of deletions within one request is not part of the contract, so the names are
    // sorted before the comparison. /never is absent: deleting what did not exist leaves no change
    // behind.
    deleted.sort();
    EXPECT_EQ(deleted, (QStringList { QStringLiteral("/a"), QStringLiteral("/a/b"), QStringLiteral("/a/b/c") }));
}

TEST_P(CKDatabaseContract, AssetsAreStoredByContentAndOutliveTheirTwins)
{
    // Two files with equal content, so a store that keys assets by content holds a single copy for
    // both records.
    const QString first = writeFile(QStringLiteral("one"), "same bytes");
    const QString second = writeFile(QStringLiteral("two"), "same bytes");
    ck::Record a(kNode, recordID(QStringLiteral("a")));
    a.setAsset(QStringLiteral("data"), ck::Asset { first });
    ck::Record b(kNode, recordID(QStringLiteral("b")));
    b.setAsset(QStringLiteral("data"), ck::Asset { second });
    ck::Record unreadable(kNode, recordID(QStringLiteral("unreadable")));
    unreadable.setAsset(QStringLiteral("data"), ck::Asset { folder.filePath(QStringLiteral("no such file")) });

    const Modified saved = modify(*database, { a, b, unreadable });
    // An asset file that cannot be read fails its own record; the other two of the batch are saved
    // all the same.
    EXPECT_EQ(codeOf(ck::itemErrorForRecordID(saved.error, unreadable.recordID())), ck::AssetFileNotFound);
    EXPECT_EQ(saved.saved.size(), 2);

    // One of the twins goes; the other keeps its data. A record given new data shows it.
    ASSERT_FALSE(modify(*database, {}, { a.recordID() }).error);
    // The last saved record is b, as the unreadable one was refused. Starting from the returned
    // record keeps the server's change tag, without which the save could be turned away as a
    // conflict.
    ck::Record c = saved.saved.last();
    c.setAsset(QStringLiteral("data"), ck::Asset { writeFile(QStringLiteral("three"), "other bytes") });
    ASSERT_FALSE(modify(*database, { c }).error);
    const std::shared_ptr<ck::Container> other = anotherConnection();
    const Fetched fetched = fetch(*other->privateCloudDatabase(), { b.recordID() });
    ASSERT_FALSE(fetched.error);
    EXPECT_EQ(
        readFile(fetched.records.value(b.recordID()).assetForKey(QStringLiteral("data"))->fileURL), "other bytes");

    // By now a is deleted and b holds other data, so no record uses the first content any more.
    // Storing the same bytes again must make them readable once more, even if the store has
    // dropped or is about to drop its copy.
    ck::Record d(kNode, recordID(QStringLiteral("d")));
    d.setAsset(QStringLiteral("data"), ck::Asset { writeFile(QStringLiteral("four"), "same bytes") });
    ASSERT_FALSE(modify(*database, { d }).error);
    const Fetched twin = fetch(*other->privateCloudDatabase(), { d.recordID() });
    EXPECT_EQ(readFile(twin.records.value(d.recordID()).assetForKey(QStringLiteral("data"))->fileURL), "same bytes");
}

TEST_P(CKDatabaseContract, AQueryOnAReferenceSortsAndPagesWithCursors)
{
    QList<ck::Record> records;
    const auto child = [&](const QString &name, const QString &parent, const QString &type = kNode) {
        ck::Record record(type, recordID(name));
        record.setReference(QStringLiteral("directory"), ck::Reference { recordID(parent), ck::ReferenceAction::None });
        record.setString(QStringLiteral("path"), name);
        record.setInt64(QStringLiteral("fileSize"), name.size());
        records.append(record);
    };
    QStringList underA;
    for (int index = 0; index < 23; ++index) {
        // The number is padded to two digits, /A/00 to /A/22, so that the order of the text is
        // also the order of the numbers.
        underA.append(QStringLiteral("/A/%1").arg(index, 2, 10, QLatin1Char('0')));
        child(underA.last(), QStringLiteral("/A"));
    }
    // These and the record of another type below are there to be left out: the first differ in the
    // parent, the second in the type.
    for (int index = 0; index < 4; ++index)
        child(QStringLiteral("/B/%1").arg(index), QStringLiteral("/B"));
    child(QStringLiteral("/A/other-type"), QStringLiteral("/A"), QStringLiteral("Other"));
    // Matches the query but lacks the field it sorts by. It must still be returned, at a fixed
    // place, and not fall out of the result.
    ck::Record withoutPath(kNode, recordID(QStringLiteral("/A/zz-no-path")));
    withoutPath.setReference(
        QStringLiteral("directory"), ck::Reference { recordID(QStringLiteral("/A")), ck::ReferenceAction::None });
    records.append(withoutPath);
    ASSERT_FALSE(modify(*database, records).error);

    ck::Query query = ck::Query::referencing(kNode, QStringLiteral("directory"), recordID(QStringLiteral("/A")));
    query.sort = ck::SortDescriptor { QStringLiteral("path"), false };
    const QueryResult descending = queryAll(*database, query, zone, 10);
    ASSERT_FALSE(descending.error);
    // 23 numbered records and the one without a path make 24, read as pages of 10, 10 and 4.
    EXPECT_EQ(descending.pages, 3);
    QStringList names;
    for (const ck::Record &record : descending.records)
        names.append(record.recordID().recordName());
    QStringList expected = underA;
    std::reverse(expected.begin(), expected.end());
    expected.append(QStringLiteral("/A/zz-no-path"));
    EXPECT_EQ(names, expected) << "descending by path, the record without one last";

    query.sort = ck::SortDescriptor { QStringLiteral("path"), true };
    const QueryResult ascending = queryAll(*database, query, zone);
    // No page size is passed here, and the 24 records come in one page.
    EXPECT_EQ(ascending.pages, 1);
    ASSERT_EQ(ascending.records.size(), 24);
    // The record without a path does not come first in this direction either.
    EXPECT_EQ(ascending.records.first().recordID().recordName(), QStringLiteral("/A/00"));
    EXPECT_EQ(ascending.records.first().stringForKey(QStringLiteral("path")), QStringLiteral("/A/00"));

    // 23 under /A, the one without a path and 4 under /B make 28; the record of the other type is
    // not counted. That fills four pages of seven exactly, so reading must also end properly when
    // the last page is full.
    EXPECT_EQ(queryAll(*database, ck::Query::allRecords(kNode), zone, 7).records.size(), 28);
    EXPECT_EQ(codeOf(queryAll(*database, query, ck::RecordZoneID(uniqueName(QStringLiteral("nozone.")))).error),
        ck::ZoneNotFound);
}

// Pages are read in transactions of their own, and another machine may save or delete between
// them: every record there throughout still comes exactly once, whichever order the query has.
TEST_P(CKDatabaseContract, RecordsThatStayComeOnceThoughOthersComeAndGoBetweenPages)
{
    // Before and after refer to the place in the query's order where the first page ended, not to
    // time: the change itself is made once the first page has been read.
    enum class Change { DeleteBefore, InsertBefore, DeleteAfter, InsertAfter };
    struct Order {
        const char *name;
        std::optional<ck::SortDescriptor> sort;
    };
    // The orders differ in what a cursor must remember: a name alone, a text, a double that has to
    // come back exactly, and a value shared by all records, where the name must settle the place.
    const Order orders[] = {
        { "by name", std::nullopt },
        { "by path ascending", ck::SortDescriptor { QStringLiteral("path"), true } },
        { "by path descending", ck::SortDescriptor { QStringLiteral("path"), false } },
        { "by a fraction descending", ck::SortDescriptor { QStringLiteral("ratio"), false } },
        // One size for all: the record names alone decide.
        { "by a tied size", ck::SortDescriptor { QStringLiteral("fileSize"), false } },
    };
    // Ten records in pages of three give positions 0 to 2, 3 to 5, 6 to 8 and 9, so several pages
    // are still unread when the change comes.
    constexpr int kPageSize = 3;
    const std::shared_ptr<ck::Container> otherMachine = anotherConnection();
    int round = 0;
    for (const Order &order : orders) {
        for (const Change change :
            { Change::DeleteBefore, Change::InsertBefore, Change::DeleteAfter, Change::InsertAfter }) {
            SCOPED_TRACE(testing::Message() << order.name << ", change " << int(change));
            // A parent of its own for each round keeps the records of earlier rounds, which stay
            // in the zone, out of this round's query.
            const QString parent = QStringLiteral("/dir%1").arg(++round);
            const auto node = [&](const QString &name) {
                ck::Record record(kNode, recordID(name));
                record.setReference(
                    QStringLiteral("directory"), ck::Reference { recordID(parent), ck::ReferenceAction::DeleteSelf });
                record.setString(QStringLiteral("path"), name);
                record.setInt64(QStringLiteral("fileSize"), 7);
                // In the order of the names, and mostly without an exact binary form.
                record.setDouble(QStringLiteral("ratio"), (QStringLiteral("0.") + name.section('/', -1)).toDouble());
                return record;
            };
            QStringList inOrder;
            QList<ck::Record> children;
            for (int index = 0; index < 10; ++index) {
                inOrder.append(QStringLiteral("%1/%2").arg(parent).arg(index, 2, 10, QLatin1Char('0')));
                children.append(node(inOrder.last()));
            }
            ASSERT_FALSE(modify(*database, children).error);
            // Equal sizes are ordered by name, ascending even though the sort is descending, so
            // that order is not turned round. The expected positions matter because the record to
            // change is picked by its place in this list.
            if (order.sort && !order.sort->ascending && order.sort->key != QLatin1String("fileSize"))
                std::reverse(inOrder.begin(), inOrder.end());

            ck::Query query = ck::Query::referencing(kNode, QStringLiteral("directory"), recordID(parent));
            query.sort = order.sort;
            QStringList seen;
            // Reads one page, adds its names to seen and returns the cursor for the next, which is
            // null after the last page. Zone and page size are set for operations continued from a
            // cursor too.
            const auto readPage = [&](std::shared_ptr<ck::QueryOperation> operation) {
                ck::QueryCursor next;
                operation->zoneID = zone;
                operation->resultsLimit = kPageSize;
                operation->recordFetchedBlock
                    = [&](const ck::Record &record) { seen.append(record.recordID().recordName()); };
                operation->queryCompletionBlock = [&](const ck::QueryCursor &cursor, const ns::Error &error) {
                    EXPECT_FALSE(error) << error.debugDescription().toStdString();
                    next = cursor;
                };
                runOperation(*database, operation);
                return next;
            };
            ck::QueryCursor cursor = readPage(ck::QueryOperation::make(query));
            ASSERT_FALSE(cursor.isNull());

            // Before the cursor is inside the first page; after it, past the second.
            const qsizetype at = change == Change::DeleteBefore || change == Change::InsertBefore ? 1 : 2 * kPageSize;
            // A pager that counted rows would fail here. With position 1 deleted, skipping three
            // rows would start at the old position 4 and lose 3; with a record inserted before
            // position 1, it would start at the old position 2 and return it twice.
            QString changed = inOrder.at(at);
            if (change == Change::InsertBefore || change == Change::InsertAfter) {
                // A name between two neighbours in the order: the smaller of them, lengthened.
                changed = std::min(inOrder.at(at - 1), changed) + QLatin1Char('5');
                // The new record is built by the same function as the others, so it matches the
                // query and has its place in each of the orders. Between /dir1/05 and /dir1/06,
                // for example, comes /dir1/055 with the ratio 0.055.
                ASSERT_FALSE(modify(*otherMachine->privateCloudDatabase(), { node(changed) }).error);
            } else {
                ASSERT_FALSE(modify(*otherMachine->privateCloudDatabase(), {}, { recordID(changed) }).error);
            }
            while (!cursor.isNull())
                cursor = readPage(ck::QueryOperation::make(cursor));

            // An inserted name is not in this list, so all ten records are checked then, and nine
            // after a deletion.
            for (const QString &name : std::as_const(inOrder)) {
                if (name != changed) {
                    EXPECT_EQ(seen.count(name), 1) << name.toStdString() << " in " << seen.join(' ').toStdString();
                }
            }
            // Read before it went, or found where it came.
            EXPECT_EQ(seen.count(changed), change == Change::DeleteBefore || change == Change::InsertAfter ? 1 : 0);
        }
    }
}

TEST_P(CKDatabaseContract, TheCurrentUserIsTheBackendsAccount)
{
    // Both the ID and the error are bound here; the ID means something only once the error is
    // known to be absent.
    const auto [first, firstError] = fetchUserRecordID(*container);
    ASSERT_FALSE(firstError);
    EXPECT_TRUE(first.recordName().startsWith(QLatin1Char('_')));
    EXPECT_EQ(fetchUserRecordID(*anotherConnection()).first, first);
    const std::shared_ptr<ck::Container> otherContainer
        = ck::Container::make(uniqueName(QStringLiteral("other.")), configuration);
    EXPECT_EQ(fetchUserRecordID(*otherContainer).first, first) << "one account, whatever the container";

    // With SQLite the account belongs to the container file. The identifier is kept the same, so
    // the different user can come only from the other file.
    if (GetParam() == BackendKind::Sqlite) {
        const ck::Configuration otherFile { ck::Configuration::Kind::Sqlite,
            folder.filePath(QStringLiteral("other.sqlite")) };
        EXPECT_NE(fetchUserRecordID(*ck::Container::make(identifier, otherFile)).first, first);
    }
}

// The server tells its own clock, whatever this machine's reads: the test's server runs on this
// machine, so its clock is the system's. A container file has no clock but this machine's. A
// test may set the server's clock, and a request that fails fails the question too.
TEST_P(CKDatabaseContract, TheServerTellsTheTimeByItsOwnClock)
{
    // A moment far from the present, so that an answer from this replaced clock cannot be mistaken
    // for one from the system's clock.
    const QDateTime machineTime(QDate(2001, 2, 3), QTime(4, 5, 6), QTimeZone::utc());
    const ns::ScopedClock clock(machineTime);
    const auto [told, error] = fetchServerTime(*database);
    ASSERT_FALSE(error) << error.debugDescription().toStdString();
    if (GetParam() == BackendKind::Sqlite)
        EXPECT_EQ(told, machineTime);
    else
        EXPECT_LT(std::abs(told.msecsTo(QDateTime::currentDateTimeUtc())), 60 * 1000)
            << told.toString(Qt::ISODate).toStdString();

    // A day off the replaced clock and years off the system's, so a match proves that the answer
    // came from the clock set here.
    const QDateTime serverTime = machineTime.addDays(-1);
    database->faultInjector().setServerClock([serverTime] { return serverTime; });
    EXPECT_EQ(fetchServerTime(*database).first, serverTime);
    // One request is armed to fail, with a wait of three seconds. The set clock must not hide that
    // fault, and the next question is answered again because the count is used up.
    database->faultInjector().rateLimitNextRequests(1, 3);
    EXPECT_EQ(codeOf(fetchServerTime(*database).second), ck::RequestRateLimited);
    database->faultInjector().setServerClock({});
    // With the clock taken away, SQLite tells the replaced machine time again and Postgres does
    // not; comparing the two truth values covers both backends in one line.
    EXPECT_EQ(fetchServerTime(*database).first == machineTime, GetParam() == BackendKind::Sqlite);
}

// The container holds what the user wrote: the folders made for it and the file, with the
// files SQLite makes beside it, are the user's alone whatever the umask, and a container an
// earlier version made open to others is closed when it is opened.
TEST(CKSqliteContainer, TheContainerIsTheUsersAlone)
{
    // This is a plain test without the fixture, so it does its own preparation.
    ck::registerArchivableClasses();
    // The modes must be set outright, as no umask gives them by itself. 0022 and 0 would leave
    // files readable by others, while 0277 also takes the owner's right to write, turning a
    // requested 0600 into 0400.
    for (const mode_t mask : { mode_t(0022), mode_t(0), mode_t(0277) }) {
        SCOPED_TRACE(mask);
        QTemporaryDir folder;
        // Neither this folder nor the one inside it exists yet, so the container has to make two
        // levels, and both are checked.
        const QString made = folder.filePath(QStringLiteral("Tavlora"));
        const QString file = QDir(made).filePath(QStringLiteral("Cloud/container.sqlite"));
        {
            // Declared before the container and so undone after it: the container is opened,
            // written and closed under this umask, and the checks below run under the normal one.
            const testfiles::ScopedUmask umask(mask);
            const auto container = ck::Container::make(
                uniqueName(QStringLiteral("test.container.")), { ck::Configuration::Kind::Sqlite, file });
            // Saving a zone makes the container write, so that the file is there to be examined.
            ASSERT_FALSE(saveZone(*container->privateCloudDatabase(), ck::RecordZoneID(QStringLiteral("zone"))));
        }
        EXPECT_EQ(testfiles::modeOf(made), mode_t(0700));
        EXPECT_EQ(testfiles::modeOf(QFileInfo(file).absolutePath()), mode_t(0700));
        EXPECT_EQ(testfiles::modeOf(file), mode_t(0600));
        // The thread that ran the container's operation may still be closing its connection.
        for (const auto &[companion, mode] : testfiles::companionModesOf(file).asKeyValueRange()) {
            // There may be no such files left by now, in which case nothing is compared; those
            // that are found must be as closed as the container itself.
            EXPECT_EQ(mode, mode_t(0600)) << companion.toStdString();
        }
    }

    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("container.sqlite"));
    // An empty file counts as an empty database for SQLite, so it can stand for a container that
    // already exists.
    testfiles::writeFile(file, QByteArray());
    // The mode is set explicitly, since the one given at creation depends on the umask of whoever
    // runs the test. It must really be open to others first, or the last check would prove
    // nothing.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    const auto container
        = ck::Container::make(uniqueName(QStringLiteral("test.container.")), { ck::Configuration::Kind::Sqlite, file });
    ASSERT_FALSE(saveZone(*container->privateCloudDatabase(), ck::RecordZoneID(QStringLiteral("zone"))));
    EXPECT_EQ(testfiles::modeOf(file), mode_t(0600));
}

// Runs the contract for the backends listed here; a further backend is held to it only once its
// kind is added. The tests branch on Sqlite and treat the rest as a server, which a new kind would
// have to fit.
INSTANTIATE_TEST_SUITE_P(
    Backends, CKDatabaseContract, testing::Values(BackendKind::Sqlite, BackendKind::Postgres), backendName);

} // namespace
