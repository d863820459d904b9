#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QUrl>

#include <functional>

struct RZStartupRefusal;

// One program per documents folder. Two programs on one library would each write its stores
// without seeing the other's saves, and each would sync them; so a second launch hands the
// files it was given to the program already running there and ends.
class RZSingleInstance : public QObject
{
public:
    enum class Role {
        // This program holds the folder and listens for later launches.
        Primary,
        // Another program holds it and has the files now.
        HandedOver,
        // Another program holds it and could not be reached.
        Refused,
    };

    explicit RZSingleInstance(const QString &documentsDirectory);

    // Takes the folder, or hands `urls` to the program that holds it. When refused, sets the
    // refusal's message and what to do, and leaves its status.
    Role claim(const QList<QUrl> &urls, RZStartupRefusal *refusal);

    // In the primary, for each file a later launch was given, in order.
    std::function<void(const QUrl &)> urlReceived;
    // In the primary, when a later launch asks for the window.
    std::function<void()> activationRequested;

private:
    void readConnection(QLocalSocket *socket);

    QString m_documentsDirectory;
    QLockFile m_lock;
    QLocalServer m_server;
};
