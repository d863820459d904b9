#include "app/AppLogging.h"
#include "app/AppStoryboard.h"
#include "app/RZAppDelegate.h"
#include "app/RZCloudSetup.h"
#include "app/RZLaunchOptions.h"
#include "app/RZLibraryServices.h"
#include "app/RZMainWindow.h"
#include "app/RZSingleInstance.h"
#include "app/RZStartup.h"
#include "app/RZTerminationSignals.h"
#include "model/RZVideoPosterFrame.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/MediaAsset.h"
#include "platform/ui/Device.h"
#include "store/RZBackupManager.h"
#include "store/RZServiceSettings.h"

#include <QApplication>
#include <QDir>
#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    // Qt's FFmpeg media backend reads every format we record or import without extra
    // system plug-ins; the GStreamer one needs packages a desktop may lack.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    // Setting up a server is an administrator's errand, often on a machine without a display;
    // the usage, too, is asked for on a terminal that may have none.
    const bool setsUpAServer = RZCloudSetup::asksForServerSetup(argc, argv);
    const std::unique_ptr<QCoreApplication> application = setsUpAServer || RZLaunchOptions::asksForHelp(argc, argv)
        ? std::make_unique<QCoreApplication>(argc, argv)
        : std::make_unique<QApplication>(argc, argv);
    if (setsUpAServer)
        return RZCloudSetup::runServerSetup(QCoreApplication::arguments());
    RZSetVideoPosterFrameMaker(&av::videoPosterFrame);
    QCoreApplication::setOrganizationName(QStringLiteral("Tavlora"));
    QCoreApplication::setApplicationName(QStringLiteral("Tavlora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));

    RZStartup startup;
    switch (startup.prepare(QCoreApplication::arguments())) {
    case RZStartup::Outcome::Start:
        break;
    case RZStartup::Outcome::Help:
        std::fprintf(stderr, "%s\n", qPrintable(startup.helpText()));
        return 0;
    case RZStartup::Outcome::HandedOver:
        return 0;
    case RZStartup::Outcome::Refused: {
        // In the log too, where the user looks later for why the program did not start.
        const RZStartupRefusal &refusal = startup.refusal();
        RZAppLog::append(RZAppLog::defaultPath(), QtCriticalMsg, lcApp().categoryName(),
            QStringLiteral("Did not start: %1 %2").arg(refusal.message, refusal.suggestion));
        return refusal.show();
    }
    }
    // Opened once this program holds its documents folder: a start that hands its files over or
    // is refused would otherwise move aside, at its size limit, the log of the one running.
    const RZAppLog log(RZAppLog::defaultPath());
    const RZLaunchOptions &options = startup.options();
    ck::setCurrentConfiguration(startup.cloud());
    RZCloudSetup::installCloudFileSystemFactory();
    ui::Device::setUserInterfaceIdiom(
        options.idiom == RZLaunchOptions::Idiom::Phone ? ui::Device::Idiom::Phone : ui::Device::Idiom::Pad);
    RZBackupManager::setSharedDocumentsDirectory(options.documentsDirectory);
    RZServiceSettings::registerDefaults();
    RZRegisterStoryboards();

    const QString libraryPath = QDir(options.documentsDirectory).filePath(QStringLiteral("Library.tavloralib"));
    RZAppDelegate appDelegate([libraryPath](RZLibraryDelegate *shell) {
        const auto cloudService
            = uint(ns::UserDefaults::standardUserDefaults().integerForKey(RZAppDelegate::kCloudServiceForSyncKey));
        return std::make_unique<RZLibraryServices>(libraryPath, cloudService, shell);
    });
    const RZTerminationSignals quitSignals([&appDelegate] { appDelegate.applicationWillTerminate(); });
    appDelegate.willFinishLaunching();
    // One file at a time is imported: the first is the launch URL.
    appDelegate.didFinishLaunching(options.openedURLs.value(0));
    RZSingleInstance &instance = *startup.instance();
    instance.urlReceived = [&appDelegate](const QUrl &url) { appDelegate.handleOpenURL(url); };
    instance.activationRequested = [&appDelegate] {
        if (RZMainWindow *window = appDelegate.window()) {
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
            window->raise();
            window->activateWindow();
        }
    };
    return QCoreApplication::exec();
}
