#include "platform/cloud/CKPushListener.h"

#include "platform/cloud/CKLogging.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/TimerSource.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSocketNotifier>
#include <atomic>
#include <mutex>
#include <optional>

namespace ck::detail
{

// Reads the source on a queue of its own and delivers what it read; shared with the blocks
// under way, which may outlive the listener.
struct PushListener::Reader {
    std::unique_ptr<NotificationSource> source;
    NotificationHandler handler;
    std::shared_ptr<ns::DispatchQueue> handlerQueue;
    ReachabilityHandler reachability;
    std::shared_ptr<ns::DispatchQueue> readQueue = ns::DispatchQueue::createSerial(QStringLiteral("ck.listener"));
    std::atomic<bool> stopped { false };
    // On the queue that starts or reads, one at a time.
    bool failing = false;

    std::mutex mutex;
    std::shared_ptr<Watcher> watcher;
    // What was reported, from the reads and from the requests' threads alike, and how many
    // requests found the store out of reach; `answered` of them, a read that asked the store
    // after them had its answer.
    std::optional<bool> reportedReachable;
    quint64 unreachable = 0;
    quint64 answered = 0;

    void report(const std::shared_ptr<Reader> &self, bool reachable)
    {
        const std::lock_guard lock(mutex);
        reportLocked(self, reachable);
    }
    void reportUnreachable(const std::shared_ptr<Reader> &self)
    {
        const std::lock_guard lock(mutex);
        ++unreachable;
        reportLocked(self, false);
    }
    void reportLocked(const std::shared_ptr<Reader> &self, bool reachable)
    {
        if (!reachability || reportedReachable == reachable)
            return;
        reportedReachable = reachable;
        handlerQueue->async([weak = std::weak_ptr<Reader>(self), reachable] {
            if (const std::shared_ptr<Reader> reader = weak.lock(); reader && !reader->stopped)
                reader->reachability(reachable);
        });
    }
    ns::Error read(const std::shared_ptr<Reader> &self, QList<QueryNotification> *notifications)
    {
        // After a request found the store out of reach, only the store's own answer shows it
        // there again: neither what the listener's connection heard before, nor a read that
        // began before.
        quint64 before = 0;
        bool asks = false;
        {
            const std::lock_guard lock(mutex);
            before = unreachable;
            asks = before != answered;
        }
        const ns::Error error = source->poll(notifications, asks);
        noteFailure(error);
        const std::lock_guard lock(mutex);
        if (!error && asks)
            answered = before;
        if (error || (unreachable == before && answered == before))
            reportLocked(self, !error);
        return error;
    }
    void deliver(const std::shared_ptr<Reader> &self, const QList<QueryNotification> &notifications)
    {
        for (const QueryNotification &notification : notifications) {
            handlerQueue->async([weak = std::weak_ptr<Reader>(self), notification] {
                if (const std::shared_ptr<Reader> reader = weak.lock(); reader && !reader->stopped)
                    reader->handler(notification);
            });
        }
    }
    void noteFailure(const ns::Error &error)
    {
        if (error && !failing)
            qCWarning(lcCloud) << "Listening for pushes failed; trying again:" << error.debugDescription();
        failing = bool(error);
    }
};

// Lives on the main thread: waits for signs of change in what the source names, and keeps the
// moments at which the source is read.
struct PushListener::Watcher : std::enable_shared_from_this<Watcher> {
    std::weak_ptr<Reader> reader;
    ns::TimerSource &timers = ns::TimerSource::current();
    QObject context;
    QFileSystemWatcher files;
    std::unique_ptr<QSocketNotifier> socket;
    bool scheduled = false;
    bool reading = false;
    bool changedWhileReading = false;

    explicit Watcher(std::weak_ptr<Reader> reading)
        : reader(std::move(reading))
    {
        QObject::connect(
            &files, &QFileSystemWatcher::fileChanged, &context, [this] { wake(Database::kPushGatheringInterval); });
        QObject::connect(&files, &QFileSystemWatcher::directoryChanged, &context,
            [this] { wake(Database::kPushGatheringInterval); });
    }

    void wake(double seconds)
    {
        if (reading) {
            changedWhileReading = true;
            return;
        }
        if (scheduled)
            return;
        scheduled = true;
        timers.schedule(seconds, [weak = weak_from_this()] {
            if (const std::shared_ptr<Watcher> watcher = weak.lock()) {
                watcher->scheduled = false;
                watcher->read();
            }
        });
    }

