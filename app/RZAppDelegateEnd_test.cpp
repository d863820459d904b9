#include "app/RZAppDelegate.h"
#include "app/RZLibraryServices.h"
#include "app/RZWalkTestSupport.h"
#include "browse/screens/RZNotesBrowserViewController.h"
#include "platform/foundation/TestFiles.h"
#include "store/cases/RZCasesController.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace
{

// The real library's services, telling as they go.
class WatchedLibrary final : public RZApplicationLibrary
{
public:
    WatchedLibrary(std::unique_ptr<RZLibraryServices> services, std::function<void()> going)
        : m_services(std::move(services))
        , m_going(std::move(going))
    {
    }
    ~WatchedLibrary() override { m_going(); }

    RZLibrary *library() const override { return m_services->library(); }
    void loadWithCompletion(ErrorCompletion completion) override { m_services->loadWithCompletion(completion); }
    void saveAndWait() override { m_services->saveAndWait(); }
    void saveAndSync(ErrorCompletion completion) override { m_services->saveAndSync(completion); }
    void saveAndSyncSoon() override { m_services->saveAndSyncSoon(); }
    bool hasSyncEngine() const override { return m_services->hasSyncEngine(); }
    bool isLeeched() const override { return m_services->isLeeched(); }
    void merge(ErrorCompletion completion) override { m_services->merge(completion); }
    void processPendingChanges(Completion completion) override { m_services->processPendingChanges(completion); }
    void prepareForTermination(Completion completion) override { m_services->prepareForTermination(completion); }
    void updateDueStatusOfAllNotesIfNewDay(Completion completion) override
    {
        m_services->updateDueStatusOfAllNotesIfNewDay(completion);
    }
    void updateDueStatusOfAllNotes() override { m_services->updateDueStatusOfAllNotes(); }
    int dueNoteCount() override { return m_services->dueNoteCount(); }
    void makeBackupIfNeeded() override { m_services->makeBackupIfNeeded(); }
    bool hasBackup() const override { return m_services->hasBackup(); }
    void restoreNewestBackup(ErrorCompletion completion) override { m_services->restoreNewestBackup(completion); }

private:
    std::unique_ptr<RZLibraryServices> m_services;
    std::function<void()> m_going;
};

struct ProgramEndWalk : walk::Walk {
    ProgramEndWalk()
        : Walk({ ui::Device::Idiom::Pad })
    {
    }
};

// The cases controller reads the library, which must outlive it: as the program ends, every
// screen that holds the controller lets go of it (the long-lived ones among them, which are
// the program's children and would otherwise go after the library), and the controller is
// gone when the library goes. So it is when the program ends once ready, and when the window
// is closed as soon as the library has loaded after a crash (its open marker left behind, so
// that it checked itself first), the notes lists still loading; the library is left closed.
TEST_F(ProgramEndWalk, TheCasesControllerGoesBeforeTheLibrary)
{
    ASSERT_TRUE(walk::makeLibraryWithStack(files, QStringLiteral("Verbs")));
    const QString root = files.root();
    const QString marker = QDir(root).filePath(RZLibrary::kOpenMarkerFileName);
    for (const bool afterACrash : { false, true }) {
        SCOPED_TRACE(afterACrash ? "closed as the library has loaded after a crash" : "ended once ready");
        if (afterACrash)
            testfiles::writeFile(marker, QByteArray());
        std::weak_ptr<RZCasesController> controller;
        std::optional<bool> controllerGoneFirst;
        bool quit = false;
        app = std::make_unique<RZAppDelegate>([&, root](RZLibraryDelegate *shell) {
            return std::make_unique<WatchedLibrary>(std::make_unique<RZLibraryServices>(root, 0, shell),
                [&] { controllerGoneFirst = controller.expired(); });
        });
        app->setQuitAction([&quit] { quit = true; });
        app->willFinishLaunching();
        app->didFinishLaunching();
        ASSERT_TRUE(pump([&] { return afterACrash ? app->isLibraryLoaded() : walk::isReady(*app); }));
        ASSERT_TRUE(app->notesBrowserViewController());
        controller = app->notesBrowserViewController()->casesController();
        ASSERT_FALSE(controller.expired());
        if (afterACrash) {
            app->requestTermination();
            ASSERT_TRUE(pump([&] { return quit; }));
        }

        app.reset();
        EXPECT_EQ(controllerGoneFirst, std::optional<bool>(true));
        EXPECT_FALSE(QFileInfo::exists(marker));
    }
}

} // namespace
