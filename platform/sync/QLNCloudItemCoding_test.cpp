/*
 * Sends files and a directory through an archive and back, comparing what returns with what went
 * in.
 */
#include "platform/sync/QLNCloudItemCoding.h"

#include <gtest/gtest.h>

TEST(QLNCloudItemCoding, ListingEntriesSurviveAKeyedArchive)
{
    QLNCloudItemCoding::registerClasses();
    // The first size is above 4294967295, so a cut to 32 bits would show, and its name differs
    // from its path, so swapping them would too.
    const QList<QLNCloudItem> items {
        QLNCloudFile { "b", "a/b", 1234567890123 },
        QLNCloudFile { "empty", "empty", 0 },
        QLNCloudDirectory { "a", "a" },
    };
    for (const QLNCloudItem &item : items) {
        ns::Error error;
        const QByteArray data = ns::KeyedArchive::archivedData(QLNCloudItemCoding(item), &error);
        ASSERT_FALSE(data.isEmpty()) << error.debugDescription().toStdString();
        const std::unique_ptr<QLNCloudItemCoding> copy
            = ns::KeyedArchive::unarchivedObject<QLNCloudItemCoding>(data, &error);
        ASSERT_TRUE(copy) << error.debugDescription().toStdString();
        // Stops the test if a file came back as a directory or the reverse; the std::get calls
        // below would throw on the wrong alternative.
        ASSERT_EQ(copy->item().index(), item.index());
        if (const auto *file = std::get_if<QLNCloudFile>(&item)) {
            const auto &copied = std::get<QLNCloudFile>(copy->item());
            EXPECT_EQ(copied.name, file->name);
            EXPECT_EQ(copied.path, file->path);
            EXPECT_EQ(copied.size, file->size);
        } else {
            EXPECT_EQ(std::get<QLNCloudDirectory>(copy->item()).path, std::get<QLNCloudDirectory>(item).path);
        }
    }
}
