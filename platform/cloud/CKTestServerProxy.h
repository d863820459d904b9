#pragma once

#include <QString>
#include <QUrl>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// For tests: a server that a test takes away from its clients, freezes and gives back.
namespace cktest
{

// Stands between the record database and the test's server (an IPv4 address or localhost) on
// a port of its own. It passes bytes on a thread of its own, so that a test may block on the
// database meanwhile. Stopped, it refuses connections and cuts those under way, as a server
// that went away; frozen, it takes what comes, new connections too, and passes nothing on, as a
// server whose process was stopped does (its system still takes the bytes, so no TCP timeout
// fires). What it has not read of a client's bytes stays small, so that a client can send on
// only as far as the proxy takes them.
class ServerProxy
{
public:
    // The server of `serverUrl`.
    explicit ServerProxy(QUrl serverUrl)
        : m_url(std::move(serverUrl))
    {
        const QString host = m_url.host();
        m_server.sin_family = AF_INET;
        m_server.sin_port = htons(quint16(m_url.port()));
        const QByteArray address = host == QLatin1String("localhost") ? QByteArray("127.0.0.1") : host.toLatin1();
        ::inet_pton(AF_INET, address.constData(), &m_server.sin_addr);
        if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) == 0)
            m_thread = std::thread([this] { run(); });
    }
    ~ServerProxy()
    {
        onThread([this] {
            closeAll();
            m_stopping = true;
        });
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }
    ServerProxy(const ServerProxy &) = delete;
    ServerProxy &operator=(const ServerProxy &) = delete;

    // Listens, on the port it listened on before when there was one.
    bool start()
    {
        bool listening = false;
        onThread([this, &listening] { listening = listen(); });
        return listening;
    }
    void stop()
    {
        onThread([this] { closeAll(); });
    }
    void setFrozen(bool frozen)
    {
        onThread([this, frozen] {
            m_frozen = frozen;
            m_freezeAt.reset();
        });
    }
    // Freezes once `bytes` more have gone to the server: in the middle of a request, when one
    // is that long.
    void freezeAfter(qint64 bytes)
    {
        onThread([this, bytes] { m_freezeAt = m_bytesToServer + bytes; });
    }
    bool isFrozen() const { return m_frozen; }
    // Whether, frozen, it takes what clients send (and drops it) or leaves it unread: as the
    // system of a stopped server takes bytes while it has room for them, or does not.
    void setTakingWhileFrozen(bool taking)
    {
        onThread([this, taking] { m_taking = taking; });
    }
    // How many bytes it took from clients while frozen.
    qint64 bytesTakenFrozen() const { return m_bytesTakenFrozen; }
    quint16 port() const { return m_port; }
    // How many connections it has taken, frozen or not.
    int connections() const { return m_connections; }
    // How many bytes it has passed to the server.
    qint64 bytesToServer() const { return m_bytesToServer; }
    // The server's URL, leading to the proxy.
    QUrl url() const
    {
        QUrl proxied = m_url;
        proxied.setPort(m_port);
        return proxied;
    }

private:
    // Runs `task` on the proxy's thread between two rounds of passing bytes, and waits for it.
    void onThread(std::function<void()> task)
    {
        if (!m_thread.joinable())
            return;
        std::unique_lock lock(m_mutex);
        m_task = std::move(task);
        const char wake = 0;
        [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &wake, 1);
        m_done.wait(lock, [this] { return !m_task; });
    }

    bool listen()
    {
        if (m_listener >= 0)
            return true;
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int reuse = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
        // The connections it accepts take this on.
        ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &kClientBuffer, sizeof(kClientBuffer));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_port);
        socklen_t length = sizeof(address);
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(m_listener, 16) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            ::close(m_listener);
            m_listener = -1;
            return false;
        }
        m_port = ntohs(address.sin_port);
        return true;
    }

    void closeAll()
    {
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
        for (const auto &[client, server] : m_pairs) {
            ::close(client);
            ::close(server);
        }
        m_pairs.clear();
    }

    void run()
    {
        while (!m_stopping) {
            std::vector<pollfd> watched { { m_wake[0], POLLIN, 0 } };
            if (m_listener >= 0)
                watched.push_back({ m_listener, POLLIN, 0 });
            if (!m_frozen || m_taking) {
                for (const auto &[client, server] : m_pairs) {
                    watched.push_back({ client, POLLIN, 0 });
                    watched.push_back({ server, short(m_frozen ? 0 : POLLIN), 0 });
                }
            }
            if (::poll(watched.data(), nfds_t(watched.size()), -1) <= 0)
                continue;
            if (watched[0].revents & POLLIN) {
                char drained[16];
                while (::read(m_wake[0], drained, sizeof(drained)) > 0) { }
                const std::lock_guard lock(m_mutex);
                if (m_task) {
                    m_task();
                    m_task = nullptr;
                    m_done.notify_all();
                }
                // What was watched may be gone or frozen now.
                continue;
            }
            pass(watched);
        }
    }

    void pass(const std::vector<pollfd> &watched)
    {
        size_t first = 1;
        if (m_listener >= 0) {
            if (watched[1].revents & POLLIN)
                accept();
            first = 2;
        }
        std::vector<size_t> closed;
        // A freeze met on the way holds back what this round found too.
        const bool frozen = m_frozen;
        for (size_t index = first; index < watched.size() && m_frozen == frozen; ++index) {
            if (!(watched[index].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const size_t pair = (index - first) / 2;
            const auto &[client, server] = m_pairs[pair];
            const int from = watched[index].fd;
            const int to = from == client ? server : client;
            if (frozen && from != client)
                continue;
            char buffer[16384];
            const ssize_t got = ::read(from, buffer, sizeof(buffer));
            if (got > 0 && frozen) {
                m_bytesTakenFrozen += got;
                continue;
            }
            if (got <= 0 || ::send(to, buffer, size_t(got), MSG_NOSIGNAL) != got)
                closed.push_back(pair);
            else if (to == server)
                m_bytesToServer += got;
            if (m_freezeAt && m_bytesToServer >= *m_freezeAt) {
                m_freezeAt.reset();
                m_frozen = true;
            }
        }
        std::sort(closed.begin(), closed.end());
        closed.erase(std::unique(closed.begin(), closed.end()), closed.end());
        for (auto pair = closed.rbegin(); pair != closed.rend(); ++pair) {
            ::close(m_pairs[*pair].first);
            ::close(m_pairs[*pair].second);
            m_pairs.erase(m_pairs.begin() + std::ptrdiff_t(*pair));
        }
    }

    void accept()
    {
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(server, reinterpret_cast<const sockaddr *>(&m_server), sizeof(m_server)) != 0) {
            ::close(client);
            ::close(server);
            return;
        }
        m_pairs.emplace_back(client, server);
        ++m_connections;
    }

    static constexpr int kClientBuffer = 64 * 1024;

    const QUrl m_url;
    sockaddr_in m_server {};
    int m_wake[2] = { -1, -1 };
    std::atomic<quint16> m_port { 0 };
    std::atomic<int> m_connections { 0 };
    std::atomic<qint64> m_bytesToServer { 0 };
    std::atomic<qint64> m_bytesTakenFrozen { 0 };
    // Changed on the proxy's thread only.
    std::atomic<bool> m_frozen { false };
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::function<void()> m_task;
    // Touched on the proxy's thread only.
    int m_listener = -1;
    std::optional<qint64> m_freezeAt;
    bool m_taking = false;
    bool m_stopping = false;
    std::vector<std::pair<int, int>> m_pairs;
    std::thread m_thread;
};

} // namespace cktest
