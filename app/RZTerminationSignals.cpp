/*
 * Turns a signal into a byte on a socket pair, so that the quit runs from the event loop and not
 * inside a handler, where few calls are allowed. The constructor makes the pair before it installs
 * the handler that writes to it. The pair is global because a handler is given no object.
 */
#include "app/RZTerminationSignals.h"

#include "app/AppLogging.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

constexpr std::array kSignals { SIGTERM, SIGINT, SIGHUP };

// The handler may only write to a descriptor; the main thread reads the other end.
int g_signalSockets[2] = { -1, -1 };

extern "C" void writeSignal(int signal)
{
    // The code interrupted may be about to read errno, which write can change.
    const int saved = errno;
    const char byte = char(signal);
    // A full socket already holds a quit that has not been read: nothing is lost.
    [[maybe_unused]] const ssize_t written = ::write(g_signalSockets[0], &byte, 1);
    errno = saved;
}

void closeSockets()
{
    for (int &socket : g_signalSockets) {
        if (socket >= 0)
            ::close(socket);
        socket = -1;
    }
}

} // namespace

RZTerminationSignals::RZTerminationSignals(std::function<void()> quit)
    : m_quit(std::move(quit))
{
    // Non-blocking, so that the handler never stalls on a full socket and the reading loop ends at
    // an empty one.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalSockets) != 0) {
        qCWarning(lcApp).noquote() << "Signals to quit end the program without saving:" << std::strerror(errno);
        return;
    }
    struct sigaction action {
    };
    action.sa_handler = writeSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
    m_notifier = std::make_unique<QSocketNotifier>(g_signalSockets[1], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
        // Emptied before the quit: SIGTERM and SIGINT arriving together give one quit, not two.
        char bytes[16];
        while (::read(g_signalSockets[1], bytes, sizeof bytes) > 0) { }
        qCInfo(lcApp) << "Quitting on a signal";
        if (m_quit)
            m_quit();
    });
}

RZTerminationSignals::~RZTerminationSignals()
{
    if (!m_notifier)
        return;
    struct sigaction action {
    };
    // Default actions return before the sockets close, so that no signal reaches the handler
    // without its descriptor.
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
    m_notifier.reset();
    closeSockets();
}
