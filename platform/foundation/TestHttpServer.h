#pragma once

// An HTTP server on the loopback interface for tests of code that downloads or uploads. It
// answers each path with a canned response and keeps every request it was sent. A test that
// includes this header links Qt Network.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <gtest/gtest.h>

namespace testhttp
{

class LoopbackServer
{
public:
    struct Response {
        int status = 200;
        QByteArray body;
        // Without a Content-Length the server closes the connection to end the body.
        bool sendsLength = true;
        QByteArray location;
    };

    struct Request {
        QByteArray method;
        // The request target as sent, query included.
        QByteArray target;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    LoopbackServer()
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                    m_pending.remove(socket);
                    socket->deleteLater();
                });
            }
        });
    }

    // Routes match the request's path without its query.
    void route(const QByteArray &path, int status, const QByteArray &body, bool sendsLength = true,
        const QByteArray &location = {})
    {
        m_routes.insert(path, Response { status, body, sendsLength, location });
    }
    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    quint16 port() const { return m_server.serverPort(); }
    const QList<Request> &requests() const { return m_requests; }

    // A loopback port that nothing listens on, for the case of a server that cannot be reached.
    static quint16 closedPort()
    {
        QTcpServer probe;
        EXPECT_TRUE(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        return port;
    }

private:
    void answer(QTcpSocket *socket)
    {
        QByteArray &received = m_pending[socket];
        received += socket->readAll();
        const qsizetype headEnd = received.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        Request request;
        const QList<QByteArray> lines = received.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines.at(i).indexOf(':');
            if (colon > 0)
                request.headers.insert(
                    lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
        }
        // A request with a body is answered once all of it has come, so that the client never
        // sees its upload cut off.
        const qsizetype bodyLength = request.headers.value("content-length").toLongLong();
        if (received.size() - (headEnd + 4) < bodyLength)
            return;
        request.body = received.mid(headEnd + 4, bodyLength);
        m_pending.remove(socket);
        m_requests.append(request);

        const QByteArray path = request.target.split('?').value(0);
        const Response response = m_routes.value(path, Response { 404, "not found", true, {} });
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Canned\r\n";
        if (!response.location.isEmpty())
            head += "Location: " + response.location + "\r\n";
        if (response.sendsLength)
            head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        socket->write(head + response.body);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QByteArray, Response> m_routes;
    QHash<QTcpSocket *, QByteArray> m_pending;
    QList<Request> m_requests;
};

} // namespace testhttp
