#pragma once

// An HTTP server on the loopback interface for tests of code that downloads or uploads. It
// answers each path with a canned response and keeps every request it was sent. It speaks
// plain HTTP, or HTTPS with a certificate of its own that a client trusts through
// trustingConfiguration(). A test that includes this header links Qt Network.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>
#include <utility>

namespace testhttp
{

// Issued for 127.0.0.1 and localhost, valid from 2000 to 2199; made for these tests alone.
inline const QByteArray kCertificate = "-----BEGIN CERTIFICATE-----\n"
                                       "MIIBWzCCAQGgAwIBAgIUOXLkftddmD73QLlGPO1F9LoYlFQwCgYIKoZIzj0EAwIw\n"
                                       "FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTAwMDEwMTAwMDAwMFoYDzIxOTkxMjMx\n"
                                       "MDAwMDAwWjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO\n"
                                       "PQMBBwNCAATz2r50z43YUx4/xUq1HrrIYrHFR4LO4Oeaf2IgiXfNoZBhUISKvz4Q\n"
                                       "n2Bnbxvo0bU5zE0PHvMTqVUKQ/Qk7fYMoy8wLTAaBgNVHREEEzARhwR/AAABggls\n"
                                       "b2NhbGhvc3QwDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNIADBFAiEAm0h3\n"
                                       "YndikPbL/bFNmwWZ6v5hyeQfJk60RTVz/244TycCID87iLIxnqZGQaMuR9DibTa5\n"
                                       "QfkNiZNBeN/Kxhdo0j4E\n"
                                       "-----END CERTIFICATE-----\n";
inline const QByteArray kPrivateKey = "-----BEGIN PRIVATE KEY-----\n"
                                      "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgt7w6UVcAxiFc80LH\n"
                                      "Izf7GTeC31AGf3eKbgpIsgnKpO6hRANCAATz2r50z43YUx4/xUq1HrrIYrHFR4LO\n"
                                      "4Oeaf2IgiXfNoZBhUISKvz4Qn2Bnbxvo0bU5zE0PHvMTqVUKQ/Qk7fYM\n"
                                      "-----END PRIVATE KEY-----\n";

// The TLS settings of a client that trusts the server's certificate, and nothing else.
inline QSslConfiguration trustingConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslCertificate::fromData(kCertificate));
    return configuration;
}

class LoopbackServer
{
public:
    enum class Scheme { Http, Https };

    struct Response {
        using Headers = QList<std::pair<QByteArray, QByteArray>>;

        Response() = default;
        Response(int status, const QByteArray &body, bool sendsLength = true, const QByteArray &location = {})
            : status(status)
            , body(body)
            , sendsLength(sendsLength)
            , location(location)
        {
        }
        Response(int status, const QByteArray &body, const Headers &headers)
            : status(status)
            , body(body)
            , headers(headers)
        {
        }
        // Sends the bytes as they are instead of an HTTP answer.
        static Response rawBytes(const QByteArray &bytes)
        {
            Response response;
            response.raw = bytes;
            return response;
        }
        // Reads the request and never answers it, as a server that hangs.
        static Response holding()
        {
            Response response;
            response.holds = true;
            return response;
        }

        int status = 200;
        QByteArray body;
        // Without a Content-Length the server closes the connection to end the body.
        bool sendsLength = true;
        QByteArray location;
        Headers headers;
        QByteArray raw;
        bool holds = false;
    };

    struct Request {
        QByteArray method;
        // The request target as sent, query included.
        QByteArray target;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    explicit LoopbackServer(Scheme scheme = Scheme::Http)
        : m_scheme(scheme)
    {
        if (scheme == Scheme::Https) {
            auto server = std::make_unique<QSslServer>();
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificate(QSslCertificate(kCertificate));
            configuration.setPrivateKey(QSslKey(kPrivateKey, QSsl::Ec));
            server->setSslConfiguration(configuration);
            m_server = std::move(server);
        } else {
            m_server = std::make_unique<QTcpServer>();
        }
        EXPECT_TRUE(m_server->listen(QHostAddress::LocalHost));
        // A TLS connection is pending once its handshake is done.
        QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, m_server.get(), [this] {
            while (QTcpSocket *socket = m_server->nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                    m_pending.remove(socket);
                    socket->deleteLater();
                });
            }
        });
    }

    // The connections still open go first: closing them tells this server, which must still be
    // whole then.
    ~LoopbackServer() { m_server.reset(); }
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    // Routes match the request's target, query included, or else its path without the query.
    void route(const QByteArray &path, int status, const QByteArray &body, bool sendsLength = true,
        const QByteArray &location = {})
    {
        m_routes.insert(path, Response { status, body, sendsLength, location });
    }
    void route(const QByteArray &path, const Response &response) { m_routes.insert(path, response); }
    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                        .arg(m_scheme == Scheme::Https ? QStringLiteral("https") : QStringLiteral("http"))
                        .arg(m_server->serverPort())
                        .arg(path));
    }
    quint16 port() const { return m_server->serverPort(); }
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
        const Response response = m_routes.value(request.target, m_routes.value(path, Response { 404, "not found" }));
        if (response.holds)
            return;
        if (!response.raw.isEmpty()) {
            socket->write(response.raw);
            socket->disconnectFromHost();
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Canned\r\n";
        if (!response.location.isEmpty())
            head += "Location: " + response.location + "\r\n";
        for (const auto &[name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        if (response.sendsLength)
            head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        socket->write(head + response.body);
        socket->disconnectFromHost();
    }

    Scheme m_scheme;
    std::unique_ptr<QTcpServer> m_server;
    QHash<QByteArray, Response> m_routes;
    QHash<QTcpSocket *, QByteArray> m_pending;
    QList<Request> m_requests;
};

} // namespace testhttp
