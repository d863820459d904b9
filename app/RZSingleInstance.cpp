#include "app/RZSingleInstance.h"

#include "app/AppLogging.h"
#include "app/RZStartupRefusal.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/PrivateFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>

namespace
{

// Long enough for a program that is starting up to answer; a launch that cannot reach it
// says so instead of opening the library a second time.
constexpr int kHandOverMilliseconds = 5000;

// The lock and the socket are named by the folder, so that programs on other folders (a
// test's, another library's) never meet.
QString serverName(const QString &documentsDirectory)
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return {};
    const QString folder = QFileInfo(documentsDirectory).canonicalFilePath();
    const QByteArray hash = QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return QDir(runtime).filePath(QStringLiteral("tavlora-%1").arg(QString::fromLatin1(hash)));
}

} // namespace

RZSingleInstance::RZSingleInstance(const QString &documentsDirectory)
    : m_documentsDirectory(documentsDirectory)
    , m_lock(QDir(documentsDirectory).filePath(QStringLiteral(".Tavlora.lock")))
{
    // A lock is given up only by the process dying, never by age: a long import holds it.
    m_lock.setStaleLockTime(0);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server.nextPendingConnection())
            readConnection(socket);
    });
}

RZSingleInstance::Role RZSingleInstance::claim(const QList<QUrl> &urls, RZStartupRefusal *refusal)
{
    const QString name = serverName(m_documentsDirectory);
    if (m_lock.tryLock(0)) {
        // It names the process, its machine and its program; others on the machine need not.
        ns::restrictToOwner(m_lock.fileName());
        if (name.isEmpty())
            return Role::Primary;
        // A socket left by a program that died is in the way of listening.
        QLocalServer::removeServer(name);
        if (!m_server.listen(name))
            qCWarning(lcApp).noquote() << "Later launches cannot hand their files over:" << m_server.errorString();
        return Role::Primary;
    }
    const QString folder = QDir::toNativeSeparators(m_documentsDirectory);
    if (m_lock.error() != QLockFile::LockFailedError) {
        refusal->message = RZLocalizedString("Tavlora cannot write to its documents folder %1.").arg(folder);
        refusal->suggestion = RZLocalizedString("Make sure that you may write to that folder, and that its disk has "
                                                "room and is not read-only; then start Tavlora again.");
        return Role::Refused;
    }
    QLocalSocket socket;
    if (!name.isEmpty()) {
        socket.connectToServer(name);
        if (socket.waitForConnected(kHandOverMilliseconds)) {
            QByteArray lines;
            for (const QUrl &url : urls)
                lines += url.toEncoded() + '\n';
            socket.write(lines);
            socket.disconnectFromServer();
            if (socket.state() == QLocalSocket::UnconnectedState || socket.waitForDisconnected(kHandOverMilliseconds))
                return Role::HandedOver;
        }
    }
    refusal->message
        = RZLocalizedString("Tavlora is already open on the library in %1, and does not answer.").arg(folder);
    refusal->suggestion = RZLocalizedString(
        "Close the Tavlora that is open there, or end it if it no longer responds; then start Tavlora again.");
    return Role::Refused;
}

void RZSingleInstance::readConnection(QLocalSocket *socket)
{
    socket->setParent(this);
    const auto finish = [this, socket] {
        const QList<QByteArray> lines = socket->readAll().split('\n');
        socket->deleteLater();
        if (activationRequested)
            activationRequested();
        for (const QByteArray &line : lines) {
            const QUrl url = QUrl::fromEncoded(line.trimmed(), QUrl::StrictMode);
            if (url.isValid() && !url.isEmpty() && urlReceived)
                urlReceived(url);
        }
    };
    if (socket->state() != QLocalSocket::ConnectedState) {
        finish();
        return;
    }
    connect(socket, &QLocalSocket::disconnected, this, finish);
}
