/*
 * Checks that a record with fields of several types and a zone ID come back equal from a keyed
 * archive, and that a partial failure can be searched for the error of one record. The archive
 * test goes through roundTrip(); the error test builds its errors directly and archives nothing.
 */
#include "platform/cloud/CKError.h"
#include "platform/cloud/CKQuery.h"
#include "platform/cloud/CKRecord.h"

#include <gtest/gtest.h>

namespace
{

// The checks in here do not stop the test, so a failed step can still lead to a null result;
// callers assert the pointer before they read through it.
template <class T> std::unique_ptr<T> roundTrip(const T &value)
{
    ns::Error error;
    const QByteArray data = ns::KeyedArchive::archivedData(value, &error);
    EXPECT_FALSE(error) << error.debugDescription().toStdString();
    std::unique_ptr<T> back = ns::KeyedArchive::unarchivedObject<T>(data, &error);
    EXPECT_FALSE(error) << error.debugDescription().toStdString();
    return back;
}

TEST(CKRecord, RecordsAndTheirIDsSurviveAKeyedArchive)
{
    ck::registerArchivableClasses();
    const ck::RecordZoneID zone(QStringLiteral("zone.schema2"));
    ck::Record record(QStringLiteral("QLNFileSystemNode"), ck::RecordID(QStringLiteral("QLNFileSystemNode_/a"), zone));
    record.setRecordChangeTag(QStringLiteral("tag-1"));
    record.setBool(QStringLiteral("isDirectory"), false);
    // 2^40 does not fit in 32 bits: cut down to them it would come back as 0 and fail the
    // comparison below.
    record.setInt64(QStringLiteral("fileSize"), 1LL << 40);
    record.setDouble(QStringLiteral("ratio"), 2.5);
    record.setString(QStringLiteral("path"), QStringLiteral("/a"));
    // The explicit length keeps the leading zero byte; without it the array would end there and be
    // empty.
    record.setBytes(QStringLiteral("bytes"), QByteArray("\0\1", 2));
    record.setReference(QStringLiteral("directory"),
        ck::Reference { ck::RecordID(QStringLiteral("QLNFileSystemNode_/"), zone), ck::ReferenceAction::DeleteSelf });
    record.setAsset(QStringLiteral("data"), ck::Asset { QStringLiteral("/tmp/file") });

    const std::unique_ptr<ck::Record> back = roundTrip(record);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, record);
    EXPECT_EQ(back->referenceForKey(QStringLiteral("directory"))->recordID.zoneID(), zone);
    EXPECT_EQ(back->int64ForKey(QStringLiteral("path"), -1), -1) << "a typed read of another type gives the fallback";

    const std::unique_ptr<ck::RecordZoneID> zoneBack = roundTrip(zone);
    ASSERT_TRUE(zoneBack);
    EXPECT_EQ(*zoneBack, zone);
    EXPECT_EQ(ns::KeyedArchive::archivedData(zone), ns::KeyedArchive::archivedData(*zoneBack))
        << "the same archive, for a stable file name";
}

TEST(CKRecord, PartialErrorsTellAMissingListFromAnEmptyOne)
{
    EXPECT_FALSE(ck::partialErrors(ck::makeError(ck::PartialFailure, QStringLiteral("no list"))));
    const std::optional<ck::ItemErrors> empty = ck::partialErrors(ck::makePartialFailure({}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEmpty());
    const ck::RecordID recordID(QStringLiteral("r"));
    const ns::Error error
        = ck::makePartialFailure({ ck::ItemError { recordID, recordID.zoneID(), ck::makeError(ck::UnknownItem, {}) } });
    EXPECT_EQ(ck::itemErrorForRecordID(error, recordID).code(), ck::UnknownItem);
    EXPECT_TRUE(ck::itemErrorForRecordID(error, ck::RecordID(QStringLiteral("other"))).isNull());
    // Equality goes by content: the two errors are built separately from equal items.
    EXPECT_EQ(error,
        ck::makePartialFailure({ ck::ItemError { recordID, recordID.zoneID(), ck::makeError(ck::UnknownItem, {}) } }));
}

} // namespace