    void read()
    {
        const std::shared_ptr<Reader> strong = reader.lock();
        if (!strong || strong->stopped)
            return;
        reading = true;
        // The read may close the connection whose socket is watched, and open another.
        socket.reset();
        strong->readQueue->async([strong, weak = weak_from_this()] {
            if (strong->stopped)
                return;
            QList<QueryNotification> notifications;
            const ns::Error error = strong->read(strong, &notifications);
            strong->deliver(strong, notifications);
            const WakeSources sources = strong->source->wakeSources();
            ns::DispatchQueue::main()->async([weak, failed = bool(error), sources] {
                if (const std::shared_ptr<Watcher> watcher = weak.lock())
                    watcher->readEnded(failed, sources);
            });
        });
    }

    void readEnded(bool failed, const WakeSources &sources)
    {
        reading = false;
        watch(sources);
        if (failed) {
            changedWhileReading = false;
            wake(Database::kListenRetryInterval);
        } else if (std::exchange(changedWhileReading, false)) {
            wake(Database::kPushGatheringInterval);
        }
    }

    void watch(const WakeSources &sources)
    {
        // A file that went is no longer watched; one that came back is watched again.
        QStringList missing;
        for (const QString &path : sources.files) {
            if (!files.files().contains(path) && QFileInfo::exists(path))
                missing.append(path);
        }
        for (const QString &path : sources.directories) {
            if (!files.directories().contains(path) && QFileInfo(path).isDir())
                missing.append(path);
        }
        if (!missing.isEmpty())
            files.addPaths(missing);
        if (sources.socket >= 0 && !socket) {
            socket = std::make_unique<QSocketNotifier>(sources.socket, QSocketNotifier::Read);
            QObject::connect(socket.get(), &QSocketNotifier::activated, &context, [this] {
                // Left unread, the socket would keep reporting the same news until it is read.
                socket->setEnabled(false);
                wake(Database::kPushGatheringInterval);
            });
        }
    }
};

PushListener::PushListener(std::unique_ptr<NotificationSource> source, NotificationHandler handler,
    std::shared_ptr<ns::DispatchQueue> handlerQueue, ReachabilityHandler reachability,
    const std::shared_ptr<ns::DispatchQueue> &startQueue)
    : m_reader(std::make_shared<Reader>())
{
    m_reader->source = std::move(source);
    m_reader->handler = std::move(handler);
    m_reader->handlerQueue = std::move(handlerQueue);
    m_reader->reachability = std::move(reachability);
    startQueue->async([weak = std::weak_ptr<Reader>(m_reader)] {
        const std::shared_ptr<Reader> reader = weak.lock();
        if (!reader || reader->stopped)
            return;
        const ns::Error error = reader->source->start();
        reader->noteFailure(error);
        // A source that started is reported as answering by its first read, which comes once
        // its files are watched: whoever hears of it hears of every change after.
        if (error)
            reader->report(reader, false);
        const WakeSources sources = reader->source->wakeSources();
        ns::DispatchQueue::main()->async([weak, failed = bool(error), sources] {
            const std::shared_ptr<Reader> started = weak.lock();
            if (!started)
                return;
            auto watcher = std::make_shared<Watcher>(weak);
            {
                const std::lock_guard lock(started->mutex);
                if (started->stopped)
                    return;
                started->watcher = watcher;
            }
            watcher->watch(sources);
            // What changed between the start and the watching is read now.
            if (failed)
                watcher->wake(Database::kListenRetryInterval);
            else
                watcher->read();
        });
    });
}

void PushListener::storeWasUnreachable()
{
    m_reader->reportUnreachable(m_reader);
    std::weak_ptr<Watcher> watcher;
    {
        const std::lock_guard lock(m_reader->mutex);
        watcher = m_reader->watcher;
    }
    // Until the watching begins, its first read asks.
    ns::DispatchQueue::main()->async([watcher] {
        if (const std::shared_ptr<Watcher> watching = watcher.lock())
            watching->wake(Database::kListenRetryInterval);
    });
}

PushListener::~PushListener()
{
    std::shared_ptr<Watcher> watcher;
    {
        const std::lock_guard lock(m_reader->mutex);
        m_reader->stopped = true;
        watcher = std::move(m_reader->watcher);
    }
    // The watcher's objects belong to the main thread, and go there.
    if (watcher && !ns::isMainThread())
        ns::DispatchQueue::main()->async([watcher = std::move(watcher)]() mutable { watcher.reset(); });
}

} // namespace ck::detail
