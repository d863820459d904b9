/*
 * Connects the library to its cloud store and, separately, prepares a PostgreSQL server from the
 * command line. The first path registers a factory that runs later, when a file system is
 * requested. The second is split: a cheap scan of raw arguments detects the request, then a full
 * parse supplies the URL that is turned into a configuration and set up.
 */
#include "app/RZCloudSetup.h"

#include "app/RZLaunchOptions.h"
#include "platform/cloud/CKConfiguration.h"
#include "platform/cloud/CKPostgresSetup.h"
#include "platform/foundation/UserDefaults.h"
#include "store/QLNCloudKitFileSystem.h"
#include "store/RZLibrary.h"

#include <cstdio>
#include <cstring>

namespace RZCloudSetup
{

void installCloudFileSystemFactory()
{
    ns::UserDefaults::standardUserDefaults().registerDefaults(
        { { ContainerIdentifierKey, DefaultContainerIdentifier } });
    RZLibrary::setCloudFileSystemFactory([]() -> std::shared_ptr<QLNCloudFileSystem> {
        // Read on every factory call rather than captured, so a changed setting applies to the
        // next file system made.
        const QString identifier
            = ns::UserDefaults::standardUserDefaults().stringForKey(ContainerIdentifierKey).trimmed();
        if (identifier.isEmpty())
            return nullptr;
        return QLNCloudKitFileSystem::makeWithPrivateDatabase(identifier, kSchemaVersion);
    });
}

bool asksForServerSetup(int argc, char **argv)
{
    for (int index = 1; index < argc; ++index) {
        // The 14 characters compared include the equals sign, so "--cloud-setup=x" matches but
        // "--cloud-setups" does not.
        if (std::strcmp(argv[index], "--cloud-setup") == 0 || std::strncmp(argv[index], "--cloud-setup=", 14) == 0)
            return true;
    }
    return false;
}

int runServerSetup(const QStringList &arguments)
{
    RZLaunchOptions options;
    QString message;
    const RZLaunchOptions::Parsed parsed = RZLaunchOptions::parse(arguments, &options, &message);
    if (parsed != RZLaunchOptions::Parsed::Start) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        // Help exits with 0; other outcomes that don't start exit with 2, as does a non-PostgreSQL
        // URL below.
        return parsed == RZLaunchOptions::Parsed::Help ? 0 : 2;
    }
    ns::Error error;
    const std::optional<ck::Configuration> server = ck::Configuration::fromUrl(options.cloudSetupUrl, &error);
    if (server && server->kind != ck::Configuration::Kind::Postgres) {
        std::fprintf(stderr, "Only a PostgreSQL server is set up: give a postgresql:// URL.\n");
        return 2;
    }
    // Short-circuiting keeps an absent configuration from being dereferenced; a set error from the
    // set-up means failure.
    if (!server || (error = ck::setUpPostgresServer(*server))) {
        std::fprintf(stderr, "The server could not be set up: %s\n", qPrintable(error.localizedDescription()));
        return 1;
    }
    std::printf("The server's tables for Tavlora are ready. Each role that may connect to the database syncs "
                "there and sees only its own records.\n");
    return 0;
}

} // namespace RZCloudSetup
