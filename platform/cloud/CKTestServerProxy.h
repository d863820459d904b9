#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <utility>

// For tests: a server that a test takes away from its clients and gives back.
namespace cktest
{

// Stands between the record database and the test's server on a port of its own, so that the
// test can take the server away from the database and give it back.
class ServerProxy
{
public:
    ServerProxy(QString host, quint16 port)
        : m_host(std::move(host))
        , m_port(port)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection())
                forward(client);
        });
    }
    ~ServerProxy() { stop(); }

    bool start() { return m_server.listen(QHostAddress::LocalHost, m_listeningPort); }
    // Refuses new connections and cuts those under way, as a server that went away would.
    void stop()
    {
        m_listeningPort = m_server.serverPort();
        m_server.close();
        for (const QPointer<QTcpSocket> &socket : std::as_const(m_sockets)) {
            if (socket)
                socket->abort();
        }
        m_sockets.clear();
    }
    quint16 port() const { return m_listeningPort ? m_listeningPort : m_server.serverPort(); }

private:
    void forward(QTcpSocket *client)
    {
        auto *server = new QTcpSocket(client);
        m_sockets.append(client);
        m_sockets.append(server);
        QObject::connect(
            client, &QTcpSocket::readyRead, server, [client, server] { server->write(client->readAll()); });
        QObject::connect(
            server, &QTcpSocket::readyRead, client, [client, server] { client->write(server->readAll()); });
        QObject::connect(server, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        // What the client sent before the server's side was connected goes once it is.
        QObject::connect(
            server, &QTcpSocket::connected, server, [client, server] { server->write(client->readAll()); });
        server->connectToHost(m_host, m_port);
    }

    QTcpServer m_server;
    QString m_host;
    quint16 m_port;
    quint16 m_listeningPort = 0;
    QList<QPointer<QTcpSocket>> m_sockets;
};

} // namespace cktest
