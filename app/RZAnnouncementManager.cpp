/*
 * Fetches a property list over https, works out which announcement is due and hands it to the
 * delegate as an alert. Data runs from checkForAnnouncements through processData to
 * processPropertyList, and the last two can also be called directly. Two entries in the standard
 * user defaults carry the state between checks: the identifiers already acted on, and the date
 * when each delayed one was first seen. The alert's button handlers update that state later, when
 * the user chooses, by adding the identifier to the first entry and removing it from the second.
 */
#include "app/RZAnnouncementManager.h"

#include "app/AppLogging.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Platform.h"

#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace
{

// The last announcement of the list with this identifier: a later entry overrides an
// earlier one.
const RZAnnouncement *announcementWithIdentifier(const QList<RZAnnouncement> &announcements, const QString &identifier)
{
    for (auto it = announcements.crbegin(); it != announcements.crend(); ++it) {
        if (it->identifier() == identifier)
            return &*it;
    }
    return nullptr;
}

// Remembered state is only ever written by this class; a value of another kind (a damaged
// defaults file) reads as nothing remembered rather than as something it is not.
QStringList appliedIdentifiers()
{
    const QVariant stored
        = ns::UserDefaults::standardUserDefaults().objectForKey(RZAnnouncementManager::kAppliedAnnouncementsKey);
    QStringList applied;
    for (const QVariant &identifier : stored.toList()) {
        if (identifier.typeId() == QMetaType::QString)
            applied.append(identifier.toString());
    }
    return applied;
}

QVariantMap delayedDates()
{
    const QVariantMap stored = ns::UserDefaults::standardUserDefaults()
                                   .objectForKey(RZAnnouncementManager::kDelayedAnnouncementsKey)
                                   .toMap();
    QVariantMap delayed;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        if (it.value().typeId() == QMetaType::QDateTime)
            delayed.insert(it.key(), it.value());
    }
    return delayed;
}

} // namespace

QUrl RZAnnouncementManager::announcementsURLForHost(const QString &host)
{
    if (host.trimmed().isEmpty())
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    // Strict mode refuses a malformed host such as "bad host/x" instead of repairing it, and the
    // test below then gives an empty address.
    url.setHost(host.trimmed(), QUrl::StrictMode);
    url.setPath(kAnnouncementsPath);
    return url.isValid() && !url.host().isEmpty() ? url : QUrl();
}

void RZAnnouncementManager::registerDefaults()
{
    ns::UserDefaults::standardUserDefaults().registerDefaults(
        { { kAppliedAnnouncementsKey, QVariantList() }, { kDelayedAnnouncementsKey, QVariantMap() } });
}

RZAnnouncementManager::RZAnnouncementManager(const QUrl &announcementsURL, QObject *parent)
    : QObject(parent)
    , m_announcementsURL(announcementsURL)
    , m_userLanguages(QLocale::system().uiLanguages())
{
    registerDefaults();
}

// Defined here because the header only forward-declares QNetworkAccessManager, and unique_ptr
// needs the complete type to delete it.
RZAnnouncementManager::~RZAnnouncementManager() = default;

void RZAnnouncementManager::checkForAnnouncements()
{
    // An empty address has no scheme, so a program without a host stops here, before a network
    // object is made.
    if (m_announcementsURL.scheme() != QLatin1String("https"))
        return;
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(m_announcementsURL);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(kTimeoutMilliseconds);
    QNetworkReply *reply = m_network->get(request);
    // abort() makes the reply finish with an error, so the handler below drops an oversized list
    // instead of parsing part of it.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaximumListBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // Scheduled first so that each way out frees the reply. The deletion waits for the event
        // loop, so the reply can still be read here.
        reply->deleteLater();
        // No connection, a time-out or an oversized answer: nothing until the next launch.
        if (reply->error() != QNetworkReply::NoError)
            return;
        processData(reply->readAll());
    });
}

void RZAnnouncementManager::processData(const QByteArray &body)
{
    ns::Error error;
    const QVariant root = ns::PropertyList::read(body, nullptr, &error);
    if (error || root.typeId() != QMetaType::QVariantMap) {
        qCWarning(lcApp).noquote() << "Failed to parse announcements plist:"
                                   << (error ? error.debugDescription() : QStringLiteral("not a dictionary"));
        return;
    }
    processPropertyList(root.toMap());
}

