/*
 * Registers an empty default for each service setting and reads the settings back trimmed, so a
 * value of blanks counts as unset.
 */
#include "store/RZServiceSettings.h"

#include "platform/foundation/UserDefaults.h"

namespace RZServiceSettings
{

void registerDefaults()
{
    QVariantMap defaults;
    for (const QString &key : { HelpDeskAddress, SupportMailAddress, ProductWebAddress, AppStorePageLink,
             AppStoreIdentifier, FacebookSharePage, TwitterSharePage, AnnouncementsHost, SyncLogServerAddress })
        defaults.insert(key, QString());
    ns::UserDefaults::standardUserDefaults().registerDefaults(defaults);
}

QString value(const QString &key)
{
    return ns::UserDefaults::standardUserDefaults().stringForKey(key).trimmed();
}

QUrl helpDeskURL(const QString &path)
{
    const QString address = value(HelpDeskAddress);
    if (address.isEmpty())
        return {};
    QUrl url(address);
    // `path` must start with a slash, which is dropped when the address already ends in one:
    // "/help/" and "/help" both give "/help/faq" for "/faq".
    if (!path.isEmpty())
        url.setPath(url.path().endsWith(QLatin1Char('/')) ? url.path() + path.mid(1) : url.path() + path);
    return url;
}

} // namespace RZServiceSettings
