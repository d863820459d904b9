/*
 * Finds the application's resources folder and turns resource names into absolute paths inside it.
 * The main bundle searches for its folder on first use and keeps the answer until
 * setMainResourcesPath() replaces it. A lookup works on a copy of the folder taken under the
 * mutex, so a replacement meanwhile does not change it halfway.
 */
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FoundationLogging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QtDebug>

namespace ns
{

namespace
{

QString findResourcesPath()
{
    QStringList candidates;
    const QString fromEnvironment = qEnvironmentVariable("TAVLORA_RESOURCES");
    if (!fromEnvironment.isEmpty())
        candidates << fromEnvironment;
    // applicationDirPath() needs the application object, so a search made before it exists skips
    // this folder, and main() keeps that result.
    if (QCoreApplication::instance())
        candidates << QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("resources"));
    candidates << Bundle::sourceResourcesPath();
    for (const QString &candidate : std::as_const(candidates)) {
        if (QFileInfo(candidate).isDir())
            return QDir(candidate).absolutePath();
    }
    qCWarning(lcFoundation) << "ns::Bundle: no resources folder among" << candidates;
    return {};
}

} // namespace

// An empty path stays empty, meaning no folder; QDir would turn it into the working directory.
Bundle::Bundle(const QString &resourcesPath)
    : m_resourcesPath(resourcesPath.isEmpty() ? QString() : QDir(resourcesPath).absolutePath())
{
}

QString Bundle::sourceResourcesPath()
{
    return QStringLiteral(TAVLORA_SOURCE_RESOURCES);
}

Bundle &Bundle::main()
{
    static Bundle bundle(findResourcesPath());
    return bundle;
}

void Bundle::setMainResourcesPath(const QString &path)
{
    Bundle &bundle = main();
    const QString resourcesPath = path.isEmpty() ? findResourcesPath() : QDir(path).absolutePath();
    std::lock_guard lock(bundle.m_mutex);
    bundle.m_resourcesPath = resourcesPath;
}

QString Bundle::resourcesPath() const
{
    std::lock_guard lock(m_mutex);
    return m_resourcesPath;
}

QString Bundle::pathForResource(const QString &name, const QString &type, const QString &subdirectory) const
{
    const QString root = resourcesPath();
    if (root.isEmpty() || name.isEmpty())
        return {};
    const QString fileName = type.isEmpty() ? name : name + QLatin1Char('.') + type;
    const QString relative = subdirectory.isEmpty() ? fileName : subdirectory + QLatin1Char('/') + fileName;
    // Cleaned before the prefix test, which compares text only: with root /r, subdirectory
    // "images/../.." and file a.txt give /a.txt, which fails. The slash after the root also keeps
    // out a sibling such as /r2.
    const QString path = QDir::cleanPath(root + QLatin1Char('/') + relative);
    // Names may come from stored data, and ".." must not lead out of the folder.
    if (!path.startsWith(root + QLatin1Char('/')))
        return {};
    return QFileInfo::exists(path) ? path : QString();
}

QString Bundle::bundleIdentifier() const
{
    return QStringLiteral("Tavlora");
}

} // namespace ns
