#include "app/RZWalkTestSupport.h"
#include "model/RZCase.h"
#include "platform/foundation/TestBackground.h"
#include "platform/foundation/TestFiles.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>

namespace
{

// The program as a desktop session starts it, on a library's folder and a home of the test's
// own, until a signal ends it.
class Program
{
public:
    // Starts it on the folder of `library` with the arguments given; as for a user past the
    // first launch unless `firstLaunch`.
    Program(const LibraryFixture &library, const QStringList &arguments, bool firstLaunch = false)
        : m_marker(QDir(library.root()).filePath(RZLibrary::kOpenMarkerFileName))
    {
        if (!firstLaunch) {
            testfiles::writeFile(m_home.filePath(QStringLiteral("config/Tavlora/Tavlora.ini")),
                QByteArray("[General]\nRZFirstLaunchViewHasBeenDismissed=true\n"));
        }
        const QString runtime = m_home.filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto &[variable, folder] : std::initializer_list<std::pair<const char *, const char *>> {
                 { "XDG_CONFIG_HOME", "config" }, { "XDG_STATE_HOME", "state" }, { "XDG_CACHE_HOME", "cache" },
                 { "XDG_DATA_HOME", "data" }, { "XDG_RUNTIME_DIR", "runtime" } })
            environment.insert(QLatin1String(variable), m_home.filePath(QLatin1String(folder)));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(TAVLORA_PROGRAM_PATH),
            QStringList { QStringLiteral("--documents"), library.folder.path() } + arguments);
        m_process.waitForStarted();
    }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Waits until the program has its library open, and with it the signals; false when it
    // ended first, or when only a hang would take that long.
    bool waitForTheLibrary()
    {
        QFileSystemWatcher watcher;
        QEventLoop loop;
        const auto look = [&] {
            if (QFileInfo::exists(m_marker)) {
                loop.quit();
                return;
            }
            // The nearest folder that is there tells when the next one down comes.
            QString folder = QFileInfo(m_marker).path();
            while (!QFileInfo::exists(folder))
                folder = QFileInfo(folder).path();
            watcher.addPath(folder);
        };
        QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, look);
        QObject::connect(&m_process, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(testbackground::kGenerousWait, &loop, &QEventLoop::quit);
        look();
        if (!QFileInfo::exists(m_marker) && m_process.state() == QProcess::Running)
            loop.exec();
        return QFileInfo::exists(m_marker) && m_process.state() == QProcess::Running;
    }

    void signal(int number) const { ::kill(pid_t(m_process.processId()), number); }

    // The program ended on its own, with a limit that only a hang reaches, as a successful
    // quit ends: its library closed, and its log saying why it quit.
    void expectEndedOnTheSignal()
    {
        const auto generous = std::chrono::milliseconds(testbackground::kGenerousWait);
        ASSERT_TRUE(m_process.waitForFinished(int(generous.count()))) << "the program did not end";
        EXPECT_EQ(m_process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_process.exitCode(), 0);
        EXPECT_FALSE(QFileInfo::exists(m_marker)) << "the library was not closed";
        const QByteArray log = testfiles::readFile(m_home.filePath(QStringLiteral("state/Tavlora/Tavlora.log")));
        EXPECT_TRUE(log.contains("Quitting on a signal")) << log.toStdString();
    }

private:
    QString m_marker;
    QTemporaryDir m_home;
    QProcess m_process;
};

// The user's stacks as the next start finds them, each with the number of its notes.
QStringList stacksOf(LibraryFixture &files)
{
    if (!files.makeAt(files.root()) || files.load() != 1)
        return { QStringLiteral("(the library did not open)") };
    QStringList stacks;
    for (RZCase *aCase : RZCase::allUserCasesInManagedObjectContext(files.context()))
        stacks.append(QStringLiteral("%1: %2").arg(aCase->title()).arg(aCase->orderedNotes().size()));
    files.library.reset();
    return stacks;
}

// A logout or a shutdown sends SIGTERM, a terminal SIGINT or SIGHUP: each ends the program, its
// window up, with the library as the user left it; so do two in a row, the second while the
// quit of the first runs.
TEST(SignalQuitProgram, EachSignalEndsTheProgramWithTheLibraryKept)
{
    const struct {
        const char *name;
        QList<int> numbers;
    } cases[] = {
        { "SIGTERM", { SIGTERM } },
        { "SIGINT", { SIGINT } },
        { "SIGHUP", { SIGHUP } },
        { "SIGTERM twice", { SIGTERM, SIGTERM } },
    };
    LibraryFixture files;
    ASSERT_TRUE(walk::makeLibraryWithStack(files, QStringLiteral("Verbs")));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Program program(files, {});
        ASSERT_TRUE(program.waitForTheLibrary());
        for (const int number : c.numbers)
            program.signal(number);
        ASSERT_NO_FATAL_FAILURE(program.expectEndedOnTheSignal());
        EXPECT_EQ(stacksOf(files), QStringList({ QStringLiteral("Verbs: 0") }));
    }
}

// What the program shows at its start does not hold up the end either: the first launch's
// pages, the alert that part of the library was set aside, a file given to it being imported
// (which leaves the library as it was, or, had it begun to save itself, whole).
TEST(SignalQuitProgram, WhatTheStartShowsEndsWithoutAQuestion)
{
    {
        SCOPED_TRACE("the first launch's pages");
        LibraryFixture files;
        Program program(files, {}, true);
        ASSERT_TRUE(program.waitForTheLibrary());
        program.signal(SIGTERM);
        ASSERT_NO_FATAL_FAILURE(program.expectEndedOnTheSignal());
        EXPECT_EQ(stacksOf(files), QStringList());
    }
    {
        SCOPED_TRACE("the alert that part of the library was set aside");
        LibraryFixture files;
        ASSERT_TRUE(walk::makeLibraryWithStack(files, QStringLiteral("Verbs")));
        ASSERT_TRUE(QFile::remove(QDir(files.root()).filePath(RZLibrary::kLocalStoreFileName)));
        Program program(files, {});
        ASSERT_TRUE(program.waitForTheLibrary());
        program.signal(SIGTERM);
        ASSERT_NO_FATAL_FAILURE(program.expectEndedOnTheSignal());
        EXPECT_EQ(stacksOf(files), QStringList());
    }
    {
        SCOPED_TRACE("a file being imported");
        constexpr int kRows = 4000;
        LibraryFixture files;
        ASSERT_TRUE(walk::makeLibraryWithStack(files, QStringLiteral("Verbs")));
        QByteArray rows;
        for (int row = 0; row < kRows; ++row)
            rows += QStringLiteral("word %1,Wort %1\n").arg(row).toUtf8();
        const QString words = files.folder.filePath(QStringLiteral("Words.csv"));
        testfiles::writeFile(words, rows);
        Program program(files, { words });
        ASSERT_TRUE(program.waitForTheLibrary());
        program.signal(SIGTERM);
        ASSERT_NO_FATAL_FAILURE(program.expectEndedOnTheSignal());
        const QStringList stacks = stacksOf(files);
        EXPECT_TRUE(stacks == QStringList({ QStringLiteral("Verbs: 0") })
            || stacks == QStringList({ QStringLiteral("Verbs: 0"), QStringLiteral("Imported Notes: %1").arg(kRows) }))
            << stacks.join(QLatin1String(", ")).toStdString();
    }
}

} // namespace
