#include "platform/foundation/TestWarnings.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QThread>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace
{

Q_LOGGING_CATEGORY(lcWatched, "tavlora.testwarnings")
Q_LOGGING_CATEGORY(lcOther, "other.testwarnings")

using testwarnings::ExpectedWarnings;

void warnWatched(const char *text)
{
    qCWarning(lcWatched) << text;
}

void warnFromAnotherThread()
{
    QThread *thread = QThread::create([] { qCCritical(lcWatched) << "broken on a worker"; });
    thread->start();
    thread->wait();
    delete thread;
}

TEST(TestWarnings, AnUnexpectedWarningOrCriticalFailsTheTest)
{
    EXPECT_NONFATAL_FAILURE(
        warnWatched("store unreadable"), "Unexpected warning: tavlora.testwarnings: store unreadable");
    EXPECT_NONFATAL_FAILURE(qCCritical(lcWatched) << "critical", "Unexpected warning");
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(warnFromAnotherThread(), "broken on a worker");
}

TEST(TestWarnings, OtherCategoriesAndLowerLevelsPass)
{
    qCWarning(lcOther) << "not ours";
    qCInfo(lcWatched) << "information";
    qCDebug(lcWatched) << "detail";
}

TEST(TestWarnings, AScopeTakesTheWarningsItMatchesAndNoOthers)
{
    {
        ExpectedWarnings scope(QStringLiteral("cannot be read: \\d+"));
        warnWatched("cannot be read: 12");
        warnWatched("cannot be read: 13");
        EXPECT_EQ(scope.matched(), 2);
        EXPECT_NONFATAL_FAILURE(warnWatched("something else"), "Unexpected warning");
        EXPECT_EQ(scope.matched(), 2);
    }
    // Over: the same warning is unexpected again.
    EXPECT_NONFATAL_FAILURE(warnWatched("cannot be read: 14"), "Unexpected warning");
}

TEST(TestWarnings, AScopeCountsWarningsFromOtherThreads)
{
    ExpectedWarnings scope(QStringLiteral("on a worker"));
    warnFromAnotherThread();
    EXPECT_EQ(scope.matched(), 1);
}

TEST(TestWarnings, TheInnermostMatchingScopeTakesAWarning)
{
    ExpectedWarnings outer(QStringLiteral("read"));
    {
        ExpectedWarnings inner(QStringLiteral("cannot be read"));
        warnWatched("cannot be read");
        EXPECT_EQ(inner.matched(), 1);
    }
    warnWatched("read again");
    EXPECT_EQ(outer.matched(), 1);
}

void unmetScope()
{
    ExpectedWarnings scope(QStringLiteral("never logged"));
}

void unmetOptionalScope()
{
    ExpectedWarnings scope(QStringLiteral("never logged"), ExpectedWarnings::Count::Any);
}

void oneOfTwoPatternsUnmet()
{
    ExpectedWarnings scope({ QStringLiteral("first"), QStringLiteral("second") });
    warnWatched("first");
}

void invalidPattern()
{
    ExpectedWarnings scope(QStringLiteral("("), ExpectedWarnings::Count::Any);
}

TEST(TestWarnings, AScopeNoWarningMatchedFailsUnlessItExpectsAny)
{
    EXPECT_NONFATAL_FAILURE(unmetScope(), "No warning matched \"never logged\"");
    unmetOptionalScope();
    EXPECT_NONFATAL_FAILURE(oneOfTwoPatternsUnmet(), "No warning matched \"second\"");
    EXPECT_NONFATAL_FAILURE(invalidPattern(), "Not a regular expression");
}

// The test main installs the handler: a test executable whose test warns unexpectedly exits
// with a failure, and says which warning it was.
TEST(TestWarnings, TheTestMainFailsARunWithAnUnexpectedWarning)
{
    if (qEnvironmentVariableIsSet("TAVLORA_TESTWARNINGS_CHILD")) {
        warnWatched("left unexpected");
        return;
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TAVLORA_TESTWARNINGS_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_filter=TestWarnings.TheTestMainFailsARunWithAnUnexpectedWarning") });
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Unexpected warning: tavlora.testwarnings: left unexpected")))
        << output.toStdString();
    EXPECT_TRUE(
        output.contains(QStringLiteral("[  FAILED  ] TestWarnings.TheTestMainFailsARunWithAnUnexpectedWarning")))
        << output.toStdString();
}

} // namespace
