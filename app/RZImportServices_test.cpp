#include "app/RZImportServices.h"

#include "platform/foundation/TestFiles.h"
#include "platform/foundation/WaitUntil.h"
#include "store/RZLibraryTestSupport.h"

#include <gtest/gtest.h>

namespace
{

TEST(RZLibraryImportServices, StoppingWaitsForTheImportUnderWayToLetGoOfTheLibrary)
{
    LibraryFixture current;
    ASSERT_TRUE(current.make());
    ASSERT_EQ(current.load(), 1);
    RZLibraryImportServices work(current.library.get());
    QByteArray rows = "front,back\n";
    for (int row = 0; row < 500; ++row)
        rows += QByteArray::number(row) + ",answer\n";
    const QString csv = current.folder.filePath("cards.csv");
    testfiles::writeFile(csv, rows);

    QStringList events;
    work.importDocument(
        QUrl::fromLocalFile(csv), {}, [&](bool, const ns::Error &) { events.append(QStringLiteral("completion")); });
    work.stopImports([&] { events.append(QStringLiteral("idle")); });
    // The import still works on the library on another thread.
    EXPECT_TRUE(events.isEmpty());
    ASSERT_TRUE(ns::waitUntil([&] { return events.contains(QStringLiteral("idle")); }));
    EXPECT_EQ(events, QStringList({ "completion", "idle" }));

    // With nothing under way there is nothing to wait for.
    work.stopImports([&] { events.append(QStringLiteral("idle at once")); });
    EXPECT_EQ(events.last(), QStringLiteral("idle at once"));
}

} // namespace
