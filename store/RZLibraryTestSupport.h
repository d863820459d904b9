#pragma once

#include "model/RZContextSavingExtensions.h"
#include "model/RZManagedObject.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TestFiles.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/WaitUntil.h"
#include "store/RZBackupManager.h"
#include "store/RZLibrary.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPair>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// Shared by the library's tests: a package in a temporary folder, a fixed clock, a backups
// folder of its own, and helpers that drive the main queue until loading has finished.

struct RecordingLibraryDelegate : RZLibraryDelegate {
    QList<ns::Error> criticalErrors;
    // The save failures the shell was told of, each of which it shows in an alert.
    QList<ns::Error> alerts;
    QStringList setAsideFolders;

    void libraryWasForcedToDisableSync(RZLibrary *, const ns::Error &) override { }
    void libraryEncounteredCriticalError(RZLibrary *, const ns::Error &error) override { criticalErrors.append(error); }
    void libraryCouldNotSave(RZLibrary *, const ns::Error &error) override { alerts.append(error); }
    void libraryDidSetAsideStoreFiles(RZLibrary *, const QString &folderPath) override
    {
        setAsideFolders.append(folderPath);
    }
};

// Records the names (and user info) of the notifications posted by one sender, in order.
struct NotificationRecorder {
    struct Posted {
        QString name;
        QVariantMap userInfo;
    };
    QList<Posted> posted;
    std::vector<ns::NotificationObservation> observations;

    NotificationRecorder(const QStringList &names, const void *object)
    {
        for (const QString &name : names) {
            observations.push_back(
                ns::NotificationCenter::defaultCenter().addObserver(name, object, [this](const ns::Notification &n) {
                    posted.append({ n.name, n.userInfo });
                }));
        }
    }
    QStringList names() const
    {
        QStringList list;
        for (const Posted &p : posted)
            list.append(p.name);
        return list;
    }
};

struct LibraryFixture {
    QTemporaryDir folder;
    ns::ScopedClock clock { QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC) };
    std::unique_ptr<RZBackupManager> backups;
    RecordingLibraryDelegate delegate;
    std::unique_ptr<RZLibrary> library;

    LibraryFixture()
    {
        ns::UserDefaults::setStandardFileLocation(folder.filePath("defaults.ini"));
        backups = std::make_unique<RZBackupManager>(folder.filePath("Backups"));
    }
    ~LibraryFixture()
    {
        library.reset();
        ns::UserDefaults::setStandardFileLocation(QString());
    }

    QString root() const { return folder.filePath("Library.tavloralib"); }

    RZLibrary *make(ns::Error *error = nullptr) { return makeAt(root(), error); }
    RZLibrary *makeAt(const QString &path, ns::Error *error = nullptr)
    {
        library = RZLibrary::create(path, RZLibrary::kCloudServiceCloudKit, error);
        if (library) {
            library->setBackupManager(backups.get());
            library->setDelegate(&delegate);
        }
        return library.get();
    }

    // Loads and answers how many times the completion ran once loading ended (or failed).
    int load()
    {
        auto calls = std::make_shared<int>(0);
        const qsizetype failures = delegate.criticalErrors.size();
        library->loadWithCompletion([calls] { ++*calls; });
        ns::waitUntil([&] { return *calls > 0 || delegate.criticalErrors.size() > failures; });
        // Anything that would call the completion a second time has had its turn.
        ns::waitForPostedEvents();
        return *calls;
    }

    RZManagedObjectContext *context() const { return library->managedObjectContext(); }

    qsizetype count(const QString &entityName, ns::PersistentStore *store = nullptr) const
    {
        return store ? rz::fetchObjectsForEntityWithName(*context(), entityName, store).size()
                     : rz::fetchObjectsForEntityWithName(*context(), entityName).size();
    }

    QStringList tagLabels() const
    {
        QStringList labels;
        for (ns::ManagedObject *tag : rz::fetchObjectsForEntityWithName(*context(), QStringLiteral("RZTag")))
            labels.append(tag->valueForKey(QStringLiteral("label")).toString());
        labels.sort();
        return labels;
    }

    ns::ManagedObject *insertTag(const QString &label)
    {
        ns::ManagedObject *tag = context()->insertNewObjectForEntityForName(QStringLiteral("RZTag"));
        context()->assignObject(tag, library->syncedStore());
        tag->setValue(label, QStringLiteral("label"));
        return tag;
    }
};

// Work on the library from another thread, as an export is, that runs until the library
// cancels it and then lets go of the library.
struct WorkUntilCancelled {
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
    bool ended = false;

