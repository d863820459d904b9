#include "app/RZCloudSetup.h"

#include "platform/cloud/CKConfiguration.h"
#include "platform/foundation/UserDefaults.h"
#include "store/QLNCloudKitFileSystem.h"
#include "store/RZLibrary.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(RZCloudSetup, LibrariesSyncThroughTheCloudKitFileSystemInTheConfiguredContainerWhileOneIsNamed)
{
    QTemporaryDir folder;
    const QString containerFile = folder.filePath(QStringLiteral("container.sqlite"));
    ck::setCurrentConfiguration({ ck::Configuration::Kind::Sqlite, containerFile });
    RZCloudSetup::installCloudFileSystemFactory();

    ns::Error error;
    std::unique_ptr<RZLibrary> library = RZLibrary::create(
        folder.filePath(QStringLiteral("Library.tavloralib")), RZLibrary::kCloudServiceCloudKit, &error);
    ASSERT_TRUE(library) << error.debugDescription().toStdString();
    const auto cloudKit = std::dynamic_pointer_cast<QLNCloudKitFileSystem>(library->cloudFileSystem());
    ASSERT_TRUE(cloudKit);
    EXPECT_TRUE(library->syncControl());
    EXPECT_EQ(cloudKit->ubiquityContainerIdentifier(), RZCloudSetup::DefaultContainerIdentifier);
    EXPECT_EQ(cloudKit->schemaVersion(), RZCloudSetup::kSchemaVersion);
    EXPECT_EQ(cloudKit->recordZoneName(), QLNCloudKitFileSystem::kSchema2RecordZoneName);
    std::optional<ns::Error> connected;
    cloudKit->connect([&connected](const ns::Error &connectError) { connected = connectError; });
    QDeadlineTimer deadline(30000);
    while (!connected && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(connected);
    EXPECT_FALSE(*connected) << connected->debugDescription().toStdString();
    EXPECT_TRUE(QFile::exists(containerFile));
    library.reset();

    // Without a container there is nothing to sync through.
    ns::UserDefaults::standardUserDefaults().setObject(RZCloudSetup::ContainerIdentifierKey, QStringLiteral(" "));
    library = RZLibrary::create(
        folder.filePath(QStringLiteral("Other.tavloralib")), RZLibrary::kCloudServiceCloudKit, &error);
    ASSERT_TRUE(library) << error.debugDescription().toStdString();
    EXPECT_FALSE(library->cloudFileSystem());
    EXPECT_FALSE(library->syncControl());
    library.reset();
    ns::UserDefaults::standardUserDefaults().removeObjectForKey(RZCloudSetup::ContainerIdentifierKey);
    RZLibrary::setCloudFileSystemFactory({});
}

// Only a PostgreSQL URL names a server to set up, and one that carries a password is refused as
// it is for syncing; neither reaches a server.
TEST(RZCloudSetup, TheServerSetUpTakesOnlyAPostgresUrlWithoutAPassword)
{
    const struct {
        QString url;
        int status;
    } cases[] = {
        { QStringLiteral("sqlite:/tmp/container.sqlite"), 2 },
        { QStringLiteral("postgresql://admin:secret@db.example/cards"), 1 },
        { QStringLiteral("ftp://db.example/cards"), 1 },
    };
    for (const auto &attempt : cases)
        EXPECT_EQ(
            RZCloudSetup::runServerSetup({ QStringLiteral("tavlora"), QStringLiteral("--cloud-setup"), attempt.url }),
            attempt.status)
            << attempt.url.toStdString();
    EXPECT_EQ(RZCloudSetup::runServerSetup({ QStringLiteral("tavlora"), QStringLiteral("--cloud-setup") }), 2);
}
