#pragma once

// Shared by the tests of the web card-set client and its screen: a web server on the loopback
// interface, over HTTP or over TLS with a certificate of its own, that answers each path with
// a canned answer, can keep a request waiting for good, and records what it was asked.

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>

namespace webtest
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
        Response(int status, const QByteArray &body, const Headers &headers = {})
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
        // Reads the request and never answers it.
        static Response holding()
        {
            Response response;
            response.holds = true;
            return response;
        }

        int status = 200;
        QByteArray body;
        Headers headers;
        QByteArray raw;
        bool holds = false;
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
        QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, m_server.get(), [this] {
            while (QTcpSocket *socket = m_server->nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    // Answers requests for the target with the response: a path and query answers only those,
    // a path alone whatever query comes with it.
    void route(const QByteArray &path, const Response &response) { m_routes.insert(path, response); }
    void route(const QByteArray &path, int status, const QByteArray &body) { route(path, Response { status, body }); }
    QUrl url(const QString &pathAndQuery) const
    {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                        .arg(m_scheme == Scheme::Https ? QStringLiteral("https") : QStringLiteral("http"))
                        .arg(m_server->serverPort())
                        .arg(pathAndQuery));
    }
    // Every request's target (path and query), in the order they came.
    const QList<QByteArray> &requests() const { return m_requests; }
    int requestsFor(const QByteArray &path) const
    {
        int count = 0;
        for (const QByteArray &target : m_requests)
            count += target.split('?').value(0) == path ? 1 : 0;
        return count;
    }

private:
    void answer(QTcpSocket *socket)
    {
        QByteArray &request = m_pending[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n"))
            return;
        const QByteArray target = request.split(' ').value(1);
        m_pending.remove(socket);
        m_requests.append(target);
        const Response response = m_routes.value(
            target, m_routes.value(target.split('?').value(0), Response { 404, "{\"error\":\"not found\"}" }));
        if (response.holds)
            return;
        if (!response.raw.isEmpty()) {
            socket->write(response.raw);
            socket->disconnectFromHost();
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Canned\r\n";
        for (const auto &[name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n";
        socket->write(head + response.body);
        socket->disconnectFromHost();
    }

    Scheme m_scheme;
    std::unique_ptr<QTcpServer> m_server;
    QHash<QByteArray, Response> m_routes;
    QHash<QTcpSocket *, QByteArray> m_pending;
    QList<QByteArray> m_requests;
};

} // namespace webtest
