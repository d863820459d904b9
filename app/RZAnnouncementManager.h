#pragma once

#include "app/RZAnnouncement.h"
#include "platform/ui/AlertController.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <memory>

class QNetworkAccessManager;
class RZAnnouncementManager;

class RZAnnouncementManagerDelegate
{
public:
    virtual ~RZAnnouncementManagerDelegate() = default;
    virtual void announcementManagerNeedsToPresentController(
        RZAnnouncementManager *manager, const std::shared_ptr<ui::AlertController> &alert)
        = 0;
    virtual bool announcementManagerShouldPresentAnnouncement(RZAnnouncementManager *) { return true; }
    virtual void announcementManagerDidPresentAnnouncement(RZAnnouncementManager *) { }
};

// Fetches the maker's list of announcements once per launch and hands the first one the user
// has not acted on, and whose delay has passed, to its delegate as an alert. What the user
// chose is remembered in the standard user defaults.
class RZAnnouncementManager : public QObject
{
    Q_OBJECT

public:
    static inline const QString kAppliedAnnouncementsKey = QStringLiteral("RZAppliedAnnouncementsKey");
    static inline const QString kDelayedAnnouncementsKey = QStringLiteral("RZDelayedAnnouncementsKey");
    static inline const QString kAnnouncementsPath = QStringLiteral("/tavlora/announcements/TavloraiOS.plist");
    static constexpr int kTimeoutMilliseconds = 30000;
    // A list is a few kilobytes; a larger answer is not one.
    static constexpr qint64 kMaximumListBytes = 1024 * 1024;

    // The list's address on this host (https), or an empty URL when no host is set: then the
    // program has no announcements.
    static QUrl announcementsURLForHost(const QString &host);
    static void registerDefaults();

    explicit RZAnnouncementManager(const QUrl &announcementsURL, QObject *parent = nullptr);
    ~RZAnnouncementManager() override;

    const QUrl &announcementsURL() const { return m_announcementsURL; }
    void setDelegate(RZAnnouncementManagerDelegate *delegate) { m_delegate = delegate; }
    const QString &currentAnnouncementIdentifier() const { return m_currentAnnouncementIdentifier; }
    const QUrl &actionURL() const { return m_actionURL; }
    // The languages preferred in choosing an announcement's variant; the desktop's by default.
    void setUserLanguages(QStringList languages) { m_userLanguages = std::move(languages); }

    // One request for the list; what it finds is processed when it arrives.
    void checkForAnnouncements();
    // Parses a fetched list; nothing is shown for a body that is not a property list.
    void processData(const QByteArray &body);
    void processPropertyList(const QVariantMap &propertyList);

private:
    void markApplied(const QString &identifier);
    void didPresent();

    QUrl m_announcementsURL;
    RZAnnouncementManagerDelegate *m_delegate = nullptr;
    QString m_currentAnnouncementIdentifier;
    QUrl m_actionURL;
    QStringList m_userLanguages;
    std::unique_ptr<QNetworkAccessManager> m_network;
};
