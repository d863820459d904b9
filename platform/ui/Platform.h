#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

namespace ui
{

// What the shell asks of the desktop: the badge, the idle timer, background tasks and
// opening addresses. Background tasks have no desktop meaning beyond being counted, so that
// every begin is matched by an end.
class Platform : public QObject
{
    Q_OBJECT

public:
    using TaskIdentifier = quint64;
    static constexpr TaskIdentifier kInvalidTask = 0;

    static Platform &shared();

    // Shown in the window title; 0 shows none.
    int badgeNumber() const { return m_badge; }
    void setBadgeNumber(int badge);
    // The window whose title carries the badge.
    void setBadgeWindow(QWidget *window, const QString &title);

    // Off: the screen saver is held back (while the library loads or syncs).
    bool isIdleTimerDisabled() const { return m_idleTimerDisabled; }
    void setIdleTimerDisabled(bool disabled);

    TaskIdentifier beginBackgroundTask(std::function<void()> expirationHandler = {});
    void endBackgroundTask(TaskIdentifier task);
    int runningBackgroundTaskCount() const { return int(m_tasks.size()); }
    // Runs the expiration handlers of the running tasks, as when time runs out.
    void expireBackgroundTasks();

    // Opens the address with the desktop's handler; tests replace the handler.
    bool openURL(const QUrl &url);
    void setURLOpener(std::function<bool(const QUrl &)> opener) { m_opener = std::move(opener); }
    // Whether a mail client can compose with attachments here (never: mail goes by mailto).
    static bool canSendMail() { return false; }
    // A mailto address with the body percent-encoded, all but the unreserved characters.
    static QUrl mailtoURL(const QString &address, const QString &body);
    // The same with a subject, encoded the same way.
    static QUrl mailtoURL(const QString &address, const QString &subject, const QString &body);

    // The review prompt of a store that the desktop has not: logged, nothing shown.
    void requestReview();

Q_SIGNALS:
    void badgeNumberChanged(int badge);

private:
    int m_badge = 0;
    QWidget *m_badgeWindow = nullptr;
    QString m_windowTitle;
    bool m_idleTimerDisabled = false;
    TaskIdentifier m_nextTask = 1;
    std::map<TaskIdentifier, std::function<void()>> m_tasks;
    std::function<bool(const QUrl &)> m_opener;
};

} // namespace ui
