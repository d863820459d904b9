#pragma once

#include <QString>
#include <QUrl>

// Addresses and identifiers of outside services. Each is a setting that is empty unless the
// user or the packager sets it; whatever needs an empty one is not offered.
namespace RZServiceSettings
{
inline const QString HelpDeskAddress = QStringLiteral("RZHelpDeskAddress");
inline const QString SupportMailAddress = QStringLiteral("RZSupportMailAddress");
inline const QString ProductWebAddress = QStringLiteral("RZProductWebAddress");
inline const QString AppStorePageLink = QStringLiteral("RZAppStorePageLink");
inline const QString AppStoreIdentifier = QStringLiteral("RZAppStoreIdentifier");
inline const QString FacebookSharePage = QStringLiteral("RZFacebookSharePage");
inline const QString TwitterSharePage = QStringLiteral("RZTwitterSharePage");
// The static host that serves the maker's announcements; none are fetched while it is empty.
inline const QString AnnouncementsHost = QStringLiteral("RZAnnouncementsHost");
// The base address sync logs are uploaded to; the upload is not offered while it is empty.
inline const QString SyncLogServerAddress = QStringLiteral("RZSyncLogServerAddress");

void registerDefaults();
QString value(const QString &key);
// The help-desk address with the path appended; empty when the address is not set.
QUrl helpDeskURL(const QString &path = {});
} // namespace RZServiceSettings
