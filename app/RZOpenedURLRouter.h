#pragma once

#include "app/RZImportServices.h"
#include "app/RZProgressHUD.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

class QWidget;

namespace rz
{
class WorkFolder;
} // namespace rz

// Where every file or address opened with the program goes: a zipped library replaces the
// library once the user agrees, an older library file handed over comes in through the older
// library's importer, the program's own scheme only brings the window forward, and anything
// else goes to the documents manager. Each shows an overlay while it runs and an alert at the
// end; while one runs, other URLs are dropped, except a zipped library: during an import the
// user is told why the library cannot be replaced now, and otherwise it is opened once the
// work under way has ended and the alert that tells how it ended has been answered.
class RZOpenedURLRouter : public QObject, public RZProgressHUDDelegate
{
    Q_OBJECT

public:
    static inline const QString kZippedLibraryExtension = QStringLiteral("tavloralibzip");
    static inline const QString kLibraryPackageName = QStringLiteral("Library.tavloralib");
    static inline const QString kHandOverScheme = QStringLiteral("migratekorvantine2in");
    static inline const QString kApplicationScheme = QStringLiteral("tavlora");
    // The folder where the older product keeps its library on this machine. Empty unless the
    // user or the packager sets it; while it is empty no migration is offered.
    static inline const QString kOlderLibraryFolderKey = QStringLiteral("RZOlderLibraryFolder");

    static constexpr double kOpenURLDelay = 0.3;
    static constexpr double kReplacementDelay = 1.0;
    static constexpr double kFailedReplacementAlertDelay = 0.3;
    static constexpr double kImportOverlayLinger = 1.5;
    static constexpr double kImportAlertDelay = 1.0;
    static constexpr double kHandOverDelay = 0.5;
    static constexpr double kHandOverOverlayLinger = 1.0;

    // What the router needs of the window around it.
    struct Environment {
        RZProgressHUDQueue *hudQueue = nullptr;
        // Overlays and alerts go over this view.
        std::function<QWidget *()> rootView;
        // The first-launch flow's view while it is on screen, else null.
        std::function<QWidget *()> firstLaunchView;
        std::function<void()> hidePopovers;
        std::function<void()> clearCachedNotes;
        // Asks the user for an older library file, starting in the folder; an empty path when
        // the user chose none.
        std::function<void(const QString &folder, std::function<void(const QString &path)> chosen)>
            askForOlderLibraryFile;
    };

    RZOpenedURLRouter(RZImportServices *services, Environment environment, QObject *parent = nullptr);
    ~RZOpenedURLRouter() override;

    // A URL opened while the program runs (a drop onto the window): routed a moment later.
    void handleOpenURL(const QUrl &url);
    void importFromURL(const QUrl &url);

    // An import or a replacement is under way: new URLs are dropped.
    bool isBusy() const { return m_documentsImport || m_replacing || m_handingOver; }
    // An import whose overlay offers Cancel has not yet reported how it ended.
    bool isImporting() const { return m_importing; }

    // Whether an older library can be asked for: the older product's folder is set and there.
    static bool canMigrateLegacyData();
    // Asks the user for an older library file and imports it; the completion hears whether
    // it was imported (false at once when no migration can be offered).
    void migrateLegacyDataWithCompletion(std::function<void(bool success)> completion);
    bool isHandOverPending() const { return static_cast<bool>(m_legacyMigrationCompletion); }
    // The URL by which a chosen older library file is handed over.
    static QUrl handOverURLForFile(const QString &path);

    // The overlay of a replacement or a hand-over while it shows.
    RZProgressHUD *migrationHUD() const { return m_migrationHUD; }

    // Unpacks a zipped library into a new private folder in `parentFolder` and finds the
    // package in it; null, with the error, when the zip does not hold one.
    static std::unique_ptr<rz::WorkFolder> unpackZippedLibrary(
        const QString &zipPath, const QString &parentFolder, QString *packagePath, ns::Error *error);

    // The Cancel button of an import's overlay: the import stops and the library stays as
    // it was, unless it had begun to save itself into the library, and then it ends as it
    // would have.
    void progressHUDDidCancel(RZProgressHUD *hud) override;

Q_SIGNALS:
    // isImporting() has turned false: the import reported how it ended.
    void importDidEnd();

private:
    static bool isZippedLibrary(const QUrl &url);
    // A zipped library opened while the router is busy.
    void holdZippedLibrary(const QUrl &url);
    // Opens the zipped library held back, once the router is no longer busy.
    void routeHeldZippedLibrary();
    void endImporting();
    void migrateToZippedLibraryAtURL(const QUrl &url);
    void continueMigration(const QString &zipPath);
    void swapInPackage(std::shared_ptr<rz::WorkFolder> folder, const QString &packagePath);
    void endMigration(bool success);
    void informUserOfFailedMigration();

    void importDocument(const QUrl &url);
    void importHandedOverFile(const QString &path);
    void finishHandOver(const ns::Error &error);
    void completeLegacyMigration(bool success);

    RZProgressHUD *makeHUD(QWidget *host, const QString &text);
    // An overlay with a progress bar and Cancel, for an import.
    RZProgressHUD *makeImportHUD(QWidget *host, const QString &text);
    static RZProgressBlock progressOn(const QPointer<RZProgressHUD> &hud);
    static bool isCancellation(const ns::Error &error);
    void presentAlert(const QString &title, const QString &message);
    // The alert that tells how a work ended, counted in m_unansweredOutcomes from the work's end
    // until it has gone.
    void presentOutcomeAlert(const QString &title, const QString &message);

    RZImportServices *m_services;
    Environment m_environment;
    bool m_documentsImport = false;
    bool m_replacing = false;
    bool m_handingOver = false;
    bool m_importing = false;
    // Works that have ended whose alerts are still to come or on screen: a zipped library
    // waits for them.
    int m_unansweredOutcomes = 0;
    QPointer<RZProgressHUD> m_migrationHUD;
    QUrl m_heldZippedLibrary;
    std::function<void(bool)> m_legacyMigrationCompletion;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
