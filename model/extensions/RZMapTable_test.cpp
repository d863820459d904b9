/*
 * Exercises both kinds of table: how long keys and entries live, how keys match, and how the two
 * listings line up.
 */
#include "model/extensions/RZMapTable.h"

#include <QString>
#include <gtest/gtest.h>

TEST(RZMapTable, StrongKeysKeepTheirEntries)
{
    auto table = rz::rz_strongToStrongObjectsMapTable<QString, int>();
    // Observes the key without owning it, so that after the inner block only the table can keep it
    // alive.
    std::weak_ptr<QString> watched;
    {
        auto key = std::make_shared<QString>(QStringLiteral("kept"));
        watched = key;
        table.setObject(1, key);
        // Setting the same key again replaces the value, so the count below is 1 and the value 2.
        table.setObject(2, key);
    }
    ASSERT_FALSE(watched.expired());
    EXPECT_EQ(table.count(), 1);
    EXPECT_EQ(table.objectForKey(watched.lock()), 2);
    EXPECT_EQ(rz::allValues(table), QList<int> { 2 });

    table.removeObjectForKey(watched.lock());
    // The pointer locked for the removal ended with that statement, so the entry held the last
    // other reference.
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(table.count(), 0);
}

TEST(RZMapTable, WeakKeysDropTheirEntriesWhenTheKeyEnds)
{
    auto table = rz::rz_weakToStrongObjectsMapTable<QString, std::shared_ptr<int>>();
    auto kept = std::make_shared<QString>(QStringLiteral("same text"));
    auto value = std::make_shared<int>(7);
    {
        // Both keys hold the same text, yet make two entries; this one ends with the block, and
        // its entry stops counting without any call to the table.
        auto transient = std::make_shared<QString>(QStringLiteral("same text"));
        table.setObject(std::make_shared<int>(1), transient);
        table.setObject(value, kept);
        EXPECT_EQ(table.count(), 2);
    }
    EXPECT_EQ(table.count(), 1);
    EXPECT_EQ(rz::allKeys(table), QList<std::shared_ptr<QString>> { kept });
    EXPECT_EQ(rz::allValues(table), QList<std::shared_ptr<int>> { value });
    EXPECT_EQ(table.objectForKey(kept), value);
    // Keys match by identity, not by equal contents.
    EXPECT_EQ(table.objectForKey(std::make_shared<QString>(QStringLiteral("same text"))), nullptr);
    EXPECT_EQ(table.objectForKey(nullptr), nullptr);
}

TEST(RZMapTable, KeysAndValuesComeInTheSameOrder)
{
    auto table = rz::rz_strongToStrongObjectsMapTable<int, int>();
    QList<std::shared_ptr<int>> keys;
    // The tables list entries in an order of their own, so each value is made from its key, 300
    // for 3, and the pairs can be checked without knowing that order.
    for (int n = 0; n < 20; ++n) {
        keys.append(std::make_shared<int>(n));
        table.setObject(n * 100, keys.last());
    }
    const auto allKeys = rz::allKeys(table);
    const auto allValues = rz::allValues(table);
    ASSERT_EQ(allKeys.size(), 20);
    ASSERT_EQ(allValues.size(), 20);
    for (qsizetype i = 0; i < allKeys.size(); ++i)
        EXPECT_EQ(*allKeys.at(i) * 100, allValues.at(i));
}
