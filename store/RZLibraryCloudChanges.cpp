/*
 * Two handlers placed on the CloudKit database bring in pushes and reachability reports, and
 * clearing them ends both. Availability needs only the CloudKit service and a file system, while
 * reachability also needs the last report, kept in m_cloudReachable. A changed account and a
 * changed reachability post the same notification, so an observer has to query the library to
 * learn which state holds.
 */
#include "store/RZLibrary.h"

#include "platform/cloud/CKConfiguration.h"
#include "platform/cloud/CKDatabase.h"
#include "platform/foundation/DispatchQueue.h"
#include "store/QLNCloudKitFileSystem.h"
#include "store/RZSyncLog.h"
#include "store/StoreLogging.h"

#include <QDebug>

// How the library hears of the cloud: other machines' changes, pushed by the record database
// through the subscription the library makes, and whether the cloud answers at all.

bool RZLibrary::cloudStorageIsAvailable() const
{
    return m_cloudService == kCloudServiceCloudKit && m_cloudFileSystem;
}

bool RZLibrary::cloudIsReachable() const
{
    return cloudStorageIsAvailable() && m_cloudReachable;
}

void RZLibrary::observeCloudIdentity()
{
    // A repeated call keeps the first registration, so one identity change is not announced twice.
    if (m_identityObservation.isActive())
        return;
    // Another account or server: what is available is asked again.
    m_identityObservation = ns::NotificationCenter::defaultCenter().addObserver(
        ck::UbiquityIdentityDidChangeNotification, nullptr, [this](const ns::Notification &) {
            ns::NotificationCenter::defaultCenter().post(RZLibraryCloudStorageAvailabilityDidChangeNotification, this);
        });
}

void RZLibrary::listenForCloudChanges()
{
    const auto cloudKit = std::dynamic_pointer_cast<QLNCloudKitFileSystem>(m_cloudFileSystem);
    const std::shared_ptr<ck::Database> database = cloudKit ? cloudKit->database() : nullptr;
    if (!database) {
        // With no database there is no handler to report reachability, so having a file system at
        // all stands in for it.
        cloudReachabilityDidChange(m_cloudFileSystem != nullptr);
        return;
    }
    // The callback captures nothing of the library, so it can run after the library has gone. A
    // failure is only logged, and the handlers below are installed regardless.
    cloudKit->subscribeForPushNotifications([](const ns::Error &error) {
        if (!error)
            return;
        const QString message = QStringLiteral("Failed to subscribe for push: %1").arg(error.debugDescription());
        qCWarning(lcStore).noquote() << message;
        RZSyncLog(message);
    });
    // The handlers hold a raw `this`; the weak pointer lets them do nothing once m_alive has been
    // released.
    const std::weak_ptr<bool> alive = m_alive;
    database->setNotificationHandler(
        [this, alive](const ck::QueryNotification &) {
            // Only another machine's changes come here; this machine's own saves do not.
            if (alive.lock() && usingCloudStorage() && m_delegate)
                m_delegate->libraryHasNewSyncDataAvailable(this);
        },
        ns::DispatchQueue::main(),
        [this, alive](bool reachable) {
            if (alive.lock())
                cloudReachabilityDidChange(reachable);
        });
}

void RZLibrary::stopListeningForCloudChanges()
{
    const auto cloudKit = std::dynamic_pointer_cast<QLNCloudKitFileSystem>(m_cloudFileSystem);
    if (const std::shared_ptr<ck::Database> database = cloudKit ? cloudKit->database() : nullptr)
        database->setNotificationHandler(nullptr, nullptr);
}

void RZLibrary::cloudReachabilityDidChange(bool reachable)
{
    // Only transitions are announced: starting from false, the reports true, true, false post
    // twice. The flag is set before posting, so observers that ask cloudIsReachable() get the new
    // answer.
    if (reachable == m_cloudReachable)
        return;
    m_cloudReachable = reachable;
    ns::NotificationCenter::defaultCenter().post(RZLibraryCloudStorageAvailabilityDidChangeNotification, this);
}

void RZLibrary::syncControlUsingCloudStorageDidChange()
{
    ns::NotificationCenter::defaultCenter().post(RZLibraryUsingCloudStorageDidChangeNotification, this);
}
