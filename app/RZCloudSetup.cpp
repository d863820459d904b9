#include "app/RZCloudSetup.h"

#include "platform/foundation/UserDefaults.h"
#include "store/QLNCloudKitFileSystem.h"
#include "store/RZLibrary.h"

namespace RZCloudSetup
{

void installCloudFileSystemFactory()
{
    ns::UserDefaults::standardUserDefaults().registerDefaults(
        { { ContainerIdentifierKey, DefaultContainerIdentifier } });
    RZLibrary::setCloudFileSystemFactory([]() -> std::shared_ptr<QLNCloudFileSystem> {
        const QString identifier
            = ns::UserDefaults::standardUserDefaults().stringForKey(ContainerIdentifierKey).trimmed();
        if (identifier.isEmpty())
            return nullptr;
        return QLNCloudKitFileSystem::makeWithPrivateDatabase(identifier, kSchemaVersion);
    });
}

} // namespace RZCloudSetup
