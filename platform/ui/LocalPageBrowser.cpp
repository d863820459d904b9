/*
 * Shows local HTML and decides what it may reach. A clicked link skips the browser's own
 * navigation and goes to the desktop if its scheme is http, https or mailto; other links do
 * nothing. Each resource request passes through localPathOfResource, which checks it against the
 * folder that setPage stored.
 */
#include "platform/ui/LocalPageBrowser.h"

#include "platform/ui/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ui
{

namespace
{

// 16777216 bytes; a file of exactly this size still loads.
constexpr qint64 kMaximumResourceBytes = 16 * 1024 * 1024;

} // namespace

LocalPageBrowser::LocalPageBrowser(QWidget *parent)
    : QTextBrowser(parent)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl &url) {
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("https") || scheme == QLatin1String("http") || scheme == QLatin1String("mailto"))
            Platform::shared().openURL(url);
    });
}

void LocalPageBrowser::setPage(const QString &html, const QString &baseFolder)
{
    m_baseFolder = baseFolder.isEmpty() ? QString() : QFileInfo(baseFolder).canonicalFilePath();
    setSearchPaths({});
    setHtml(html);
}

QString LocalPageBrowser::localPathOfResource(const QUrl &name) const
{
    if (m_baseFolder.isEmpty() || !name.isValid() || !name.host().isEmpty())
        return {};
    QString path;
    if (name.isRelative() && name.scheme().isEmpty())
        path = QDir(m_baseFolder).filePath(name.path());
    else if (name.isLocalFile())
        path = name.toLocalFile();
    else
        return {};
    // Resolving ".." and symbolic links first judges a name by where it lands. The added slash
    // keeps a base of /a/page from admitting /a/pages/x.png.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty() || !canonical.startsWith(m_baseFolder + QLatin1Char('/')))
        return {};
    return canonical;
}

QVariant LocalPageBrowser::loadResource(int, const QUrl &name)
{
    const QString path = localPathOfResource(name);
    QFile file(path);
    if (path.isEmpty() || QFileInfo(path).size() > kMaximumResourceBytes || !file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace ui
