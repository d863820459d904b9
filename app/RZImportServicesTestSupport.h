#pragma once

#include "app/RZAppDelegateTestSupport.h"
#include "app/RZImportServices.h"
#include "platform/foundation/TimerSource.h"

#include <QFileInfo>
#include <QStringList>
#include <QUrl>
#include <deque>

// Library work that records what it was asked and completes only when the test says so.
class FakeImportServices final : public RZImportServices
{
public:
    QStringList journal;
    QString parentFolder;
    bool cloudAccount = false;
    bool syncing = false;
    // Answers of the calls that answer at once.
    ns::Error packageError;
    ns::Error archiveError;
    std::deque<std::function<void(bool)>> pendingReplacements;
    std::deque<ErrorCompletion> pendingSyncSwitches;
    std::deque<DocumentCompletion> pendingDocuments;
    std::deque<ErrorCompletion> pendingOlderLibraries;
    RZProgressBlock lastProgress;

    QString libraryParentFolder() const override { return parentFolder; }
    bool canOpenLibraryPackage(const QString &packagePath, ns::Error *error) override
    {
        record(QStringLiteral("check %1").arg(QFileInfo(packagePath).fileName()));
        if (packageError)
            ns::setError(error, packageError);
        return !packageError;
    }
    void replaceLibraryWithPackage(const QString &packagePath, std::function<void(bool)> completion) override
    {
        record(QStringLiteral("replace %1").arg(QFileInfo(packagePath).fileName()));
        pendingReplacements.push_back(std::move(completion));
    }
    bool hasCloudAccount() const override { return cloudAccount; }
    bool usingCloudStorage() const override { return syncing; }
    void setUsingCloudStorage(bool on, ErrorCompletion completion) override
    {
        record(QStringLiteral("sync %1").arg(on ? "on" : "off"));
        pendingSyncSwitches.push_back([this, on, completion](const ns::Error &error) {
            if (!error)
                syncing = on;
            completion(error);
        });
    }
    void importDocument(const QUrl &url, RZProgressBlock progress, DocumentCompletion completion) override
    {
        record(QStringLiteral("document %1").arg(url.toString()));
        ++workingImports;
        lastProgress = std::move(progress);
        pendingDocuments.push_back(std::move(completion));
    }
    void importOlderLibrary(const QString &path, RZProgressBlock progress, ErrorCompletion completion) override
    {
        record(QStringLiteral("older %1").arg(path));
        ++workingImports;
        lastProgress = std::move(progress);
        pendingOlderLibraries.push_back(std::move(completion));
    }
    ns::Error importArchive(const QString &path) override
    {
        record(QStringLiteral("archive %1").arg(QFileInfo(path).fileName()));
        return archiveError;
    }
    bool cancelImports() override
    {
        record(QStringLiteral("cancel"));
        return !importCommitted;
    }
    bool stopImports(std::function<void()> idle) override
    {
        record(QStringLiteral("stop"));
        if (workingImports == 0)
            idle();
        else
            pendingStops.push_back(std::move(idle));
        return !importCommitted;
    }
    // The import under way has begun to save itself into the library: it cannot stop.
    bool importCommitted = false;
    // The imports still at work on the library, also after their completion ran, as a stopped
    // import still removes what it saved: a stop waits for them.
    int workingImports = 0;
    std::deque<std::function<void()>> pendingStops;
    // One import has let go of the library; once none works, the stops waiting hear it.
    void endImportWork()
    {
        if (--workingImports > 0)
            return;
        while (!pendingStops.empty()) {
            const std::function<void()> idle = std::move(pendingStops.front());
            pendingStops.pop_front();
            idle();
        }
    }

private:
    void record(const QString &call)
    {
        journal.append(QStringLiteral("%1@%2").arg(call).arg(ns::TimerSource::current().now()));
    }
};

// The program's imports as fake ones, for RZAppDelegate::setImportServicesFactory: the last
// made is left at `*made`, where the test ends their calls.
inline RZAppDelegate::ImportServicesFactory fakeImportServices(FakeImportServices **made)
{
    return [made](RZLibrary *) {
        auto services = std::make_unique<FakeImportServices>();
        *made = services.get();
        return services;
    };
}

// Completes the oldest pending call of the queue with the arguments; false when none waits.
template <typename Queue, typename... Arguments> bool finishFirst(Queue &queue, Arguments... arguments)
{
    return FakeApplicationLibrary::finishFirst(queue, arguments...);
}
