#include "app/AppLogging.h"

#include "platform/foundation/TestFiles.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/foundation/WaitUntil.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// The log of a run goes to its file, the user's alone, and on to where messages went before;
// the log of the runs before is kept once, and only while it is not too large.
TEST(RZAppLog, KeepsTheRunsMessagesInAFileBesideTheOlderRunsAndPassesThemOn)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("state/Tavlora/Tavlora.log"));
    const QByteArray earlierRuns = QByteArray("an earlier run's line\n").repeated(int(RZAppLog::kRotationSize / 20));
    testfiles::writeFile(path, earlierRuns);
    testfiles::writeFile(path + QStringLiteral(".1"), "the run before those\n");
    {
        const RZAppLog log(path);
        EXPECT_EQ(RZAppLog::currentPath(), path);
        // Matched by the handler that was there before: the message went on to it.
        const testwarnings::ExpectedWarnings passedOn(QStringLiteral("^The disk is full\\.$"));
        qCWarning(lcApp) << "The disk is full.";
    }
    EXPECT_TRUE(RZAppLog::currentPath().isEmpty());
    {
        const testwarnings::ExpectedWarnings afterwards(QStringLiteral("after the log went"));
        qCWarning(lcApp) << "after the log went";
    }

    const QByteArray logged = testfiles::readFile(path);
    EXPECT_TRUE(logged.endsWith(" warning tavlora.app: The disk is full.\n")) << logged.toStdString();
    EXPECT_EQ(logged.count('\n'), 1) << logged.toStdString();
    EXPECT_EQ(testfiles::readFile(path + QStringLiteral(".1")), earlierRuns);
    EXPECT_EQ(testfiles::modeOf(path), mode_t(0600));

    // Under the size, the next run adds to the same file.
    {
        const RZAppLog log(path);
        qInfo() << "a second run";
    }
    EXPECT_TRUE(testfiles::readFile(path).startsWith(logged));
    EXPECT_TRUE(testfiles::readFile(path).endsWith(" info: a second run\n"));
    EXPECT_EQ(testfiles::readFile(path + QStringLiteral(".1")), earlierRuns);
}

// A start that does not go on to run the library (here one that only prints its help) leaves
// the log as it finds it: the program already running may be writing it, and moving it aside
// at its size limit sent that program's lines, and the path its alerts name, astray.
TEST(RZAppLog, AStartThatDoesNotRunLeavesTheLogAsItFindsIt)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Tavlora/Tavlora.log"));
    const QByteArray running = QByteArray("the running program's line\n").repeated(int(RZAppLog::kRotationSize / 20));
    testfiles::writeFile(path, running);

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_STATE_HOME"), folder.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(TAVLORA_PROGRAM_PATH), { QStringLiteral("--help") });
    ASSERT_TRUE(program.waitForFinished(-1));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();

    EXPECT_EQ(testfiles::readFile(path), running);
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".1")));
}

// A start refused for its documents folder says why in the log as well as in its window, where the
// user finds it later, and still leaves the lines already there where they are.
TEST(RZAppLog, ARefusedStartWritesWhyToTheLogAndMovesNothingAside)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Tavlora/Tavlora.log"));
    const QByteArray running = QByteArray("the running program's line\n").repeated(int(RZAppLog::kRotationSize / 20));
    testfiles::writeFile(path, running);
    // A file stands where the documents folder's parent would have to be.
    testfiles::writeFile(folder.filePath(QStringLiteral("Elsewhere")), "a file");

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_STATE_HOME"), folder.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(TAVLORA_PROGRAM_PATH),
        { QStringLiteral("--documents"), folder.filePath(QStringLiteral("Elsewhere/Tavlora")) });
    // The refusal's window waits for the user, who is not there: once the log has the line, the
    // program is ended as a user's Quit would end it.
    const QByteArray said = "critical tavlora.app: Did not start: Tavlora cannot make its documents folder";
    EXPECT_TRUE(ns::waitUntil([&] { return testfiles::readFile(path).contains(said); }));
    program.kill();
    ASSERT_TRUE(program.waitForFinished(-1));

    const QByteArray logged = testfiles::readFile(path);
    EXPECT_TRUE(logged.startsWith(running));
    EXPECT_TRUE(logged.contains(folder.filePath(QStringLiteral("Elsewhere/Tavlora")).toUtf8()))
        << logged.right(400).toStdString();
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".1")));
}

} // namespace