void RZAnnouncementManager::processPropertyList(const QVariantMap &propertyList)
{
    ns::UserDefaults &defaults = ns::UserDefaults::standardUserDefaults();
    const QList<RZAnnouncement> announcements
        = RZAnnouncement::announcementsFromPropertyList(propertyList.value(QStringLiteral("announcements")));
    const QStringList applied = appliedIdentifiers();
    QVariantMap delayed = delayedDates();

    QStringList candidates;
    for (const RZAnnouncement &announcement : announcements) {
        const QString &identifier = announcement.identifier();
        // Without an identifier nothing could be remembered, so such an entry is passed over. Two
        // entries with the same identifier make one candidate, at the place of the first but with
        // the content of the last.
        if (!identifier.isEmpty() && !applied.contains(identifier) && !delayed.contains(identifier)
            && !candidates.contains(identifier))
            candidates.append(identifier);
    }
    const QDateTime now = ns::Clock::now();
    bool added = false;
    for (const QString &identifier : std::as_const(candidates)) {
        // A delay of up to a millisecond counts as none. For a longer one the start is stored
        // once, since an identifier with a stored date is no longer a candidate in later checks.
        if (announcementWithIdentifier(announcements, identifier)->presentationDelay() > 0.001) {
            delayed.insert(identifier, now);
            defaults.setObject(kDelayedAnnouncementsKey, delayed);
            added = true;
        }
    }
    if (added) {
        defaults.synchronize();
        delayed = delayedDates();
    }

    // Candidates without a delay go first, in list order; delayed ones follow in order of
    // identifier, as the map iterates.
    QStringList ready;
    for (const QString &identifier : std::as_const(candidates)) {
        if (!delayed.contains(identifier))
            ready.append(identifier);
    }
    for (auto it = delayed.cbegin(); it != delayed.cend(); ++it) {
        const RZAnnouncement *announcement = announcementWithIdentifier(announcements, it.key());
        const QDateTime since = it.value().toDateTime();
        // The delay comes from the current list and only the start from the defaults, so an edited
        // delay also applies to an announcement already waiting. It must be exceeded: with a delay
        // of 86400, an elapsed 86400000 ms gives 86400.0 and is not enough. A date whose
        // announcement has left the list is passed over but stays stored.
        if (announcement && since.isValid() && announcement->presentationDelay() < double(since.msecsTo(now)) / 1000.0)
            ready.append(it.key());
    }
    // One without texts is never shown, and must not hold back those after it.
    const RZLocalizedAnnouncement *localized = nullptr;
    for (const QString &identifier : std::as_const(ready)) {
        const RZAnnouncement *announcement = announcementWithIdentifier(announcements, identifier);
        localized = announcement ? announcement->preferredLocalizedAnnouncement(m_userLanguages) : nullptr;
        if (localized) {
            m_currentAnnouncementIdentifier = identifier;
            break;
        }
    }
    if (!localized)
        return;
    m_actionURL = localized->url;
    // The identifier and address are set before the delegate is asked, so it can look at them. If
    // it declines, this announcement is not marked and can be chosen again, while delays recorded
    // above keep running.
    if (m_delegate && !m_delegate->announcementManagerShouldPresentAnnouncement(this))
        return;

    // Copied for the handlers, so an open alert marks its own announcement even if a later check
    // has changed the member. The guarded pointer covers an alert that outlives the manager: its
    // buttons then do nothing.
    const QString identifier = m_currentAnnouncementIdentifier;
    const QPointer<RZAnnouncementManager> self(this);
    const auto alert = ui::AlertController::alertControllerWithTitle(localized->title, localized->message);
    alert->addAction({ localized->actionButtonTitle, ui::AlertAction::Style::Default, [self, identifier] {
                          if (!self)
                              return;
                          if (self->m_actionURL.isValid())
                              ui::Platform::shared().openURL(self->m_actionURL);
                          // Stored before the delegate is told, so that a check started from that
                          // callback passes over this announcement.
                          self->markApplied(identifier);
                          self->didPresent();
                      } });
    if (m_actionURL.isValid()) {
        alert->addAction({ localized->postponeButtonTitle, ui::AlertAction::Style::Default, [self] {
                              if (self)
                                  self->didPresent();
                          } });
        alert->addAction({ localized->cancelButtonTitle, ui::AlertAction::Style::Cancel, [self, identifier] {
                              if (!self)
                                  return;
                              self->markApplied(identifier);
                              self->didPresent();
                          } });
    }
    if (m_delegate)
        m_delegate->announcementManagerNeedsToPresentController(this, alert);
}

void RZAnnouncementManager::markApplied(const QString &identifier)
{
    ns::UserDefaults &defaults = ns::UserDefaults::standardUserDefaults();
    QStringList applied = appliedIdentifiers();
    applied.append(identifier);
    defaults.setObject(kAppliedAnnouncementsKey, applied);
    QVariantMap delayed = delayedDates();
    // The check does not compare delayed dates with the applied list, so an applied identifier
    // left among them would be presented again.
    for (const QString &done : std::as_const(applied))
        delayed.remove(done);
    defaults.setObject(kDelayedAnnouncementsKey, delayed);
    defaults.synchronize();
}

void RZAnnouncementManager::didPresent()
{
    if (m_delegate)
        m_delegate->announcementManagerDidPresentAnnouncement(this);
}
