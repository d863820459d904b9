#pragma once

#include <QString>
#include <QStringList>

// How the library reaches the cloud: through the CloudKit file system over the record
// database that the current configuration names (see ck::Configuration).
namespace RZCloudSetup
{
// The setting that names the container the library's records live in.
inline const QString ContainerIdentifierKey = QStringLiteral("RZCloudContainerIdentifier");
inline const QString DefaultContainerIdentifier = QStringLiteral("org.tavlora.Tavlora");
// The schema every library writes.
inline constexpr quint64 kSchemaVersion = 2;

// Registers the container's default and gives the library its cloud file system factory.
// Call once, after the record database's configuration is current and before the library
// is made. While the setting is empty the factory makes nothing and sync stays off.
void installCloudFileSystemFactory();

// Whether the command line asks for the set-up of a server rather than a start.
bool asksForServerSetup(int argc, char **argv);
// Sets up the tables of the server that the command line's --cloud-setup URL names, says on the
// standard output or error how it went, and answers the exit status.
int runServerSetup(const QStringList &arguments);
} // namespace RZCloudSetup