    static std::shared_ptr<WorkUntilCancelled> start(RZLibrary *library)
    {
        auto work = std::make_shared<WorkUntilCancelled>();
        RZWorkLedger::Token token = library->workLedger()->begin(RZWorkLedger::Kind::Export, [work] {
            {
                const std::lock_guard lock(work->mutex);
                work->cancelled = true;
            }
            work->changed.notify_all();
        });
        ns::DispatchQueue::global()->async([work, token = std::move(token)]() mutable {
            std::unique_lock lock(work->mutex);
            work->changed.wait_for(lock, std::chrono::seconds(30), [&] { return work->cancelled; });
            work->ended = true;
            lock.unlock();
            token.reset();
        });
        return work;
    }
    bool hasEnded()
    {
        const std::lock_guard lock(mutex);
        return ended;
    }
    bool wasCancelled()
    {
        const std::lock_guard lock(mutex);
        return cancelled;
    }
};

// Work that stands in for any kind of the library's work: it holds a token of the ledger,
// blocks until the ledger asks it to stop (or, when it ignores that, until the test releases
// it), then, as real work finishes the step it is in, reads the library's notes once more
// through the coordinator, and only then lets go.
struct BlockingStandIn {
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
    bool released = false;
    bool ended = false;
    // The notes the last read found; -1 when it failed.
    qint64 notesReadLast = -2;

    // Null when the ledger lets no work begin.
    static std::shared_ptr<BlockingStandIn> start(RZLibrary *library, RZWorkLedger::Kind kind, bool heedsCancel = true)
    {
        auto work = std::make_shared<BlockingStandIn>();
        RZWorkLedger::Token token = library->workLedger()->begin(kind, [work, heedsCancel] {
            {
                const std::lock_guard lock(work->mutex);
                work->cancelled = true;
                work->released = work->released || heedsCancel;
            }
            work->changed.notify_all();
        });
        if (!token)
            return nullptr;
        ns::DispatchQueue::global()->async(
            [work, token = std::move(token), coordinator = library->persistentStoreCoordinator()]() mutable {
                {
                    std::unique_lock lock(work->mutex);
                    work->changed.wait(lock, [&] { return work->released; });
                }
                ns::ManagedObjectContext context(ns::ManagedObjectContext::ConcurrencyType::PrivateQueue);
                context.setPersistentStoreCoordinator(coordinator);
                qint64 notes = -1;
                context.performBlockAndWait([&] {
                    ns::Error error;
                    notes = context.countForFetchRequest(ns::FetchRequest(QStringLiteral("RZNote")), &error);
                });
                {
                    const std::lock_guard lock(work->mutex);
                    work->notesReadLast = notes;
                    work->ended = true;
                }
                token.reset();
                work->changed.notify_all();
            });
        return work;
    }
    void release()
    {
        {
            const std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    }
    bool wasCancelled()
    {
        const std::lock_guard lock(mutex);
        return cancelled;
    }
    bool hasEnded()
    {
        const std::lock_guard lock(mutex);
        return ended;
    }
    qint64 notesRead()
    {
        const std::lock_guard lock(mutex);
        return notesReadLast;
    }
};

// Holds the library's coordinator locked on a thread of its own, so that work that reads the
// stores stops at its first read. Once armed, it lets go when the main thread next serves the
// main queue: in its event loop, or in a wait of the library's for its work, which runs what
// other threads hand the main queue with sync.
struct CoordinatorHold {
    std::mutex mutex;
    std::condition_variable changed;
    bool locked = false;
    bool armed = false;
    bool ended = false;

    static std::shared_ptr<CoordinatorHold> take(
        const std::shared_ptr<ns::PersistentStoreCoordinator> &coordinator, bool armed = true)
    {
        auto hold = std::make_shared<CoordinatorHold>();
        hold->armed = armed;
        ns::DispatchQueue::global()->async([hold, coordinator] {
            {
                const std::lock_guard coordinatorLock(coordinator->mutex());
                {
                    std::unique_lock lock(hold->mutex);
                    hold->locked = true;
                    hold->changed.notify_all();
                    hold->changed.wait(lock, [&] { return hold->armed; });
                }
                ns::DispatchQueue::main()->sync([] {});
            }
            {
                const std::lock_guard lock(hold->mutex);
                hold->ended = true;
            }
            hold->changed.notify_all();
        });
        std::unique_lock lock(hold->mutex);
        hold->changed.wait(lock, [&] { return hold->locked; });
        return hold;
    }
    void arm()
    {
        {
            const std::lock_guard lock(mutex);
            armed = true;
        }
        changed.notify_all();
    }
    bool hasEnded()
    {
        const std::lock_guard lock(mutex);
        return ended;
    }
};

using testfiles::writeFile;
