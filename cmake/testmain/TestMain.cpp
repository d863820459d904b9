#ifdef TAVLORA_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif
#include "platform/foundation/TestWarnings.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

// Every test executable runs inside an application object so that main-queue work, timers
// and (in the interface folders) widgets behave as they do in the program. Tests never
// need a display.
int main(int argc, char **argv)
{
    // Each test runs in a process of its own, several at once: settings, data and caches
    // go to a folder of this process (shared with the child processes it starts), never
    // to the user's or another test's; so do temporary files, such as the sync log.
    std::optional<QTemporaryDir> home;
    if (qEnvironmentVariableIsEmpty("TAVLORA_TEST_HOME")) {
        home.emplace();
        if (!home->isValid())
            return 1;
        qputenv("TAVLORA_TEST_HOME", QFile::encodeName(home->path()));
        // The temporary folder itself is private to the user, as a runtime folder must be.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home->path()));
        for (const char *variable :
            { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "TMPDIR" }) {
            const QString path = home->filePath(QString::fromLatin1(variable));
            if (!QDir().mkpath(path))
                return 1;
            qputenv(variable, QFile::encodeName(path));
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    TestApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tavlora"));
    QCoreApplication::setApplicationName(QStringLiteral("TavloraTests"));
    ::testing::InitGoogleTest(&argc, argv);
    testwarnings::install();
    const int result = RUN_ALL_TESTS();
    return testwarnings::hadUnexpectedWarningsOutsideTests() ? 1 : result;
}
