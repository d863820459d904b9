#pragma once

#include "exchange/RZImporter.h"
#include "platform/foundation/Error.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class RZDocumentsManager;
class RZLibrary;

// The library work behind opened files and the first launch: what is imported, replaced and
// switched. One place, so that the shell's steps, delays and alerts can be driven in tests
// with work that completes when told to. Every completion runs on the main thread, after the
// call has returned.
class RZImportServices
{
public:
    using ErrorCompletion = std::function<void(const ns::Error &error)>;
    using DocumentCompletion = std::function<void(bool success, const ns::Error &error)>;

    virtual ~RZImportServices() = default;

    // The folder that holds the library package. A replacement is unpacked beside it, so that
    // moving it into place is a rename on the same file system.
    virtual QString libraryParentFolder() const = 0;
    // Whether the package folder holds the library's stores and they open.
    virtual bool canOpenLibraryPackage(const QString &packagePath, ns::Error *error) = 0;
    // Puts the package in the library's place and loads it; false when the library stayed as
    // it was.
    virtual void replaceLibraryWithPackage(const QString &packagePath, std::function<void(bool swapped)> completion)
        = 0;

    // Whether the library can sync at all: a cloud is configured.
    virtual bool hasCloudAccount() const = 0;
    virtual bool usingCloudStorage() const = 0;
    virtual void setUsingCloudStorage(bool usingCloudStorage, ErrorCompletion completion) = 0;

    // Fetches the file or link and imports it with the importer of its extension. Progress
    // arrives on the main thread.
    virtual void importDocument(const QUrl &url, RZProgressBlock progress, DocumentCompletion completion) = 0;
    // Imports an older library file off the main thread. Progress arrives on the main thread.
    virtual void importOlderLibrary(const QString &path, RZProgressBlock progress, ErrorCompletion completion) = 0;
    // Imports a whole-library archive at once, on the main thread, and saves.
    virtual ns::Error importArchive(const QString &path) = 0;

    // Asks the imports under way to stop; each then ends with the cancelled error and leaves
    // the library as it was. False when an import had begun to save itself into the library:
    // it cannot stop, and ends as that save does.
    virtual bool cancelImports() = 0;
    // Stops the imports under way and calls `idle` on the main thread once none works on the
    // library any more; at once when none runs. An import works on the library from another
    // thread, so the library must not go before. False as for cancelImports().
    virtual bool stopImports(std::function<void()> idle) = 0;
};

// The work done on the real library.
class RZLibraryImportServices final : public RZImportServices
{
public:
    explicit RZLibraryImportServices(RZLibrary *library);
    ~RZLibraryImportServices() override;

    QString libraryParentFolder() const override;
    bool canOpenLibraryPackage(const QString &packagePath, ns::Error *error) override;
    void replaceLibraryWithPackage(const QString &packagePath, std::function<void(bool swapped)> completion) override;
    bool hasCloudAccount() const override;
    bool usingCloudStorage() const override;
    void setUsingCloudStorage(bool usingCloudStorage, ErrorCompletion completion) override;
    void importDocument(const QUrl &url, RZProgressBlock progress, DocumentCompletion completion) override;
    void importOlderLibrary(const QString &path, RZProgressBlock progress, ErrorCompletion completion) override;
    ns::Error importArchive(const QString &path) override;
    bool cancelImports() override;
    bool stopImports(std::function<void()> idle) override;

private:
    RZLibrary *m_library;
    std::shared_ptr<RZImporter> m_olderLibraryImporter;
    // Kept after its import until the next one: it must not go inside its own completion.
    std::unique_ptr<RZDocumentsManager> m_documentsManager;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
