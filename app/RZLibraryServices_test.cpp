#include "app/RZLibraryServices.h"

#include "platform/foundation/TestFiles.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/foundation/WaitUntil.h"
#include "store/RZLibraryTestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

namespace
{

TEST(RZLibraryServices, ALibraryStartedAfreshTellsTheShellWhereItsLoneFileWasKept)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("held only one of its databases"));
    LibraryFixture fixture;
    ASSERT_TRUE(QDir().mkpath(fixture.root()));
    testfiles::writeFile(QDir(fixture.root()).filePath(QStringLiteral("Data.sqlite")), "the user's only copy");

    RZLibraryServices services(fixture.root(), RZLibrary::kCloudServiceCloudKit, &fixture.delegate);
    std::optional<ns::Error> loaded;
    services.loadWithCompletion([&](const ns::Error &error) { loaded = error; });
    ASSERT_TRUE(ns::waitUntil([&] { return loaded.has_value(); }));
    EXPECT_FALSE(*loaded) << loaded->debugDescription().toStdString();
    ASSERT_EQ(fixture.delegate.setAsideFolders.size(), 1);
    EXPECT_TRUE(
        QFileInfo::exists(QDir(fixture.delegate.setAsideFolders.first()).filePath(QStringLiteral("Data.sqlite"))));
}

} // namespace
