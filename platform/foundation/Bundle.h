#pragma once

#include <QString>
#include <mutex>

namespace ns
{

// The application's read-only resources: property lists, models, templates, pages, images.
class Bundle
{
public:
    // A bundle whose resources live in the given folder.
    explicit Bundle(const QString &resourcesPath);
    Bundle(const Bundle &) = delete;
    Bundle &operator=(const Bundle &) = delete;

    // The application's bundle. Its resources folder is the first that exists of: the
    // folder named by the environment variable TAVLORA_RESOURCES, `resources` beside the
    // executable, and the source tree's resources folder.
    static Bundle &main();
    // The resources folder of the source tree this program was built from; tests read their
    // fixtures beside it.
    static QString sourceResourcesPath();
    // Points the main bundle at another resources folder (an empty path: search again).
    static void setMainResourcesPath(const QString &path);

    // Empty when no resources folder was found.
    QString resourcesPath() const;
    // The path of the file (or folder) `name.type` (`name` alone when the type is empty) in
    // the resources folder or the given subfolder of it; empty when there is none. Names
    // that would lead out of the resources folder find nothing.
    QString pathForResource(const QString &name, const QString &type, const QString &subdirectory = {}) const;
    QString bundleIdentifier() const;

private:
    mutable std::mutex m_mutex;
    QString m_resourcesPath;
};

} // namespace ns
