/*
 * Holds process-wide state: the badge, the idle timer flag and the running background tasks. The
 * badge shows as a suffix of one window's title. Beginning a task only records its expiration
 * handler, which expireBackgroundTasks() runs.
 */
#include "platform/ui/Platform.h"

#include "platform/ui/UiLogging.h"

#include <QDesktopServices>
#include <QWidget>

namespace ui
{

Platform &Platform::shared()
{
    static Platform platform;
    return platform;
}

void Platform::setBadgeNumber(int badge)
{
    if (badge == m_badge)
        return;
    m_badge = badge;
    if (m_badgeWindow)
        m_badgeWindow->setWindowTitle(
            badge > 0 ? QStringLiteral("%1 (%2)").arg(m_windowTitle).arg(badge) : m_windowTitle);
    Q_EMIT badgeNumberChanged(badge);
}

void Platform::setBadgeWindow(QWidget *window, const QString &title)
{
    m_badgeWindow = window;
    m_windowTitle = title;
    // With -1 stored, a badge of 3 gets past the equality check in setBadgeNumber() and the new
    // window is titled "title (3)". The signal goes out too, though the number is the same.
    const int badge = std::exchange(m_badge, -1);
    setBadgeNumber(badge);
}

void Platform::setIdleTimerDisabled(bool disabled)
{
    m_idleTimerDisabled = disabled;
}

Platform::TaskIdentifier Platform::beginBackgroundTask(std::function<void()> expirationHandler)
{
    const TaskIdentifier task = m_nextTask++;
    m_tasks.emplace(task, std::move(expirationHandler));
    return task;
}

void Platform::endBackgroundTask(TaskIdentifier task)
{
    // Ending kInvalidTask is silent, while a second end of the same task is logged.
    if (m_tasks.erase(task) == 0 && task != kInvalidTask)
        qCWarning(lcUi) << "Ending background task" << task << "that is not running";
}

void Platform::expireBackgroundTasks()
{
    // Copied first, since a handler may call endBackgroundTask(), which erases from the map being
    // walked. Expired tasks stay counted until they are ended.
    std::vector<std::function<void()>> handlers;
    for (const auto &[task, handler] : m_tasks) {
        if (handler)
            handlers.push_back(handler);
    }
    for (const std::function<void()> &handler : handlers)
        handler();
}

bool Platform::openURL(const QUrl &url)
{
    return m_opener ? m_opener(url) : QDesktopServices::openUrl(url);
}

QUrl Platform::mailtoURL(const QString &address, const QString &body)
{
    // QUrl would leave '&', '=', '+' and '#' of a query as they are, which cuts the body short.
    const QByteArray encoded = body.toUtf8().toPercentEncoding();
    return QUrl(QStringLiteral("mailto:%1?body=%2").arg(address, QString::fromLatin1(encoded)), QUrl::StrictMode);
}

QUrl Platform::mailtoURL(const QString &address, const QString &subject, const QString &body)
{
    const QByteArray encodedSubject = subject.toUtf8().toPercentEncoding();
    const QByteArray encodedBody = body.toUtf8().toPercentEncoding();
    // One arg() call fills all places at once: in chained calls the %26 of an encoded '&' could be
    // taken for a place marker.
    return QUrl(QStringLiteral("mailto:%1?body=%2&subject=%3")
                    .arg(address, QString::fromLatin1(encodedBody), QString::fromLatin1(encodedSubject)),
        QUrl::StrictMode);
}

void Platform::requestReview()
{
    qCInfo(lcUi) << "A review was asked for; the desktop has no review prompt";
}

} // namespace ui
