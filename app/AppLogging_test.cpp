#include "app/AppLogging.h"

#include "platform/foundation/TestFiles.h"
#include "platform/foundation/TestWarnings.h"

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

} // namespace
