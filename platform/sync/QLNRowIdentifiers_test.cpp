#include "platform/sync/QLNRowIdentifiers.h"

#include <gtest/gtest.h>

// A library's identifiers by row, as a join and a baseline look them up for every link.

TEST(QLNRowIdentifiers, GivesBackEveryIdentifierByItsRootAndRowWhateverItHolds)
{
    // Identifiers come from other machines' change sets too, so any text is one.
    const QString withZero = QStringLiteral("held") + QChar(0) + QStringLiteral("zero");
    const struct {
        QString root;
        qint64 row;
        QString identifier;
    } records[] = {
        { "Note", 1, "3F2504E0-4F89-11D3-9A0C-0305E82C3301" },
        { "Note", 7, withZero },
        { "Note", 1'000'000'000'000, QStringLiteral("n\u00e9e-\u5b57-\U0001F600") },
        { "Tag", 1, "tag:latin" },
        { "Tag", 2, "" },
    };
    QLNRowIdentifiers identifiers;
    for (const auto &record : records)
        identifiers.append(record.root, record.row, record.identifier);

    EXPECT_EQ(identifiers.size(), qsizetype(std::size(records)));
    for (const auto &record : records)
        EXPECT_EQ(identifiers.globalIdentifier(record.root, record.row), record.identifier)
            << record.root.toStdString() << " " << record.row;
    // Rows without records, of a root with records and of one without, have none.
    for (const auto &[root, row] :
        { std::pair { "Note", 0 }, { "Note", 2 }, { "Note", 8 }, { "Tag", 3 }, { "Stack", 1 } })
        EXPECT_TRUE(identifiers.globalIdentifier(root, row).isEmpty()) << root << " " << row;
}
